// The episodes page: one button per area on the disc, each starting a new game there, and the
// "Skip menus and cutscenes" switch that the launch reads.
const episodesPage = (() => {
  'use strict';

  const { $ } = dom;
  let loaded = false;
  let asking = false;

  // Runs on every refresh: builds the buttons once, then keeps them in step with the StateView.
  async function sync() {
    if (!loaded && !asking) {
      asking = true;
      try {
        build(await shell.invoke('list_chapters'));
        loaded = true;
        $('episodeError').hidden = true;
        $('episodeList').hidden = false;
      } catch (failure) {
        // The next refresh asks again.
        $('episodeError').textContent = shell.messageOf(failure);
        $('episodeError').hidden = false;
        $('episodeList').hidden = true;
        return;
      } finally {
        asking = false;
      }
    }
    const view = store.view;
    if (!view) return;
    const running = !!view.running;
    const blocked = !view.game_ready || !store.runtimeReady || running;
    for (const button of $('episodeList').querySelectorAll('button')) button.disabled = blocked;
    $('direct').checked = !(view.settings && view.settings.start_direct === false);
    $('direct').disabled = running;
  }

  function build(list) {
    const buttons = (Array.isArray(list) ? list : []).map((entry) => {
      const button = document.createElement('button');
      button.className = 'episode';
      const title = document.createElement('b');
      title.textContent = 'Area ' + entry.number;
      const id = document.createElement('small');
      id.textContent = entry.id;
      button.append(title, id);
      button.addEventListener('click', () => playPage.startGame(null, entry.id));
      return button;
    });
    $('episodeList').replaceChildren(...buttons);
  }

  const skipMenus = () => $('direct').checked;

  function mount() {
    const direct = $('direct');
    direct.addEventListener('change', async () => {
      const on = direct.checked;
      try {
        await shell.invoke('set_start_direct', { direct: on });
        store.patchSettings({ start_direct: on });
      } catch (failure) {
        direct.checked = !on;
        shell.toast(failure, true);
      }
    });
  }

  shell.register('episodes', { mount, sync });

  return Object.freeze({ skipMenus });
})();

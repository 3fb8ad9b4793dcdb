// The episodes page: one button per area on the disc, each starting a new game there, and the
// "Skip menus and cutscenes" switch that the launch reads.

let episodesLoaded = false;
let episodesAsking = false;

// Runs on every refresh: builds the buttons once, then keeps them in step with the StateView.
async function syncChapters() {
  if (!episodesLoaded && !episodesAsking) {
    episodesAsking = true;
    try {
      buildEpisodes(await invoke('list_chapters'));
      episodesLoaded = true;
      $('episodeError').hidden = true;
      $('episodeList').hidden = false;
    } catch (failure) {
      // The next refresh asks again.
      $('episodeError').textContent = messageOf(failure);
      $('episodeError').hidden = false;
      $('episodeList').hidden = true;
      return;
    } finally {
      episodesAsking = false;
    }
  }
  if (!state) return;
  const running = !!state.running;
  const blocked = !state.game_ready || !runtimeReady() || running;
  for (const button of $('episodeList').querySelectorAll('button')) button.disabled = blocked;
  $('direct').checked = !(state.settings && state.settings.start_direct === false);
  $('direct').disabled = running;
}

function buildEpisodes(list) {
  const buttons = (Array.isArray(list) ? list : []).map((entry) => {
    const button = document.createElement('button');
    button.className = 'episode';
    const title = document.createElement('b');
    title.textContent = 'Area ' + entry.number;
    const id = document.createElement('small');
    id.textContent = entry.id;
    button.append(title, id);
    button.addEventListener('click', () => startGame(null, entry.id));
    return button;
  });
  $('episodeList').replaceChildren(...buttons);
}

function skipMenusChoice() {
  return $('direct').checked;
}

function mountEpisodes() {
  const direct = $('direct');
  direct.addEventListener('change', async () => {
    const on = direct.checked;
    try {
      await invoke('set_start_direct', { direct: on });
      if (state && state.settings) state.settings.start_direct = on;
    } catch (failure) {
      direct.checked = !on;
      toast(failure, true);
    }
  });
}

// The save-states page: the game's states, newest first, with their thumbnails; one starts the game
// from it, another deletes it. The list is read again whenever it can have changed. The play
// page's resume link offers the newest compatible one.
const statesPage = (() => {
  'use strict';

  const { $ } = dom;
  let list = [];
  // Bumped per reading, so that an older answer arriving late does not replace a newer one.
  let reading = 0;

  async function load() {
    const ticket = ++reading;
    let answer;
    try {
      answer = await shell.invoke('list_states');
    } catch (failure) {
      answer = [];
    }
    if (ticket !== reading) return;
    list = Array.isArray(answer) ? answer : [];
    buildRows();
    syncResume();
  }

  function syncResume() {
    const link = $('resumeLatest');
    const latest = list.find((entry) => entry && entry.compatible);
    link.hidden = !latest || store.running;
    if (latest) {
      link.textContent = 'Continue from save state · ' + format.when(latest.saved_ms);
      link.dataset.stateId = latest.id;
    }
  }

  function f1Key() {
    const key = document.createElement('kbd');
    key.textContent = 'F1';
    return key;
  }

  function buildRows() {
    const view = $('stateList');
    if (!list.length) {
      const empty = document.createElement('p');
      empty.className = 'empty';
      empty.append('No save states yet. Start the game and press ', f1Key(), ' to save one.');
      view.replaceChildren(empty);
      return;
    }
    const running = store.running;
    view.replaceChildren(...list.map((entry) => stateRow(entry, running)));
  }

  function stateRow(entry, running) {
    const row = document.createElement('div');
    row.className = 'state';
    row.dataset.id = entry.id;
    const thumb = document.createElement('div');
    thumb.className = 'thumb';
    if (entry.thumbnail) {
      const img = document.createElement('img');
      img.loading = 'lazy';
      img.alt = '';
      img.src = entry.thumbnail;
      thumb.append(img);
    }
    const text = document.createElement('div');
    text.className = 'state-text';
    const when = document.createElement('b');
    when.textContent = format.when(entry.saved_ms);
    const small = document.createElement('small');
    small.textContent = [entry.note, entry.compatible ? '' : 'Saved by an incompatible runtime version']
      .filter(Boolean).join(' · ');
    text.append(when, small);
    const start = document.createElement('button');
    start.className = 'primary small';
    start.textContent = 'Play from here';
    start.disabled = !entry.compatible || running;
    start.addEventListener('click', () => playPage.startGame(entry.id));
    const remove = document.createElement('button');
    remove.className = 'icon delete';
    remove.title = 'Delete';
    remove.setAttribute('aria-label', 'Delete');
    remove.innerHTML = '<svg viewBox="0 0 24 24"><path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 12.5h9l1-12.5M10.5 11v5.5M13.5 11v5.5"/></svg>';
    remove.addEventListener('click', () => deleteState(entry));
    row.append(thumb, text, start, remove);
    return row;
  }

  async function deleteState(entry) {
    if (!(await window.confirm('Delete this save state?'))) return;
    try {
      await shell.invoke('delete_state', { id: entry.id });
    } catch (failure) {
      shell.toast(failure, true);
    }
    load();
  }

  function mount() {
    $('openStates').addEventListener('click', async () => {
      try {
        await shell.invoke('open_folder', { which: 'states' });
      } catch (failure) {
        shell.toast(failure, true);
      }
    });
    $('resumeLatest').addEventListener('click', () => playPage.startGame($('resumeLatest').dataset.stateId));
  }

  shell.register('states', { mount, enter: load, sync: syncResume });

  return Object.freeze({ load });
})();

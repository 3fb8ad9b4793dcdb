// The save-states page: the game's states, newest first, with their thumbnails; one starts the game
// from it, another deletes it. The list is read again whenever it can have changed.

let statesList = [];
// Bumped per reading, so that an older answer arriving late does not replace a newer one.
let statesReading = 0;

async function loadStates() {
  const ticket = ++statesReading;
  let list;
  try {
    list = await invoke('list_states');
  } catch (failure) {
    list = [];
  }
  if (ticket !== statesReading) return;
  statesList = Array.isArray(list) ? list : [];
  buildStateRows();
  syncResume();
}

function f1Key() {
  const key = document.createElement('kbd');
  key.textContent = 'F1';
  return key;
}

function buildStateRows() {
  const view = $('stateList');
  if (!statesList.length) {
    const empty = document.createElement('p');
    empty.className = 'empty';
    empty.append('No save states yet. Start the game and press ', f1Key(), ' to save one.');
    view.replaceChildren(empty);
    return;
  }
  const running = !!(state && state.running);
  view.replaceChildren(...statesList.map((entry) => stateRow(entry, running)));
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
  when.textContent = fmtWhen(entry.saved_ms);
  const small = document.createElement('small');
  small.textContent = [entry.note, entry.compatible ? '' : 'Saved by an incompatible runtime version']
    .filter(Boolean).join(' · ');
  text.append(when, small);
  const play = document.createElement('button');
  play.className = 'primary small';
  play.textContent = 'Play from here';
  play.disabled = !entry.compatible || running;
  play.addEventListener('click', () => startGame(entry.id));
  const remove = document.createElement('button');
  remove.className = 'icon delete';
  remove.title = 'Delete';
  remove.setAttribute('aria-label', 'Delete');
  remove.innerHTML = '<svg viewBox="0 0 24 24"><path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 12.5h9l1-12.5M10.5 11v5.5M13.5 11v5.5"/></svg>';
  remove.addEventListener('click', () => deleteState(entry));
  row.append(thumb, text, play, remove);
  return row;
}

async function deleteState(entry) {
  if (!(await confirm('Delete this save state?'))) return;
  try {
    await invoke('delete_state', { id: entry.id });
  } catch (failure) {
    toast(failure, true);
  }
  loadStates();
}

function mountStates() {
  $('openStates').addEventListener('click', async () => {
    try {
      await invoke('open_folder', { which: 'states' });
    } catch (failure) {
      toast(failure, true);
    }
  });
}

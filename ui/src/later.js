// Hooks for the soundtrack, episode, save-state, log and about pages. Those pages come in
// their own files in a later change; until then these keep the shell's calls in place and do the
// least the wizard needs (the save-state list for the resume link).

let statesList = [];

function mountLater() {}

// Soundtrack page and the now-playing pill.
function loadMusic() {}
function forgetTracks() {}
function syncMini() {}

// Episodes page: the buttons and the "Skip menus and cutscenes" switch.
function syncChapters() {}
function skipMenusChoice() {
  return !(state && state.settings && state.settings.start_direct === false);
}

// Save states: the list, read whenever it can have changed; a failure counts as no states.
async function loadStates() {
  try {
    const list = await invoke('list_states');
    statesList = Array.isArray(list) ? list : [];
  } catch (failure) {
    statesList = [];
  }
  syncResume();
}

// Log page: entering it shows the page's own copy until it reads the backend's buffer.
function loadLog() {
  redrawLog();
}

// The play page: starting and stopping the game, and what its end and its save states announce.
const playPage = (() => {
  'use strict';

  const { $ } = dom;
  const PLAY_LABEL = 'Play';

  function sync() {
    const view = store.view;
    const busy = store.busy;
    const running = !!view.running;
    $('play').disabled = !(view.game_ready && store.runtimeReady && !busy && !running);
    $('play').hidden = running;
    $('stop').hidden = !running;
    $('changeDisc').disabled = busy || running;
    $('rebuild').disabled = busy || running;
    $('rebuild').hidden = !wizard.canBuild();
    $('playHint').textContent = running ? 'Game is running.' : '';
  }

  // Also how the save-state and episode pages start the game.
  async function startGame(stateId, episode) {
    $('play').disabled = true;
    $('playLabel').textContent = 'Starting…';
    try {
      await controlsPage.flush();
    } catch (failure) {
      // The controls page reports its own failures; the launch goes on with the saved layout.
    }
    try {
      await shell.invoke('launch_game', {
        stateId: stateId ?? null,
        episode: episode ?? null,
        skipMenus: episode != null ? episodesPage.skipMenus() : null,
      });
      if (stateId != null || episode != null) shell.go('play');
    } catch (failure) {
      shell.toast(failure, true);
    }
    $('playLabel').textContent = PLAY_LABEL;
    await shell.refresh();
    if (store.page === 'states') statesPage.load();
  }

  function onGameExit(payload) {
    if (typeof payload === 'number' && payload !== 0) {
      shell.toast('The game exited with code ' + payload + '. See the Log page.', true);
    }
    shell.refresh();
    statesPage.load();
  }

  function onStateSaved() {
    statesPage.load();
    shell.toast('Save state stored.');
  }

  shell.register('play', {
    mount() {
      $('playLabel').textContent = PLAY_LABEL;
      $('play').addEventListener('click', () => startGame());
      $('stop').addEventListener('click', () => shell.invoke('stop_game').catch(() => {}));
      $('changeDisc').addEventListener('click', () => shell.go('disc'));
      $('rebuild').addEventListener('click', () => buildPage.start());
      window.lumo.listen('game-exit', (e) => onGameExit(e.payload));
      window.lumo.listen('state-saved', () => onStateSaved());
    },
    // The resume link follows the save states.
    enter: () => statesPage.load(),
    sync,
  });

  return Object.freeze({ startGame });
})();

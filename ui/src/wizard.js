// The wizard's shared rules (where a start lands, when a build can run, its progress bars) and its
// first page, the welcome.
const wizard = (() => {
  'use strict';

  const { $ } = dom;

  function homePage() {
    const view = store.view;
    if (!view) return 'welcome';
    if (!view.game_ready) return store.settings && store.settings.iso_path ? 'disc' : 'welcome';
    return store.runtimeReady ? 'play' : 'build';
  }

  function canBuild() {
    const view = store.view;
    return !!(view && view.builder_available && view.game_ready);
  }

  function setPercent(fill, percent) {
    fill.style.width = percent.toFixed(1) + '%';
  }

  shell.register('welcome', {
    mount() {
      $('getStarted').addEventListener('click', () => shell.go('disc'));
    },
  });

  return Object.freeze({ homePage, canBuild, setPercent });
})();

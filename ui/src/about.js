// The about page: the version and the runtime line, from the StateView.
(() => {
  'use strict';

  const { $ } = dom;

  shell.register('about', {
    sync() {
      const view = store.view;
      $('ver').textContent = 'v' + view.version;
      $('runtimePill').textContent = 'Runtime: ' + (store.runtimeReady ? view.runtime_label : 'not built yet');
    },
  });
})();

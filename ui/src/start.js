// The page's start-up, once every file above has registered its parts: the StateView, the disc
// chosen in an earlier run, the first page, then the running-game poll.
(async () => {
  'use strict';

  shell.mount();
  await shell.refresh();
  await discPage.restore();
  shell.go(wizard.homePage());
  shell.watchRunning();
})();

// The prepare page: the disc's files extracted with their progress, then on to the build or play.
const preparePage = (() => {
  'use strict';

  const { $ } = dom;
  const PREP_TITLE = 'Preparing your game';
  const PREP_LEAD = 'Extracting files from your disc and applying the title art. Keep the launcher open.';

  // The page as it is first shown.
  function reset() {
    $('prepTitle').textContent = PREP_TITLE;
    $('prepLead').textContent = PREP_LEAD;
    $('prepText').textContent = 'Reading disc…';
    $('prepBack').hidden = true;
    wizard.setPercent($('prepFill'), 0);
  }

  async function start() {
    const chosen = store.disc;
    if (!chosen || store.preparing) return;
    store.setPreparing(true);
    reset();
    shell.go('prepare');
    shell.refresh();
    let ok = false;
    try {
      await shell.invoke('prepare_game', { iso: chosen.path });
      ok = true;
      musicPage.forgetTracks();
      logo.reset();
    } catch (failure) {
      $('prepTitle').textContent = 'Something went wrong';
      $('prepLead').textContent = shell.messageOf(failure);
      $('prepText').textContent = '';
      $('prepBack').hidden = false;
      shell.toast(failure, true);
    }
    store.setPreparing(false);
    await shell.refresh();
    if (!ok) return;
    if (store.runtimeReady) {
      shell.go('play');
    } else {
      shell.go('build');
      if (store.view && store.view.builder_available) buildPage.start();
    }
  }

  function onProgress(payload) {
    if (!payload || typeof payload !== 'object') return;
    const done = Number(payload.done) || 0;
    const total = Number(payload.total) || 0;
    const percent = total > 0 ? Math.min(100, (done / total) * 100) : 0;
    wizard.setPercent($('prepFill'), percent);
    $('prepText').textContent = payload.phase === 'finish'
      ? 'Verifying…'
      : `${percent.toFixed(0)} · ${format.bytes(done)} of ${format.bytes(total)} · ${payload.file ?? ''}`;
  }

  shell.register('prepare', {
    mount() {
      reset();
      $('prepBack').addEventListener('click', () => shell.go('disc'));
      window.lumo.listen('prepare-progress', (e) => onProgress(e.payload));
    },
  });

  return Object.freeze({ start });
})();

// The build page: the native build with the builder's progress, its failure, and its cancel.
const buildPage = (() => {
  'use strict';

  const { $ } = dom;
  const BUILD_TITLE = 'Building the native game';
  const BUILD_INTRO = 'This compiles the game for your PC from your disc. It runs once and can take a while; '
    + 'you can leave the launcher open in the background.';
  const NO_BUILDER = 'The game builder is not available in this install. Set a runtime in Settings under Files.';

  // A failed build keeps its message on the page until the next build starts.
  let failed = false;

  function sync() {
    const view = store.view;
    const canBuild = wizard.canBuild();
    const running = store.building || view.building;
    if (!store.building && !failed) $('runtimeText').textContent = canBuild ? BUILD_INTRO : NO_BUILDER;
    $('buildRuntime').hidden = !(canBuild && !running);
    $('buildLabel').textContent = view.runtime_ready ? 'Rebuild' : 'Start build';
    $('buildBack').hidden = !!running;
    $('buildCancel').hidden = !running;
  }

  function showBar(shown) {
    $('buildBar').hidden = !shown;
    $('buildText').hidden = !shown;
  }

  // Ignored while this page's build runs.
  async function start() {
    if (store.building) return;
    store.setBuilding(true);
    failed = false;
    $('buildTitle').textContent = BUILD_TITLE;
    $('runtimeText').textContent = 'Compiling the game for your PC. This runs once and can take a while.';
    showBar(true);
    wizard.setPercent($('buildFill'), 0.5);
    $('buildText').textContent = 'Starting the build…';
    shell.go('build');
    shell.refresh();
    try {
      await shell.invoke('build_runtime');
    } catch (failure) {
      failed = true;
      $('buildTitle').textContent = 'The build did not finish';
      $('runtimeText').textContent = shell.messageOf(failure) + ' The Log page has the full output.';
      showBar(false);
      store.setBuilding(false);
      shell.refresh();
      return;
    }
    store.setBuilding(false);
    await shell.refresh();
    shell.toast('Your game is ready.');
    shell.go('play');
  }

  // Of a batch only the last progress line counts: the bar shows where the builder is now.
  function onBuildLog(payload) {
    if (!Array.isArray(payload)) return;
    let last = null;
    for (const entry of payload) {
      const line = String(entry && entry.line != null ? entry.line : '');
      logPage.append('[builder] ' + line, line);
      last = builderProgress.parse(line) ?? last;
    }
    if (last === null) return;
    showBar(true);
    wizard.setPercent($('buildFill'), last.percent);
    $('buildText').textContent = `${Math.floor(last.percent)}%  ${last.description}`;
  }

  shell.register('build', {
    mount() {
      $('buildTitle').textContent = BUILD_TITLE;
      $('runtimeText').textContent = BUILD_INTRO;
      $('buildRuntime').addEventListener('click', start);
      $('buildBack').addEventListener('click', () => shell.go(store.view && store.view.game_ready ? 'play' : 'disc'));
      // The build's own call then fails with the cancel's message, which the page shows as any failure.
      $('buildCancel').addEventListener('click', () => shell.invoke('cancel_build').catch(() => {}));
      window.lumo.listen('runtime-build-log', (e) => onBuildLog(e.payload));
    },
    sync,
  });

  return Object.freeze({ start });
})();

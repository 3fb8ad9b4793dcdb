// The disc page: the chosen disc image with its chips, and the way on to the preparation.
const discPage = (() => {
  'use strict';

  const { $ } = dom;

  function sync() {
    const view = store.view;
    const busy = store.busy;
    const chosen = store.disc;
    $('prepare').hidden = !(chosen && chosen.supported && !busy);
    $('prepareLabel').textContent = view.game_ready ? 'Re-prepare' : 'Continue';
    $('pickIso').disabled = busy || !!view.running;
    $('skipPrepared').hidden = !view.game_ready;
  }

  function chip(text, bad) {
    const el = document.createElement('span');
    el.className = bad ? 'chip bad' : 'chip';
    el.textContent = text;
    return el;
  }

  function show(info) {
    store.setDisc(info);
    const meta = $('isoMeta');
    meta.replaceChildren(
      chip(info.title || 'Unknown title'),
      chip(info.game_id, !info.supported),
      chip(info.format || 'ISO'),
      chip(format.bytes(info.size)));
    meta.hidden = false;
    $('isoText').textContent = info.message;
    // The button follows the new image at once; the refresh after it may take a while to answer.
    if (store.view) sync();
    shell.refresh();
  }

  // The image chosen in an earlier run, when it is still there.
  async function restore() {
    const chosen = store.settings && store.settings.iso_path;
    if (!chosen) return;
    try {
      show(await shell.invoke('inspect_iso', { path: chosen }));
    } catch (failure) {
      // The image may have moved since; the disc page simply starts empty.
    }
  }

  // After the prepared files are deleted nothing is chosen.
  function forget() {
    store.setDisc(null);
    $('isoMeta').hidden = true;
  }

  async function pickIso() {
    try {
      const info = await shell.invoke('pick_iso');
      if (info == null) return;
      show(info);
      const settings = settingsPage.collect();
      settings.iso_path = info.path;
      await shell.invoke('save_settings', { settings });
    } catch (failure) {
      shell.toast(failure, true);
    }
  }

  shell.register('disc', {
    mount() {
      $('pickIso').addEventListener('click', pickIso);
      $('prepare').addEventListener('click', () => preparePage.start());
      $('skipPrepared').addEventListener('click', () => shell.go(store.runtimeReady ? 'play' : 'build'));
    },
    sync,
  });

  return Object.freeze({ restore, forget });
})();

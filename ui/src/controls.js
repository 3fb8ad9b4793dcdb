// The controls page: one layout per player, the connected controllers shown live, binding capture
// from a controller, key or mouse button, and a save shortly after every edit.
const controlsPage = (() => {
  'use strict';

  const { $, el } = dom;
  const model = controlsModel;
  const rows = controlsRows;
  const capture = controlsCapture;
  // Quick edits (a slider dragged, several rows cleared) become one save and one rewrite of the game's files.
  const SAVE_DELAY_MS = 160;
  const SAVED_MS = 1400;

  let saveTimer = 0;
  let saveRunning = null;
  let savedTimer = 0;

  function drawAll() {
    rows.drawPlayers();
    rows.drawHead();
    rows.drawRows();
    controlsMotion.fill();
    controlsLive.update();
  }

  function redraw() {
    rows.drawRows();
    controlsLive.update();
  }

  // Every edit ends a waiting capture first.
  function edit(change) {
    capture.end(true);
    change();
    rows.drawRows();
    rows.drawPlayers();
    controlsLive.update();
    scheduleSave();
  }

  const bound = (key, adding, token) => edit(() => model.bind(key, adding, token));

  function pickPlayer(slot) {
    capture.end(true);
    model.pickPlayer(slot);
    drawAll();
    scheduleSave();
  }

  function pickDevice(view) {
    capture.end(true);
    model.setView(view);
    rows.drawHead();
    redraw();
  }

  function pickStick(value) {
    model.layout().nunchuk_stick = value;
    redraw();
    scheduleSave();
  }

  function resetLayout() {
    capture.end(true);
    model.resetLayout();
    drawAll();
    scheduleSave();
    shell.toast('Player ' + (Number(model.active()) + 1) + ' uses the default layout again.');
  }

  // A row starts a capture; its action buttons act on its input instead.
  function onRowClick(e) {
    const row = e.target.closest('.crow');
    if (!row) return;
    const key = row.dataset.input;
    const act = e.target.closest('[data-act]');
    if (act) e.stopPropagation();
    if (!act) capture.start(key, false);
    else if (act.dataset.act === 'add') capture.start(key, true);
    else if (act.dataset.act === 'reset') edit(() => model.resetInput(key));
    else if (act.dataset.act === 'unbind') edit(() => model.unbindInput(key));
  }

  function scheduleSave() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = 0;
      save();
    }, SAVE_DELAY_MS);
  }

  function save() {
    const sent = model.snapshot();
    const run = (async () => {
      try {
        await shell.invoke('save_controls', { controls: sent });
      } catch (failure) {
        shell.toast(failure, true);
        return;
      }
      // A later StateView must not bring back the layout from before this save.
      store.patchSettings({ controls: sent });
      const mark = $('ctrlSaved');
      mark.textContent = store.running ? 'Saved · applied in game' : 'Saved';
      mark.classList.add('shown');
      clearTimeout(savedTimer);
      savedTimer = setTimeout(() => mark.classList.remove('shown'), SAVED_MS);
    })();
    saveRunning = run;
    run.finally(() => { if (saveRunning === run) saveRunning = null; });
    return run;
  }

  // Writes a pending edit at once, so a launch reads it.
  async function flush() {
    if (saveTimer) {
      clearTimeout(saveTimer);
      saveTimer = 0;
      await save();
    } else if (saveRunning) {
      await saveRunning;
    }
  }

  function fill() {
    model.load(store.settings ? store.settings.controls : null);
    drawAll();
  }

  // The settings form's first fill also fills this page; later ones leave the page's edits alone.
  function adopt() {
    if (!model.loaded()) fill();
  }

  // What a settings save stores as the controls.
  function setupForSave() {
    if (model.loaded()) return model.snapshot();
    return store.settings ? store.settings.controls : undefined;
  }

  function mount() {
    const device = $('mapDevice');
    for (const [value, label] of [['pad', 'Controller'], ['kbm', 'Keyboard & mouse']]) {
      device.append(el('button', { type: 'button', 'data-value': value, 'aria-pressed': 'false', textContent: label,
        on: { click: () => pickDevice(value) } }));
    }
    for (const [value, label] of [['left', 'Left'], ['right', 'Right']]) {
      $('nunchukStick').append(el('button', { type: 'button', 'data-value': value, 'aria-pressed': 'false', textContent: label,
        on: { click: () => pickStick(value) } }));
    }
    $('players').addEventListener('click', (e) => {
      const card = e.target.closest('.pcard');
      if (card) pickPlayer(card.dataset.slot);
    });
    for (const id of ['remoteRows', 'nunchukRows', 'motionRows']) $(id).addEventListener('click', onRowClick);
    $('mapReset').addEventListener('click', resetLayout);
    $('wiiDrawing').innerHTML = controlsDrawing.svg();
    for (const partNode of $('wiiDrawing').querySelectorAll('.part')) {
      const key = partNode.dataset.input;
      partNode.addEventListener('click', () => capture.start(key, false));
      rows.hoverLink(partNode, key);
    }
    $('motionFold').append(...controlsMotion.rows(scheduleSave));
    capture.mount({ redraw, bound });
  }

  shell.register('controls', {
    mount,
    enter() {
      if (!model.loaded()) fill();
      else drawAll();
      controlsLive.start();
    },
    // A capture outlives only a return to this same page.
    leave(next) {
      controlsLive.stop();
      if (next !== 'controls') capture.end(true);
    },
    sync() {
      $('ctrlLive').hidden = !store.running;
    },
  });

  return Object.freeze({ flush, adopt, setupForSave, capturing: capture.current, cancelCapture: () => capture.end(false) });
})();

// The controllers shown live while the controls page is open: held buttons light their inputs,
// the active stick moves the drawn knob, and a card whose controller is in use shows it.
const controlsLive = (() => {
  'use strict';

  const { $ } = dom;
  const model = controlsModel;
  // Twenty looks a second keep the lights in step with the hands; the backend answers from memory.
  const POLL_MS = 50;
  // Resting sticks drift a little; only a deliberate push marks a card live or lights the knob.
  const LIVE_AXIS = 0.35;
  const GLOW_AXIS = 0.25;
  // How far the drawn knob moves at full deflection, in drawing units: inside its well.
  const KNOB_TRAVEL = 11;

  let timer = 0;
  let asking = false;
  // The connected controllers as last drawn; only a change redraws the strip and the rows.
  let drawnPads = null;

  function padIsLive(pad) {
    if (!pad) return false;
    if (Array.isArray(pad.buttons) && pad.buttons.length) return true;
    return Array.isArray(pad.axes) && pad.axes.some(([, v]) => Math.abs(Number(v) || 0) > LIVE_AXIS);
  }

  function update() {
    if (!model.loaded()) return;
    const pad = model.activePad();
    const held = new Set(pad && Array.isArray(pad.buttons) ? pad.buttons : []);
    const litKeys = new Set();
    for (const key of model.INPUTS) {
      if (held.size && model.effectiveTokens(key).some((t) => held.has(t))) litKeys.add(key);
    }
    for (const node of document.querySelectorAll('.mapper [data-input]')) node.classList.toggle('lit', litKeys.has(node.dataset.input));
    const axes = Object.fromEntries(pad && Array.isArray(pad.axes) ? pad.axes : []);
    const right = model.layout().nunchuk_stick === 'right';
    const x = Number(axes[right ? 'RX' : 'LX']) || 0;
    const y = Number(axes[right ? 'RY' : 'LY']) || 0;
    $('wiiKnob').setAttribute('transform', `translate(${(x * KNOB_TRAVEL).toFixed(2)} ${(-y * KNOB_TRAVEL).toFixed(2)})`);
    $('wiiGlow').classList.toggle('on', Math.hypot(x, y) > GLOW_AXIS);
    for (const card of $('players').querySelectorAll('.pcard')) {
      card.classList.toggle('live', padIsLive(model.padIn(card.dataset.slot)));
    }
  }

  async function poll() {
    if (asking) return;
    asking = true;
    let list;
    try {
      const answer = await shell.invoke('list_gamepads');
      list = Array.isArray(answer) ? answer : [];
    } catch (failure) {
      list = [];
    }
    asking = false;
    model.setPads(list);
    if (!model.loaded() || store.page !== 'controls') return;
    const key = list.map((p) => `${p.slot}:${p.name}`).join('|');
    if (key !== drawnPads) {
      drawnPads = key;
      controlsRows.drawPlayers();
      controlsRows.drawHead();
      controlsRows.drawRows();
    }
    update();
  }

  function start() {
    poll();
    timer = setInterval(poll, POLL_MS);
  }

  function stop() {
    clearInterval(timer);
    timer = 0;
  }

  return Object.freeze({ update, start, stop });
})();

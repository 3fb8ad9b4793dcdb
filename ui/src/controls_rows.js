// Drawing the controls page from the model: the players strip, the mapper's head, one row per
// input and the marks on the drawing. What a click does is the page's: rows carry data attributes.
const controlsRows = (() => {
  'use strict';

  const { $, el } = dom;
  const model = controlsModel;
  const REMOTE_INPUTS = [['a', 'A'], ['b', 'B'], ['one', '1'], ['two', '2'], ['minus', '− Minus'], ['home', 'Home'],
    ['plus', '+ Plus'], ['up', 'D-pad up'], ['down', 'D-pad down'], ['left', 'D-pad left'], ['right', 'D-pad right']];
  const STICK_INPUTS = [['stick_up', 'Stick up'], ['stick_down', 'Stick down'], ['stick_left', 'Stick left'], ['stick_right', 'Stick right']];
  const NUNCHUK_INPUTS = [['c', 'C'], ['z', 'Z'], ['shake_nunchuk', 'Shake Nunchuk']];
  const MOTION_INPUTS = [['shake_remote', 'Shake Remote'], ['titan_special', 'Titan special (shake both)'], ['recenter', 'Recentre pointer']];

  const capturingKey = () => controlsCapture.current()?.key;

  function drawPlayers() {
    $('players').replaceChildren(...model.playerSlots().map((slot) => {
      const pad = model.padIn(slot);
      const layout = model.layoutOf(slot);
      let sub;
      if (pad) sub = layout && Object.keys(layout.bindings).length ? 'Custom layout' : 'Default layout';
      else sub = slot === '1' ? 'Plug in a second controller for co-op' : 'Waiting for a controller';
      const lights = el('span', { class: 'lights' });
      for (let i = 0; i < model.MAX_PLAYERS; i++) lights.append(el('i', { class: i === Number(slot) ? 'on' : '' }));
      return el('button', {
        type: 'button', class: 'pcard' + (slot === model.active() ? ' active' : '') + (pad ? ' connected' : ''), 'data-slot': slot },
      el('span', { class: 'ptitle' }, el('b', { textContent: 'Player ' + (Number(slot) + 1) }), lights),
      el('span', { class: 'pname', textContent: pad ? pad.name : 'Not connected' }),
      el('span', { class: 'psub', textContent: sub }));
    }));
  }

  function drawHead() {
    const kbm = model.keyboardView();
    const pad = model.activePad();
    $('mapTitle').textContent = 'Player ' + (Number(model.active()) + 1);
    $('mapSub').textContent = pad ? pad.name : 'No controller in this slot yet';
    $('mapDevice').hidden = model.active() !== '0';
    for (const button of $('mapDevice').querySelectorAll('button')) {
      const on = button.dataset.value === (kbm ? 'kbm' : 'pad');
      button.classList.toggle('on', on);
      button.setAttribute('aria-pressed', String(on));
    }
    $('mapHint').textContent = kbm
      ? 'Click an input, then press the key or mouse button for it. Keyboard and mouse bindings are for player 1 and work alongside the controller.'
      : 'Click an input, then press the controller button for it. Press the controller to test: inputs light up as the game will see them.';
  }

  function rowValue(key, fam) {
    const cap = controlsCapture.current();
    if (cap && cap.key === key) {
      const text = cap.adding ? 'Press another…' : model.keyboardView() ? 'Press a key or mouse button…' : 'Press a button…';
      return el('span', { class: 'waiting', textContent: text });
    }
    if (model.isUnbound(key)) return el('span', { class: 'unbound', textContent: 'Unbound' });
    const tokens = model.viewTokens(key);
    if (tokens.length) return el('span', { class: 'caps' }, ...tokens.map((t) => controlsCaps.cap(t, fam)));
    return el('span', { class: 'none', textContent: '—' });
  }

  function rowAction(label, act, title, disabled) {
    return el('button', { type: 'button', class: 'act', 'data-act': act, title, 'aria-label': title, textContent: label, disabled });
  }

  function inputRow(key, label, fam) {
    const own = model.hasOwnBinding(key);
    const row = el('div', {
      class: 'crow' + (own ? '' : ' default') + (capturingKey() === key ? ' capture' : ''),
      'data-input': key, title: model.keyboardView() ? 'Click, then press a key or mouse button' : 'Click, then press a controller button' },
    el('span', { class: 'clabel', textContent: label }),
    el('span', { class: 'cvalue' }, rowValue(key, fam)),
    el('span', { class: 'acts' },
      rowAction('+', 'add', 'Add another button', false),
      rowAction('↺', 'reset', 'Back to the default', !own),
      rowAction('⊘', 'unbind', 'Unbind', model.isUnbound(key))));
    hoverLink(row, key);
    return row;
  }

  function drawRows() {
    const fam = controlsCaps.family(model.activePad()?.name);
    const nunchuk = model.keyboardView() ? [...STICK_INPUTS, ...NUNCHUK_INPUTS] : NUNCHUK_INPUTS;
    $('remoteRows').replaceChildren(...REMOTE_INPUTS.map(([k, l]) => inputRow(k, l, fam)));
    $('nunchukRows').replaceChildren(...nunchuk.map(([k, l]) => inputRow(k, l, fam)));
    $('motionRows').replaceChildren(...MOTION_INPUTS.map(([k, l]) => inputRow(k, l, fam)));
    const stick = model.layout().nunchuk_stick === 'right' ? 'right' : 'left';
    for (const button of $('nunchukStick').querySelectorAll('button')) {
      button.classList.toggle('on', button.dataset.value === stick);
      button.setAttribute('aria-pressed', String(button.dataset.value === stick));
    }
    for (const part of document.querySelectorAll('#wiiDrawing [data-input]')) {
      part.classList.toggle('capture', capturingKey() === part.dataset.input);
    }
    document.querySelectorAll('#wiiDrawing .plight').forEach((light, i) => light.classList.toggle('on', String(i) === model.active()));
  }

  // A row and its drawing part light up together under the pointer.
  function hoverLink(node, key) {
    const mark = (on) => {
      for (const other of document.querySelectorAll(`.mapper [data-input="${key}"]`)) other.classList.toggle('hot', on);
    };
    node.addEventListener('mouseenter', () => mark(true));
    node.addEventListener('mouseleave', () => mark(false));
  }

  return Object.freeze({ drawPlayers, drawHead, drawRows, hoverLink });
})();

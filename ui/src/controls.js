// The controls page: one layout per player, the connected controllers shown live, binding capture
// from a controller, key or mouse button, and a save shortly after every edit.

// Twenty looks a second keep the lights in step with the hands; the backend answers from memory.
const CTRL_POLL_MS = 50;
// A press is taken within a frame or two, while at most one poll is ever in flight.
const CAPTURE_POLL_MS = 40;
// A capture nobody answers ends by itself rather than waiting on a controller that is not there.
const CAPTURE_MS = 8000;
// Quick edits (a slider dragged, several rows cleared) become one save and one rewrite of the game's files.
const SAVE_DELAY_MS = 160;
const CTRL_SAVED_MS = 1400;
// A second press this soon after the one that opened a keyboard capture is the same click, not a binding.
const MOUSE_GRACE_MS = 200;
// Resting sticks drift a little; only a deliberate push marks a card live or lights the knob.
const LIVE_AXIS = 0.35;
const GLOW_AXIS = 0.25;
// How far the drawn knob moves at full deflection, in drawing units: inside its well.
const KNOB_TRAVEL = 11;
// The game has four Wii Remote slots.
const MAX_PLAYERS = 4;

// The same table the native game has built in; an input without a binding of its own uses it.
const DEFAULT_BINDINGS = {
  a: 'South,Key:Space,Mouse:Left',
  b: 'East,Mouse:Right',
  one: 'West,Key:1',
  two: 'North,Key:2',
  plus: 'Start,Key:Return',
  minus: 'Back,Key:Backspace',
  home: 'Guide',
  up: 'DpadUp,Key:Up',
  down: 'DpadDown,Key:Down',
  left: 'DpadLeft,Key:Left',
  right: 'DpadRight,Key:Right',
  c: 'LeftShoulder,Key:Q',
  z: 'RightShoulder,LeftTrigger,Key:Left Shift',
  stick_up: 'Key:W',
  stick_down: 'Key:S',
  stick_left: 'Key:A',
  stick_right: 'Key:D',
  shake_remote: 'Key:F',
  shake_nunchuk: 'Key:R',
  titan_special: 'RightTrigger,Key:E',
  recenter: 'Mouse:Middle',
};

const REMOTE_INPUTS = [['a', 'A'], ['b', 'B'], ['one', '1'], ['two', '2'], ['minus', '− Minus'], ['home', 'Home'],
  ['plus', '+ Plus'], ['up', 'D-pad up'], ['down', 'D-pad down'], ['left', 'D-pad left'], ['right', 'D-pad right']];
const STICK_INPUTS = [['stick_up', 'Stick up'], ['stick_down', 'Stick down'], ['stick_left', 'Stick left'], ['stick_right', 'Stick right']];
const NUNCHUK_INPUTS = [['c', 'C'], ['z', 'Z'], ['shake_nunchuk', 'Shake Nunchuk']];
const MOTION_INPUTS = [['shake_remote', 'Shake Remote'], ['titan_special', 'Titan special (shake both)'], ['recenter', 'Recentre pointer']];

const FAMILIES = ['playstation', 'xbox', 'nintendo', 'generic'];
// Caps per controller input name, one text per family in the order above.
const CAP_TEXT = {
  South: ['✕', 'A', 'B', 'A'],
  East: ['○', 'B', 'A', 'B'],
  West: ['□', 'X', 'Y', 'X'],
  North: ['△', 'Y', 'X', 'Y'],
  LeftShoulder: ['L1', 'LB', 'L', 'L1'],
  RightShoulder: ['R1', 'RB', 'R', 'R1'],
  LeftTrigger: ['L2', 'LT', 'ZL', 'L2'],
  RightTrigger: ['R2', 'RT', 'ZR', 'R2'],
  Back: ['Create', 'View', '−', 'Back'],
  Start: ['Options', 'Menu', '+', 'Start'],
  Guide: ['PS', 'Xbox', 'Home', 'Guide'],
  LeftStick: ['L3', 'LS', 'LS', 'L3'],
  RightStick: ['R3', 'RS', 'RS', 'R3'],
  Misc1: ['Mute', 'Share', 'Capture', 'Misc'],
  Touchpad: ['Touchpad', 'Pad', 'Pad', 'Pad'],
};
const FACE_BUTTONS = ['South', 'East', 'West', 'North'];
const FACE_COLOURS = {
  playstation: { South: '#7fb2ff', East: '#ff7b7b', West: '#ff9be0', North: '#4fe3b5' },
  xbox: { South: '#69d36f', East: '#ff6b6b', West: '#5fa6ff', North: '#ffd34d' },
};
// The PlayStation symbols as line shapes on a 16 × 16 box.
const PS_SHAPES = {
  South: ['cross', '<path d="M4 4l8 8M12 4l-8 8"/>'],
  East: ['circle', '<circle cx="8" cy="8" r="4.6"/>'],
  West: ['square', '<rect x="3.6" y="3.6" width="8.8" height="8.8" rx="1.6"/>'],
  North: ['triangle', '<path d="M8 3.2l5 8.6H3z"/>'],
};
const ARROWS = { DpadUp: '↑', DpadDown: '↓', DpadLeft: '←', DpadRight: '→' };
const PAD_INPUTS = new Set(['South', 'East', 'West', 'North', 'LeftShoulder', 'RightShoulder', 'LeftTrigger', 'RightTrigger',
  'Back', 'Start', 'Guide', 'LeftStick', 'RightStick', 'DpadUp', 'DpadDown', 'DpadLeft', 'DpadRight', 'Touchpad', 'Misc1',
  'Paddle1', 'Paddle2', 'Paddle3', 'Paddle4']);

// Browser key codes to the key names the native game looks up.
const KEY_NAMES = {
  Space: 'Space', Enter: 'Return', NumpadEnter: 'Keypad Enter', Backspace: 'Backspace', Tab: 'Tab', CapsLock: 'CapsLock',
  ShiftLeft: 'Left Shift', ShiftRight: 'Right Shift', ControlLeft: 'Left Ctrl', ControlRight: 'Right Ctrl',
  AltLeft: 'Left Alt', AltRight: 'Right Alt', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  Insert: 'Insert', Delete: 'Delete', Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown',
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Semicolon: ';', Quote: "'", Comma: ',', Period: '.',
  Slash: '/', Backquote: '`', Backslash: '\\', IntlBackslash: '\\', MetaLeft: 'Left GUI', MetaRight: 'Right GUI',
  ContextMenu: 'Application', PrintScreen: 'PrintScreen', ScrollLock: 'ScrollLock', Pause: 'Pause', NumLock: 'Numlock',
  NumpadDivide: 'Keypad /', NumpadMultiply: 'Keypad *', NumpadSubtract: 'Keypad -', NumpadAdd: 'Keypad +',
  NumpadDecimal: 'Keypad .', NumpadEqual: 'Keypad =',
};
const KEY_SHORT = {
  Return: 'Enter', 'Keypad Enter': 'Enter', Backspace: 'Bksp', 'Left Shift': 'Shift', 'Right Shift': 'R Shift',
  'Left Ctrl': 'Ctrl', 'Right Ctrl': 'R Ctrl', 'Left Alt': 'Alt', 'Right Alt': 'R Alt', CapsLock: 'Caps',
  Up: '↑', Down: '↓', Left: '←', Right: '→', PageUp: 'PgUp', PageDown: 'PgDn', Delete: 'Del', Insert: 'Ins',
};
const MOUSE_SHORT = { Left: 'LMB', Right: 'RMB', Middle: 'MMB', X1: 'M4', X2: 'M5' };
// Mouse event button numbers 0 to 4.
const MOUSE_BUTTONS = ['Left', 'Middle', 'Right', 'X1', 'X2'];

let setup = null;
let padsList = [];
let padsKey = null;
let mapView = 'pad';
let capturing = null;
let saveTimer = 0;
let saveRunning = null;
let ctrlPollTimer = 0;
let ctrlPolling = false;
let ctrlSavedTimer = 0;
// A mouse press taken as a binding must not also click what is under it.
let swallowClick = false;

function defaultLayout() {
  return {
    bindings: {}, pointer: 'auto', nunchuk_stick: 'left', gyro_invert_x: false, gyro_invert_y: false, motion: false,
    motion_target: 'both', motion_sensitivity: 1, motion_invert_x: false, motion_invert_y: false,
  };
}

function normalizeSetup(stored) {
  const source = stored && typeof stored === 'object' ? stored : {};
  const active = source.active == null ? '0' : String(source.active);
  const pads = {};
  const storedPads = source.pads && typeof source.pads === 'object' ? source.pads : {};
  for (const [slot, layout] of Object.entries(storedPads)) {
    const own = layout && typeof layout === 'object' ? layout : {};
    pads[slot] = { ...defaultLayout(), ...own, bindings: { ...(own.bindings && typeof own.bindings === 'object' ? own.bindings : {}) } };
  }
  if (!pads[active]) pads[active] = defaultLayout();
  return { active, pads };
}

function currentLayout() {
  if (!setup.pads[setup.active]) setup.pads[setup.active] = defaultLayout();
  return setup.pads[setup.active];
}

function activePad() {
  return padsList.find((p) => String(p.slot) === setup.active) || null;
}

function keyboardView() {
  return mapView === 'kbm' && setup.active === '0';
}

function isKbmToken(token) {
  return /^(key|mouse):/i.test(token);
}

function hasOwnBinding(key) {
  return Object.prototype.hasOwnProperty.call(currentLayout().bindings, key);
}

function effectiveTokens(key) {
  const text = hasOwnBinding(key) ? currentLayout().bindings[key] : DEFAULT_BINDINGS[key];
  return String(text ?? '').split(',').map((t) => t.trim()).filter(Boolean);
}

function viewTokens(key) {
  const kbm = keyboardView();
  return effectiveTokens(key).filter((t) => isKbmToken(t) === kbm);
}

function family(name) {
  const n = String(name || '').toLowerCase();
  const has = (words) => words.some((w) => n.includes(w));
  // Xbox pads call themselves "Xbox Wireless Controller", which also holds the PlayStation 4 pad's
  // "wireless controller"; the Xbox words are tested first so those pads get Xbox caps.
  if (has(['xbox', 'xinput', 'x-box'])) return 'xbox';
  if (has(['dualsense', 'dualshock', 'playstation', 'ps3', 'ps4', 'ps5', 'wireless controller'])) return 'playstation';
  if (has(['switch', 'pro controller', 'joy-con', 'nintendo'])) return 'nintendo';
  return 'generic';
}

// Key caps.
function padCap(token, fam) {
  if (ARROWS[token]) return el('span', { class: 'cap arrow', textContent: ARROWS[token] });
  if (/^Paddle[1-4]$/.test(token)) return el('span', { class: 'cap', textContent: 'P' + token.slice(6) });
  const texts = CAP_TEXT[token];
  if (!texts) return el('span', { class: 'cap', textContent: token });
  const text = texts[FAMILIES.indexOf(fam)];
  if (!FACE_BUTTONS.includes(token)) return el('span', { class: 'cap', textContent: text });
  const colour = (FACE_COLOURS[fam] || {})[token];
  const cap = el('span', { class: 'cap face' + (colour ? ' tinted' : ''), 'aria-label': text });
  if (colour) cap.style.setProperty('--cap', colour);
  if (fam === 'playstation') {
    const [shape, body] = PS_SHAPES[token];
    cap.dataset.shape = shape;
    cap.innerHTML = `<svg viewBox="0 0 16 16">${body}</svg>`;
  } else {
    cap.textContent = text;
  }
  return cap;
}

function kbmCap(token) {
  const colon = token.indexOf(':');
  const prefix = token.slice(0, colon).toLowerCase();
  const rest = token.slice(colon + 1);
  if (prefix === 'mouse') {
    const button = Object.keys(MOUSE_SHORT).find((b) => b.toLowerCase() === rest.toLowerCase());
    return el('span', { class: 'cap mouse', textContent: button ? MOUSE_SHORT[button] : rest });
  }
  const short = KEY_SHORT[rest] ?? rest.replace('Keypad ', 'Num ');
  return el('span', { class: 'cap key' + (/^[↑↓←→]$/.test(short) ? ' arrow' : ''), textContent: short });
}

function tokenCap(token, fam) {
  return isKbmToken(token) ? kbmCap(token) : padCap(token, fam);
}

// Key names for a keyboard capture; null when the key cannot be bound.
function keyName(code) {
  if (KEY_NAMES[code]) return KEY_NAMES[code];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  let m;
  if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
  if ((m = /^Digit([0-9])$/.exec(code))) return m[1];
  if ((m = /^Numpad([0-9])$/.exec(code))) return 'Keypad ' + m[1];
  return null;
}

// Players strip.
function playerSlots() {
  const slots = new Set(['0', '1', ...Object.keys(setup.pads), ...padsList.map((p) => String(p.slot))]);
  return [...slots].filter((s) => /^\d+$/.test(s) && Number(s) < MAX_PLAYERS).sort((x, y) => Number(x) - Number(y));
}

function padIsLive(pad) {
  if (!pad) return false;
  if (Array.isArray(pad.buttons) && pad.buttons.length) return true;
  return Array.isArray(pad.axes) && pad.axes.some(([, v]) => Math.abs(Number(v) || 0) > LIVE_AXIS);
}

function drawPlayers() {
  const strip = $('players');
  strip.replaceChildren(...playerSlots().map((slot) => {
    const pad = padsList.find((p) => String(p.slot) === slot);
    const layout = setup.pads[slot];
    let sub;
    if (pad) sub = layout && Object.keys(layout.bindings).length ? 'Custom layout' : 'Default layout';
    else sub = slot === '1' ? 'Plug in a second controller for co-op' : 'Waiting for a controller';
    const lights = el('span', { class: 'lights' });
    for (let i = 0; i < MAX_PLAYERS; i++) lights.append(el('i', { class: i === Number(slot) ? 'on' : '' }));
    return el('button', {
      type: 'button', class: 'pcard' + (slot === setup.active ? ' active' : '') + (pad ? ' connected' : ''),
      'data-slot': slot, on: { click: () => pickPlayer(slot) } },
    el('span', { class: 'ptitle' }, el('b', { textContent: 'Player ' + (Number(slot) + 1) }), lights),
    el('span', { class: 'pname', textContent: pad ? pad.name : 'Not connected' }),
    el('span', { class: 'psub', textContent: sub }));
  }));
}

function pickPlayer(slot) {
  endCapture(true);
  setup.active = slot;
  currentLayout();
  drawControls();
  scheduleSave();
}

// Mapper head.
function drawHead() {
  const kbm = keyboardView();
  const pad = activePad();
  $('mapTitle').textContent = 'Player ' + (Number(setup.active) + 1);
  $('mapSub').textContent = pad ? pad.name : 'No controller in this slot yet';
  $('mapDevice').hidden = setup.active !== '0';
  for (const button of $('mapDevice').querySelectorAll('button')) {
    const on = button.dataset.value === (kbm ? 'kbm' : 'pad');
    button.classList.toggle('on', on);
    button.setAttribute('aria-pressed', String(on));
  }
  $('mapHint').textContent = kbm
    ? 'Click an input, then press the key or mouse button for it. Keyboard and mouse bindings are for player 1 and work alongside the controller.'
    : 'Click an input, then press the controller button for it. Press the controller to test: inputs light up as the game will see them.';
}

function pickDevice(view) {
  endCapture(true);
  mapView = view;
  drawHead();
  drawRows();
  updateLive();
}

// Rows.
function rowValue(key, fam) {
  const kbm = keyboardView();
  if (capturing && capturing.key === key) {
    const text = capturing.adding ? 'Press another…' : kbm ? 'Press a key or mouse button…' : 'Press a button…';
    return el('span', { class: 'waiting', textContent: text });
  }
  if (hasOwnBinding(key) && currentLayout().bindings[key] === '') return el('span', { class: 'unbound', textContent: 'Unbound' });
  const tokens = viewTokens(key);
  if (tokens.length) return el('span', { class: 'caps' }, ...tokens.map((t) => tokenCap(t, fam)));
  return el('span', { class: 'none', textContent: '—' });
}

function rowAction(label, act, title, disabled, handler) {
  return el('button', { type: 'button', class: 'act', 'data-act': act, title, 'aria-label': title, textContent: label, disabled,
    on: { click: (e) => { e.stopPropagation(); handler(); } } });
}

function inputRow(key, label, fam) {
  const own = hasOwnBinding(key);
  const kbm = keyboardView();
  const row = el('div', {
    class: 'crow' + (own ? '' : ' default') + (capturing && capturing.key === key ? ' capture' : ''),
    'data-input': key, title: kbm ? 'Click, then press a key or mouse button' : 'Click, then press a controller button',
    on: { click: () => startCapture(key, false) } },
  el('span', { class: 'clabel', textContent: label }),
  el('span', { class: 'cvalue' }, rowValue(key, fam)),
  el('span', { class: 'acts' },
    rowAction('+', 'add', 'Add another button', false, () => startCapture(key, true)),
    rowAction('↺', 'reset', 'Back to the default', !own, () => resetInput(key)),
    rowAction('⊘', 'unbind', 'Unbind', own && currentLayout().bindings[key] === '', () => unbindInput(key))));
  hoverLink(row, key);
  return row;
}

function drawRows() {
  const fam = family(activePad()?.name);
  const kbm = keyboardView();
  $('remoteRows').replaceChildren(...REMOTE_INPUTS.map(([k, l]) => inputRow(k, l, fam)));
  const nunchuk = kbm ? [...STICK_INPUTS, ...NUNCHUK_INPUTS] : NUNCHUK_INPUTS;
  $('nunchukRows').replaceChildren(...nunchuk.map(([k, l]) => inputRow(k, l, fam)));
  $('motionRows').replaceChildren(...MOTION_INPUTS.map(([k, l]) => inputRow(k, l, fam)));
  const stick = currentLayout().nunchuk_stick === 'right' ? 'right' : 'left';
  for (const button of $('nunchukStick').querySelectorAll('button')) {
    button.classList.toggle('on', button.dataset.value === stick);
    button.setAttribute('aria-pressed', String(button.dataset.value === stick));
  }
  for (const part of document.querySelectorAll('#wiiDrawing [data-input]')) {
    part.classList.toggle('capture', !!capturing && capturing.key === part.dataset.input);
  }
  document.querySelectorAll('#wiiDrawing .plight').forEach((light, i) => light.classList.toggle('on', String(i) === setup.active));
}

// A row and its drawing part light up together under the pointer.
function hoverLink(node, key) {
  const mark = (on) => {
    for (const other of document.querySelectorAll(`.mapper [data-input="${key}"]`)) other.classList.toggle('hot', on);
  };
  node.addEventListener('mouseenter', () => mark(true));
  node.addEventListener('mouseleave', () => mark(false));
}

function drawControls() {
  drawPlayers();
  drawHead();
  drawRows();
  fillMotion();
  updateLive();
}

// Changes.
function applyChange() {
  drawRows();
  drawPlayers();
  updateLive();
  scheduleSave();
}

function resetInput(key) {
  endCapture(true);
  delete currentLayout().bindings[key];
  applyChange();
}

function unbindInput(key) {
  endCapture(true);
  const kbm = keyboardView();
  currentLayout().bindings[key] = effectiveTokens(key).filter((t) => isKbmToken(t) !== kbm).join(',');
  applyChange();
}

function setToken(key, adding, token) {
  const kbm = isKbmToken(token);
  let tokens = effectiveTokens(key);
  if (!adding) tokens = tokens.filter((t) => isKbmToken(t) !== kbm);
  if (!tokens.includes(token)) tokens.push(token);
  currentLayout().bindings[key] = tokens.join(',');
  applyChange();
}

function pickStick(value) {
  currentLayout().nunchuk_stick = value;
  drawRows();
  updateLive();
  scheduleSave();
}

function resetLayout() {
  endCapture(true);
  setup.pads[setup.active] = defaultLayout();
  drawControls();
  scheduleSave();
  toast('Player ' + (Number(setup.active) + 1) + ' uses the default layout again.');
}

// Capture.
function startCapture(key, adding) {
  if (capturing && capturing.key === key && capturing.adding === adding) {
    endCapture(false);
    return;
  }
  endCapture(true);
  const cap = { key, adding, keyboard: keyboardView(), started: Date.now(), timer: 0, polling: false };
  capturing = cap;
  if (cap.keyboard) {
    cap.timer = setTimeout(() => {
      if (capturing !== cap) return;
      endCapture(false);
      toast('No key pressed.');
    }, CAPTURE_MS);
    drawRows();
    updateLive();
    return;
  }
  drawRows();
  updateLive();
  invoke('begin_capture').then(() => {
    if (capturing === cap) cap.timer = setInterval(() => pollCapture(cap), CAPTURE_POLL_MS);
  }, (failure) => {
    if (capturing !== cap) return;
    endCapture(false);
    toast('Could not capture controller input: ' + messageOf(failure), true);
  });
}

async function pollCapture(cap) {
  if (capturing !== cap || cap.polling) return;
  if (Date.now() - cap.started > CAPTURE_MS) {
    endCapture(false);
    toast('No controller button detected. For keys, select Keyboard & mouse.');
    return;
  }
  cap.polling = true;
  let name;
  try {
    name = await invoke('poll_capture');
  } catch (failure) {
    cap.polling = false;
    if (capturing !== cap) return;
    endCapture(false);
    toast('Could not read controller input: ' + messageOf(failure), true);
    return;
  }
  cap.polling = false;
  if (capturing !== cap || typeof name !== 'string' || !name) return;
  endCapture(true);
  setToken(cap.key, cap.adding, name);
}

function endCapture(quiet) {
  const cap = capturing;
  if (!cap) return;
  capturing = null;
  clearTimeout(cap.timer);
  clearInterval(cap.timer);
  if (!cap.keyboard) invoke('cancel_capture').catch(() => {});
  if (!quiet) {
    drawRows();
    updateLive();
  }
}

function onCaptureKey(e) {
  if (!capturing) return;
  if (e.key === 'Escape' || e.code === 'Escape') {
    e.preventDefault();
    endCapture(false);
    return;
  }
  if (!capturing.keyboard) return;
  e.preventDefault();
  e.stopPropagation();
  const name = keyName(e.code);
  if (!name) {
    toast("That key can't be bound.");
    return;
  }
  const cap = capturing;
  endCapture(true);
  setToken(cap.key, cap.adding, 'Key:' + name);
}

function onCaptureMouse(e) {
  swallowClick = false;
  const cap = capturing;
  if (!cap || !cap.keyboard || Date.now() - cap.started < MOUSE_GRACE_MS) return;
  const button = MOUSE_BUTTONS[e.button];
  if (!button) return;
  e.preventDefault();
  e.stopPropagation();
  swallowClick = true;
  endCapture(true);
  setToken(cap.key, cap.adding, 'Mouse:' + button);
}

function onClickAfterCapture(e) {
  if (!swallowClick) return;
  swallowClick = false;
  e.preventDefault();
  e.stopPropagation();
}

// Live display.
function updateLive() {
  if (!setup) return;
  const pad = activePad();
  const held = new Set(pad && Array.isArray(pad.buttons) ? pad.buttons : []);
  const litKeys = new Set();
  for (const key of Object.keys(DEFAULT_BINDINGS)) {
    if (held.size && effectiveTokens(key).some((t) => held.has(t))) litKeys.add(key);
  }
  for (const node of document.querySelectorAll('.mapper [data-input]')) node.classList.toggle('lit', litKeys.has(node.dataset.input));
  const axes = Object.fromEntries(pad && Array.isArray(pad.axes) ? pad.axes : []);
  const right = currentLayout().nunchuk_stick === 'right';
  const x = Number(axes[right ? 'RX' : 'LX']) || 0;
  const y = Number(axes[right ? 'RY' : 'LY']) || 0;
  $('wiiKnob').setAttribute('transform', `translate(${(x * KNOB_TRAVEL).toFixed(2)} ${(-y * KNOB_TRAVEL).toFixed(2)})`);
  $('wiiGlow').classList.toggle('on', Math.hypot(x, y) > GLOW_AXIS);
  for (const card of $('players').querySelectorAll('.pcard')) {
    card.classList.toggle('live', padIsLive(padsList.find((p) => String(p.slot) === card.dataset.slot)));
  }
}

async function pollControllers() {
  if (ctrlPolling) return;
  ctrlPolling = true;
  let list;
  try {
    const answer = await invoke('list_gamepads');
    list = Array.isArray(answer) ? answer : [];
  } catch (failure) {
    list = [];
  }
  ctrlPolling = false;
  padsList = list;
  if (!setup || page !== 'controls') return;
  const key = list.map((p) => `${p.slot}:${p.name}`).join('|');
  if (key !== padsKey) {
    padsKey = key;
    drawPlayers();
    drawHead();
    drawRows();
  }
  updateLive();
}

// Pointer & motion.
function fillMotion() {
  const layout = currentLayout();
  $('ctrlPointer').value = layout.pointer;
  $('ctrlGyroX').checked = !!layout.gyro_invert_x;
  $('ctrlGyroY').checked = !!layout.gyro_invert_y;
  $('ctrlMotion').checked = !!layout.motion;
  $('ctrlMotionTarget').value = layout.motion_target;
  $('ctrlSens').value = layout.motion_sensitivity;
  $('ctrlSensV').textContent = showSensitivity($('ctrlSens').value);
  $('ctrlMotionX').checked = !!layout.motion_invert_x;
  $('ctrlMotionY').checked = !!layout.motion_invert_y;
}

const showSensitivity = (v) => Number(v).toFixed(1) + 'x';

function motionRows() {
  const store = (field, read) => (e) => {
    currentLayout()[field] = read(e.target);
    scheduleSave();
  };
  const checked = (t) => t.checked;
  const value = (t) => t.value;
  const onSwitch = (id, field) => toggle(id, { on: { change: store(field, checked) } });
  const sens = slider('ctrlSens', 0.1, 4, 0.1, 'ctrlSensV', showSensitivity);
  sens.querySelector('input').addEventListener('input', store('motion_sensitivity', (t) => Number(t.value)));
  const rows = [
    ['Pointer', select('ctrlPointer', [['auto', 'Automatic'], ['stick', 'Right stick'], ['gyro', 'Gyro'], ['both', 'Gyro and right stick'], ['none', 'Off']],
      { on: { change: store('pointer', value) } }), 'What moves the Wii pointer. Automatic follows the control scheme in Settings.'],
    ['Invert gyro left and right', onSwitch('ctrlGyroX', 'gyro_invert_x')],
    ['Invert gyro up and down', onSwitch('ctrlGyroY', 'gyro_invert_y')],
    ['Controller motion', onSwitch('ctrlMotion', 'motion'), 'Tilting and moving the controller moves the Wii Remote or Nunchuk accelerometers.'],
    ['Motion goes to', select('ctrlMotionTarget', [['remote', 'Wii Remote'], ['nunchuk', 'Nunchuk'], ['both', 'Both']],
      { on: { change: store('motion_target', value) } })],
    ['Motion sensitivity', sens],
    ['Invert motion left and right', onSwitch('ctrlMotionX', 'motion_invert_x')],
    ['Invert motion up and down', onSwitch('ctrlMotionY', 'motion_invert_y')],
  ];
  return rows.map(([label, control, help]) => el('div', { class: 'row' },
    el('div', { class: 'text' }, el('div', { class: 'label', textContent: label }), help ? el('div', { class: 'help', textContent: help }) : null),
    el('div', { class: 'control' }, control)));
}

// Saving.
function scheduleSave() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = 0;
    saveControls();
  }, SAVE_DELAY_MS);
}

function saveControls() {
  const sent = JSON.parse(JSON.stringify(setup));
  const run = (async () => {
    try {
      await invoke('save_controls', { controls: sent });
    } catch (failure) {
      toast(failure, true);
      return;
    }
    // A later StateView must not bring back the layout from before this save.
    if (state && state.settings) state.settings.controls = sent;
    const mark = $('ctrlSaved');
    mark.textContent = state && state.running ? 'Saved · applied in game' : 'Saved';
    mark.classList.add('shown');
    clearTimeout(ctrlSavedTimer);
    ctrlSavedTimer = setTimeout(() => mark.classList.remove('shown'), CTRL_SAVED_MS);
  })();
  saveRunning = run;
  run.finally(() => { if (saveRunning === run) saveRunning = null; });
  return run;
}

async function flushControls() {
  if (saveTimer) {
    clearTimeout(saveTimer);
    saveTimer = 0;
    await saveControls();
  } else if (saveRunning) {
    await saveRunning;
  }
}

// Hooks the shell calls.
function fillControls() {
  setup = normalizeSetup(state && state.settings ? state.settings.controls : null);
  drawControls();
}

function controlsAdopt() {
  if (!setup) fillControls();
}

function controlsSetup() {
  if (setup) return setup;
  return state && state.settings ? state.settings.controls : undefined;
}

function controlsLeave(p) {
  clearInterval(ctrlPollTimer);
  ctrlPollTimer = 0;
  if (p !== 'controls') endCapture(true);
}

function enterControls() {
  if (!setup) fillControls();
  else drawControls();
  pollControllers();
  ctrlPollTimer = setInterval(pollControllers, CTRL_POLL_MS);
}

function syncControlsLive(running) {
  $('ctrlLive').hidden = !running;
}

// The drawing: a Wii Remote and Nunchuk whose buttons carry their input keys.
function wiiDrawing() {
  const part = (key, shape, label = '') => `<g class="part" data-input="${key}">${shape}${label}</g>`;
  const text = (x, y, t, cls = 'plabel') => `<text class="${cls}" x="${x}" y="${y}">${t}</text>`;
  const arm = (key, x, y, w, h, arrow) => part(key, `<rect class="shape" x="${x}" y="${y}" width="${w}" height="${h}" rx="2.5"/>`,
    `<path class="mark" d="${arrow}"/>`);
  const holes = [];
  for (let row = 0; row < 2; row++) for (let col = 0; col < 3; col++) holes.push(`<circle class="hole" cx="${84 + col * 12}" cy="${280 + row * 9}" r="2"/>`);
  const lights = [0, 1, 2, 3].map((i) => `<rect class="plight" x="${75 + i * 12}" y="383" width="6" height="3.4" rx="1"/>`).join('');
  return `<svg id="wiiSvg" viewBox="0 0 300 470" aria-hidden="true">
  <path class="cable" d="M96 394 C96 452 232 456 232 402"/>
  ${part('b', '<rect class="shape dashed" x="40" y="150" width="14" height="62" rx="7"/>', text(47, 184, 'B', 'plabel small'))}
  <rect class="body" x="52" y="22" width="88" height="372" rx="20"/>
  <rect class="bevel" x="57" y="27" width="78" height="362" rx="16"/>
  <path class="ir" d="M74 31 H118"/>
  <circle class="power" cx="70" cy="50" r="7"/><path class="power-mark" d="M70 46.5 V50.5"/>
  <rect class="dcentre" x="89" y="97.5" width="14" height="14"/>
  ${arm('up', 89, 81.5, 14, 16, 'M96 86.5 l-3 4 h6 z')}
  ${arm('down', 89, 111.5, 14, 16, 'M96 122.5 l-3 -4 h6 z')}
  ${arm('left', 73, 97.5, 16, 14, 'M78 104.5 l4 -3 v6 z')}
  ${arm('right', 103, 97.5, 16, 14, 'M114 104.5 l-4 -3 v6 z')}
  <circle class="ring" cx="96" cy="180" r="24"/>
  ${part('a', '<circle class="shape" cx="96" cy="180" r="20"/>', text(96, 185.5, 'A', 'plabel big'))}
  ${part('minus', '<circle class="shape" cx="70" cy="250" r="8.5"/>', text(70, 254, '−'))}
  ${part('home', '<circle class="shape" cx="96" cy="250" r="10"/>', '<path class="mark glyph" d="M91.5 251 L96 246.5 L100.5 251 M93 250 V254 H99 V250"/>')}
  ${part('plus', '<circle class="shape" cx="122" cy="250" r="8.5"/>', text(122, 254, '+'))}
  ${holes.join('')}
  ${part('one', '<circle class="shape" cx="96" cy="316" r="14"/>', text(96, 321, '1'))}
  ${part('two', '<circle class="shape" cx="96" cy="350" r="14"/>', text(96, 355, '2'))}
  <text class="wii" x="96" y="377">Wii</text>
  ${lights}
  <path class="body" d="M232 116 C268 116 280 150 279 196 C278 250 272 320 268 368 C265 396 250 402 232 402 C214 402 199 396 196 368 C192 320 186 250 185 196 C184 150 196 116 232 116 Z"/>
  <circle class="well" cx="232" cy="168" r="33"/>
  <circle id="wiiGlow" class="glow" cx="232" cy="168" r="26"/>
  <g id="wiiKnob"><circle class="knob" cx="232" cy="168" r="20"/><circle class="dimple" cx="232" cy="168" r="12"/></g>
  ${part('c', '<rect class="shape" x="217" y="220" width="30" height="20" rx="6"/>', text(232, 234.5, 'C'))}
  ${part('z', '<rect class="shape" x="205" y="250" width="54" height="32" rx="8"/>', text(232, 271, 'Z', 'plabel big'))}
</svg>`;
}

function mountControls() {
  const device = $('mapDevice');
  for (const [value, label] of [['pad', 'Controller'], ['kbm', 'Keyboard & mouse']]) {
    device.append(el('button', { type: 'button', 'data-value': value, 'aria-pressed': 'false', textContent: label,
      on: { click: () => pickDevice(value) } }));
  }
  for (const [value, label] of [['left', 'Left'], ['right', 'Right']]) {
    $('nunchukStick').append(el('button', { type: 'button', 'data-value': value, 'aria-pressed': 'false', textContent: label,
      on: { click: () => pickStick(value) } }));
  }
  $('mapReset').addEventListener('click', resetLayout);
  $('wiiDrawing').innerHTML = wiiDrawing();
  for (const partNode of $('wiiDrawing').querySelectorAll('.part')) {
    const key = partNode.dataset.input;
    partNode.addEventListener('click', () => startCapture(key, false));
    hoverLink(partNode, key);
  }
  $('motionFold').append(...motionRows());
  document.addEventListener('keydown', onCaptureKey, true);
  document.addEventListener('mousedown', onCaptureMouse, true);
  document.addEventListener('click', onClickAfterCapture, true);
  document.addEventListener('auxclick', onClickAfterCapture, true);
  document.addEventListener('contextmenu', (e) => {
    if ((capturing && capturing.keyboard) || swallowClick) e.preventDefault();
  }, true);
}

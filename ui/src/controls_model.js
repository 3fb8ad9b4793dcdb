// The controls page's data: one layout per player slot, the connected controllers, and which
// half (controller or keyboard and mouse) the mapper shows. Bindings are comma-joined tokens.
const controlsModel = (() => {
  'use strict';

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
  const INPUTS = Object.freeze(Object.keys(DEFAULT_BINDINGS));

  let setup = null;
  let pads = [];
  let view = 'pad';

  function defaultLayout() {
    return {
      bindings: {}, pointer: 'auto', nunchuk_stick: 'left', gyro_invert_x: false, gyro_invert_y: false, motion: false,
      motion_target: 'both', motion_sensitivity: 1, motion_invert_x: false, motion_invert_y: false,
    };
  }

  function normalize(stored) {
    const source = stored && typeof stored === 'object' ? stored : {};
    const active = source.active == null ? '0' : String(source.active);
    const layouts = {};
    const storedPads = source.pads && typeof source.pads === 'object' ? source.pads : {};
    for (const [slot, layout] of Object.entries(storedPads)) {
      const own = layout && typeof layout === 'object' ? layout : {};
      layouts[slot] = { ...defaultLayout(), ...own, bindings: { ...(own.bindings && typeof own.bindings === 'object' ? own.bindings : {}) } };
    }
    if (!layouts[active]) layouts[active] = defaultLayout();
    return { active, pads: layouts };
  }

  const load = (stored) => { setup = normalize(stored); };
  const loaded = () => setup !== null;
  // What save_controls stores: a copy, so later edits do not change what was sent.
  const snapshot = () => JSON.parse(JSON.stringify(setup));
  const active = () => setup.active;
  const layoutOf = (slot) => setup.pads[slot];

  function layout() {
    if (!setup.pads[setup.active]) setup.pads[setup.active] = defaultLayout();
    return setup.pads[setup.active];
  }

  function pickPlayer(slot) {
    setup.active = slot;
    layout();
  }

  function resetLayout() {
    setup.pads[setup.active] = defaultLayout();
  }

  // Controllers as list_gamepads reports them.
  const setPads = (list) => { pads = list; };
  const padIn = (slot) => pads.find((p) => String(p.slot) === String(slot)) || null;
  const activePad = () => padIn(setup.active);

  // Keyboard and mouse bindings are player 1's only.
  const setView = (next) => { view = next; };
  const keyboardView = () => view === 'kbm' && setup.active === '0';

  const isKbmToken = (token) => /^(key|mouse):/i.test(token);
  const hasOwnBinding = (key) => Object.prototype.hasOwnProperty.call(layout().bindings, key);
  const isUnbound = (key) => hasOwnBinding(key) && layout().bindings[key] === '';

  function effectiveTokens(key) {
    const text = hasOwnBinding(key) ? layout().bindings[key] : DEFAULT_BINDINGS[key];
    return String(text ?? '').split(',').map((t) => t.trim()).filter(Boolean);
  }

  // The tokens of the half the mapper shows.
  function viewTokens(key) {
    const kbm = keyboardView();
    return effectiveTokens(key).filter((t) => isKbmToken(t) === kbm);
  }

  function resetInput(key) {
    delete layout().bindings[key];
  }

  // Unbinds the shown half only; the other half keeps its tokens.
  function unbindInput(key) {
    const kbm = keyboardView();
    layout().bindings[key] = effectiveTokens(key).filter((t) => isKbmToken(t) !== kbm).join(',');
  }

  // A new token replaces those of its own half, or joins them when `adding`.
  function bind(key, adding, token) {
    const kbm = isKbmToken(token);
    let tokens = effectiveTokens(key);
    if (!adding) tokens = tokens.filter((t) => isKbmToken(t) !== kbm);
    if (!tokens.includes(token)) tokens.push(token);
    layout().bindings[key] = tokens.join(',');
  }

  // Slots 1 and 2 always show, then any stored or connected one below MAX_PLAYERS.
  function playerSlots() {
    const slots = new Set(['0', '1', ...Object.keys(setup.pads), ...pads.map((p) => String(p.slot))]);
    return [...slots].filter((s) => /^\d+$/.test(s) && Number(s) < MAX_PLAYERS).sort((x, y) => Number(x) - Number(y));
  }

  return Object.freeze({
    MAX_PLAYERS, INPUTS, load, loaded, snapshot, active, layout, layoutOf, pickPlayer, resetLayout,
    setPads, padIn, activePad, setView, keyboardView, isKbmToken, hasOwnBinding, isUnbound, effectiveTokens,
    viewTokens, resetInput, unbindInput, bind, playerSlots,
  });
})();

// Key caps for binding tokens: controller buttons drawn as the controller's family labels them,
// keys and mouse buttons by short names.
const controlsCaps = (() => {
  'use strict';

  const { el } = dom;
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
  const KEY_SHORT = {
    Return: 'Enter', 'Keypad Enter': 'Enter', Backspace: 'Bksp', 'Left Shift': 'Shift', 'Right Shift': 'R Shift',
    'Left Ctrl': 'Ctrl', 'Right Ctrl': 'R Ctrl', 'Left Alt': 'Alt', 'Right Alt': 'R Alt', CapsLock: 'Caps',
    Up: '↑', Down: '↓', Left: '←', Right: '→', PageUp: 'PgUp', PageDown: 'PgDn', Delete: 'Del', Insert: 'Ins',
  };
  const MOUSE_SHORT = { Left: 'LMB', Right: 'RMB', Middle: 'MMB', X1: 'M4', X2: 'M5' };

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

  function cap(token, fam) {
    return controlsModel.isKbmToken(token) ? kbmCap(token) : padCap(token, fam);
  }

  return Object.freeze({ family, cap });
})();

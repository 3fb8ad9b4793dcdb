// Binding capture: the next controller button (asked of the backend), or key or mouse button
// (taken from the page), becomes an input's binding. At most one capture waits at a time.
const controlsCapture = (() => {
  'use strict';

  // A press is taken within a frame or two, while at most one poll is ever in flight.
  const CAPTURE_POLL_MS = 40;
  // A capture nobody answers ends by itself rather than waiting on a controller that is not there.
  const CAPTURE_MS = 8000;
  // A second press this soon after the one that opened a keyboard capture is the same click, not a binding.
  const MOUSE_GRACE_MS = 200;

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
  // Mouse event button numbers 0 to 4.
  const MOUSE_BUTTONS = ['Left', 'Middle', 'Right', 'X1', 'X2'];

  let capturing = null;
  // A mouse press taken as a binding must not also click what is under it.
  let swallowClick = false;
  // Set by the page: what a capture's start or end redraws, and where a taken token goes.
  let redraw = () => {};
  let bound = () => {};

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

  // The capture waiting now ({ key, adding, keyboard }), or null.
  const current = () => capturing;

  // The same input's same capture again ends it instead.
  function start(key, adding) {
    if (capturing && capturing.key === key && capturing.adding === adding) {
      end(false);
      return;
    }
    end(true);
    const cap = { key, adding, keyboard: controlsModel.keyboardView(), started: Date.now(), timer: 0, polling: false };
    capturing = cap;
    if (cap.keyboard) {
      cap.timer = setTimeout(() => {
        if (capturing !== cap) return;
        end(false);
        shell.toast('No key pressed.');
      }, CAPTURE_MS);
      redraw();
      return;
    }
    redraw();
    shell.invoke('begin_capture').then(() => {
      if (capturing === cap) cap.timer = setInterval(() => poll(cap), CAPTURE_POLL_MS);
    }, (failure) => {
      if (capturing !== cap) return;
      end(false);
      shell.toast('Could not capture controller input: ' + shell.messageOf(failure), true);
    });
  }

  async function poll(cap) {
    if (capturing !== cap || cap.polling) return;
    if (Date.now() - cap.started > CAPTURE_MS) {
      end(false);
      shell.toast('No controller button detected. For keys, select Keyboard & mouse.');
      return;
    }
    cap.polling = true;
    let name;
    try {
      name = await shell.invoke('poll_capture');
    } catch (failure) {
      cap.polling = false;
      if (capturing !== cap) return;
      end(false);
      shell.toast('Could not read controller input: ' + shell.messageOf(failure), true);
      return;
    }
    cap.polling = false;
    if (capturing !== cap || typeof name !== 'string' || !name) return;
    end(true);
    bound(cap.key, cap.adding, name);
  }

  // A quiet end leaves the redraw to the caller.
  function end(quiet) {
    const cap = capturing;
    if (!cap) return;
    capturing = null;
    clearTimeout(cap.timer);
    clearInterval(cap.timer);
    if (!cap.keyboard) shell.invoke('cancel_capture').catch(() => {});
    if (!quiet) redraw();
  }

  function onKey(e) {
    if (!capturing) return;
    if (e.key === 'Escape' || e.code === 'Escape') {
      e.preventDefault();
      end(false);
      return;
    }
    if (!capturing.keyboard) return;
    e.preventDefault();
    e.stopPropagation();
    const name = keyName(e.code);
    if (!name) {
      shell.toast("That key can't be bound.");
      return;
    }
    const cap = capturing;
    end(true);
    bound(cap.key, cap.adding, 'Key:' + name);
  }

  function onMouse(e) {
    swallowClick = false;
    const cap = capturing;
    if (!cap || !cap.keyboard || Date.now() - cap.started < MOUSE_GRACE_MS) return;
    const button = MOUSE_BUTTONS[e.button];
    if (!button) return;
    e.preventDefault();
    e.stopPropagation();
    swallowClick = true;
    end(true);
    bound(cap.key, cap.adding, 'Mouse:' + button);
  }

  function onClickAfterCapture(e) {
    if (!swallowClick) return;
    swallowClick = false;
    e.preventDefault();
    e.stopPropagation();
  }

  function mount(hooks) {
    ({ redraw, bound } = hooks);
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onMouse, true);
    document.addEventListener('click', onClickAfterCapture, true);
    document.addEventListener('auxclick', onClickAfterCapture, true);
    document.addEventListener('contextmenu', (e) => {
      if ((capturing && capturing.keyboard) || swallowClick) e.preventDefault();
    }, true);
  }

  return Object.freeze({ current, start, end, mount });
})();

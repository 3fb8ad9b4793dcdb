// Controller navigation: the backend's "gamepad-nav" presses move a focus ring among the visible
// controls, activate them and go back, so the launcher needs no mouse or keyboard.
(() => {
  'use strict';

  const { $ } = dom;
  // Everything a controller can land on; rows of the controls page and parts of the drawing act on click.
  const NAV_TARGETS = 'button, a[href], input:not([type="hidden"]), select, summary, .crow:not(.fixed), #wiiDrawing .part';
  // Tab groups that the shoulders step through, per page.
  const NAV_TABS = { settings: '.sections button', music: '#mcat button', controls: '#players .pcard' };
  // How often a ring whose control was redrawn looks for its successor.
  const NAV_HEAL_MS = 250;

  let padMode = false;
  let padRing = null;
  let padHealTimer = 0;
  let padAsk = null;
  let lastPointer = null;

  function navUsable(node) {
    if (!node || !node.isConnected || node.disabled || node.closest('[hidden], [inert]')) return false;
    const box = node.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return false;
    return getComputedStyle(node).visibility !== 'hidden';
  }

  function navCandidates(scope = document) {
    return [...scope.querySelectorAll(NAV_TARGETS)].filter((node) => {
      // A switch is reached through its box; the row around an action is a target of its own.
      if (node.matches('.switch input') && !navUsable(node.closest('.switch'))) return false;
      return navUsable(node);
    });
  }

  // A way to find the same control again after its list was rebuilt.
  function navKey(node) {
    if (node.id) return '#' + CSS.escape(node.id);
    const data = node.dataset || {};
    const parent = node.parentElement && node.parentElement.closest('[id]');
    const within = parent ? '#' + CSS.escape(parent.id) + ' ' : '';
    for (const name of ['input', 'slot', 'section', 'value', 'cat', 'util', 'act']) {
      if (data[name] !== undefined) {
        const attr = '[data-' + name + '="' + CSS.escape(data[name]) + '"]';
        // An action button belongs to its row.
        if (name === 'act') {
          const row = node.closest('.crow');
          return row ? '.crow[data-input="' + CSS.escape(row.dataset.input) + '"] ' + attr : null;
        }
        return within + node.tagName.toLowerCase() + (node.classList[0] ? '.' + node.classList[0] : '') + attr;
      }
    }
    return null;
  }

  function navShownPage() {
    return document.querySelector(`#main > .page[data-page="${store.page}"]`);
  }

  // Where the ring lands on a page: a wizard page's primary action, else its first control past the back arrow.
  function navDefault() {
    const shown = navShownPage();
    const inPage = shown ? navCandidates(shown) : [];
    const primary = inPage.find((node) => node.matches('.primary'));
    if (shown && shown.classList.contains('wizard') && primary) return primary;
    return inPage.find((node) => !node.matches('.back')) || inPage[0] || navCandidates()[0] || null;
  }

  function navSetRing(node) {
    if (padRing) {
      padRing.classList.remove('pad-ring');
      if (padRing.matches('.switch input')) padRing.closest('.switch').classList.remove('pad-ring');
      // A row made focusable for the ring goes back to being reached by the mouse only.
      if (padRing.hasAttribute('data-pad-focusable')) {
        padRing.removeAttribute('data-pad-focusable');
        padRing.removeAttribute('tabindex');
      }
    }
    padRing = node;
    if (!node) {
      navHint();
      return;
    }
    node.classList.add('pad-ring');
    if (node.matches('.switch input')) node.closest('.switch').classList.add('pad-ring');
    if (!node.hasAttribute('tabindex') && !node.matches('button, a[href], input, select, summary')) {
      node.setAttribute('tabindex', '-1');
      node.setAttribute('data-pad-focusable', '');
    }
    node.focus({ preventScroll: true });
    node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    navHint();
  }

  // The ring's control, or its successor when it was redrawn; null when neither is usable.
  function navCurrent() {
    if (padRing && navUsable(padRing) && (!padAsk || padAsk.contains(padRing))) return padRing;
    const key = padRing && navKey(padRing);
    const again = key ? document.querySelector(key) : null;
    if (again && navUsable(again) && (!padAsk || padAsk.contains(again))) {
      navSetRing(again);
      return again;
    }
    return null;
  }

  function navHeal() {
    if (!padMode || padAsk) return;
    if (!navCurrent()) navSetRing(navDefault());
  }

  function navEnter() {
    if (padMode) return;
    padMode = true;
    document.body.classList.add('pad-mode');
    padHealTimer = setInterval(navHeal, NAV_HEAL_MS);
  }

  function navLeave() {
    if (!padMode) return;
    padMode = false;
    document.body.classList.remove('pad-mode');
    clearInterval(padHealTimer);
    navSetRing(null);
  }

  // Spatial move: the nearest control whose centre lies that way, favouring ones in line.
  function navMove(direction) {
    const from = navCurrent();
    if (!from) {
      navSetRing(navDefault());
      return;
    }
    const a = (from.matches('.switch input') ? from.closest('.switch') : from).getBoundingClientRect();
    const ax = a.left + a.width / 2;
    const ay = a.top + a.height / 2;
    const vertical = direction === 'up' || direction === 'down';
    const sign = direction === 'down' || direction === 'right' ? 1 : -1;
    let best = null;
    let bestScore = Infinity;
    for (const node of navCandidates(padAsk || document)) {
      if (node === from) continue;
      const b = node.getBoundingClientRect();
      const bx = b.left + b.width / 2;
      const by = b.top + b.height / 2;
      const ahead = ((vertical ? by - ay : bx - ax) * sign);
      if (ahead < 1) continue;
      // Controls that overlap across the move are in line; others pay for the gap.
      const gap = vertical ? Math.max(0, b.left - a.right, a.left - b.right) : Math.max(0, b.top - a.bottom, a.top - b.bottom);
      const offset = Math.abs(vertical ? bx - ax : by - ay);
      const score = ahead + gap * 3 + offset * 0.3;
      if (score < bestScore) {
        bestScore = score;
        best = node;
      }
    }
    if (best) navSetRing(best);
  }

  function navFire(node, type) {
    node.dispatchEvent(new Event(type, { bubbles: true }));
  }

  // Sliders move by one step, or by a tenth of their range with the triggers.
  function navSlide(node, direction, large) {
    const min = Number(node.min) || 0;
    const max = node.max === '' ? 100 : Number(node.max);
    const step = Number(node.step) || 1;
    const by = Math.max(step, (max - min) / (large ? 10 : 100));
    const before = node.value;
    node.value = String(Math.min(max, Math.max(min, Number(node.value) + direction * by)));
    if (node.value === before) return;
    // A step is a whole drag: the value moves, then is let go.
    navFire(node, 'input');
    navFire(node, 'change');
  }

  function navStepOption(node, direction) {
    const count = node.options.length;
    if (!count) return;
    node.selectedIndex = (node.selectedIndex + direction + count) % count;
    navFire(node, 'input');
    navFire(node, 'change');
  }

  function navActivate() {
    const node = navCurrent();
    if (!node) {
      navSetRing(navDefault());
      return;
    }
    if (node.matches('select')) {
      navStepOption(node, 1);
    } else if (node.matches('input[type="range"], input[type="number"], input[type="text"]')) {
      // Nothing to press: the sliders move sideways and with the triggers.
    } else if (node instanceof HTMLElement) {
      node.click();
    } else {
      node.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    }
    navHint();
  }

  function navBack() {
    if (controlsPage.capturing()) {
      controlsPage.cancelCapture();
      return;
    }
    if (padRing && padRing.closest('#topbar')) {
      navSetRing(navDefault());
      return;
    }
    if (shell.isUtility(store.page)) {
      shell.go(store.lastMain);
      return;
    }
    const back = navShownPage()?.querySelector('#prepBack, #buildBack');
    if (back && navUsable(back)) back.click();
  }

  function navTab(step) {
    const selector = NAV_TABS[store.page];
    if (!selector) return;
    const tabs = [...document.querySelectorAll(selector)].filter(navUsable);
    if (!tabs.length) return;
    const current = tabs.findIndex((t) => t.matches('.on, .active'));
    const next = tabs[(current + step + tabs.length) % tabs.length];
    next.click();
    // The group may have redrawn itself: take the marked tab as it is now.
    const marked = [...document.querySelectorAll(selector)].find((t) => t.matches('.on, .active'));
    navSetRing(marked || next);
  }

  function navTrigger(direction) {
    const node = navCurrent();
    if (!node) return;
    if (node.matches('input[type="range"]')) {
      navSlide(node, direction, true);
    } else if (node.matches('input[type="number"]')) {
      const step = Number(node.step) || 1;
      navSlide(node, direction, false);
      if (step < 1) for (let i = 1; i < Math.round(1 / step); i++) navSlide(node, direction, false);
    } else if (node.matches('select')) {
      navStepOption(node, direction);
    }
    navHint();
  }

  function navUtilityBar() {
    if (padRing && padRing.closest('#topbar')) {
      navSetRing(navDefault());
      return;
    }
    const utils = [...document.querySelectorAll('[data-util]')].filter(navUsable);
    navSetRing(utils.find((b) => b.classList.contains('on')) || utils[0] || null);
  }

  // The page's own confirmation, answered with South or East: a native message box cannot be
  // reached from the page while it waits, so a controller user gets this one instead.
  function padConfirm(text) {
    if (padAsk) return Promise.resolve(false);
    return new Promise((resolve) => {
      const before = padRing;
      const box = document.createElement('div');
      box.id = 'padAsk';
      box.className = 'pad-ask';
      box.setAttribute('role', 'alertdialog');
      box.setAttribute('aria-modal', 'true');
      const message = document.createElement('p');
      message.textContent = String(text ?? '');
      const yes = document.createElement('button');
      yes.id = 'padAskYes';
      yes.className = 'primary';
      yes.textContent = 'Yes';
      const no = document.createElement('button');
      no.id = 'padAskNo';
      no.className = 'secondary';
      no.textContent = 'No';
      const actions = document.createElement('div');
      actions.className = 'actions';
      actions.append(yes, no);
      const panel = document.createElement('div');
      panel.className = 'pad-ask-panel';
      panel.append(message, actions);
      box.append(panel);
      const answer = (value) => {
        box.remove();
        padAsk = null;
        resolve(value);
        if (padMode) navSetRing(before && navUsable(before) ? before : navDefault());
      };
      box.answer = answer;
      yes.addEventListener('click', () => answer(true));
      no.addEventListener('click', () => answer(false));
      document.body.append(box);
      padAsk = box;
      navSetRing(yes);
    });
  }

  // The buttons that act on the ring's control, for the hint line in the top bar.
  function navHintParts() {
    if (padAsk) return [['A', 'Yes'], ['B', 'No']];
    const node = padRing;
    const parts = [];
    if (node && node.matches('input[type="range"]')) parts.push(['◀▶', 'Adjust'], ['LT RT', 'Faster']);
    else if (node && node.matches('select')) parts.push(['A', 'Next option'], ['LT RT', 'Change']);
    else if (node && node.matches('input[type="number"]')) parts.push(['LT RT', 'Change']);
    else if (node && node.matches('.switch input')) parts.push(['A', 'Switch']);
    else if (node && node.matches('.crow, #wiiDrawing .part')) parts.push(['A', 'Bind']);
    else if (node && !node.matches('input')) parts.push(['A', 'Choose']);
    // A controller capture takes every button, East too; only a key capture can be cancelled.
    const capture = controlsPage.capturing();
    if (capture) {
      if (capture.keyboard) parts.push(['B', 'Cancel']);
    } else if (shell.isUtility(store.page) || (padRing && padRing.closest('#topbar'))) parts.push(['B', 'Back']);
    else if (navUsable(navShownPage()?.querySelector('#prepBack, #buildBack'))) parts.push(['B', 'Back']);
    if (NAV_TABS[store.page]) parts.push(['LB RB', store.page === 'settings' ? 'Section' : store.page === 'music' ? 'Category' : 'Player']);
    if (store.page === 'play' && navUsable($('play'))) parts.push(['Start', 'Play']);
    parts.push(['Select', 'Menu']);
    return parts;
  }

  function navHint() {
    const line = $('padHint');
    if (!line) return;
    line.hidden = !padMode;
    if (!padMode) return;
    const items = navHintParts().map(([key, what]) => {
      const item = document.createElement('span');
      item.className = 'pad-hint-item';
      const cap = document.createElement('kbd');
      cap.textContent = key;
      item.append(cap, ' ' + what);
      return item;
    });
    const label = document.createElement('b');
    label.textContent = 'Controller';
    line.replaceChildren(label, ...items);
  }

  function onPadNav(nav) {
    // Presses belong to the window that has the focus.
    if (!nav || !document.hasFocus()) return;
    const first = !padMode;
    navEnter();
    if (padAsk) {
      if (nav.button === 'South') padAsk.answer(true);
      else if (nav.button === 'East') padAsk.answer(false);
      navHint();
      return;
    }
    // The first press shows where the ring is before it does anything else.
    if (first || !navCurrent()) {
      navSetRing(navDefault());
      if (nav.direction || nav.button === 'South') return;
    }
    if (nav.direction) {
      const node = navCurrent();
      const sideways = nav.direction === 'left' || nav.direction === 'right';
      if (sideways && node && node.matches('input[type="range"]')) navSlide(node, nav.direction === 'right' ? 1 : -1, false);
      else navMove(nav.direction);
      navHint();
      return;
    }
    switch (nav.button) {
      case 'South': navActivate(); break;
      case 'East': navBack(); break;
      case 'LeftShoulder': navTab(-1); break;
      case 'RightShoulder': navTab(1); break;
      case 'LeftTrigger': navTrigger(-1); break;
      case 'RightTrigger': navTrigger(1); break;
      case 'Start':
        if (store.page === 'play' && navUsable($('play'))) $('play').click();
        break;
      case 'Back': navUtilityBar(); break;
      default: break;
    }
    navHint();
  }

  // After every page change: the ring follows to the new page.
  function navPageShown() {
    if (!padMode) return;
    requestAnimationFrame(() => {
      if (padMode && !padAsk) navSetRing(navDefault());
    });
  }

  function mount() {
    // Only a real move of the mouse ends controller use; layout changes under a still pointer do not.
    document.addEventListener('mousemove', (e) => {
      const at = e.screenX + ',' + e.screenY;
      const moved = lastPointer !== null && lastPointer !== at;
      lastPointer = at;
      if (moved || e.movementX || e.movementY) navLeave();
    }, true);
    document.addEventListener('keydown', (e) => {
      navLeave();
      // The page's confirmation answers the keyboard as a message box would.
      if (padAsk && e.key === 'Escape') padAsk.answer(false);
    }, true);
    const nativeConfirm = window.confirm;
    window.confirm = (text) => (padMode ? padConfirm(text) : nativeConfirm(text));
    window.lumo.listen('gamepad-nav', (e) => onPadNav(e.payload)).catch(() => {});
  }

  shell.register('gamepad-nav', { mount, shown: navPageShown });
})();

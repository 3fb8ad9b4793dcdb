// The shell every page shares: the parts that registered, page switching, the StateView, toasts
// and the running-game poll. It knows no page: each one registers its hooks here.
const shell = (() => {
  'use strict';

  const { $ } = dom;
  const POLL_MS = 2000;
  const TOAST_MS = 2600;
  const ERROR_TOAST_MS = 6000;

  // In the order they registered: mount, sync and shown run in this order.
  const parts = [];
  const byName = new Map();

  // `hooks`, each optional: mount() once at start-up; sync() after every new StateView; enter()
  // when the page of this name is shown; leave(next) when another page (or this one again) replaces
  // it; shown(name) after any page was shown.
  function register(name, hooks) {
    if (byName.has(name)) throw new Error(`"${name}" registered twice`);
    const part = Object.freeze({ name, ...hooks });
    parts.push(part);
    byName.set(name, part);
  }

  const invoke = (name, args) => window.lumo.invoke(name, args);

  // A failure from the bridge is already a sentence for the user; anything else is a fault of ours,
  // and the user gets a plain sentence instead of a stack trace.
  function messageOf(failure) {
    if (typeof failure === 'string' && failure) return failure;
    return 'Something went wrong. Restart the launcher and try again.';
  }

  function section(name) {
    return document.querySelector(`#main > .page[data-page="${CSS.escape(name)}"]`);
  }

  // Utility pages say so in the document; they return to the last other page.
  function isUtility(name) {
    const page = section(name);
    return !!page && page.classList.contains('utility');
  }

  function go(name) {
    const before = store.page;
    store.showPage(name, isUtility(name));
    for (const page of document.querySelectorAll('#main > .page')) {
      const shown = page.dataset.page === name;
      page.hidden = !shown;
      page.classList.toggle('shown', shown);
    }
    // The step dots name the wizard's pages in its order.
    const dots = [...$('dots').querySelectorAll('.dot')];
    const step = dots.findIndex((dot) => dot.dataset.step === name);
    $('dots').hidden = step < 0;
    dots.forEach((dot, i) => {
      dot.classList.toggle('current', i === step);
      dot.classList.toggle('done', step >= 0 && i < step);
    });
    for (const button of document.querySelectorAll('[data-util]')) {
      button.classList.toggle('on', button.dataset.util === name);
    }
    byName.get(before)?.leave?.(name);
    byName.get(name)?.enter?.();
    for (const part of parts) part.shown?.(name);
    $('main').scrollTop = 0;
    window.scrollTo(0, 0);
  }

  async function refresh() {
    let next;
    try {
      next = await invoke('get_state');
    } catch (failure) {
      toast(messageOf(failure), true);
      return;
    }
    store.setView(next);
    for (const part of parts) part.sync?.();
  }

  let toastTimer = 0;
  function toast(message, error = false) {
    const box = $('toast');
    box.textContent = messageOf(message);
    box.classList.toggle('error', !!error);
    box.hidden = false;
    // Restart the fade for a toast that replaces one still shown.
    box.classList.remove('shown');
    void box.offsetWidth;
    box.classList.add('shown');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      box.hidden = true;
      box.classList.remove('shown');
    }, error ? ERROR_TOAST_MS : TOAST_MS);
  }

  // Only a change of the running flag fetches the whole StateView; the poll itself stays cheap.
  let polling = false;
  async function pollRunning() {
    if (polling || !store.view) return;
    polling = true;
    try {
      const running = await invoke('game_running');
      if (running !== store.view.running) await refresh();
    } catch (failure) {
      // The next tick asks again.
    } finally {
      polling = false;
    }
  }

  function watchRunning() {
    setInterval(pollRunning, POLL_MS);
  }

  // The shell's own buttons first, then every part in the order it registered.
  function mount() {
    for (const button of document.querySelectorAll('[data-util]')) {
      button.addEventListener('click', () => go(store.page === button.dataset.util ? store.lastMain : button.dataset.util));
    }
    for (const back of document.querySelectorAll('.page .back')) {
      back.addEventListener('click', () => go(store.lastMain));
    }
    for (const part of parts) part.mount?.();
  }

  return Object.freeze({ register, invoke, messageOf, isUtility, go, refresh, toast, watchRunning, mount });
})();

'use strict';
// The shell every page shares: page switching, the StateView, busy rules, toasts and formatting.

const WIZARD_PAGES = ['disc', 'prepare', 'build', 'play'];
const UTILITY_PAGES = ['settings', 'controls', 'music', 'episodes', 'states', 'logs', 'about'];
const POLL_MS = 2000;
const TOAST_MS = 2600;
const ERROR_TOAST_MS = 6000;

let state = null;
let iso = null;
let preparing = false;
let buildingRuntime = false;
let page = 'welcome';
let lastMain = 'welcome';

const $ = (id) => document.getElementById(id);
const invoke = (name, args) => window.lumo.invoke(name, args);

// A failure from the bridge is already a sentence for the user; anything else is a fault of ours,
// and the user gets a plain sentence instead of a stack trace.
function messageOf(failure) {
  if (typeof failure === 'string' && failure) return failure;
  return 'Something went wrong. Restart the launcher and try again.';
}

function runtimeReady() {
  return !!(state && state.runtime_ready);
}

function isBusy() {
  return preparing || buildingRuntime || !!(state && state.building);
}

function homePage() {
  if (!state) return 'welcome';
  if (!state.game_ready) return state.settings && state.settings.iso_path ? 'disc' : 'welcome';
  return runtimeReady() ? 'play' : 'build';
}

function go(p) {
  page = p;
  if (!UTILITY_PAGES.includes(p)) lastMain = p;
  for (const section of document.querySelectorAll('#main > .page')) {
    const shown = section.dataset.page === p;
    section.hidden = !shown;
    section.classList.toggle('shown', shown);
  }
  const step = WIZARD_PAGES.indexOf(p);
  const dots = $('dots');
  dots.hidden = step < 0;
  dots.querySelectorAll('.dot').forEach((dot, i) => {
    dot.classList.toggle('current', i === step);
    dot.classList.toggle('done', step >= 0 && i < step);
  });
  for (const button of document.querySelectorAll('[data-util]')) {
    button.classList.toggle('on', button.dataset.util === p);
  }
  controlsLeave(p);
  if (p === 'controls') enterControls();
  else if (p === 'logs') loadLog();
  else if (p === 'music') loadMusic();
  if (p === 'states' || p === 'play') loadStates();
  syncMini();
  $('main').scrollTop = 0;
  window.scrollTo(0, 0);
  navPageShown();
}

async function refresh() {
  let next;
  try {
    next = await invoke('get_state');
  } catch (failure) {
    toast(messageOf(failure), true);
    return;
  }
  state = next;
  $('ver').textContent = 'v' + state.version;
  $('dataDir').textContent = state.data_dir;
  $('runtimePill').textContent = 'Runtime: ' + (runtimeReady() ? state.runtime_label : 'not built yet');
  const busy = isBusy();
  syncDiscPage(busy);
  syncBuildPage();
  syncPlayPage(busy);
  syncChapters();
  syncLogo();
  syncResume();
  fillSettings();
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

function fmtBytes(n) {
  const bytes = Number(n) || 0;
  if (bytes > 1e9) return (bytes / 1e9).toFixed(2) + ' GB';
  return (bytes / 1e6).toFixed(0) + ' MB';
}

function fmtWhen(ms) {
  const when = new Date(Number(ms) || 0);
  const time = when.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  const today = new Date();
  const yesterday = new Date(today);
  yesterday.setDate(today.getDate() - 1);
  if (when.toDateString() === today.toDateString()) return 'Today, ' + time;
  if (when.toDateString() === yesterday.toDateString()) return 'Yesterday, ' + time;
  return when.toLocaleDateString(undefined, { day: 'numeric', month: 'short' }) + ', ' + time;
}

// Only a change of the running flag fetches the whole StateView; the poll itself stays cheap.
let polling = false;
async function pollRunning() {
  if (polling || !state) return;
  polling = true;
  try {
    const running = await invoke('game_running');
    if (running !== state.running) await refresh();
  } catch (failure) {
    // The next tick asks again.
  } finally {
    polling = false;
  }
}

function mountShell() {
  for (const button of document.querySelectorAll('[data-util]')) {
    button.addEventListener('click', () => go(page === button.dataset.util ? lastMain : button.dataset.util));
  }
  for (const back of document.querySelectorAll('.page .back')) {
    back.addEventListener('click', () => go(lastMain));
  }
}

async function startShell() {
  mountShell();
  mountLog();
  mountWizard();
  mountSettings();
  mountControls();
  mountMusic();
  mountEpisodes();
  mountStates();
  mountGamepadNav();
  await refresh();
  const chosen = state && state.settings && state.settings.iso_path;
  if (chosen) {
    try {
      showIso(await invoke('inspect_iso', { path: chosen }));
    } catch (failure) {
      // The image may have moved since; the disc page simply starts empty.
    }
  }
  go(homePage());
  setInterval(pollRunning, POLL_MS);
}

// Starts the real launcher headless and opens its page in Debian's chromium, for the page tests.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

export const BUNDLE = 'net.kitehollow.lumo-launcher';
// Generous for a loaded CI machine; a wait that runs out fails the test with what it waited for.
export const WAIT_MS = 30000;

export function tempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

export function dataDir(home) {
  return path.join(home, BUNDLE);
}

export function readSettings(home) {
  return JSON.parse(readFileSync(path.join(dataDir(home), 'settings.json'), 'utf8'));
}

// Rewrites settings.json while no launcher runs; members not given keep their stored values.
export function writeSettings(home, changes) {
  const file = path.join(dataDir(home), 'settings.json');
  const current = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
  mkdirSync(dataDir(home), { recursive: true });
  writeFileSync(file, JSON.stringify({ ...current, ...changes }, null, 2) + '\n');
}

export async function openBrowser() {
  const profile = tempDir('lumo-chromium-');
  // A fresh profile folder per run; playwright passes it as --user-data-dir.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1040, height: 700 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      // A test that failed half-way leaves its launcher running; it must not outlive the test.
      for (const child of launchers) child.kill('SIGKILL');
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

let sessions = 0;
const launchers = new Set();

// One launcher run with its page. `answers` scripts the native dialogs for this run; `args` are
// further command-line options (such as --virtual-gamepads).
export async function openLauncher(browser, launcherPath, home, { env = {}, answers = {}, args = [] } = {}) {
  const dialogs = path.join(home, `dialogs-${++sessions}`);
  mkdirSync(dialogs, { recursive: true });
  writeFileSync(path.join(dialogs, 'answers.json'), JSON.stringify(answers));
  const child = spawn(launcherPath, ['--no-window', `--scripted-dialogs=${dialogs}`, ...args], {
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0', ...env, XDG_DATA_HOME: home },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  launchers.add(child);
  child.once('exit', () => launchers.delete(child));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve(out.slice(0, nl));
    });
    child.on('exit', (code) => reject(new Error(`launcher exited early with ${code}`)));
  });
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (msg) => { if (msg.type() === 'error') problems.push(`console: ${msg.text()}`); });
  await page.goto(url);
  return {
    page,
    url,
    dialogs,
    problems,
    requests() {
      const file = path.join(dialogs, 'requests.jsonl');
      if (!existsSync(file)) return [];
      return readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    async close() {
      await page.close();
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
      // A script fault shows up here even when every visible check passed.
      assert.deepEqual(problems.filter((p) => !p.includes('Failed to load resource')), [], 'the page ran without script errors');
    },
  };
}

// The wizard or utility page shown now.
export async function shownPage(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll('#main > .page')].filter((s) => !s.hidden);
    return shown.map((s) => s.dataset.page).join(',');
  });
}

export async function waitPage(page, name) {
  await page.waitForFunction((n) => {
    const s = document.querySelector(`#main > .page[data-page="${n}"]`);
    return s && !s.hidden;
  }, name, { timeout: WAIT_MS });
}

export async function text(page, id) {
  return page.evaluate((i) => document.getElementById(i).textContent, id);
}

export async function waitText(page, id, expected) {
  try {
    await page.waitForFunction(([i, t]) => document.getElementById(i).textContent === t, [id, expected], { timeout: WAIT_MS });
  } catch (err) {
    assert.fail(`#${id} never read ${JSON.stringify(expected)}; it reads ${JSON.stringify(await text(page, id))}`);
  }
}

export async function isHidden(page, id) {
  return page.evaluate((i) => {
    const el = document.getElementById(i);
    return el.hidden || el.closest('[hidden]') !== null || getComputedStyle(el).display === 'none';
  }, id);
}

export async function toastShown(page) {
  return page.evaluate(() => {
    const t = document.getElementById('toast');
    return t.hidden ? null : { text: t.textContent, error: t.classList.contains('error') };
  });
}

export async function waitToast(page, expected, error) {
  try {
    await page.waitForFunction(([t, e]) => {
      const box = document.getElementById('toast');
      return !box.hidden && box.textContent === t && box.classList.contains('error') === e;
    }, [expected, error], { timeout: WAIT_MS });
  } catch (err) {
    assert.fail(`no ${error ? 'error ' : ''}toast ${JSON.stringify(expected)}; shown: ${JSON.stringify(await toastShown(page))}`);
  }
}

// What the user can read never holds a leaked value, a raw JSON string or a stack trace.
export async function assertClean(page, where) {
  const shown = await page.evaluate(() => document.body.innerText);
  for (const bad of ['undefined', 'NaN', '[object', '{"', 'Error:', '    at ']) {
    assert.ok(!shown.includes(bad), `${where}: the page shows ${JSON.stringify(bad)}:\n${shown}`);
  }
}

// Polls a condition outside the page (a file, a log) until it holds or WAIT_MS runs out.
export async function eventually(condition) {
  const holds = () => {
    try {
      return condition();
    } catch (err) {
      return false;
    }
  };
  const deadline = Date.now() + WAIT_MS;
  while (!holds() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  return holds();
}

export function check(condition, what) {
  assert.ok(condition, what);
  console.log(`ok: ${what}`);
}

// Prepares the game from a disc image through the backend, for tests of the pages behind the wizard.
export async function prepareGame(browser, launcherPath, home, iso) {
  writeSettings(home, { iso_path: iso });
  const run = await openLauncher(browser, launcherPath, home);
  await run.page.evaluate((path) => window.lumo.invoke('prepare_game', { iso: path }), iso);
  await run.close();
}

// Plugs a virtual controller into a launcher started with --virtual-gamepads. `gamepad` sends any
// `virtual_gamepad` request; `tap` presses and releases a button, or pulls a trigger (an axis) fully
// and lets it go.
export async function virtualPad(page, name) {
  const gamepad = (request) => page.evaluate((r) => window.lumo.invoke('virtual_gamepad', r), request);
  const handle = await gamepad({ action: 'attach', name });
  const tap = async (input) => {
    if (input.endsWith('Trigger')) {
      await gamepad({ action: 'move', pad: handle, input, value: 1 });
      await gamepad({ action: 'move', pad: handle, input, value: 0 });
      return;
    }
    await gamepad({ action: 'press', pad: handle, input });
    await gamepad({ action: 'release', pad: handle, input });
  };
  return { gamepad, handle, tap };
}

// Loads the launcher's page in Debian's chromium and calls the backend through the page's client.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const launcherPath = process.argv[2];
const authorPath = process.argv[3];
const home = mkdtempSync(path.join(tmpdir(), 'lumo-page-'));
const profile = mkdtempSync(path.join(tmpdir(), 'lumo-chromium-'));

// Native dialogs answer from a script: the page's confirm gets `true` once.
const dialogs = path.join(home, 'dialogs');

function startLauncher() {
  const child = spawn(launcherPath, ['--no-window', `--scripted-dialogs=${dialogs}`], {
    env: { ...process.env, XDG_DATA_HOME: home },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve({ child, url: out.slice(0, nl) });
    });
    child.on('exit', (code) => reject(new Error(`launcher exited early with ${code}`)));
  });
}

mkdirSync(dialogs);
writeFileSync(path.join(dialogs, 'answers.json'), JSON.stringify({ confirm: [true] }));
const { child, url } = await startLauncher();
let context;
try {
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/#ticket=[0-9a-f]{64}$/);
  const origin = new URL(url).origin;
  const ticket = new URL(url).hash.slice('#ticket='.length);
  // A fresh profile folder per run; playwright passes it as --user-data-dir.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const page = await context.newPage();
  await page.goto(url);
  assert.equal(page.url(), origin + '/', 'the ticket leaves the address bar');
  assert.equal(await page.title(), 'Lumo Quest Launcher');

  const state = await page.evaluate(() => window.lumo.invoke('get_state'));
  assert.equal(state.version, '0.1.1');
  assert.equal(state.data_dir, path.join(home, 'net.kitehollow.lumo-launcher'));
  assert.deepEqual(Object.keys(state), ['settings', 'data_dir', 'game_ready', 'game_dir', 'runtime_embedded',
    'runtime_ready', 'runtime_label', 'builder_available', 'builder_pack_downloadable', 'building', 'running',
    'version']);

  const failure = await page.evaluate(() => window.lumo.invoke('open_folder', {}).then(() => 'resolved', (e) => e));
  assert.equal(failure, 'Invalid argument `which` for command `open_folder`: the argument is missing.');
  const unknown = await page.evaluate(() => window.lumo.invoke('nope').catch((e) => e));
  assert.equal(unknown, 'Unknown command `nope`.');

  // alert and confirm are the native dialogs; confirm answers with a promise.
  const answers = await page.evaluate(async () => {
    window.alert('Saved.');
    const first = window.confirm('Delete this save state?');
    const isPromise = first instanceof Promise;
    return [isPromise, await first, await window.confirm('Again?')];
  });
  assert.deepEqual(answers, [true, true, false]);
  const requests = readFileSync(path.join(dialogs, 'requests.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  // alert does not wait, so its request may land on either side of the first confirm.
  assert.deepEqual(requests.map((r) => `${r.kind}: ${r.text}`).sort(),
    ['confirm: Again?', 'confirm: Delete this save state?', 'message: Saved.']);

  // The secret the ticket was exchanged for lives in this tab's sessionStorage and nowhere else.
  const kept = await page.evaluate(() => ({ session: { ...sessionStorage }, local: { ...localStorage }, cookie: document.cookie }));
  assert.deepEqual(Object.keys(kept.session), ['lumo-session']);
  const secret = kept.session['lumo-session'];
  assert.match(secret, /^[0-9a-f]{64}$/);
  assert.notEqual(secret, ticket);
  assert.deepEqual(kept.local, {});
  assert.equal(kept.cookie, '');
  assert.deepEqual(await context.cookies(), []);

  // A reload finds no ticket and keeps the stored secret. Its first event stream is scripted: frames
  // in each way the framing may be written, then the end, as a lost connection looks to the page.
  const frames = [
    ': opened\n\n',
    'event: probe\ndata: {"text":"first"}\n\n',
    'event: probe\r\ndata: {"lines":\r\ndata: ["a","b"]}\r\n\r\n',
    'event: probe\ndata: not json\n\n',
    'event: other\ndata: {"n":1}\n\n',
    'data: {"unnamed":true}\n\n',
    'event: probe\ndata:{"text":"Éire — no space after the colon"}\n\n',
    'event: probe\ndata: {"text":"cut off before its blank line"}\n',
  ].join('');
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let scripted;
  await page.route('**/api/events', async (route) => {
    scripted = route.request();
    await held;
    await route.fulfill({ status: 200, contentType: 'text/event-stream', body: frames });
  }, { times: 1 });
  const streams = [];
  page.on('request', (r) => { if (r.url() === origin + '/api/events') streams.push(r.headers()['x-lumo-session']); });
  await page.reload();
  assert.equal(page.url(), origin + '/');
  assert.equal((await page.evaluate(() => window.lumo.invoke('get_state'))).version, '0.1.1', 'a reload keeps working');
  // Handlers registered before the stream is lost keep their events after it opens again. As with
  // EventSource, what a handler sets off runs before the next event, though all came in one read.
  await page.evaluate(() => {
    window.seen = [];
    window.progress = [];
    window.dropped = [];
    const record = (e) => {
      window.seen.push(`${e.event} ${JSON.stringify(e.payload)}`);
      queueMicrotask(() => window.seen.push('its microtasks'));
    };
    window.lumo.listen('probe', () => { throw new Error('a faulty handler'); });
    window.lumo.listen('probe', record);
    window.lumo.listen('other', record);
    window.lumo.listen('prepare-progress', (e) => window.progress.push(e.payload));
    window.unsubscribe = window.lumo.listen('prepare-progress', (e) => window.dropped.push(e));
  });
  const reopened = page.waitForResponse((r) => r.url() === origin + '/api/events' && r.request() !== scripted);
  release();
  assert.equal((await reopened).status(), 200);
  await page.evaluate(async () => (await window.unsubscribe)());
  assert.deepEqual(await page.evaluate(() => window.seen), [
    'probe {"text":"first"}', 'its microtasks',
    'probe {"lines":["a","b"]}', 'its microtasks',
    'other {"n":1}', 'its microtasks',
    'probe {"text":"Éire — no space after the colon"}', 'its microtasks',
  ]);

  // End to end: inspect and prepare the demo disc from the page, then the logo comes back as bytes.
  const demo = path.join(home, 'demo.iso');
  execFileSync(authorPath, ['--demo', demo]);
  const info = await page.evaluate((p) => window.lumo.invoke('inspect_iso', { path: p }), demo);
  assert.equal(info.supported, true);
  assert.equal(info.message, 'PAL release. Ready to prepare.');
  const progress = await page.evaluate(async (p) => {
    await window.lumo.invoke('prepare_game', { iso: p });
    // The stream delivers in order; wait for the final event to arrive.
    for (let i = 0; i < 100 && !window.progress.some((e) => e.phase === 'finish'); i++) await new Promise((r) => setTimeout(r, 20));
    return window.progress;
  }, demo);
  assert.deepEqual(await page.evaluate(() => window.dropped), [], 'an ended subscription gets nothing');
  // Every listener of the reloaded page shares one stream: the scripted one, then the one opened after it.
  assert.deepEqual(streams, [secret, secret]);
  const finish = progress.at(-1);
  assert.equal(finish.phase, 'finish');
  assert.equal(finish.done, finish.total);
  assert.deepEqual(Object.keys(finish), ['done', 'total', 'file', 'phase']);
  const ready = await page.evaluate(() => window.lumo.invoke('get_state'));
  assert.equal(ready.game_ready, true);
  const logo = await page.evaluate(async () => {
    const buf = await window.lumo.invoke('get_logo');
    const bytes = new Uint8Array(buf);
    return { isBuffer: buf instanceof ArrayBuffer, head: Array.from(bytes.slice(0, 8)), size: bytes.length };
  });
  assert.equal(logo.isBuffer, true);
  assert.deepEqual(logo.head, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  console.log('page bridge client: ok');
} finally {
  if (context) await context.close();
  child.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}

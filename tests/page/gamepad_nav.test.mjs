// The launcher driven by a controller alone, against the real launcher with a virtual controller:
// from the welcome page through preparation to a running game and back, with no presses reaching
// the page while the game runs; then a setting changed and saved, a binding captured, a track
// played, a save-state delete declined on the page's own confirmation, and a save state started.
// No mouse or keyboard event is sent until the last check, which moves the mouse.
// Usage: node gamepad_nav.test.mjs <lumo-launcher> <lumo-disc-author> <stand-in PogoNative.exe>
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import assert from 'node:assert/strict';
import {
  tempDir, openBrowser, openLauncher, prepareGame, writeSettings, readSettings, waitPage, waitText, text, assertClean,
  check, eventually, WAIT_MS, virtualPad } from './harness.mjs';

const [launcherPath, authorPath, gamePath] = process.argv.slice(2);
const home = tempDir('lumo-page-gamepad-');
const demo = path.join(home, 'demo.iso');
execFileSync(authorPath, ['--demo', demo], { stdio: 'ignore' });
// The stand-in game as the runtime, so a prepared disc leads straight to the play page.
writeSettings(home, { runtime_override: gamePath });

// Playing stores a save state early and ends by itself a while later.
const GAME_SECONDS = 12;
const browser = await openBrowser();
try {
  const run = await openLauncher(browser, launcherPath, home, {
    args: ['--virtual-gamepads'],
    env: { LUMO_STAND_IN_SCENARIO: `save-after:300,sleep:${GAME_SECONDS * 1000}` },
    answers: { open_file: [demo] },
  });
  const page = run.page;
  const { gamepad, handle, tap } = await virtualPad(page, 'Lumo Test Pad');
  const ring = () => page.evaluate(() => {
    const node = document.querySelector('.pad-ring');
    return node ? node.id || node.dataset.input || node.dataset.util || node.className : null;
  });
  const waitRing = async (selector) => {
    try {
      await page.waitForFunction((s) => document.querySelector('.pad-ring')?.matches(s) === true, selector, { timeout: WAIT_MS });
    } catch (err) {
      assert.fail(`the focus ring never reached ${selector}; it is on ${await ring()}`);
    }
  };
  // Presses a direction until the ring is on `selector`; each press must move the ring.
  const reach = async (selector, input, most = 20) => {
    for (let i = 0; i < most; i++) {
      if (await page.evaluate((s) => document.querySelector('.pad-ring')?.matches(s) === true, selector)) return;
      await page.evaluate(() => { window.ringBefore = document.querySelector('.pad-ring'); });
      await tap(input);
      const moved = await page.waitForFunction(() => document.querySelector('.pad-ring') !== window.ringBefore, null,
        { timeout: WAIT_MS }).then(() => true, () => false);
      assert.ok(moved, `${input} did not move the focus ring from ${await ring()} towards ${selector}`);
    }
    assert.fail(`${input} never brought the focus ring to ${selector}; it stayed on ${await ring()}`);
  };
  const waitRunning = (running) => page.waitForFunction((r) => document.getElementById('stop').hidden === !r
    && document.getElementById('play').hidden === r, running, { timeout: WAIT_MS });
  // Select puts the ring on the utility bar; a utility button opens its page.
  const openUtility = async (util) => {
    await tap('Back');
    await waitRing('[data-util]');
    await reach(`[data-util="${util}"]`, 'DpadRight');
    await tap('South');
    await waitPage(page, util);
  };

  // Welcome: the first press shows the ring on the primary action, with the hint line.
  await waitPage(page, 'welcome');
  await tap('DpadDown');
  await waitRing('#getStarted');
  await page.waitForFunction(() => !document.getElementById('padHint').hidden, null, { timeout: WAIT_MS });
  const hint = await text(page, 'padHint');
  check(hint.startsWith('Controller') && hint.includes('A Choose') && hint.includes('Select Menu'),
    `a controller press shows the hint line: ${hint}`);
  await tap('South');
  await waitPage(page, 'disc');

  // Disc: the file dialog, then on to the preparation and the play page.
  await waitRing('#pickIso');
  await tap('South');
  await waitText(page, 'isoText', 'PAL release. Ready to prepare.');
  await page.waitForFunction(() => !document.getElementById('prepare').hidden, null, { timeout: WAIT_MS });
  await reach('#prepare', 'DpadRight');
  await tap('South');
  await waitPage(page, 'play');
  await page.waitForFunction(() => !document.getElementById('play').disabled, null, { timeout: WAIT_MS });
  check(readSettings(home).iso_path === demo, 'welcome, disc and preparation by controller reach the play page');

  // Start plays. While the game runs no press reaches the page: it has the controller.
  await tap('Start');
  await waitRunning(true);
  // Listening from here on: the page has handled Start, so that press has arrived already.
  await page.evaluate(() => {
    window.navSeen = [];
    return window.lumo.listen('gamepad-nav', (e) => window.navSeen.push(e.payload));
  });
  await waitRing('#stop');
  await tap('South');
  await gamepad({ action: 'press', pad: handle, input: 'DpadDown' });
  await page.waitForTimeout(700);
  await gamepad({ action: 'release', pad: handle, input: 'DpadDown' });
  check(await page.evaluate(() => window.lumo.invoke('game_running')), 'the presses came while the game still ran');
  // The game ends by itself; the next press is the first the page receives.
  await waitRunning(false);
  await tap('North');
  await page.waitForFunction(() => window.navSeen.length > 0, null, { timeout: WAIT_MS });
  assert.deepEqual(await page.evaluate(() => window.navSeen), [{ button: 'North' }]);
  check(true, 'South on Stop and a held direction while the game ran sent nothing; after its end presses arrive again');

  // Settings: the shoulders switch sections, a trigger moves a slider, South saves.
  await openUtility('settings');
  await waitRing('.sections button[data-section="Graphics"]');
  await tap('RightShoulder');
  await waitRing('.sections button[data-section="Input"]');
  check(await page.$eval('.settings .row[data-section="Input"]', (e) => !e.classList.contains('off')), 'RB shows the Input section');
  await tap('DpadRight');
  await waitRing('.settings .rows *');
  await reach('#pointer', 'DpadDown');
  // Pointer speed runs from 0.2 to 3 in steps of 0.1: RT moves a tenth of that, snapped to a step.
  const before = Number(await page.$eval('#pointer', (e) => e.value));
  await tap('RightTrigger');
  await page.waitForFunction((v) => Number(document.getElementById('pointer').value) > v, before, { timeout: WAIT_MS });
  const pulled = Number(await page.$eval('#pointer', (e) => e.value));
  await tap('DpadLeft');
  await page.waitForFunction((v) => Number(document.getElementById('pointer').value) < v, pulled, { timeout: WAIT_MS });
  const after = Number(await page.$eval('#pointer', (e) => e.value));
  check(Math.abs(pulled - before - 0.3) < 1e-9 && Math.abs(after - before - 0.2) < 1e-9
    && await text(page, 'pointerV') === after.toFixed(1) + '×',
  `RT moves the slider by a tenth of its range and left by one step: ${before} → ${pulled} → ${after}`);
  await reach('#save', 'DpadDown', 30);
  await tap('South');
  check(await eventually(() => readSettings(home).pointer_speed === after), 'South on Save settings stores the new value');
  await tap('East');
  await waitPage(page, 'play');
  check(true, 'East on a utility page returns to the page it came from');

  // Controls: South on a row starts a capture, as a click does; the next button is bound.
  await openUtility('controls');
  await reach('.mapper .crow', 'DpadDown');
  const key = await page.$eval('.pad-ring', (e) => e.dataset.input);
  await tap('South');
  await page.waitForFunction((k) => document.querySelector(`.crow[data-input="${k}"]`).classList.contains('capture'), key,
    { timeout: WAIT_MS });
  // A press before the backend armed the capture only counts once pressed again.
  for (let i = 0; ; i++) {
    await tap('West');
    const taken = await page.waitForFunction((k) => !document.querySelector(`.crow[data-input="${k}"]`).classList.contains('capture'),
      key, { timeout: 1000 }).then(() => true, () => false);
    if (taken) break;
    assert.ok(i < 20, `the capture for ${key} never took West`);
  }
  check(await eventually(() => (readSettings(home).controls.pads['0']?.bindings[key] ?? '').split(',').includes('West')),
    `South on the ${key} row captured West and the binding was saved`);
  await waitRing(`.crow[data-input="${key}"]`);
  check(true, 'the ring stays on the redrawn row');
  await tap('East');
  await waitPage(page, 'play');

  // Soundtrack: South on a track's name (or its play button) plays it.
  await openUtility('music');
  await reach('#trackList .tname, #trackList .tplay', 'DpadDown');
  const trackId = await page.$eval('.pad-ring', (e) => e.closest('.track').dataset.id);
  await tap('South');
  await page.waitForFunction((id) => document.querySelector(`#trackList .track[data-id="${id}"]`).classList.contains('playing')
    && /^\d+:\d\d \/ \d+:\d\d$/.test(document.getElementById('ptime').textContent), trackId, { timeout: WAIT_MS });
  check(true, 'a track plays from the controller');
  await tap('East');
  await waitPage(page, 'play');

  // Save states: the delete asks on the page, East declines; South on Play from here starts the game.
  await openUtility('states');
  await page.waitForFunction(() => document.querySelector('#stateList .state button.primary:not(:disabled)'), null,
    { timeout: WAIT_MS });
  // The list is read again when the game's end arrives; the ring is put on the rows that stay.
  await page.evaluate(() => new Promise((resolve) => {
    let quiet = setTimeout(finish, 600);
    const watch = new MutationObserver(() => { clearTimeout(quiet); quiet = setTimeout(finish, 600); });
    function finish() { watch.disconnect(); resolve(); }
    watch.observe(document.getElementById('stateList'), { childList: true, subtree: true, attributes: true });
  }));
  await reach('#stateList .state button.delete', 'DpadDown');
  const stateId = await page.$eval('.pad-ring', (e) => e.closest('.state').dataset.id);
  await tap('South');
  await waitText(page, 'padAsk', 'Delete this save state?YesNo');
  check((await text(page, 'padHint')).includes('A Yes') && (await text(page, 'padHint')).includes('B No'),
    'a confirmation from a controller is asked on the page, with its buttons in the hint line');
  await tap('East');
  await page.waitForFunction(() => !document.getElementById('padAsk'), null, { timeout: WAIT_MS });
  await waitRing('#stateList .state button.delete');
  check(!run.requests().some((r) => r.kind === 'confirm') && await page.$$eval('#stateList .state', (e) => e.length) === 1,
    'East declines: no native dialog was opened and the state stays');
  await reach('#stateList .state button.primary', 'DpadLeft');
  await tap('South');
  await waitPage(page, 'play');
  await waitRunning(true);
  const loaded = async () => (await page.evaluate(() => window.lumo.invoke('get_logs')))
    .some((l) => String(l.line ?? l).includes(`loaded state ${stateId} from `));
  const deadline = Date.now() + WAIT_MS;
  while (!await loaded() && Date.now() < deadline) await page.waitForTimeout(100);
  check(await loaded(), 'South on Play from here started the game from that state');
  await assertClean(page, 'controller journey');

  // The mouse takes over: the hint line and the ring go.
  await page.mouse.move(200, 200);
  await page.mouse.move(260, 240);
  await page.waitForFunction(() => document.getElementById('padHint').hidden && !document.querySelector('.pad-ring'), null,
    { timeout: WAIT_MS });
  check(true, 'moving the mouse hides the hint line and the ring');
  await run.close();

  // A wizard page goes back with East where it offers Back: the build page's Back leads to play.
  const unbuilt = tempDir('lumo-page-gamepad-build-');
  await prepareGame(browser, launcherPath, unbuilt, demo);
  const second = await openLauncher(browser, launcherPath, unbuilt, { args: ['--virtual-gamepads'] });
  const buildPage = second.page;
  const pad2 = await buildPage.evaluate(() => window.lumo.invoke('virtual_gamepad', { action: 'attach', name: 'Lumo Test Pad' }));
  const tap2 = async (input) => {
    for (const action of ['press', 'release']) {
      await buildPage.evaluate((r) => window.lumo.invoke('virtual_gamepad', r), { action, pad: pad2, input });
    }
  };
  await waitPage(buildPage, 'build');
  await buildPage.waitForFunction(() => !document.getElementById('buildBack').hidden, null, { timeout: WAIT_MS });
  await tap2('DpadDown');
  await buildPage.waitForFunction(() => !!document.querySelector('.pad-ring'), null, { timeout: WAIT_MS });
  check((await text(buildPage, 'padHint')).includes('B Back'), 'on the build page the hint line offers B for Back');
  await tap2('East');
  await waitPage(buildPage, 'play');
  check(true, 'East on the build page goes back as its Back button does');
  await second.close();
} catch (err) {
  // What the page showed when a step failed.
  for (const p of browser.context.pages()) {
    console.error('page state:', await p.evaluate(() => ({
      page: [...document.querySelectorAll('#main > .page')].filter((x) => !x.hidden).map((x) => x.dataset.page).join(),
      ring: document.querySelector('.pad-ring')?.outerHTML.slice(0, 120) ?? null,
      toast: document.getElementById('toast').hidden ? null : document.getElementById('toast').textContent,
      before: window.ringBefore ? window.ringBefore.outerHTML.slice(0, 100) : null,
      targets: [...document.querySelectorAll('button, a[href], input, select, summary, .crow, #wiiDrawing .part')]
        .filter((n) => !n.closest('[hidden]') && n.getBoundingClientRect().width > 0)
        .map((n) => `${n.id || n.className} ${JSON.stringify(n.getBoundingClientRect())}`),
    })).catch(() => 'gone'));
    if (process.env.LUMO_FAIL_SHOT) await p.screenshot({ path: process.env.LUMO_FAIL_SHOT }).catch(() => {});
  }
  throw err;
} finally {
  await browser.close();
}

// The controls page against the real launcher, with the gamepad library's virtual controllers: the
// players strip, binding by controller, key and mouse, unbinding, caps by controller family, the
// live drawing, the delayed save, and a launch right after an edit.
// Usage: node controls.test.mjs <lumo-launcher> <lumo-disc-author> <stand-in PogoNative.exe>
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import {
  tempDir, dataDir, openBrowser, openLauncher, writeSettings, readSettings, waitPage, waitText, text, isHidden,
  waitToast, assertClean, check, eventually, WAIT_MS,
} from './harness.mjs';

const [launcherPath, authorPath, gamePath] = process.argv.slice(2);
const home = tempDir('lumo-page-controls-');
const demo = path.join(home, 'demo.iso');
execFileSync(authorPath, ['--demo', demo], { stdio: 'ignore' });

const VIRTUAL = { args: ['--virtual-gamepads'] };
const row = (key) => `.mapper .crow[data-input="${key}"]`;
const part = (key) => `#wiiDrawing .part[data-input="${key}"]`;

const pad = (page, request) => page.evaluate((r) => window.lumo.invoke('virtual_gamepad', r), request);
const stored = (slot, key) => {
  const pads = readSettings(home).controls.pads;
  return pads[slot] ? pads[slot].bindings[key] : undefined;
};
const storedIs = (slot, key, value) => eventually(() => stored(slot, key) === value);

async function rowValue(page, key) {
  return page.$eval(`${row(key)} .cvalue`, (e) => e.textContent);
}
async function waitRow(page, key, expected) {
  try {
    await page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [`${row(key)} .cvalue`, expected],
      { timeout: WAIT_MS });
  } catch (err) {
    assert.fail(`row ${key} never read ${JSON.stringify(expected)}; it reads ${JSON.stringify(await rowValue(page, key))}`);
  }
}
async function rowAct(page, key, act) {
  await page.hover(row(key));
  await page.click(`${row(key)} [data-act="${act}"]`);
}
async function caps(page, key) {
  return page.$$eval(`${row(key)} .cap`, (els) => els.map((e) => ({
    text: e.textContent, shape: e.dataset.shape ?? null, colour: e.style.getPropertyValue('--cap') || null })));
}

// Presses and releases a virtual button until the capture under way has taken it: a press that
// comes before the backend armed the capture only counts once it is released and pressed again.
async function pressUntilTaken(page, handle, input, key) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    await pad(page, { action: 'press', pad: handle, input });
    await pad(page, { action: 'release', pad: handle, input });
    const waiting = await page.waitForFunction((s) => !document.querySelector(s).classList.contains('capture'), row(key),
      { timeout: 1000 }).then(() => false, () => true);
    if (!waiting) return;
    assert.ok(Date.now() < deadline, `the capture for ${key} never took ${input}`);
  }
}

async function cards(page) {
  return page.$$eval('#players .pcard', (els) => els.map((e) => ({
    slot: e.dataset.slot, name: e.querySelector('.pname').textContent, sub: e.querySelector('.psub').textContent,
    active: e.classList.contains('active') })));
}

const browser = await openBrowser();
try {
  let run = await openLauncher(browser, launcherPath, home, VIRTUAL);
  let page = run.page;
  await waitPage(page, 'welcome');
  await page.click('[data-util="controls"]');
  await waitPage(page, 'controls');

  // Nobody connected: two players waiting.
  await page.waitForFunction(() => document.querySelectorAll('#players .pcard').length === 2, null, { timeout: WAIT_MS });
  assert.deepEqual(await cards(page), [
    { slot: '0', name: 'Not connected', sub: 'Waiting for a controller', active: true },
    { slot: '1', name: 'Not connected', sub: 'Plug in a second controller for co-op', active: false },
  ]);
  assert.equal(await text(page, 'mapTitle'), 'Player 1');
  assert.equal(await text(page, 'mapSub'), 'No controller in this slot yet');
  check(!await isHidden(page, 'mapDevice') && await isHidden(page, 'ctrlLive'),
    'with no controller the strip shows two players not connected, and player 1 has the device switch');
  await assertClean(page, 'controls, nobody connected');

  // An Xbox pad, whose name also holds "wireless controller", gets Xbox caps.
  const xbox = await pad(page, { action: 'attach', name: 'Xbox Wireless Controller' });
  await waitText(page, 'mapSub', 'Xbox Wireless Controller');
  assert.deepEqual(await caps(page, 'a'), [{ text: 'A', shape: null, colour: '#69d36f' }]);
  assert.deepEqual(await caps(page, 'one'), [{ text: 'X', shape: null, colour: '#5fa6ff' }]);
  assert.deepEqual((await caps(page, 'z')).map((c) => c.text), ['RB', 'LT']);
  assert.deepEqual((await caps(page, 'up')).map((c) => c.text), ['↑']);
  check((await cards(page))[0].sub === 'Default layout', 'an "Xbox Wireless Controller" shows Xbox caps, not PlayStation ones');

  // A controller capture: East on A replaces the controller tokens and keeps the keyboard ones.
  await page.click(row('a'));
  await waitRow(page, 'a', 'Press a button…');
  await pressUntilTaken(page, xbox, 'East', 'a');
  check(await storedIs('0', 'a', 'Key:Space,Mouse:Left,East'), 'East pressed on a virtual pad binds a as Key:Space,Mouse:Left,East');
  assert.deepEqual(await caps(page, 'a'), [{ text: 'B', shape: null, colour: '#ff6b6b' }]);
  check(!await page.$eval(row('a'), (e) => e.classList.contains('default')), 'the row draws its own binding, not the default style');
  await waitText(page, 'ctrlSaved', 'Saved');
  await page.waitForFunction(() => document.querySelector('#players .pcard .psub').textContent === 'Custom layout', null, { timeout: WAIT_MS });

  // + adds a fourth token.
  await rowAct(page, 'a', 'add');
  await waitRow(page, 'a', 'Press another…');
  await pressUntilTaken(page, xbox, 'West', 'a');
  check(await storedIs('0', 'a', 'Key:Space,Mouse:Left,East,West'), 'adding West appends it as a fourth token');

  // Holding West lights every input bound to it, in the rows and the drawing; releasing clears them.
  await pad(page, { action: 'press', pad: xbox, input: 'West' });
  await page.waitForFunction((s) => s.every((q) => document.querySelector(q).classList.contains('lit')),
    [part('a'), row('a'), part('one'), row('one')], { timeout: WAIT_MS });
  check(!await page.$eval(part('b'), (e) => e.classList.contains('lit')), 'a held West lights A and 1 in the drawing and the rows, not B');
  await page.waitForFunction(() => document.querySelector('#players .pcard.live') !== null, null, { timeout: WAIT_MS });
  await pad(page, { action: 'release', pad: xbox, input: 'West' });
  await page.waitForFunction((s) => !document.querySelector(s).classList.contains('lit'), part('a'), { timeout: WAIT_MS });
  // The stick moves the Nunchuk knob up for a positive LY.
  await pad(page, { action: 'move', pad: xbox, input: 'LY', value: 1 });
  await page.waitForFunction(() => document.getElementById('wiiKnob').getAttribute('transform') === 'translate(0.00 -11.00)'
    && document.getElementById('wiiGlow').classList.contains('on'), null, { timeout: WAIT_MS });
  await pad(page, { action: 'move', pad: xbox, input: 'LY', value: 0 });
  check(true, 'the held button lights its parts and the card goes live; the left stick moves the knob 11 units up');

  // Unbinding B: the controller view keeps the mouse button, the keyboard view then leaves nothing.
  await rowAct(page, 'b', 'unbind');
  check(await storedIs('0', 'b', 'Mouse:Right'), '⊘ on B in the controller view leaves Mouse:Right');
  await waitRow(page, 'b', '—');
  await page.click('#mapDevice button[data-value="kbm"]');
  await page.waitForFunction(() => document.querySelector('.mapper .crow[data-input="stick_up"]') !== null, null, { timeout: WAIT_MS });
  assert.deepEqual((await caps(page, 'b')).map((c) => c.text), ['RMB']);
  await rowAct(page, 'b', 'unbind');
  check(await storedIs('0', 'b', ''), '⊘ again in the keyboard view stores the empty value');
  await waitRow(page, 'b', 'Unbound');
  assert.ok(await page.$eval(`${row('b')} [data-act="unbind"]`, (e) => e.disabled), 'an unbound input offers no ⊘');

  // A keyboard capture: the opening click is not a binding, an unbindable key keeps it waiting, F5 binds.
  await page.click(row('recenter'));
  await waitRow(page, 'recenter', 'Press a key or mouse button…');
  await page.keyboard.press('AudioVolumeMute');
  await waitToast(page, "That key can't be bound.", false);
  assert.equal(await rowValue(page, 'recenter'), 'Press a key or mouse button…');
  await page.keyboard.press('F5');
  check(await storedIs('0', 'recenter', 'Key:F5'), 'the opening click binds nothing, an unbindable key keeps waiting, F5 binds Key:F5');
  assert.deepEqual((await caps(page, 'recenter')).map((c) => c.text), ['F5']);

  // A double click opens and closes a capture; its second press comes too soon to be a binding.
  await page.dblclick(row('recenter'));
  await waitRow(page, 'recenter', 'F5');
  check(stored('0', 'recenter') === 'Key:F5', 'a double click on a row binds no mouse button');

  // A mouse button after the opening click binds, and its click does not open another capture.
  await page.click(row('two'));
  await waitRow(page, 'two', 'Press a key or mouse button…');
  await page.waitForTimeout(300);
  await page.click(row('two'));
  check(await storedIs('0', 'two', 'North,Mouse:Left'), 'a later click during a keyboard capture binds Mouse:Left');
  await waitRow(page, 'two', 'LMB');
  // Escape ends a capture and changes nothing.
  await page.click(row('minus'));
  await waitRow(page, 'minus', 'Press a key or mouse button…');
  await page.keyboard.press('Escape');
  await waitRow(page, 'minus', 'Bksp');
  check(stored('0', 'minus') === undefined, 'Escape ends a keyboard capture without a binding');

  // Player 2: no keyboard switch, controller rows; a PlayStation pad there draws its symbols.
  await page.click('#players .pcard[data-slot="1"]');
  await waitText(page, 'mapTitle', 'Player 2');
  check(await isHidden(page, 'mapDevice') && await page.$(row('stick_up')) === null, 'player 2 hides the Keyboard & mouse switch');
  assert.deepEqual((await caps(page, 'a')).map((c) => c.text), ['A']);
  check(await eventually(() => readSettings(home).controls.active === '1'), 'the active player is saved');
  const ps = await pad(page, { action: 'attach', name: 'PS5 Controller' });
  await waitText(page, 'mapSub', 'PS5 Controller');
  assert.deepEqual(await caps(page, 'a'), [{ text: '', shape: 'cross', colour: '#7fb2ff' }]);
  assert.deepEqual((await caps(page, 'b')).map((c) => c.shape), ['circle']);
  assert.deepEqual((await caps(page, 'plus')).map((c) => c.text), ['Options']);
  check(await page.$eval(`${row('a')} .cap svg`, (e) => e.querySelector('path') !== null), 'a PlayStation pad shows drawn symbols and its own names');
  await pad(page, { action: 'detach', pad: ps });

  // Ten quick edits make one save.
  await page.click('.fold summary');
  const saves = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/invoke/save_controls')) saves.push(r); });
  await page.evaluate(() => {
    const input = document.getElementById('ctrlSens');
    for (let i = 1; i <= 10; i++) {
      input.value = String(0.4 + i / 10);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  await waitText(page, 'ctrlSensV', '1.4x');
  check(await eventually(() => readSettings(home).controls.pads['1'].motion_sensitivity === 1.4), 'the last of ten edits is saved');
  await page.waitForFunction(() => document.getElementById('ctrlSaved').classList.contains('shown'), null, { timeout: WAIT_MS });
  check(saves.length === 1, `ten quick edits make exactly one save_controls call (made ${saves.length})`);

  await page.click('#mapReset');
  await waitToast(page, 'Player 2 uses the default layout again.', false);
  check(await eventually(() => readSettings(home).controls.pads['1'].motion_sensitivity === 1), 'Reset to default stores the default layout');
  await assertClean(page, 'controls after edits');
  await run.close();

  // A launch right after an edit: the game's first reading of its input map already holds it.
  writeSettings(home, { controls: null, runtime_override: gamePath });
  run = await openLauncher(browser, launcherPath, home, { env: { LUMO_STAND_IN_SCENARIO: 'echo-config,stay' } });
  page = run.page;
  await waitPage(page, 'welcome');
  await page.evaluate((iso) => window.lumo.invoke('prepare_game', { iso }), demo);
  await page.reload();
  await waitPage(page, 'play');
  await page.waitForFunction(() => !document.getElementById('play').disabled, null, { timeout: WAIT_MS });
  await page.click('[data-util="controls"]');
  await waitPage(page, 'controls');
  await page.waitForSelector(row('a'));
  // The page's own calls in the order the browser saw them.
  const calls = [];
  page.on('request', (r) => { if (r.url().includes('/api/invoke/')) calls.push('sent ' + r.url().split('/').pop()); });
  page.on('requestfinished', (r) => { if (r.url().includes('/api/invoke/')) calls.push('done ' + r.url().split('/').pop()); });
  await page.evaluate(() => {
    document.querySelector('.mapper .crow[data-input="a"] [data-act="unbind"]').click();
    document.querySelector('[data-util="controls"]').click();
    document.getElementById('play').click();
  });
  await page.waitForFunction(() => !document.getElementById('stop').hidden, null, { timeout: WAIT_MS });
  const firstReading = 'input map input-map.txt: 1 bindings (a=Key:Space,Mouse:Left)';
  const logs = async () => (await page.evaluate(() => window.lumo.invoke('get_logs'))).join('\n');
  let found = false;
  for (const deadline = Date.now() + WAIT_MS; !found && Date.now() < deadline;) {
    found = (await logs()).includes(firstReading);
    if (!found) await page.waitForTimeout(100);
  }
  check(found && !(await logs()).includes('input map input-map.txt: 0 bindings'),
    'a launch pressed right after an edit starts the game with the edit in its input map');
  check(calls.indexOf('done save_controls') >= 0 && calls.indexOf('done save_controls') < calls.indexOf('sent launch_game'),
    `the edit is saved before the launch is asked for (${calls.filter((c) => /save_controls|launch_game/.test(c)).join(', ')})`);

  // While the game runs the page says changes apply live, and a save says so too.
  await page.click('[data-util="controls"]');
  await waitPage(page, 'controls');
  await page.waitForFunction(() => !document.getElementById('ctrlLive').hidden, null, { timeout: WAIT_MS });
  assert.equal(await text(page, 'ctrlLive'), 'Game running · changes apply live');
  await rowAct(page, 'a', 'reset');
  await waitText(page, 'ctrlSaved', 'Saved · applied in game');
  const liveFile = path.join(dataDir(home), 'profile', 'input-map.txt');
  check(await eventually(() => existsSync(liveFile) && !/^a=/m.test(readFileSync(liveFile, 'utf8'))),
    'the live pill shows while the game runs, and the reset reaches the game\'s file');
  await page.click('[data-util="controls"]');
  await page.click('#stop');
  await page.click('[data-util="controls"]');
  await page.waitForFunction(() => document.getElementById('ctrlLive').hidden, null, { timeout: WAIT_MS });
  check(true, 'the live pill goes when the game ends');
  await run.close();
  console.log('page controls: ok');
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}

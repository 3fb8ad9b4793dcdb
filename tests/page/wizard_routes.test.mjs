// The wizard against the real launcher, one data folder through its stages: where each start lands,
// an unsupported disc, a preparation and a build that fail, the game's exit codes, and the delete.
// Usage: node wizard_routes.test.mjs <lumo-launcher> <lumo-disc-author> <stand-in PogoNative.exe>
import { execFileSync } from 'node:child_process';
import { copyFileSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import assert from 'node:assert/strict';
import {
  tempDir, openBrowser, openLauncher, writeSettings, readSettings, waitPage, waitText, text, isHidden,
  toastShown, waitToast, assertClean, check, eventually, WAIT_MS,
} from './harness.mjs';

const [launcherPath, authorPath, gamePath] = process.argv.slice(2);
const home = tempDir('lumo-page-routes-');
const discs = tempDir('lumo-page-discs-');
const demo = path.join(discs, 'demo.iso');
const other = path.join(discs, 'other.iso');
const moved = path.join(discs, 'moved.iso');
execFileSync(authorPath, ['--demo', demo], { stdio: 'ignore' });
execFileSync(authorPath, ['--id', 'RMCP01', '--title', 'Another Game', other], { stdio: 'ignore' });
copyFileSync(demo, moved);

const BUILD_INTRO = 'This compiles the game for your PC from your disc. It runs once and can take a while; '
  + 'you can leave the launcher open in the background.';

async function chips(page) {
  return page.$$eval('#isoMeta .chip', (els) => els.map((e) => ({ text: e.textContent, bad: e.classList.contains('bad') })));
}

async function dots(page) {
  return page.$$eval('#dots .dot', (els) => els.map((e) => (e.classList.contains('current') ? 'current' : e.classList.contains('done') ? 'done' : '')));
}

async function logoState(page) {
  return page.$$eval('img.logo', (els) => els.map((e) => ({ blob: e.src.startsWith('blob:'), wordmark: e.classList.contains('wordmark') })));
}

// Each file of the page's script is one function whose body starts with 'use strict', and the shell
// names no page: pages reach it by registering.
function checkScriptFiles() {
  const ui = new URL('../../ui/', import.meta.url);
  const files = readdirSync(new URL('src/', ui)).filter((f) => f.endsWith('.js'));
  const modules = new Set();
  for (const file of files) {
    const lines = readFileSync(new URL('src/' + file, ui), 'utf8').split('\n');
    const top = lines.filter((l) => l && !/^\s|^\/\//.test(l));
    const opener = /^(?:const (\w+) = )?\((?:async )?\(\) => \{$/.exec(top[0] ?? '');
    assert.ok(opener && top.length === 2 && top[1] === '})();', `${file} is one function: ${JSON.stringify(top)}`);
    assert.equal(lines[lines.indexOf(top[0]) + 1], "  'use strict';", `${file} starts its function with 'use strict'`);
    if (opener[1]) modules.add(opener[1]);
  }
  const shell = readFileSync(new URL('src/shell.js', ui), 'utf8').replace(/\/\/.*$/gm, '');
  const pages = [...readFileSync(new URL('index.html', ui), 'utf8').matchAll(/data-page="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(pages.length > 5, 'the document names its pages');
  assert.deepEqual(pages.filter((p) => new RegExp(`['"\`]${p}['"\`]`).test(shell)), [], 'the shell names no page');
  assert.deepEqual([...modules].filter((m) => !['shell', 'store', 'dom'].includes(m) && new RegExp(`\\b${m}\\b`).test(shell)), [],
    'the shell uses no page module');
}

const browser = await openBrowser();
try {
  checkScriptFiles();
  // A first start with nothing saved.
  let run = await openLauncher(browser, launcherPath, home);
  let page = run.page;
  await waitPage(page, 'welcome');
  // The served script is strict from its first line and keeps its names to itself: only the bridge
  // client's `lumo` joins the page's globals.
  const served = await page.evaluate(() => fetch('/app.js').then((r) => r.text()));
  new vm.Script(served);
  assert.throws(() => new vm.Script(served + '\nwith ({}) {}'), /strict mode/i, 'app.js runs in strict mode');
  await page.addInitScript(() => { window.namesBefore = Object.getOwnPropertyNames(window); });
  await page.reload();
  await waitPage(page, 'welcome');
  assert.deepEqual(await page.evaluate(() => Object.getOwnPropertyNames(window).filter((n) => !window.namesBefore.includes(n))),
    ['namesBefore', 'lumo']);
  assert.deepEqual(await page.evaluate('[typeof store, typeof shell, typeof go, typeof state]'),
    ['undefined', 'undefined', 'undefined', 'undefined']);
  check(true, 'the page script is strict, each file a function of its own, with no globals but lumo and a shell that names no page');
  check(await isHidden(page, 'dots'), 'a first start shows the welcome page without step dots');
  check((await logoState(page)).every((l) => l.wordmark && !l.blob), 'every logo is the wordmark before the game is prepared');
  await assertClean(page, 'welcome');
  await page.click('#getStarted');
  await waitPage(page, 'disc');
  assert.deepEqual(await dots(page), ['current', '', '', '']);
  check(await isHidden(page, 'isoMeta') && await isHidden(page, 'prepare') && await isHidden(page, 'skipPrepared'),
    'Get started opens an empty disc page');
  await run.close();

  // Only the image path saved: the disc page with its chips.
  writeSettings(home, { iso_path: demo });
  run = await openLauncher(browser, launcherPath, home, {
    env: { LUMO_STAND_IN_BUILDER: 'progress:abc|Odd,sleep:1500,progress:150|Over,sleep:1500,exit:3' },
    answers: { open_file: [other, moved, demo] },
  });
  page = run.page;
  await waitPage(page, 'disc');
  let shown = await chips(page);
  assert.deepEqual(shown.map((c) => c.bad), [false, false, false, false]);
  assert.equal(shown[1].text, 'SKQP4Z');
  assert.equal(shown[2].text, 'ISO');
  assert.match(shown[3].text, /^\d+ MB$/);
  await waitText(page, 'isoText', 'PAL release. Ready to prepare.');
  await page.waitForFunction(() => !document.getElementById('prepare').hidden
    && document.getElementById('prepareLabel').textContent === 'Continue', null, { timeout: WAIT_MS });
  check(true, 'a saved image path opens the disc page with its chips and Continue');

  // An unsupported disc: its ID chip in the bad colour and no way on.
  await page.click('#pickIso');
  await page.waitForFunction(() => document.querySelector('#isoMeta .chip.bad') !== null, null, { timeout: WAIT_MS });
  shown = await chips(page);
  assert.deepEqual(shown.map((c) => c.text).slice(0, 3), ['Another Game', 'RMCP01', 'ISO']);
  assert.deepEqual(shown.map((c) => c.bad), [false, true, false, false]);
  assert.match(await text(page, 'isoText'), /^This is not Pogo: Lumo Quest \(disc ID RMCP01\)\./);
  await page.waitForFunction(() => document.getElementById('prepare').hidden, null, { timeout: WAIT_MS });
  check(await eventually(() => readSettings(home).iso_path === other), 'an unsupported disc shows a bad ID chip, no Continue, and its path is saved');
  await assertClean(page, 'unsupported disc');

  // A preparation that fails: the image went away after it was chosen.
  await page.click('#pickIso');
  await page.waitForFunction(() => !document.getElementById('prepare').hidden, null, { timeout: WAIT_MS });
  rmSync(moved);
  await page.click('#prepare');
  await waitText(page, 'prepTitle', 'Something went wrong');
  const reason = await text(page, 'prepLead');
  assert.ok(reason.length > 0);
  await waitToast(page, reason, true);
  assert.equal(await text(page, 'prepText'), '');
  check(!await isHidden(page, 'prepBack'), 'a failed preparation shows its message on the page and in an error toast');
  await assertClean(page, 'failed preparation');
  await page.click('#prepBack');
  await waitPage(page, 'disc');
  await page.waitForFunction(() => !document.getElementById('pickIso').disabled, null, { timeout: WAIT_MS });
  check(true, 'Back returns to a usable disc page');

  // A good preparation starts the build; its progress lines are clamped and its failure is shown.
  await page.click('#pickIso');
  await page.waitForFunction(() => document.getElementById('isoText').textContent === 'PAL release. Ready to prepare.'
    && !document.getElementById('prepare').hidden, null, { timeout: WAIT_MS });
  await page.click('#prepare');
  await waitPage(page, 'build');
  await waitText(page, 'prepText', 'Verifying…');
  await waitText(page, 'buildText', '0%  Odd');
  assert.equal(await page.$eval('#buildFill', (e) => e.style.width), '0%');
  check(true, 'a progress line whose percent is not a number shows 0 %');
  await waitText(page, 'buildText', '100%  Over');
  assert.equal(await page.$eval('#buildFill', (e) => e.style.width), '100%');
  check(await isHidden(page, 'buildBack') && await isHidden(page, 'buildRuntime'), 'a percent of 150 shows 100 %; no Back or Start while building');
  await waitText(page, 'buildTitle', 'The build did not finish');
  assert.match(await text(page, 'runtimeText'), /\S The Log page has the full output\.$/);
  check(await isHidden(page, 'buildBar') && await isHidden(page, 'buildText'), 'a failed build shows its text without the bar');
  await page.waitForFunction(() => !document.getElementById('buildRuntime').hidden && !document.getElementById('buildBack').hidden,
    null, { timeout: WAIT_MS });
  assert.equal(await text(page, 'buildLabel'), 'Start build');
  const buildReason = (await text(page, 'runtimeText')).replace(/ The Log page has the full output\.$/, '');
  check((await toastShown(page))?.text !== buildReason, 'after a failed build Start build and Back are offered again, without a toast');
  await assertClean(page, 'failed build');
  await run.close();

  // The game is ready but has no runtime: the build page, with the composed logo.
  run = await openLauncher(browser, launcherPath, home, {
    env: { LUMO_STAND_IN_BUILDER: 'sleep:60000' }, answers: { confirm: [false] } });
  page = run.page;
  await waitPage(page, 'build');
  assert.deepEqual(await dots(page), ['done', 'done', 'current', '']);
  assert.equal(await text(page, 'buildTitle'), 'Building the native game');
  await waitText(page, 'runtimeText', BUILD_INTRO);
  await page.waitForFunction(() => [...document.querySelectorAll('img.logo')].every((e) => e.src.startsWith('blob:')
    && !e.classList.contains('wordmark')), null, { timeout: WAIT_MS });
  check(true, 'a prepared game without a runtime starts on the build page with the composed logo');
  // Cancel ends a running build (here one that would sleep for a minute) and Start build comes back.
  check(await isHidden(page, 'buildCancel'), 'no Cancel before a build runs');
  await page.click('#buildRuntime');
  await waitText(page, 'buildText', '1%  Checking the builder');
  await page.click('#buildCancel');
  await waitText(page, 'buildTitle', 'The build did not finish');
  assert.equal(await text(page, 'runtimeText'), 'The build was cancelled. The Log page has the full output.');
  await page.waitForFunction(() => !document.getElementById('buildRuntime').hidden
    && document.getElementById('buildCancel').hidden, null, { timeout: WAIT_MS });
  check(true, 'Cancel stops the running build and the page offers Start build again');
  // Declining the delete confirmation deletes nothing.
  await page.click('[data-util="settings"]');
  await page.click('.sections button[data-section="Files"]');
  await page.click('#reset');
  await eventually(() => run.requests().length > 0);
  assert.deepEqual(run.requests(), [{ kind: 'confirm', text: 'Delete the prepared game files? You can prepare them again from your ISO.' }]);
  await new Promise((r) => setTimeout(r, 300));
  check((await page.evaluate(() => window.lumo.invoke('get_state'))).game_ready, 'declining the delete keeps the prepared game');
  await run.close();

  // A custom runtime makes the play page the start; a game that exits with 3 says so.
  writeSettings(home, { runtime_override: gamePath });
  run = await openLauncher(browser, launcherPath, home, { env: { LUMO_STAND_IN_SCENARIO: 'sleep:800,exit:3' } });
  page = run.page;
  await waitPage(page, 'play');
  await page.waitForFunction(() => !document.getElementById('play').disabled, null, { timeout: WAIT_MS });
  check(!await isHidden(page, 'rebuild') && await isHidden(page, 'stop'), 'game and runtime ready start on the play page');
  await page.click('#play');
  await waitToast(page, 'The game exited with code 3. See the Log page.', true);
  await page.waitForFunction(() => !document.getElementById('play').hidden && document.getElementById('stop').hidden,
    null, { timeout: WAIT_MS });
  check(await text(page, 'playLabel') === 'Play', 'a game that exits with 3 shows the error toast and Play comes back');
  await run.close();

  // Exit 0 shows no toast; an edit on the settings page survives the refresh after "game-exit".
  run = await openLauncher(browser, launcherPath, home, {
    env: { LUMO_STAND_IN_SCENARIO: 'sleep:2000,exit:0' }, answers: { confirm: [true] } });
  page = run.page;
  await waitPage(page, 'play');
  await page.waitForFunction(() => !document.getElementById('play').disabled, null, { timeout: WAIT_MS });
  await page.click('#play');
  await page.waitForFunction(() => !document.getElementById('stop').hidden, null, { timeout: WAIT_MS });
  await waitText(page, 'playHint', 'Game is running.');
  check(await page.$eval('#changeDisc', (e) => e.disabled) && await page.$eval('#rebuild', (e) => e.disabled),
    'while the game runs Stop replaces Play and Change disc and Rebuild are disabled');
  await page.click('[data-util="settings"]');
  await page.fill('#ww', '1234');
  await page.waitForFunction(() => document.getElementById('stop').hidden, null, { timeout: WAIT_MS });
  await new Promise((r) => setTimeout(r, 500));
  check(await toastShown(page) === null, 'a game that exits with 0 shows no toast');
  check(await page.$eval('#ww', (e) => e.value) === '1234', 'an edit in the settings form survives the refresh after game-exit');
  await page.click('[data-util="settings"]');
  await waitPage(page, 'play');

  // Confirming the delete removes the prepared files and returns to the disc page.
  await page.click('[data-util="settings"]');
  await page.click('.sections button[data-section="Files"]');
  await page.click('#reset');
  await waitToast(page, 'Prepared game files deleted.', false);
  await waitPage(page, 'disc');
  check(await isHidden(page, 'isoMeta') && await isHidden(page, 'prepare') && await isHidden(page, 'skipPrepared'),
    'after the delete the disc page has no chips and no Continue');
  check((await logoState(page)).every((l) => l.wordmark && !l.blob), 'the wordmark is back after the delete');
  check(!(await page.evaluate(() => window.lumo.invoke('get_state'))).game_ready, 'the prepared game is gone');
  await assertClean(page, 'after delete');
  await run.close();
  console.log('page wizard routes: ok');
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
  rmSync(discs, { recursive: true, force: true });
}

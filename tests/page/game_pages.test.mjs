// The episode, save-state and log pages against the real launcher, with the stand-in game as the
// runtime: areas and states that start the game, what is disabled while it runs, a declined and a
// confirmed delete, and the log's bound, its stderr marks, Clear, and lines that arrive while the
// page reads the backend's buffer.
// Usage: node game_pages.test.mjs <lumo-launcher> <lumo-disc-author> <stand-in PogoNative.exe>
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import {
  tempDir, openBrowser, openLauncher, prepareGame, writeSettings, readSettings, dataDir, waitPage, waitText, text,
  waitToast, assertClean, check, eventually, WAIT_MS,
} from './harness.mjs';

const [launcherPath, authorPath, gamePath] = process.argv.slice(2);
const home = tempDir('lumo-page-game-');
const demo = path.join(home, 'demo.iso');
execFileSync(authorPath, ['--demo', demo], { stdio: 'ignore' });
const statesDir = path.join(dataDir(home), 'profile', 'savestates');

const stateFiles = () => (existsSync(statesDir) ? readdirSync(statesDir).filter((f) => !f.startsWith('.')).sort() : []);

async function stateRows(page) {
  return page.$$eval('#stateList .state', (els) => els.map((e) => ({
    id: e.dataset.id,
    when: e.querySelector('b').textContent,
    small: e.querySelector('small').textContent,
    thumb: e.querySelector('.thumb img')?.src.slice(0, 22) ?? '',
    play: !e.querySelector('button.primary').disabled,
  })));
}

async function episodeButtons(page) {
  return page.$$eval('#episodeList button', (els) => els.map((e) => ({ text: e.innerText.replace(/\s+/g, ' '), on: !e.disabled })));
}

async function waitRunning(page, running) {
  await page.waitForFunction((r) => document.getElementById('stop').hidden === !r && document.getElementById('play').hidden === r,
    running, { timeout: WAIT_MS });
}

async function stopGame(page) {
  await page.click('[data-util="about"]');
  await page.click('[data-util="about"]');
  await waitPage(page, 'play');
  await page.click('#stop');
  await waitRunning(page, false);
}

// The log view's lines, without the final line end.
async function logView(page) {
  return (await text(page, 'log')).split('\n').slice(0, -1);
}

// Waits until the log view holds this line; a timeout names the line and shows the view's end.
async function waitLog(page, line) {
  try {
    await page.waitForFunction((l) => document.getElementById('log').textContent.split('\n').includes(l), line, { timeout: WAIT_MS });
  } catch (err) {
    assert.fail(`the log never showed ${JSON.stringify(line)}; it ends with ${JSON.stringify((await logView(page)).slice(-5))}`);
  }
}

const browser = await openBrowser();
try {
  // Before the game is prepared the episodes page shows why it has no areas.
  let run = await openLauncher(browser, launcherPath, home);
  let page = run.page;
  await waitPage(page, 'welcome');
  await page.click('[data-util="episodes"]');
  await page.waitForFunction(() => !document.getElementById('episodeError').hidden, null, { timeout: WAIT_MS });
  check((await text(page, 'episodeError')).length > 0 && await page.$eval('#episodeList', (e) => e.hidden),
    'without a prepared game the episodes page shows the failure instead of the list');
  await assertClean(page, 'episodes without a game');
  await run.close();

  await prepareGame(browser, launcherPath, home, demo);
  writeSettings(home, { runtime_override: gamePath });

  // One launcher whose game reports its start, saves a state after 300 ms and stays.
  run = await openLauncher(browser, launcherPath, home, {
    env: { LUMO_STAND_IN_SCENARIO: 'echo-config,save-after:300,stay' },
    answers: { confirm: [false, true] },
  });
  page = run.page;
  await waitPage(page, 'play');
  await page.click('[data-util="states"]');
  await waitText(page, 'stateList', 'No save states yet. Start the game and press F1 to save one.');
  check(await page.$eval('#stateList kbd', (e) => e.textContent) === 'F1', 'no states yet: the empty text with F1 as a key');

  await page.click('[data-util="episodes"]');
  await page.waitForFunction(() => document.querySelectorAll('#episodeList button:not(:disabled)').length === 10, null, { timeout: WAIT_MS });
  assert.deepEqual((await episodeButtons(page)).map((b) => b.text), [...Array(10).keys()].map((n) => `Area ${n} L${n}`));
  check(await page.$eval('#direct', (e) => e.checked && !e.disabled), 'ten areas, enabled, and Skip menus on by default');
  await page.click('.switch:has(#direct)');
  check(await eventually(() => readSettings(home).start_direct === false), 'turning Skip menus off stores it');

  // An area start: the game runs from L3 with the title flow, saves a state, and the pages lock.
  await page.click('#episodeList button:nth-child(4)');
  await waitPage(page, 'play');
  await waitRunning(page, true);
  await waitToast(page, 'Save state stored.', false);
  await page.click('[data-util="episodes"]');
  await page.waitForFunction(() => [...document.querySelectorAll('#episodeList button')].every((b) => b.disabled)
    && document.getElementById('direct').disabled, null, { timeout: WAIT_MS });
  check(true, 'while the game runs every episode button and the switch are disabled');
  await page.click('[data-util="states"]');
  await page.waitForFunction(() => document.querySelectorAll('#stateList .state').length === 1, null, { timeout: WAIT_MS });
  let rows = await stateRows(page);
  assert.equal(rows[0].thumb, 'data:image/bmp;base64,');
  assert.match(rows[0].when, /^Today, /);
  assert.equal(rows[0].small, 'stand-in headless save after 300 ms');
  check(!rows[0].play, 'the new state shows with its thumbnail, time and note; Play from here is disabled while the game runs');
  await page.click('[data-util="logs"]');
  await waitLog(page, '[stand-in] frontend start: L3, title flow');
  check(true, 'the area button started the game in L3 without skipping menus');
  await stopGame(page);

  // After the game ends a state starts it again.
  await page.click('[data-util="states"]');
  await page.waitForFunction(() => !document.querySelector('#stateList .state button.primary')?.disabled, null, { timeout: WAIT_MS });
  const firstId = (await stateRows(page))[0].id;
  await page.click('#stateList .state button.primary');
  await waitPage(page, 'play');
  await waitRunning(page, true);
  await page.click('[data-util="logs"]');
  await page.waitForFunction((id) => document.getElementById('log').textContent.includes(`[stand-in] loaded state ${id} from `),
    firstId, { timeout: WAIT_MS });
  check(true, 'Play from here starts the game with that state');
  await page.click('[data-util="states"]');
  await page.waitForFunction(() => document.querySelectorAll('#stateList .state').length === 2, null, { timeout: WAIT_MS });
  await stopGame(page);

  // Declining the delete keeps every file; confirming removes that state's files only.
  await page.click('[data-util="states"]');
  await page.waitForFunction(() => [...document.querySelectorAll('#stateList .state button.primary')].every((b) => !b.disabled),
    null, { timeout: WAIT_MS });
  rows = await stateRows(page);
  const filesBefore = stateFiles();
  assert.equal(filesBefore.length, 6, `two states of three files: ${filesBefore}`);
  await page.click(`#stateList .state[data-id="${firstId}"] button.delete`);
  await eventually(() => run.requests().length === 1);
  assert.deepEqual(run.requests(), [{ kind: 'confirm', text: 'Delete this save state?' }]);
  await page.waitForTimeout(300);
  check(stateFiles().join() === filesBefore.join() && (await stateRows(page)).length === 2, 'declining the delete deletes nothing');
  await page.click(`#stateList .state[data-id="${firstId}"] button.delete`);
  await page.waitForFunction((id) => !document.querySelector(`#stateList .state[data-id="${id}"]`)
    && document.querySelectorAll('#stateList .state').length === 1, firstId, { timeout: WAIT_MS });
  check(stateFiles().every((f) => !f.startsWith(firstId + '.')) && stateFiles().length === 3, 'confirming removes that state only');

  // A state from another metadata format is listed but cannot be played.
  writeFileSync(path.join(statesDir, 'other.kstate'), 'state');
  writeFileSync(path.join(statesDir, 'other.json'), JSON.stringify({ format: 2, saved_ms: 1000, note: 'made elsewhere' }));
  await page.click('[data-util="states"]');
  await page.click('[data-util="states"]');
  await page.waitForFunction(() => document.querySelectorAll('#stateList .state').length === 2, null, { timeout: WAIT_MS });
  const other = (await stateRows(page)).find((r) => r.id === 'other');
  assert.deepEqual({ small: other.small, thumb: other.thumb, play: other.play },
    { small: 'made elsewhere · Saved by an incompatible runtime version', thumb: '', play: false });
  check(await page.$eval('#stateList .state[data-id="other"] .thumb', (e) => e.childElementCount === 0),
    'an incompatible state says so, has an empty thumbnail box and cannot be played');
  await assertClean(page, 'save states');
  await run.close();

  // A game that waits, prints 3000 lines, then 50 on standard error a few seconds later.
  run = await openLauncher(browser, launcherPath, home,
    { env: { LUMO_STAND_IN_SCENARIO: 'sleep:3000,lines:3000,sleep:2000,stderr:50,stay' } });
  page = run.page;
  await waitPage(page, 'play');
  await page.evaluate(() => {
    window.errLines = 0;
    window.outLines = 0;
    window.lumo.listen('game-log', (e) => {
      window.errLines += e.payload.filter((l) => l.stream === 'err').length;
      window.outLines += e.payload.filter((l) => l.line.startsWith('[stand-in] line ')).length;
    });
  });
  const stdout = (n) => `[stand-in] line ${n}`;
  const stderr = (n) => `! [stand-in] stderr line ${n}`;
  const range = (from, to, f) => Array.from({ length: to - from + 1 }, (_, i) => f(from + i));

  // The log page's read of the backend's buffer is held until the stderr lines have arrived:
  // before the buffer is read, with the stdout lines already shown (the answer holds the arrived
  // lines, which must not show twice or lose their "! "), or after it is read, entering before
  // the output starts (the answer holds none, and the lines must not be lost). Without a hold the
  // lines arrive while the page is shown. Each way the newest 2000 to 2500 lines stay.
  for (const hold of ['before the read', 'after the read', 'none']) {
    await page.evaluate(() => { window.errLines = 0; window.outLines = 0; });
    const allArrived = async () => {
      while (!await page.evaluate(() => window.errLines >= 50)) await new Promise((r) => setTimeout(r, 50));
    };
    if (hold !== 'none') {
      await page.route('**/api/invoke/get_logs', async (route) => {
        if (hold === 'before the read') {
          await allArrived();
          await route.continue();
        } else {
          const answer = await route.fetch();
          await allArrived();
          await route.fulfill({ response: answer });
        }
      }, { times: 1 });
    }
    await page.click('#play');
    await waitRunning(page, true);
    if (hold === 'before the read') await page.waitForFunction(() => window.outLines === 3000, null, { timeout: WAIT_MS });
    await page.click('[data-util="logs"]');
    if (hold === 'none') {
      // The view follows new lines at its bottom, and stops following once scrolled up.
      await waitLog(page, stdout(3000));
      check(await page.$eval('#log', (e) => e.scrollHeight - e.scrollTop - e.clientHeight < 2), 'the view follows new lines');
      await page.$eval('#log', (e) => new Promise((resolve) => {
        e.addEventListener('scroll', resolve, { once: true });
        e.scrollTop = 0;
      }));
    }
    await waitLog(page, stderr(50));
    if (hold === 'none') check(await page.$eval('#log', (e) => e.scrollTop) === 0, 'scrolled up, the view stays where it is');
    await page.waitForTimeout(300);
    const lines = (await logView(page)).filter((l) => l !== '[stand-in] staying until stopped');
    assert.ok(lines.length >= 2000 && lines.length <= 2500, `${lines.length} lines kept`);
    const first = Number(lines[0].split(' ').pop());
    assert.deepEqual(lines, [...range(first, 3000, stdout), ...range(1, 50, stderr)], `held ${hold}`);
    check(true, `with the read held ${hold}, the newest lines show once each, with "! " for standard error`);
    if (hold === 'none') break;
    // Cleared, the view cannot pass the next round's checks with this round's lines.
    await page.click('#clearLog');
    await waitText(page, 'log', '');
    await stopGame(page);
  }

  // Clear empties the view; leaving and coming back shows the backend's lines again.
  await page.click('#clearLog');
  await waitText(page, 'log', '');
  await page.click('[data-util="logs"]');
  await page.click('[data-util="logs"]');
  await waitLog(page, '[stand-in] stderr line 50');
  const lines = await logView(page);
  check(lines.length === 2000 && lines.includes(stdout(3000)) && !lines.some((l) => l.startsWith('! ')),
    'after Clear, re-entering shows the backend\'s last 2000 lines, which carry no marks');

  // Copy puts the view's text on the clipboard.
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('#copyLog');
  await waitToast(page, 'Log copied.', false);
  check(await page.evaluate(() => navigator.clipboard.readText()) === await text(page, 'log'), 'Copy puts the log on the clipboard');
  await assertClean(page, 'log');
  await stopGame(page);
  await run.close();
  console.log('page game pages: ok');
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}

// The settings page's Verify row against the real launcher: a refusal without a disc image, a clean
// prepared demo disc, and a game folder changed by hand, with its findings listed in the row.
// Usage: node verify.test.mjs <lumo-launcher> <lumo-disc-author>
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, rmSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import {
  tempDir, openBrowser, openLauncher, prepareGame, dataDir, waitPage, waitText, isHidden, waitToast, assertClean, check,
  WAIT_MS,
} from './harness.mjs';

const [launcherPath, authorPath] = process.argv.slice(2);
const home = tempDir('lumo-page-verify-');
const demo = path.join(home, 'demo.iso');
execFileSync(authorPath, ['--demo', demo], { stdio: 'ignore' });
const game = path.join(dataDir(home), 'game', 'SKQP4Z');

async function openFiles(run) {
  await run.page.click('[data-util="settings"]');
  await waitPage(run.page, 'settings');
  await run.page.click('.sections button[data-section="Files"]');
}

async function listed(page) {
  return page.$$eval('#verifyList li', (items) => items.map((li) => li.textContent));
}

function filesBySize() {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(p);
      else found.push(p);
    }
  };
  walk(path.join(game, 'files'));
  return found.sort((a, b) => statSync(b).size - statSync(a).size);
}

const browser = await openBrowser();
try {
  // Without a disc image in the settings there is nothing to compare with.
  let run = await openLauncher(browser, launcherPath, home);
  await openFiles(run);
  check(!(await isHidden(run.page, 'verify')), 'the Files section has the Verify row');
  await run.page.click('#verify');
  await waitToast(run.page, 'No disc image is set (iso_path), so there is nothing to verify against. Prepare the game from your disc image first.', true);
  check(await isHidden(run.page, 'verifyList'), 'a refusal lists nothing');
  await run.close();

  await prepareGame(browser, launcherPath, home, demo);
  run = await openLauncher(browser, launcherPath, home);
  await openFiles(run);
  await run.page.click('#verify');
  await run.page.waitForFunction(() => /^All \d+ game files match the disc image\.$/.test(document.getElementById('verifyStatus').textContent),
    null, { timeout: WAIT_MS });
  const clean = await run.page.$eval('#verifyStatus', (e) => e.textContent);
  await waitToast(run.page, clean, false);
  check(await isHidden(run.page, 'verifyList'), 'a clean folder: the result in a toast and the row, no list');

  // Three changes by hand: the row lists each one.
  const [big, second] = filesBySize();
  const rel = (p) => path.relative(game, p).split(path.sep).join('/');
  const bigBytes = readFileSync(big);
  writeFileSync(big, bigBytes.subarray(0, 1000));
  unlinkSync(second);
  writeFileSync(path.join(game, 'files', 'notes.txt'), 'mine');
  await run.page.click('#verify');
  await waitToast(run.page, '3 game files differ from the disc image.', true);
  await waitText(run.page, 'verifyStatus', '3 game files differ from the disc image.');
  assert.deepEqual((await listed(run.page)).sort(), [
    `${rel(big)}: truncated: 1000 bytes instead of ${bigBytes.length} bytes`,
    `${rel(second)}: missing`,
    'files/notes.txt: not on the disc',
  ].sort());
  check(!(await isHidden(run.page, 'verifyList')), 'the row lists the three findings');

  // Many findings: the list stays short and counts the rest.
  for (let i = 0; i < 9; i++) writeFileSync(path.join(game, 'files', `extra-${i}.txt`), 'x');
  await run.page.click('#verify');
  await waitToast(run.page, '12 game files differ from the disc image.', true);
  await run.page.waitForFunction(() => document.querySelectorAll('#verifyList li').length === 9, null, { timeout: WAIT_MS });
  const items = await listed(run.page);
  check(items[8] === 'and 4 more', 'eight findings are listed and the other four counted');
  await assertClean(run.page, 'the Verify row');
  await run.close();
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}

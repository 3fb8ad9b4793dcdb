// The whole first run through the page, as a user clicks it: welcome, disc, prepare, the real build
// with the stand-in builder (its progress lines move the bar), play, Stop and the game's exit.
// Usage: node wizard_journey.test.mjs <lumo-launcher> <lumo-disc-author>
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import {
  tempDir, openBrowser, openLauncher, readSettings, waitPage, waitText, text, isHidden, waitToast,
  assertClean, check, eventually, WAIT_MS,
} from './harness.mjs';

const [launcherPath, authorPath] = process.argv.slice(2);
// Compiling the stand-in game takes a while on a busy machine.
const BUILD_WAIT_MS = 400000;
const home = tempDir('lumo-page-journey-');
const demo = path.join(home, 'demo.iso');
execFileSync(authorPath, ['--demo', demo], { stdio: 'ignore' });

const browser = await openBrowser();
try {
  const run = await openLauncher(browser, launcherPath, home, {
    // Two progress lines printed together arrive in one batch; only the last one counts.
    env: { LUMO_STAND_IN_BUILDER: 'progress:40|Compiling,progress:55|Linking,sleep:2500', LUMO_STAND_IN_SCENARIO: 'stay' },
    answers: { open_file: [demo] },
  });
  const page = run.page;
  await waitPage(page, 'welcome');
  await page.click('#getStarted');
  await waitPage(page, 'disc');
  await page.click('#pickIso');
  await waitText(page, 'isoText', 'PAL release. Ready to prepare.');
  await page.waitForFunction(() => !document.getElementById('prepare').hidden);
  check(await eventually(() => readSettings(home).iso_path === demo), 'choosing the disc saves its path');

  // Every text the build bar shows, so a superseded progress line can be caught.
  await page.evaluate(() => {
    window.buildTexts = [];
    new MutationObserver(() => window.buildTexts.push(document.getElementById('buildText').textContent))
      .observe(document.getElementById('buildText'), { childList: true, characterData: true, subtree: true });
  });
  await page.click('#prepare');
  await waitPage(page, 'build');
  check(await text(page, 'buildTitle') === 'Building the native game'
    && await text(page, 'runtimeText') === 'Compiling the game for your PC. This runs once and can take a while.',
  'after the preparation the build starts by itself');
  await waitText(page, 'buildText', '55%  Linking');
  assert.equal(await page.$eval('#buildFill', (e) => e.style.width), '55%');
  const seen = await page.evaluate(() => window.buildTexts);
  check(seen[0] === 'Starting the build…' && !seen.includes('40%  Compiling'), 'of two progress lines in one batch only the last shows');
  check(await isHidden(page, 'buildBack') && await isHidden(page, 'buildRuntime'), 'no Back and no Start while building');

  await page.waitForFunction(() => !document.querySelector('[data-page="play"]').hidden, null, { timeout: BUILD_WAIT_MS });
  await waitToast(page, 'Your game is ready.', false);
  await page.waitForFunction(() => [...document.querySelectorAll('img.logo')].every((e) => e.src.startsWith('blob:')),
    null, { timeout: 30000 });
  check(await page.$eval('img.logo', (e) => e.alt) === 'Pogo: Lumo Quest Recastor', 'a finished build lands on the play page with the logo');
  await page.waitForFunction(() => !document.getElementById('play').disabled);
  await assertClean(page, 'play');

  await page.click('#play');
  await page.waitForFunction(() => !document.getElementById('stop').hidden && document.getElementById('play').hidden,
    null, { timeout: 30000 });
  await waitText(page, 'playHint', 'Game is running.');
  check(true, 'Play starts the game and offers Stop');
  // Stop only once the game has said it is up, so its output is in the log whatever the machine's load.
  await page.waitForFunction(async () => JSON.stringify(await window.lumo.invoke('get_logs')).includes('staying until stopped'),
    null, { timeout: WAIT_MS, polling: 200 });
  await page.click('#stop');
  // A stop from the launcher ends the game with code 1, and the page says so.
  await waitToast(page, 'The game exited with code 1. See the Log page.', true);
  await page.waitForFunction(() => !document.getElementById('play').hidden && !document.getElementById('play').disabled,
    null, { timeout: 30000 });
  check(await text(page, 'playHint') === '', 'after Stop the game-exit brings Play back');

  // Entering the log page shows the backend's buffer, which the launch emptied of the build's lines.
  await page.click('[data-util="logs"]');
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('[stand-in] staying until stopped'),
    null, { timeout: WAIT_MS });
  check(!(await text(page, 'log')).includes('@progress|'), 'the log page shows the game\'s output, without the build\'s');
  await page.click('[data-util="logs"]');
  await waitPage(page, 'play');
  await assertClean(page, 'after stop');
  await run.close();
  console.log('page wizard journey: ok');
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}

// Takes the README's screenshots of the wizard pages, the settings sections, the controls page and
// the other utility pages at the window's default size. Not a test; run it by hand after changing
// the look:
//   node tests/page/screenshots.mjs <lumo-launcher> <lumo-disc-author> <stand-in PogoNative.exe> <out folder>
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { tempDir, openBrowser, openLauncher, writeSettings, waitPage, waitText } from './harness.mjs';

const [launcherPath, authorPath, gamePath, outDir] = process.argv.slice(2).map((a) => path.resolve(a));
const home = tempDir('lumo-page-shots-');
const demo = path.join(home, 'demo.iso');
execFileSync(authorPath, ['--demo', demo], { stdio: 'ignore' });
mkdirSync(outDir, { recursive: true });

const browser = await openBrowser();
const shot = async (page, name) => {
  // Off the buttons, so that none shows its hover look.
  await page.mouse.move(700, 560);
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(outDir, `${name}.png`) });
};
try {
  let run = await openLauncher(browser, launcherPath, home, {
    env: { LUMO_STAND_IN_BUILDER: 'progress:42|Compiling the game,sleep:6000,exit:1' },
    answers: { open_file: [demo] },
  });
  let page = run.page;
  await waitPage(page, 'welcome');
  await shot(page, 'welcome');
  await page.click('#getStarted');
  await page.click('#pickIso');
  await waitText(page, 'isoText', 'PAL release. Ready to prepare.');
  await shot(page, 'disc');
  await page.click('#prepare');
  await waitPage(page, 'prepare');
  await page.screenshot({ path: path.join(outDir, 'prepare.png') });
  await waitText(page, 'buildText', '42%  Compiling the game');
  await shot(page, 'build');
  await run.close();

  writeSettings(home, { runtime_override: gamePath });
  run = await openLauncher(browser, launcherPath, home, { args: ['--virtual-gamepads'] });
  page = run.page;
  await waitPage(page, 'play');
  await page.waitForFunction(() => [...document.querySelectorAll('img.logo')].every((e) => e.src.startsWith('blob:')));
  await shot(page, 'play');
  await page.click('[data-util="settings"]');
  for (const section of ['Graphics', 'Input', 'Game', 'Compatibility', 'Files']) {
    await page.click(`.sections button[data-section="${section}"]`);
    await shot(page, `settings-${section.toLowerCase()}`);
  }
  // The controls page with a controller plugged in and A held, so the drawing shows a lit part.
  const pad = (request) => page.evaluate((r) => window.lumo.invoke('virtual_gamepad', r), request);
  const xbox = await pad({ action: 'attach', name: 'Xbox Wireless Controller' });
  await page.click('[data-util="controls"]');
  await waitText(page, 'mapSub', 'Xbox Wireless Controller');
  await pad({ action: 'press', pad: xbox, input: 'South' });
  await pad({ action: 'move', pad: xbox, input: 'LX', value: 0.6 });
  await page.waitForSelector('#wiiDrawing .part[data-input="a"].lit');
  // The mapper box at the top, so the whole drawing is in the picture.
  await page.evaluate(() => { document.getElementById('main').scrollTop = document.querySelector('.mapper').offsetTop - 12; });
  await shot(page, 'controls-controller');
  await page.evaluate(() => { document.getElementById('main').scrollTop = 0; });
  await pad({ action: 'release', pad: xbox, input: 'South' });
  await pad({ action: 'move', pad: xbox, input: 'LX', value: 0 });
  await page.click('#mapDevice button[data-value="kbm"]');
  await page.waitForSelector('.mapper .crow[data-input="stick_up"]');
  await shot(page, 'controls-keyboard');
  await run.close();

  // A game that saves two states and prints a little, two lines of it on standard error.
  run = await openLauncher(browser, launcherPath, home, {
    env: { LUMO_STAND_IN_SCENARIO: 'echo-config,save-after:300,save-after:1200,sleep:1500,stderr:2,stay' },
  });
  page = run.page;
  await waitPage(page, 'play');
  await page.waitForFunction(() => !document.getElementById('play').disabled);
  await page.click('#play');
  await page.waitForFunction(() => !document.getElementById('stop').hidden);
  await page.click('[data-util="logs"]');
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('! [stand-in] stderr line 2'));
  await page.waitForFunction(() => document.getElementById('toast').hidden, null, { timeout: 10000 });
  await shot(page, 'log');
  await page.click('[data-util="logs"]');
  await page.click('#stop');
  await page.waitForFunction(() => document.getElementById('stop').hidden);
  // The stop ends the game with a code, whose toast would cover the pictures.
  await page.waitForFunction(() => document.getElementById('toast').hidden, null, { timeout: 10000 });
  await page.click('[data-util="states"]');
  await page.waitForFunction(() => document.querySelectorAll('#stateList .state img').length === 2
    && [...document.querySelectorAll('#stateList .state button.primary')].every((b) => !b.disabled));
  await page.evaluate(() => document.querySelectorAll('#stateList img').forEach((i) => { i.loading = 'eager'; }));
  await page.waitForFunction(() => [...document.querySelectorAll('#stateList img')].every((i) => i.complete && i.naturalWidth > 0));
  await shot(page, 'save-states');
  await page.click('[data-util="episodes"]');
  await page.waitForFunction(() => document.querySelectorAll('#episodeList button:not(:disabled)').length > 0);
  await shot(page, 'episodes');
  await page.click('[data-util="about"]');
  await shot(page, 'about');
  await page.click('[data-util="music"]');
  await page.waitForFunction(() => document.querySelectorAll('#trackList .track').length > 0);
  await page.click('#trackList .track:nth-child(6) .tplay');
  await page.waitForFunction(() => document.getElementById('ptime').textContent.includes(' / '));
  await shot(page, 'soundtrack');
  await page.click('[data-util="music"]');
  await waitPage(page, 'play');
  await page.waitForFunction(() => !document.getElementById('mini').hidden);
  await shot(page, 'soundtrack-pill');
  await run.close();
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}

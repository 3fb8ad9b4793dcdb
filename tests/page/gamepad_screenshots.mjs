// Takes the screenshots of controller use: the play, settings and controls pages with the focus
// ring and the "Controller" hint line, driven by a virtual controller. Not a test; run it by hand
// after changing the look:
//   node tests/page/gamepad_screenshots.mjs <lumo-launcher> <lumo-disc-author> <stand-in PogoNative.exe> <out folder>
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { tempDir, openBrowser, openLauncher, prepareGame, writeSettings, waitPage, WAIT_MS, virtualPad } from './harness.mjs';

const [launcherPath, authorPath, gamePath, outDir] = process.argv.slice(2).map((a) => path.resolve(a));
const home = tempDir('lumo-page-pad-shots-');
const demo = path.join(home, 'demo.iso');
execFileSync(authorPath, ['--demo', demo], { stdio: 'ignore' });
mkdirSync(outDir, { recursive: true });

const browser = await openBrowser();
try {
  await prepareGame(browser, launcherPath, home, demo);
  writeSettings(home, { runtime_override: gamePath });
  const run = await openLauncher(browser, launcherPath, home, { args: ['--virtual-gamepads'] });
  const page = run.page;
  const pad = await virtualPad(page, 'Xbox Wireless Controller');
  const tap = async (input) => {
    await pad.tap(input);
    await page.waitForTimeout(150);
  };
  const waitRing = (selector) => page.waitForFunction((s) => document.querySelector('.pad-ring')?.matches(s) === true, selector,
    { timeout: WAIT_MS });
  const reach = async (selector, input) => {
    for (let i = 0; i < 20 && !await page.evaluate((s) => !!document.querySelector('.pad-ring')?.matches(s), selector); i++) {
      await tap(input);
    }
    await waitRing(selector);
  };
  const shot = async (name) => {
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(outDir, `${name}.png`) });
  };

  await waitPage(page, 'play');
  await page.waitForFunction(() => [...document.querySelectorAll('img.logo')].every((e) => e.src.startsWith('blob:'))
    && !document.getElementById('play').disabled, null, { timeout: WAIT_MS });
  await tap('DpadDown');
  await waitRing('#play');
  await shot('controller-play');

  await tap('Back');
  await reach('[data-util="settings"]', 'DpadRight');
  await tap('South');
  await waitPage(page, 'settings');
  await tap('RightShoulder');
  await tap('DpadRight');
  await reach('#pointer', 'DpadDown');
  await shot('controller-settings');

  await tap('East');
  await tap('Back');
  await reach('[data-util="controls"]', 'DpadRight');
  await tap('South');
  await waitPage(page, 'controls');
  await reach('.mapper .crow', 'DpadDown');
  await page.evaluate(() => { document.getElementById('main').scrollTop = document.querySelector('.mapper').offsetTop - 12; });
  await shot('controller-controls');
  await run.close();
} finally {
  await browser.close();
}

// The README's Play section from a fresh clone: `./scripts/run --no-window` builds, writes the demo
// disc and serves the page; the page is then walked as the section tells a player: Get started,
// choose the demo disc, Play, and the stand-in game runs. CI runs it on its clean clone.
// Usage: node play_section.mjs <checkout>
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { tempDir, openBrowser, waitPage, waitText, check, WAIT_MS } from './harness.mjs';

const checkout = path.resolve(process.argv[2] ?? '.');
const demo = path.join(checkout, 'out', 'demo', 'SKQP4Z-demo.iso');
// The first run builds the launcher and the stand-in game on a small machine.
const BUILD_WAIT_MS = 3600000;
const home = tempDir('lumo-play-section-');
const dialogs = path.join(home, 'dialogs');
mkdirSync(dialogs);
// The file dialog's answer is the disc the run has just written, where the section says it is.
writeFileSync(path.join(dialogs, 'answers.json'), JSON.stringify({ open_file: [demo] }));

const run = spawn(path.join(checkout, 'scripts', 'run'),
  ['--no-window', `--scripted-dialogs=${dialogs}`, '--data-dir', path.join(home, 'data')], {
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0', LUMO_STAND_IN_SCENARIO: 'stay' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
const url = await new Promise((resolve, reject) => {
  let out = '';
  const timer = setTimeout(() => reject(new Error('scripts/run served no page in time')), BUILD_WAIT_MS);
  run.stdout.on('data', (chunk) => {
    out += chunk;
    const line = out.split('\n').find((l) => l.startsWith('http://127.0.0.1:'));
    if (line) {
      clearTimeout(timer);
      resolve(line);
    }
  });
  run.on('exit', (code) => reject(new Error(`scripts/run exited with ${code} before serving the page`)));
});
check(existsSync(demo), 'scripts/run wrote the demo disc into out/demo');

const browser = await openBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(url);
  await waitPage(page, 'welcome');
  await page.click('#getStarted');
  await waitPage(page, 'disc');
  await page.click('#pickIso');
  await waitText(page, 'isoText', 'PAL release. Ready to prepare.');
  await page.click('#prepare');
  await page.waitForFunction(() => !document.querySelector('[data-page="play"]').hidden, null, { timeout: BUILD_WAIT_MS });
  await page.waitForFunction(() => !document.getElementById('play').disabled, null, { timeout: WAIT_MS });
  await page.click('#play');
  await waitText(page, 'playHint', 'Game is running.');
  await page.waitForFunction(async () => JSON.stringify(await window.lumo.invoke('get_logs')).includes('staying until stopped'),
    null, { timeout: WAIT_MS, polling: 200 });
  check(true, 'Get started, the demo disc and Play bring up the stand-in game');
  await page.click('#stop');
  await page.waitForFunction(() => !document.getElementById('play').hidden, null, { timeout: WAIT_MS });
  console.log('play section: ok');
} finally {
  await browser.close();
  const ended = new Promise((resolve) => run.once('exit', resolve));
  run.kill('SIGTERM');
  await ended;
  rmSync(home, { recursive: true, force: true });
}

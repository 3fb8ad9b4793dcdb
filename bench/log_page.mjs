// The log page while the game floods it: the stand-in game prints 100,000 lines a second for ten
// seconds and the page shows the log the whole time. Baseline, in the same run: the same page with the
// game running silently.
//
// In each run the page records every animation frame's interval and, twice a second, a real mouse
// click on the log view: how long from the click's input event to its handler, and to the next frame
// painted after it. Target: every click answered (next frame painted) within 100 ms.
//
// Usage: node log_page.mjs <lumo-launcher> <lumo-disc-author> <stand-in PogoNative.exe> [seconds] [lines/s]
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { openBrowser, openLauncher, tempDir, writeSettings, waitPage } from '../tests/page/harness.mjs';

const [launcherPath, authorPath, gamePath] = process.argv.slice(2, 5);
const seconds = Number(process.argv[5] || 10);
const rate = Number(process.argv[6] || 100000);
const CLICK_EVERY_MS = 500;
const ANSWER_LIMIT_MS = 100;

const discs = tempDir('lumo-log-bench-');
const demo = path.join(discs, 'demo.iso');
execFileSync(authorPath, ['--demo', demo], { stdio: 'ignore' });

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

function summary(values) {
  const s = [...values].sort((a, b) => a - b);
  return { n: s.length, median: percentile(s, 50), p95: percentile(s, 95), p99: percentile(s, 99), max: s[s.length - 1] };
}

const fmt = (v) => v.toFixed(1).padStart(7);

// One launcher with the game started from the play page and the log page shown while it runs.
async function measure(browser, scenario) {
  const home = tempDir('lumo-log-bench-home-');
  writeSettings(home, { runtime_override: gamePath, iso_path: demo });
  const run = await openLauncher(browser, launcherPath, home, { env: { LUMO_STAND_IN_SCENARIO: scenario } });
  const { page } = run;
  await page.evaluate((iso) => window.lumo.invoke('prepare_game', { iso }), demo);
  await page.evaluate(() => window.lumo.invoke('get_state'));
  await page.reload();
  await waitPage(page, 'play');
  await page.waitForFunction(() => !document.getElementById('play').disabled);
  await page.evaluate(() => {
    window.bench = { frames: [], handled: [], painted: [], lines: 0 };
    window.lumo.listen('game-log', (e) => { window.bench.lines += e.payload.length; });
    document.getElementById('log').addEventListener('click', (e) => {
      const handled = performance.now();
      window.bench.handled.push(handled - e.timeStamp);
      requestAnimationFrame(() => requestAnimationFrame(() => window.bench.painted.push(performance.now() - e.timeStamp)));
    });
  });
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('playHint').textContent === 'Game is running.');
  await page.click('[data-util="logs"]');
  await waitPage(page, 'logs');
  await page.evaluate(() => {
    let last = performance.now();
    const tick = (now) => {
      window.bench.frames.push(now - last);
      last = now;
      if (window.bench.frames.length < 1e6) window.bench.raf = requestAnimationFrame(tick);
    };
    window.bench.raf = requestAnimationFrame(tick);
  });
  const box = await page.locator('#log').boundingBox();
  const until = Date.now() + seconds * 1000;
  while (Date.now() < until) {
    await page.mouse.click(box.x + box.width / 2, box.y + Math.min(40, box.height / 2));
    await new Promise((r) => setTimeout(r, CLICK_EVERY_MS));
  }
  await new Promise((r) => setTimeout(r, 300));
  const seen = await page.evaluate(() => {
    cancelAnimationFrame(window.bench.raf);
    return { ...window.bench, shownLines: document.getElementById('log').textContent.split('\n').length - 1 };
  });
  await page.evaluate(() => window.lumo.invoke('stop_game')).catch(() => {});
  await run.close();
  return seen;
}

const browser = await openBrowser();
try {
  const quiet = await measure(browser, 'stay');
  const total = rate * seconds;
  const flood = await measure(browser, `rate:${rate},lines:${total},stay`);
  console.log(`log page, ${seconds} s, the game printing ${rate} lines/s vs printing nothing (ms)`);
  console.log('                              n  median     p95     p99     max');
  for (const [label, key] of [['frame interval', 'frames'], ['click to handler', 'handled'], ['click to next frame', 'painted']]) {
    for (const [which, seen] of [['quiet', quiet], ['flood', flood]]) {
      const s = summary(seen[key]);
      console.log(`${(label + ', ' + which).padEnd(28)}${String(s.n).padStart(4)}${fmt(s.median)}${fmt(s.p95)}${fmt(s.p99)}${fmt(s.max)}`);
    }
  }
  const ratio = summary(flood.frames).median / summary(quiet.frames).median;
  console.log(`median frame interval ratio flood/quiet: ${ratio.toFixed(2)}x`);
  console.log(`lines the page received: ${flood.lines} of ${total}; lines in the view at the end: ${flood.shownLines}`);
  const worst = summary(flood.painted).max;
  console.log(`slowest click answered in ${worst.toFixed(1)} ms (target: ${ANSWER_LIMIT_MS} ms): ${worst <= ANSWER_LIMIT_MS ? 'met' : 'NOT met'}`);
} finally {
  await browser.close();
}

// The soundtrack page against the real launcher and the demo disc's tracks: the list and its
// categories, playback with the player bar and the now-playing pill, a choice that overtakes a
// slower one, previous and next, and exports that finish, report progress or are cancelled.
// Usage: node soundtrack.test.mjs <lumo-launcher> <lumo-disc-author>
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import {
  tempDir, openBrowser, openLauncher, prepareGame, waitPage, waitText, text, isHidden, toastShown, waitToast,
  assertClean, check, eventually, WAIT_MS,
} from './harness.mjs';

const [launcherPath, authorPath] = process.argv.slice(2);
const home = tempDir('lumo-page-music-');
const demo = path.join(home, 'demo.iso');
const out = tempDir('lumo-page-export-');
execFileSync(authorPath, ['--demo', demo], { stdio: 'ignore' });

async function rows(page) {
  return page.$$eval('#trackList .track', (els) => els.map((e) => ({
    name: e.querySelector('.tname b').textContent,
    file: e.querySelector('.tname small').textContent,
    time: e.querySelector('.tdur').textContent,
    tip: e.title,
    playing: e.classList.contains('playing'),
  })));
}

// Every text the note showed, in order, from the moment this is called.
async function recordNote(page) {
  await page.evaluate(() => {
    const watching = Array.isArray(window.noteSeen);
    window.noteSeen = [];
    if (watching) return;
    new MutationObserver(() => window.noteSeen.push(document.getElementById('musicNote').textContent))
      .observe(document.getElementById('musicNote'), { childList: true, characterData: true, subtree: true });
  });
}

// Waits until the audio element plays the WAV of the track with this title, and its clock runs.
async function waitPlaying(page, title) {
  try {
    await page.waitForFunction((t) => {
      const a = document.getElementById('audio');
      return document.getElementById('ptitle').textContent === t && !a.paused && a.duration > 0 && a.currentTime > 0;
    }, title, { timeout: WAIT_MS });
  } catch (err) {
    const seen = await page.evaluate(() => {
      const a = document.getElementById('audio');
      return { title: document.getElementById('ptitle').textContent, paused: a.paused, duration: a.duration,
        time: a.currentTime, error: a.error && a.error.message };
    });
    assert.fail(`"${title}" never played: ${JSON.stringify(seen)}`);
  }
}

const browser = await openBrowser();
try {
  // Before the game is prepared the page says why there is nothing to list.
  const fresh = await openLauncher(browser, launcherPath, home);
  await waitPage(fresh.page, 'welcome');
  await fresh.page.click('[data-util="music"]');
  await waitText(fresh.page, 'musicNote', 'Prepare your game first. The soundtrack is read from your disc files.');
  check(await fresh.page.$$eval('#trackList .track', (els) => els.length) === 0
    && await fresh.page.$eval('#exportAll', (e) => e.disabled && e.textContent === 'Export all music (0)'),
    'without a prepared game the note gives the reason and there is nothing to export');
  await fresh.close();

  await prepareGame(browser, launcherPath, home, demo);
  const run = await openLauncher(browser, launcherPath, home, { answers: { pick_folder: [null, out, out] } });
  const page = run.page;
  await waitPage(page, 'build');
  const listed = await page.evaluate(() => window.lumo.invoke('list_soundtrack'));
  await page.click('[data-util="music"]');
  await page.waitForFunction(() => document.querySelectorAll('#trackList .track').length > 0, null, { timeout: WAIT_MS });

  // The music list in the order received, with file names, tooltips and whole-second durations.
  const music = listed.filter((t) => t.category === 'music');
  let shown = await rows(page);
  assert.deepEqual(shown.map((r) => r.name), music.map((t) => t.name));
  assert.deepEqual(shown.map((r) => r.file), music.map((t) => t.file));
  assert.deepEqual(shown.map((r) => r.tip), music.map((t) => t.file));
  await waitText(page, 'exportAll', `Export all music (${music.length})`);
  check(await text(page, 'musicNote') === '' && await isHidden(page, 'playerbar'), 'the music list shows without a note or player');
  // The demo's tracks last 2 to 4 seconds; 2.5 s of sound rounds up.
  const byFile = Object.fromEntries(shown.map((r) => [r.file, r.time]));
  assert.deepEqual(byFile, { 'pogo_theme.rsd': '0:04', 'pogo_combat01_loop.rsd': '0:03', 'idea12.rsd': '0:03',
    'pogo08_bbq.rsd': '0:03', 'tempmusic.rsd': '0:02', 'idea7_boss.rsd': '0:02' });
  check(true, 'durations show as minutes and two-digit whole seconds');

  // Ambience is the other half of the switch.
  await page.click('#mcat button[data-cat="ambience"]');
  await waitText(page, 'exportAll', 'Export all ambience (2)');
  shown = await rows(page);
  assert.deepEqual(shown.map((r) => r.file), ['harbor_waves.rsd', 'wind_night.rsd']);
  check(await page.$eval('#mcat button[data-cat="ambience"]', (e) => e.classList.contains('on')), 'Ambience lists the two ambience tracks');
  await page.click('#mcat button[data-cat="music"]');
  await waitText(page, 'exportAll', `Export all music (${music.length})`);

  // The first choice's WAV is held back until the second one plays; the late answer is dropped.
  const [first, second] = music;
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/invoke/get_track_wav', async (route) => {
    const { id } = JSON.parse(route.request().postData());
    if (id === first.id) await held;
    await route.continue();
  });
  await page.evaluate(() => {
    window.loadedTracks = [];
    document.getElementById('audio').addEventListener('loadedmetadata',
      (e) => window.loadedTracks.push(document.getElementById('ptitle').textContent + ' ' + e.target.duration.toFixed(2)));
  });
  await page.click(`#trackList .track[data-id="${first.id}"] .tplay`);
  await waitText(page, 'ptime', 'Loading…');
  check(await text(page, 'ptitle') === first.name && !await isHidden(page, 'playerbar'), 'a chosen track shows the player bar while its WAV loads');
  await page.click(`#trackList .track[data-id="${second.id}"] .tname`);
  await waitPlaying(page, second.name);
  const lateAnswer = page.waitForResponse((r) => r.url().endsWith('/get_track_wav') && JSON.parse(r.request().postData()).id === first.id);
  release();
  await (await lateAnswer).finished();
  await page.waitForTimeout(500);
  await page.unroute('**/api/invoke/get_track_wav');
  const loaded = await page.evaluate(() => window.loadedTracks);
  assert.equal(loaded.length, 1, `one WAV loaded: ${loaded}`);
  assert.ok(loaded[0].startsWith(second.name + ' '));
  assert.ok(Math.abs(Number(loaded[0].split(' ').pop()) - second.seconds) < 0.05, `${loaded[0]} lasts ${second.seconds} s`);
  assert.deepEqual((await rows(page)).map((r) => r.playing), music.map((t) => t.id === second.id));
  check(await text(page, 'ptitle') === second.name, 'a second choice while the first one loads plays only the second');
  assert.match(await text(page, 'ptime'), /^0:0\d \/ 0:0\d$/);

  // The pill shows on other pages only; previous restarts after 3 s and steps back before.
  check(await isHidden(page, 'mini'), 'no pill on the soundtrack page itself');
  const theme = music.find((t) => t.file === 'pogo_theme.rsd');
  const before = music[music.indexOf(theme) - 1];
  assert.ok(theme.seconds > 3.5 && before && music[music.length - 1] === theme,
    'the theme lasts 4 s, has a track before it and none after');
  await page.click(`#trackList .track[data-id="${theme.id}"] .tplay`);
  await waitPlaying(page, theme.name);
  await page.click('[data-util="about"]');
  await page.waitForFunction(() => !document.getElementById('mini').hidden, null, { timeout: WAIT_MS });
  check(await text(page, 'miniTitle') === theme.name, 'on another page the pill shows the playing track');
  const seekPaused = (s) => page.evaluate((at) => {
    const a = document.getElementById('audio');
    a.pause();
    a.currentTime = at;
  }, s);
  await seekPaused(3.5);
  await page.hover('#mini');
  await page.click('#miniPrev');
  await page.waitForFunction(() => {
    const a = document.getElementById('audio');
    return !a.paused && a.currentTime < 1.5;
  }, null, { timeout: WAIT_MS });
  check(await text(page, 'miniTitle') === theme.name, 'previous after 3.5 s restarts the track');
  await seekPaused(2);
  await page.click('#miniPrev');
  await waitPlaying(page, before.name);
  check(await text(page, 'miniTitle') === before.name, 'previous after 2 s plays the track before');
  await page.click('#miniNext');
  await waitPlaying(page, theme.name);
  check(true, 'next plays the track after');
  await page.click('#miniNext');
  await page.waitForTimeout(300);
  check(await text(page, 'miniTitle') === theme.name, 'next on the last track does nothing');
  await page.waitForFunction(() => document.getElementById('audio').ended, null, { timeout: WAIT_MS });
  await page.waitForFunction(() => document.getElementById('mini').classList.contains('paused'), null, { timeout: WAIT_MS });
  check(await text(page, 'miniTitle') === theme.name && !await isHidden(page, 'mini'),
    'the last track ends, stays chosen and the pill shows it paused');
  await assertClean(page, 'pill');

  // The volume is kept in local storage and applies squared.
  await page.$eval('#miniVol', (e) => {
    e.value = '50';
    e.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await page.evaluate(() => localStorage.getItem('volume')), '50');
  assert.equal(await page.$eval('#pvol', (e) => e.value), '50');
  check(await page.evaluate(() => document.getElementById('audio').volume) === 0.25, 'volume 50 plays at a quarter of full loudness on both sliders');

  // The circle opens the soundtrack page; close stops playback and hides the pill and the bar.
  await page.click('#miniOpen');
  await waitPage(page, 'music');
  check(await isHidden(page, 'mini'), 'the pill circle opens the soundtrack page');
  await page.click('[data-util="about"]');
  await page.hover('#mini');
  await page.click('#miniClose');
  await page.waitForFunction(() => document.getElementById('mini').hidden, null, { timeout: WAIT_MS });
  check(await page.evaluate(() => !document.getElementById('audio').getAttribute('src')), 'close unloads the audio');
  await page.click('[data-util="music"]');
  await waitPage(page, 'music');
  check(await isHidden(page, 'playerbar') && (await rows(page)).every((r) => !r.playing), 'after close no row is marked and the bar is gone');

  // A cancelled folder choice leaves the note empty and shows no toast.
  await recordNote(page);
  await page.click(`#trackList .track[data-id="${theme.id}"] .texport`);
  await page.waitForFunction(() => window.noteSeen.length >= 2, null, { timeout: WAIT_MS });
  assert.deepEqual(await page.evaluate(() => window.noteSeen), ['Choose a folder to export to…', '']);
  check(await toastShown(page) === null, 'a cancelled export leaves the note empty and shows no toast');

  // One track is reported in the singular.
  await recordNote(page);
  await page.click(`#trackList .track[data-id="${theme.id}"] .texport`);
  await waitText(page, 'musicNote', 'Exported 1 track as WAV files.');
  await waitToast(page, 'Export finished.', false);
  const folder = path.join(out, 'Glass Harbor Soundtrack', 'Music');
  check(existsSync(path.join(folder, 'pogo_theme.wav')), 'a single export writes its WAV and reads "Exported 1 track"');
  assert.equal((await page.evaluate(() => window.noteSeen))[0], 'Choose a folder to export to…');

  // Export all reports each file as it goes.
  await recordNote(page);
  await page.click('#exportAll');
  await waitText(page, 'musicNote', `Exported ${music.length} tracks as WAV files.`);
  const seen = await page.evaluate(() => window.noteSeen);
  const wavs = music.map((t) => t.file.replace(/\.rsd$/, '.wav'));
  const progress = seen.filter((s) => s.startsWith('Exporting '));
  assert.deepEqual(progress, wavs.map((w, i) => `Exporting ${i + 1} of ${music.length}: ${w}`).slice(0, progress.length));
  assert.ok(progress.length > 0, `progress was shown: ${JSON.stringify(seen)}`);
  check(readdirSync(folder).sort().join() === [...wavs].sort().join(), 'export all writes every music track and shows its progress');
  await assertClean(page, 'soundtrack after exports');
  assert.deepEqual(run.requests().map((r) => r.kind), ['pick_folder', 'pick_folder', 'pick_folder']);
  await run.close();

  // Lengths the demo disc has no track for, in a listing made up for them (JSON drops the undefined one).
  const lengths = [61.4, undefined, null, -2, 0, 59.5, 600];
  const listing = '**/api/invoke/list_soundtrack';
  await browser.context.route(listing, (route) => route.fulfill({
    json: lengths.map((seconds, id) => ({ id, name: `Length ${id}`, file: `length${id}.rsd`, category: 'music', seconds })),
  }));
  const made = await openLauncher(browser, launcherPath, home);
  await made.page.click('[data-util="music"]');
  await made.page.waitForFunction((n) => document.querySelectorAll('#trackList .track').length === n, lengths.length,
    { timeout: WAIT_MS });
  assert.deepEqual((await rows(made.page)).map((r) => r.time), ['1:01', '0:00', '0:00', '0:00', '0:00', '1:00', '10:00']);
  check(true, '61.4 s shows 1:01; a missing or negative length shows 0:00');
  await made.close();
  await browser.context.unroute(listing);
  console.log('page soundtrack: ok');
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
  rmSync(out, { recursive: true, force: true });
}

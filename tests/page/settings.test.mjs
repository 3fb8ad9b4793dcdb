// The settings page against the real launcher: its sections and hidden rows, the form's rules, what
// a save sends, and a save the backend refuses.
// Usage: node settings.test.mjs <lumo-launcher>
import { rmSync } from 'node:fs';
import assert from 'node:assert/strict';
import {
  tempDir, openBrowser, openLauncher, writeSettings, readSettings, dataDir, waitPage, text, isHidden, shownPage,
  waitToast, assertClean, check, WAIT_MS,
} from './harness.mjs';

const [launcherPath] = process.argv.slice(2);
const home = tempDir('lumo-page-settings-');

const COLLECT_ORDER = ['iso_path', 'resolution_scale', 'window_width', 'window_height', 'custom_fps', 'frame_pacing',
  'camera_glide', 'camera_glide_ms', 'gpu_vertices', 'vsync', 'input_mode', 'gyro_sensitivity', 'pointer_speed',
  'safe_gpu_sync', 'fps_log', 'performance_census', 'performance_histogram', 'direct_fifo', 'gx_batching',
  'runtime_override', 'widescreen', 'language', 'button_prompts', 'display_mode', 'game_speed', 'anisotropy',
  'controls', 'start_direct'];

async function visibleRows(page) {
  return page.$$eval('.settings .row', (rows) => rows.filter((r) => r.offsetParent !== null)
    .map((r) => r.querySelector('.label').textContent));
}

// Sets a field or slider the way a user does, with its input event.
async function setValue(page, id, value) {
  await page.$eval(`#${id}`, (e, v) => {
    e.value = v;
    e.dispatchEvent(new Event('input', { bubbles: true }));
    e.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

// Values the page must not show as they are stored, and the two switched-off features turned on.
writeSettings(home, { button_prompts: 'follow', gx_batching: 'weird', frame_pacing: true, camera_glide: true,
  camera_glide_ms: 350, custom_fps: null });

const browser = await openBrowser();
try {
  const run = await openLauncher(browser, launcherPath, home);
  const page = run.page;
  await waitPage(page, 'welcome');

  // A utility button opens its page and, clicked again, returns to the page before.
  await page.click('[data-util="settings"]');
  await waitPage(page, 'settings');
  check(await isHidden(page, 'dots'), 'utility pages hide the step dots');
  await page.click('[data-util="settings"]');
  await waitPage(page, 'welcome');
  await page.click('[data-util="logs"]');
  await page.click('[data-util="settings"]');
  await page.click('[data-util="settings"]');
  check(await shownPage(page) === 'welcome', 'clicking Settings twice returns to the page shown before');
  await page.click('[data-util="about"]');
  await page.click('[data-page="about"] .back');
  check(await shownPage(page) === 'welcome', 'a back arrow returns to the last wizard page');

  await page.click('[data-util="settings"]');
  assert.deepEqual(await visibleRows(page), ['Internal resolution', 'Aspect ratio', 'Display mode', 'Window size',
    'Anisotropic filtering', 'Frame rate limit', 'GPU vertex processing', 'V-Sync']);
  check(await page.$$eval('#framePacing, #cameraGlide, #cameraGlideMs, #directfifo, #gxbatching', (els) => els.every((e) => e.disabled))
    && await isHidden(page, 'framePacing') && await isHidden(page, 'gxbatching'),
  'Graphics shows first, and the five switched-off rows are hidden with their controls disabled');
  await page.click('.sections button[data-section="Compatibility"]');
  assert.deepEqual(await visibleRows(page), ['Safe GPU sync', 'Print frame rates to the log', 'Record performance workload',
    'Record function and switch counts']);
  await page.click('.sections button[data-section="Files"]');
  check(await text(page, 'dataDir') === dataDir(home), 'the Files section shows the data folder');

  check(await page.$eval('#prompts', (e) => e.value) === 'auto', 'a stored "follow" shows Automatic');
  check(await page.$eval('#gxbatching', (e) => e.selectedIndex) === -1, 'an unknown batching value leaves the select without a choice');
  check(!await page.$eval('#framePacing', (e) => e.checked) && await page.$eval('#cameraGlideMs', (e) => e.value) === '200',
    'the disabled controls keep their initial state');

  // Frame-limit rule.
  await page.click('.sections button[data-section="Graphics"]');
  check(await page.$eval('#customFps', (e) => e.disabled) && !await page.$eval('#speed', (e) => e.disabled),
    'in regional mode the custom field is off and Game speed is on');
  await page.selectOption('#frameLimitMode', 'custom');
  check(!await page.$eval('#customFps', (e) => e.disabled) && await page.$eval('#speed', (e) => e.disabled),
    'in custom mode the custom field is on and Game speed is off');
  await page.selectOption('#frameLimitMode', 'regional');

  // Aspect clicks set the height from the width.
  for (const [width, aspect, height] of [['1280', '16:9', '720'], ['1000', '4:3', '750'], ['', '16:9', '720']]) {
    await page.fill('#ww', width);
    await page.click(`#aspect button[data-value="${aspect}"]`);
    assert.equal(await page.$eval('#wh', (e) => e.value), height, `${aspect} with width "${width}"`);
  }
  check(true, 'the aspect buttons set the window height');

  // The scale hint.
  for (const [width, height, hint] of [
    ['1920', '1080', '1920×1080 → 3x recommended.'],
    ['1000', '1440', '1000×1440 → 3x recommended.'],
    ['3840', '2160', '3840×2160 → 4x recommended. 4x is the maximum, so this window runs below native.'],
    ['', '600', 'This window → 2x recommended.'],
    ['1280', '', ''],
  ]) {
    await page.fill('#ww', width);
    await page.fill('#wh', height);
    assert.equal(await text(page, 'scalehint'), hint, `hint for ${width}×${height}`);
  }
  check(true, 'the scale hint follows the window size');

  // Value displays and the scheme note.
  await page.click('.sections button[data-section="Game"]');
  for (const [value, shown] of [['1', '1.0x'], ['1.25', '1.25x'], ['1.5', '1.5x'], ['4', '4.0x']]) {
    await setValue(page, 'speed', value);
    assert.equal(await text(page, 'speedV'), shown);
  }
  await page.click('.sections button[data-section="Input"]');
  await setValue(page, 'pointer', '0.4');
  assert.equal(await text(page, 'pointerV'), '0.4×');
  await page.selectOption('#mode', '4');
  check(await text(page, 'modeNote') === "Pointer follows the controller's gyro when it has one (DualShock/DualSense/Switch Pro); otherwise the right stick.",
    'sliders show their values and the scheme note follows the scheme');

  // Keyboard: a segmented button works from the keyboard.
  await page.click('.sections button[data-section="Graphics"]');
  await page.focus('#dmode button[data-value="borderless"]');
  await page.keyboard.press('Enter');
  check(await page.$eval('#dmode button[data-value="borderless"]', (e) => e.classList.contains('on')), 'Enter on a segmented button marks it');

  // Save: what is sent, in its order, and the Saved mark.
  await page.fill('#ww', '1600');
  await page.fill('#wh', '900');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/invoke/save_settings'));
  await page.click('#save');
  const body = JSON.parse((await sent).postData()).settings;
  assert.deepEqual(Object.keys(body), COLLECT_ORDER);
  assert.equal(body.frame_pacing, false);
  assert.equal(body.camera_glide, false);
  assert.equal(body.camera_glide_ms, 200);
  assert.equal(body.button_prompts, 'auto');
  assert.equal(body.gx_batching, '');
  assert.equal(body.custom_fps, null);
  assert.equal(body.display_mode, 'borderless');
  assert.equal(body.input_mode, 4);
  check(body.iso_path === null && body.start_direct === true && body.runtime_override === null,
    'a save sends the form in its order, with the switched-off features off');
  await page.waitForFunction(() => document.getElementById('saved').classList.contains('shown'), null, { timeout: WAIT_MS });
  const stored = readSettings(home);
  check(stored.window_width === 1600 && stored.window_height === 900 && stored.button_prompts === 'auto', 'the save reaches settings.json');
  await page.waitForFunction(() => !document.getElementById('saved').classList.contains('shown'), null, { timeout: 5000 });
  check(true, 'the Saved mark goes away again');

  // A custom limit left empty is sent as 0 and refused; the form keeps the edit.
  await page.selectOption('#frameLimitMode', 'custom');
  await page.fill('#customFps', '');
  const refused = page.waitForRequest((r) => r.url().endsWith('/api/invoke/save_settings'));
  await page.click('#save');
  assert.equal(JSON.parse((await refused).postData()).settings.custom_fps, 0);
  await page.waitForFunction(() => {
    const t = document.getElementById('toast');
    return !t.hidden && t.classList.contains('error');
  }, null, { timeout: WAIT_MS });
  const message = await text(page, 'toast');
  assert.ok(message.length > 0 && !message.startsWith('"'), `refusal: ${message}`);
  check(await page.$eval('#frameLimitMode', (e) => e.value) === 'custom' && !await page.$eval('#saved', (e) => e.classList.contains('shown')),
    'a refused save shows the message and keeps the form');
  await assertClean(page, 'settings after a refused save');
  await run.close();
  console.log('page settings: ok');
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}

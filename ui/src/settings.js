// The settings page: one table of rows builds the form; fillSettings and collect read and write it.
const settingsPage = (() => {
  'use strict';

  const { $, el, select, toggle, slider } = dom;
  const SAVED_MS = 1800;
  // Files that differ beyond this many are counted, not listed: the row stays short.
  const VERIFY_LIST_MAX = 8;
  const SCALE_STEP_HEIGHT = 528;
  const MAX_SCALE = 4;
  const DEFAULT_WIDTH = 1280;
  const DEFAULT_HEIGHT = 720;

  const SCHEME_NOTES = {
    2: 'Gamepad emulating the Wii remote and Nunchuk: left stick moves, right stick points.',
    3: 'Like Classic, with the pointer helped by the right stick.',
    4: "Pointer follows the controller's gyro when it has one (DualShock/DualSense/Switch Pro); otherwise the right stick.",
    6: 'Keyboard for movement, mouse as the pointer.',
  };

  let settingsDirty = false;
  let verifying = false;
  let savedTimer = 0;

  // Controls of a row.
  function segmented(id, options, onPick) {
    const group = el('div', { id, class: 'seg', role: 'group' });
    for (const [value, label] of options) {
      group.append(el('button', {
        type: 'button', 'data-value': value, 'aria-pressed': 'false', textContent: label,
        on: { click: () => { markSeg(id, value); settingsDirty = true; if (onPick) onPick(value); } },
      }));
    }
    return group;
  }
  function number(id, min, max, step, props = {}) {
    return el('input', { id, type: 'number', min, max, step, ...props });
  }
  function openButton(which) {
    return el('button', { type: 'button', class: 'secondary small', textContent: 'Open',
      on: { click: () => shell.invoke('open_folder', { which }).catch((failure) => shell.toast(failure, true)) } });
  }

  const showFactor = (v) => Number(v).toFixed(1) + '×';
  function showSpeed(v) {
    let text = Number(v).toFixed(2);
    if (text.endsWith('0')) text = text.slice(0, -1);
    return text + 'x';
  }

  function settingsRows() {
    return [
      { section: 'Graphics', label: 'Internal resolution',
        control: segmented('scale', [['1', '1x · 640×528'], ['2', '2x · 1280×1056'], ['3', '3x · 1920×1584'], ['4', '4x · 2560×2112']]),
        help: "Renders the game's 640 × 528 image at 1x–4x in both directions. Pick the step whose height is at or above your window height: 2x for a 720p window, 3x for 1080p, 4x for 1440p. Higher steps supersample and cost GPU time; 4x is the maximum, so a 4K window runs slightly below native.",
        extra: el('span', { id: 'scalehint', class: 'hint' }) },
      { section: 'Graphics', label: 'Aspect ratio', control: segmented('aspect', [['4:3', '4:3'], ['16:9', '16:9']], pickAspect),
        help: '16:9 makes the game lay out its menus and movies for a widescreen television (recommended). Applies at the next launch.' },
      { section: 'Graphics', label: 'Display mode', control: segmented('dmode', [['windowed', 'Windowed'], ['borderless', 'Fullscreen']]),
        help: 'Borderless fills the screen at your desktop resolution. F11 switches while playing.' },
      { section: 'Graphics', label: 'Window size',
        control: el('span', { class: 'pair' }, number('ww', 640, 7680, 10, { on: { input: scaleHint } }), '×',
          number('wh', 480, 4320, 10, { on: { input: scaleHint } })) },
      { section: 'Graphics', label: 'Anisotropic filtering',
        control: segmented('aniso', [['1', 'Off'], ['2', '2x'], ['4', '4x'], ['8', '8x'], ['16', '16x']]),
        help: 'Sharper textures on surfaces seen at a steep angle, such as floors.' },
      { section: 'Graphics', label: 'Frame rate limit',
        control: el('span', { class: 'pair' },
          select('frameLimitMode', [['regional', 'Regional'], ['custom', 'Custom']], { on: { change: frameLimitRule } }),
          number('customFps', 10, 1000, 0.01, { value: '120' }), el('span', { class: 'unit', textContent: 'FPS' })),
        help: 'Custom 120 FPS is recommended. Regional uses PAL 50 / NTSC 59.94 FPS. Custom overrides video pacing. Gameplay uses an elapsed-time clock, but frame-based behaviour is unverified; it takes priority over Game speed. V-Sync can impose a lower limit.' },
      { section: 'Graphics', label: 'Frame pacing', hidden: true, control: toggle('framePacing', { disabled: true }) },
      { section: 'Graphics', label: 'Smooth camera on platforms', hidden: true, control: toggle('cameraGlide', { disabled: true }) },
      { section: 'Graphics', label: 'Camera glide duration', hidden: true,
        control: el('span', { class: 'pair' }, number('cameraGlideMs', 100, 500, 10, { value: '200', disabled: true }),
          el('span', { class: 'unit', textContent: 'ms' })) },
      { section: 'Graphics', label: 'GPU vertex processing', control: toggle('gpuVertices'),
        help: 'Processes transforms and texture coordinates on the GPU. Turn off if a scene renders incorrectly. Applies at the next launch.' },
      { section: 'Graphics', label: 'V-Sync', control: toggle('vsync'),
        help: "Blocks presents on the display refresh. The port already paces to the game's video clock, so leave this off unless you see tearing." },
      { section: 'Input', label: 'Control scheme',
        control: select('mode', [['2', 'Gamepad: Classic layout'], ['3', 'Gamepad: pointer assist'], ['4', 'Gamepad: full tilt (gyro)'], ['6', 'Keyboard and mouse']],
          { on: { change: () => { $('modeNote').textContent = SCHEME_NOTES[$('mode').value] ?? ''; } } }),
        extra: el('span', { id: 'modeNote' }) },
      { section: 'Input', label: 'Button prompts',
        control: select('prompts', [['auto', 'Automatic'], ['xbox', 'Xbox'], ['playstation', 'PlayStation'], ['keyboard', 'Keyboard and mouse'], ['wii', 'Wii Remote (original)']]),
        help: "Automatic switches between keyboard, Xbox and PlayStation prompts as you play. Action buttons follow player 1's bindings. Prompt mode and binding changes apply while playing." },
      { section: 'Input', label: 'Pointer speed', control: slider('pointer', 0.2, 3, 0.1, 'pointerV', showFactor) },
      { section: 'Input', label: 'Gyro sensitivity', control: slider('gyro', 0.2, 3, 0.1, 'gyroV', showFactor) },
      { section: 'Game', label: 'Language',
        control: select('lang', [['en', 'English'], ['fr', 'Français'], ['de', 'Deutsch'], ['es', 'Español'], ['it', 'Italiano'], ['nl', 'Nederlands']]),
        help: 'Text and speech language. Applies at the next launch.' },
      { section: 'Game', label: 'Game speed', control: slider('speed', 1, 4, 0.25, 'speedV', showSpeed),
        help: 'Runs the whole game faster than normal. 1.0x is the original speed.' },
      { section: 'Compatibility', label: 'Safe GPU sync', control: toggle('safe'),
        help: 'Makes the game wait for the renderer at each sync point (the older behaviour). Use it if you see flickering that goes away with it on.' },
      { section: 'Compatibility', label: 'Print frame rates to the log', control: toggle('fpslog'),
        help: 'The window title always shows new frames, presented frames and XFB copies per second.' },
      { section: 'Compatibility', label: 'Record performance workload', control: toggle('perfcensus'),
        help: 'Records operation counts for optimization analysis, even with F3 hidden. Export with F4. Leave off for normal play.' },
      { section: 'Compatibility', label: 'Record function and switch counts', control: toggle('perf_histogram'),
        help: 'Adds detailed attribution when workload recording is enabled. Leave off for timing captures.' },
      { section: 'Compatibility', label: 'Compact graphics commands', hidden: true, control: toggle('directfifo', { disabled: true }) },
      { section: 'Compatibility', label: 'Experimental graphics batching', hidden: true,
        control: select('gxbatching', [['legacy', 'Original (16 KiB)'], ['adaptive8', 'Adaptive (8 / 16 KiB)'], ['adaptive4', 'Adaptive (4 / 16 KiB)'], ['fixed8', 'Fixed 8 KiB'], ['fixed4', 'Fixed 4 KiB']],
          { disabled: true }) },
      { section: 'Files', label: 'Data folder', control: openButton('data'), extra: el('span', { id: 'dataDir', class: 'path' }) },
      { section: 'Files', label: 'Saves', control: openButton('profile') },
      { section: 'Files', label: 'Custom runtime', control: el('input', { id: 'rt', type: 'text', placeholder: 'path to PogoNative.exe', spellcheck: false }),
        help: 'Optional path to a PogoNative.exe to use instead of the one built from your disc.' },
      { section: 'Files', label: 'Verify game files',
        control: el('button', { id: 'verify', type: 'button', class: 'secondary small', textContent: 'Verify', on: { click: verifyGameFiles } }),
        help: 'Compare the prepared game files with your disc image, byte for byte. Nothing is changed.',
        extra: el('div', { class: 'verify' }, el('div', { id: 'verifyStatus', class: 'verify-status' }),
          el('ul', { id: 'verifyList', class: 'verify-list', hidden: true })) },
      { section: 'Files', label: 'Prepared game files', control: el('button', { id: 'reset', type: 'button', class: 'danger', textContent: 'Delete', on: { click: resetGameFiles } }),
        help: 'Delete the files extracted from your disc. You can prepare them again at any time.' },
    ];
  }

  function markSeg(id, value) {
    for (const button of $(id).querySelectorAll('button')) {
      const on = button.dataset.value === String(value);
      button.classList.toggle('on', on);
      button.setAttribute('aria-pressed', String(on));
    }
  }
  function segValue(id) {
    const marked = $(id).querySelector('button.on');
    return marked ? marked.dataset.value : null;
  }

  function pickAspect(value) {
    const width = Number($('ww').value) || DEFAULT_WIDTH;
    const ratio = value === '16:9' ? 9 / 16 : 3 / 4;
    $('wh').value = String(Math.round((width * ratio) / 10) * 10);
    scaleHint();
  }

  function scaleHint() {
    const width = Number($('ww').value);
    const height = Number($('wh').value);
    if (!height) {
      $('scalehint').textContent = '';
      return;
    }
    const need = Math.ceil(height / SCALE_STEP_HEIGHT);
    const pick = Math.min(MAX_SCALE, Math.max(1, need));
    let text = (width ? `${$('ww').value}×${$('wh').value}` : 'This window') + ' → ' + pick + 'x recommended.';
    if (need > MAX_SCALE) text += ' 4x is the maximum, so this window runs below native.';
    $('scalehint').textContent = text;
  }

  // A custom limit overrides video pacing, and with it the game speed.
  function frameLimitRule() {
    const custom = $('frameLimitMode').value === 'custom';
    $('customFps').disabled = !custom;
    $('speed').disabled = custom;
  }

  function fillSettings() {
    if (settingsDirty || !store.view) return;
    const s = store.view.settings;
    markSeg('scale', s.resolution_scale);
    markSeg('aspect', s.widescreen ? '16:9' : '4:3');
    markSeg('dmode', s.display_mode);
    markSeg('aniso', s.anisotropy);
    $('lang').value = s.language;
    $('prompts').value = s.button_prompts === 'follow' || !s.button_prompts ? 'auto' : s.button_prompts;
    $('speed').value = s.game_speed;
    $('speedV').textContent = showSpeed($('speed').value);
    $('ww').value = s.window_width;
    $('wh').value = s.window_height;
    scaleHint();
    $('frameLimitMode').value = s.custom_fps == null ? 'regional' : 'custom';
    $('customFps').value = s.custom_fps == null ? 120 : s.custom_fps;
    frameLimitRule();
    // Frame pacing and the smooth camera are switched off in this release: their controls keep their
    // initial state and are filled only once they are enabled again.
    if (!$('framePacing').disabled) $('framePacing').checked = !!s.frame_pacing;
    if (!$('cameraGlide').disabled) {
      $('cameraGlide').checked = !!s.camera_glide;
      $('cameraGlideMs').value = s.camera_glide_ms;
    }
    $('gpuVertices').checked = s.gpu_vertices !== false;
    $('vsync').checked = !!s.vsync;
    $('safe').checked = !!s.safe_gpu_sync;
    $('fpslog').checked = !!s.fps_log;
    $('perfcensus').checked = !!s.performance_census;
    $('perf_histogram').checked = !!s.performance_histogram;
    $('directfifo').checked = !!s.direct_fifo;
    $('gxbatching').value = s.gx_batching || 'legacy';
    $('mode').value = String(s.input_mode);
    $('modeNote').textContent = SCHEME_NOTES[s.input_mode] ?? '';
    $('pointer').value = s.pointer_speed;
    $('pointerV').textContent = showFactor($('pointer').value);
    $('gyro').value = s.gyro_sensitivity;
    $('gyroV').textContent = showFactor($('gyro').value);
    $('rt').value = s.runtime_override ?? '';
    controlsPage.adopt();
  }

  function collect() {
    const saved = store.settings || {};
    const chosen = store.disc;
    const scale = segValue('scale');
    const glideMs = Math.round(Number($('cameraGlideMs').value)) || 200;
    const anisotropy = segValue('aniso');
    return {
      iso_path: (chosen && chosen.path) || saved.iso_path || null,
      resolution_scale: scale == null ? 2 : Number(scale),
      window_width: Number($('ww').value) || DEFAULT_WIDTH,
      window_height: Number($('wh').value) || DEFAULT_HEIGHT,
      custom_fps: $('frameLimitMode').value === 'regional' ? null : Number($('customFps').value),
      frame_pacing: $('framePacing').checked,
      camera_glide: $('cameraGlide').checked,
      camera_glide_ms: Math.min(500, Math.max(100, glideMs)),
      gpu_vertices: $('gpuVertices').checked,
      vsync: $('vsync').checked,
      input_mode: Number($('mode').value),
      gyro_sensitivity: Number($('gyro').value),
      pointer_speed: Number($('pointer').value),
      safe_gpu_sync: $('safe').checked,
      fps_log: $('fpslog').checked,
      performance_census: $('perfcensus').checked,
      performance_histogram: $('perf_histogram').checked,
      direct_fifo: $('directfifo').checked,
      gx_batching: $('gxbatching').value,
      runtime_override: $('rt').value.trim() || null,
      widescreen: segValue('aspect') !== '4:3',
      language: $('lang').value,
      button_prompts: $('prompts').value,
      display_mode: segValue('dmode') ?? 'windowed',
      game_speed: Number($('speed').value) || 1,
      anisotropy: anisotropy == null ? 1 : Number(anisotropy),
      controls: controlsPage.setupForSave(),
      start_direct: saved.start_direct !== false,
    };
  }

  async function saveSettings() {
    try {
      await shell.invoke('save_settings', { settings: collect() });
    } catch (failure) {
      shell.toast(failure, true);
      return;
    }
    settingsDirty = false;
    await shell.refresh();
    const mark = $('saved');
    mark.classList.add('shown');
    clearTimeout(savedTimer);
    savedTimer = setTimeout(() => mark.classList.remove('shown'), SAVED_MS);
  }

  async function resetGameFiles() {
    if (!await window.confirm('Delete the prepared game files? You can prepare them again from your ISO.')) return;
    try {
      await shell.invoke('reset_game_files');
    } catch (failure) {
      shell.toast(failure, true);
      return;
    }
    discPage.forget();
    logo.reset();
    await shell.refresh();
    musicPage.forgetTracks();
    shell.toast('Prepared game files deleted.');
    shell.go('disc');
  }

  // The same check as `lumo-launcher verify`: the result in a toast, and what differs in a short list.
  async function verifyGameFiles() {
    if (verifying) return;
    verifying = true;
    const list = $('verifyList');
    $('verify').disabled = true;
    list.hidden = true;
    list.replaceChildren();
    $('verifyStatus').textContent = 'Verifying…';
    try {
      const report = await shell.invoke('verify_game_files');
      const findings = report.findings;
      $('verifyStatus').textContent = report.message;
      if (findings.length) {
        const items = findings.slice(0, VERIFY_LIST_MAX).map((f) => el('li', {}, el('code', { textContent: f.path }), ': ' + f.problem));
        if (findings.length > VERIFY_LIST_MAX) items.push(el('li', { textContent: `and ${findings.length - VERIFY_LIST_MAX} more` }));
        list.replaceChildren(...items);
        list.hidden = false;
      }
      shell.toast(report.message, findings.length > 0);
    } catch (failure) {
      $('verifyStatus').textContent = '';
      shell.toast(failure, true);
    } finally {
      verifying = false;
      $('verify').disabled = false;
    }
  }

  function onVerifyProgress(progress) {
    if (!verifying) return;
    const percent = progress.total ? Math.min(100, Math.floor((progress.done / progress.total) * 100)) : 100;
    $('verifyStatus').textContent = `Verifying… ${percent}%`;
  }

  function showSection(name) {
    for (const button of document.querySelectorAll('.sections button')) {
      const on = button.dataset.section === name;
      button.classList.toggle('on', on);
      button.setAttribute('aria-pressed', String(on));
    }
    for (const row of document.querySelectorAll('.settings .row')) {
      row.classList.toggle('off', row.dataset.section !== name);
    }
    $('main').scrollTop = 0;
  }

  function mount() {
    const root = document.querySelector('[data-page="settings"]');
    const rows = settingsRows();
    const sections = [...new Set(rows.map((r) => r.section))];
    const nav = el('nav', { class: 'sections' }, ...sections.map((name) => el('button', {
      type: 'button', 'data-section': name, textContent: name, on: { click: () => showSection(name) } })));
    const list = el('div', { class: 'rows' }, ...rows.map((row) => el('div', { class: 'row', 'data-section': row.section, hidden: !!row.hidden },
      el('div', { class: 'text' },
        el('div', { class: 'label', textContent: row.label }),
        row.help || row.extra ? el('div', { class: 'help' }, row.help ? row.help + (row.extra ? ' ' : '') : null, row.extra) : null),
      el('div', { class: 'control' }, row.control))));
    root.append(
      el('div', { class: 'head' },
        el('button', { type: 'button', class: 'icon back', 'aria-label': 'Back', title: 'Back', innerHTML: '<svg viewBox="0 0 24 24"><path d="M15 5l-7 7 7 7"/></svg>',
          on: { click: () => shell.go(store.lastMain) } }),
        el('h2', { textContent: 'Settings' })),
      el('div', { class: 'body' }, nav, list),
      el('div', { class: 'savebar' },
        el('span', { id: 'saved', class: 'saved', textContent: 'Saved' }),
        el('button', { id: 'save', type: 'button', class: 'primary', textContent: 'Save settings', on: { click: saveSettings } })));
    // Any edit by the user marks the form; refreshes then leave it as the user left it.
    for (const type of ['input', 'change']) {
      list.addEventListener(type, (e) => {
        if (e.target.matches('input, select')) settingsDirty = true;
      });
    }
    window.lumo.listen('verify-progress', (e) => onVerifyProgress(e.payload));
    showSection('Graphics');
  }

  shell.register('settings', {
    mount,
    sync() {
      $('dataDir').textContent = store.view.data_dir;
      fillSettings();
    },
  });

  return Object.freeze({ collect });
})();

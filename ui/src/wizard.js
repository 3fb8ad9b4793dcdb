// The wizard: welcome, disc, prepare, build and play, and the logo they share.

const PREP_TITLE = 'Preparing your game';
const PREP_LEAD = 'Extracting files from your disc and applying the title art. Keep the launcher open.';
const BUILD_TITLE = 'Building the native game';
const BUILD_INTRO = 'This compiles the game for your PC from your disc. It runs once and can take a while; '
  + 'you can leave the launcher open in the background.';
const NO_BUILDER = 'The game builder is not available in this install. Set a runtime in Settings under Files.';
const PROGRESS_PREFIX = '@progress|';
const PLAY_LABEL = 'Play';

// A failed build keeps its message on the page until the next build starts.
let buildFailed = false;

function setPercent(fill, percent) {
  fill.style.width = percent.toFixed(1) + '%';
}

function syncDiscPage(busy) {
  $('prepare').hidden = !(iso && iso.supported && !busy);
  $('prepareLabel').textContent = state.game_ready ? 'Re-prepare' : 'Continue';
  $('pickIso').disabled = busy || !!state.running;
  $('skipPrepared').hidden = !state.game_ready;
}

function syncBuildPage() {
  const canBuild = state.builder_available && state.game_ready;
  const running = buildingRuntime || state.building;
  if (!buildingRuntime && !buildFailed) $('runtimeText').textContent = canBuild ? BUILD_INTRO : NO_BUILDER;
  $('buildRuntime').hidden = !(canBuild && !running);
  $('buildLabel').textContent = state.runtime_ready ? 'Rebuild' : 'Start build';
  $('buildBack').hidden = !!running;
  $('buildCancel').hidden = !running;
}

function syncPlayPage(busy) {
  const running = !!state.running;
  const canBuild = state.builder_available && state.game_ready;
  $('play').disabled = !(state.game_ready && runtimeReady() && !busy && !running);
  $('play').hidden = running;
  $('stop').hidden = !running;
  $('changeDisc').disabled = busy || running;
  $('rebuild').disabled = busy || running;
  $('rebuild').hidden = !canBuild;
  $('playHint').textContent = running ? 'Game is running.' : '';
  syncControlsLive(running);
}

function chip(text, bad) {
  const el = document.createElement('span');
  el.className = bad ? 'chip bad' : 'chip';
  el.textContent = text;
  return el;
}

function showIso(info) {
  iso = info;
  const meta = $('isoMeta');
  meta.replaceChildren(
    chip(info.title || 'Unknown title'),
    chip(info.game_id, !info.supported),
    chip(info.format || 'ISO'),
    chip(fmtBytes(info.size)));
  meta.hidden = false;
  $('isoText').textContent = info.message;
  // The button follows the new image at once; the refresh after it may take a while to answer.
  if (state) syncDiscPage(isBusy());
  refresh();
}

async function pickIso() {
  try {
    const info = await invoke('pick_iso');
    if (info == null) return;
    showIso(info);
    const settings = collect();
    settings.iso_path = info.path;
    await invoke('save_settings', { settings });
  } catch (failure) {
    toast(failure, true);
  }
}

// The prepare page as it is first shown.
function resetPreparePage() {
  $('prepTitle').textContent = PREP_TITLE;
  $('prepLead').textContent = PREP_LEAD;
  $('prepText').textContent = 'Reading disc…';
  $('prepBack').hidden = true;
  setPercent($('prepFill'), 0);
}

async function prepareGame() {
  if (!iso || preparing) return;
  preparing = true;
  resetPreparePage();
  go('prepare');
  refresh();
  let ok = false;
  try {
    await invoke('prepare_game', { iso: iso.path });
    ok = true;
    forgetTracks();
    resetLogo();
  } catch (failure) {
    $('prepTitle').textContent = 'Something went wrong';
    $('prepLead').textContent = messageOf(failure);
    $('prepText').textContent = '';
    $('prepBack').hidden = false;
    toast(failure, true);
  }
  preparing = false;
  await refresh();
  if (!ok) return;
  if (runtimeReady()) {
    go('play');
  } else {
    go('build');
    if (state && state.builder_available) startBuild();
  }
}

function onPrepareProgress(payload) {
  if (!payload || typeof payload !== 'object') return;
  const done = Number(payload.done) || 0;
  const total = Number(payload.total) || 0;
  const percent = total > 0 ? Math.min(100, (done / total) * 100) : 0;
  setPercent($('prepFill'), percent);
  $('prepText').textContent = payload.phase === 'finish'
    ? 'Verifying…'
    : `${percent.toFixed(0)} · ${fmtBytes(done)} of ${fmtBytes(total)} · ${payload.file ?? ''}`;
}

async function startBuild() {
  if (buildingRuntime) return;
  buildingRuntime = true;
  buildFailed = false;
  $('buildTitle').textContent = BUILD_TITLE;
  $('runtimeText').textContent = 'Compiling the game for your PC. This runs once and can take a while.';
  $('buildBar').hidden = false;
  $('buildText').hidden = false;
  setPercent($('buildFill'), 0.5);
  $('buildText').textContent = 'Starting the build…';
  go('build');
  refresh();
  try {
    await invoke('build_runtime');
  } catch (failure) {
    buildFailed = true;
    $('buildTitle').textContent = 'The build did not finish';
    $('runtimeText').textContent = messageOf(failure) + ' The Log page has the full output.';
    $('buildBar').hidden = true;
    $('buildText').hidden = true;
    buildingRuntime = false;
    refresh();
    return;
  }
  buildingRuntime = false;
  await refresh();
  toast('Your game is ready.');
  go('play');
}

// Of a batch only the last progress line counts: the bar shows where the builder is now.
function onBuildLog(payload) {
  if (!Array.isArray(payload)) return;
  let last = null;
  for (const entry of payload) {
    const line = String(entry && entry.line != null ? entry.line : '');
    appendLog('[builder] ' + line, line);
    if (line.startsWith(PROGRESS_PREFIX)) last = line;
  }
  if (last === null) return;
  const parts = last.split('|');
  let percent = parseFloat(parts[1]);
  if (!Number.isFinite(percent)) percent = 0;
  percent = Math.min(100, Math.max(0, percent));
  $('buildBar').hidden = false;
  $('buildText').hidden = false;
  setPercent($('buildFill'), percent);
  $('buildText').textContent = `${Math.floor(percent)}%  ${parts[2] ?? ''}`;
}

async function startGame(stateId, episode) {
  $('play').disabled = true;
  $('playLabel').textContent = 'Starting…';
  try {
    await flushControls();
  } catch (failure) {
    // The controls page reports its own failures; the launch goes on with the saved layout.
  }
  try {
    await invoke('launch_game', {
      stateId: stateId ?? null,
      episode: episode ?? null,
      skipMenus: episode != null ? skipMenusChoice() : null,
    });
    if (stateId != null || episode != null) go('play');
  } catch (failure) {
    toast(failure, true);
  }
  $('playLabel').textContent = PLAY_LABEL;
  await refresh();
  if (page === 'states') loadStates();
}

function syncResume() {
  const link = $('resumeLatest');
  const latest = statesList.find((entry) => entry && entry.compatible);
  link.hidden = !latest || !!(state && state.running);
  if (latest) {
    link.textContent = 'Continue from save state · ' + fmtWhen(latest.saved_ms);
    link.dataset.stateId = latest.id;
  }
}

function onGameExit(payload) {
  if (typeof payload === 'number' && payload !== 0) {
    toast('The game exited with code ' + payload + '. See the Log page.', true);
  }
  refresh();
  loadStates();
}

function onStateSaved() {
  loadStates();
  toast('Save state stored.');
}

// The logo: the project wordmark until the game is prepared, then the one composed from its title art.
const WORDMARK = '/images/recastor.png';
let logoUrl = null;
let logoLoading = false;
// Bumped by resetLogo, so an answer that arrives after a reset is dropped.
let logoGeneration = 0;

function showLogo(src, wordmark) {
  for (const img of document.querySelectorAll('img.logo')) {
    if (img.getAttribute('src') !== src) img.src = src;
    img.classList.toggle('wordmark', wordmark);
  }
}

function syncLogo() {
  if (!state.game_ready) {
    showLogo(WORDMARK, true);
    return;
  }
  if (logoUrl) {
    showLogo(logoUrl, false);
    return;
  }
  if (logoLoading) return;
  logoLoading = true;
  const generation = logoGeneration;
  invoke('get_logo').then((bytes) => {
    if (generation !== logoGeneration) return;
    logoUrl = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    if (state && state.game_ready) showLogo(logoUrl, false);
  }, () => {
    // Without the composed logo the wordmark stays.
  }).finally(() => {
    if (generation === logoGeneration) logoLoading = false;
  });
}

function resetLogo() {
  if (logoUrl) URL.revokeObjectURL(logoUrl);
  logoUrl = null;
  logoLoading = false;
  logoGeneration++;
  showLogo(WORDMARK, true);
}

function mountWizard() {
  resetPreparePage();
  $('buildTitle').textContent = BUILD_TITLE;
  $('runtimeText').textContent = BUILD_INTRO;
  $('playLabel').textContent = PLAY_LABEL;
  $('getStarted').addEventListener('click', () => go('disc'));
  $('pickIso').addEventListener('click', pickIso);
  $('prepare').addEventListener('click', prepareGame);
  $('skipPrepared').addEventListener('click', () => go(runtimeReady() ? 'play' : 'build'));
  $('prepBack').addEventListener('click', () => go('disc'));
  $('buildRuntime').addEventListener('click', startBuild);
  $('buildBack').addEventListener('click', () => go(state && state.game_ready ? 'play' : 'disc'));
  // The build's own call then fails with the cancel's message, which the page shows as any failure.
  $('buildCancel').addEventListener('click', () => invoke('cancel_build').catch(() => {}));
  $('play').addEventListener('click', () => startGame());
  $('stop').addEventListener('click', () => invoke('stop_game').catch(() => {}));
  $('resumeLatest').addEventListener('click', () => startGame($('resumeLatest').dataset.stateId));
  $('changeDisc').addEventListener('click', () => go('disc'));
  $('rebuild').addEventListener('click', startBuild);
  window.lumo.listen('prepare-progress', (e) => onPrepareProgress(e.payload));
  window.lumo.listen('runtime-build-log', (e) => onBuildLog(e.payload));
  window.lumo.listen('game-exit', (e) => onGameExit(e.payload));
  window.lumo.listen('state-saved', () => onStateSaved());
}

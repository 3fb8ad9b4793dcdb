// The soundtrack page, its player bar and the now-playing pill that keeps playback within reach on
// every other page. The list is read once from the game files and kept until they change.
const musicPage = (() => {
  'use strict';

  const { $ } = dom;
  // Previous within this many seconds of a track's start goes to the track before; later it restarts.
  const RESTART_AFTER_S = 3;
  const DEFAULT_VOLUME = 80;

  let tracks = null;
  let trackCat = 'music';
  let nowPlaying = null;
  let trackUrl = null;
  let volume = DEFAULT_VOLUME;
  // The category the rows were last built for; rows are rebuilt only when it changes.
  let builtCat = null;
  // Bumped on every choice, so that a WAV answer for a track chosen before is dropped.
  let chosen = 0;
  // Bumped when the list is forgotten, so that a listing still in flight is not stored.
  let listing = 0;
  let seeking = false;
  // Progress events only count while this page waits for its own export; a late final event
  // must not wipe the result line.
  let exporting = false;

  const audio = () => $('audio');

  function fmtDuration(seconds) {
    const s = Number(seconds);
    const whole = Number.isFinite(s) && s > 0 ? Math.round(s) : 0;
    return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
  }

  function musicNote(text) {
    $('musicNote').textContent = text;
  }

  function visibleTracks() {
    return (tracks || []).filter((t) => t.category === trackCat);
  }

  async function loadMusic() {
    if (tracks) {
      if (builtCat !== trackCat) buildTrackRows();
      else markPlaying();
      return;
    }
    const ticket = ++listing;
    musicNote('Reading the soundtrack from your game files…');
    $('trackList').replaceChildren();
    builtCat = null;
    syncExportAll();
    let list;
    try {
      list = await shell.invoke('list_soundtrack');
    } catch (failure) {
      if (ticket !== listing) return;
      tracks = null;
      musicNote(shell.messageOf(failure));
      return;
    }
    if (ticket !== listing) return;
    tracks = Array.isArray(list) ? list : [];
    musicNote('');
    buildTrackRows();
  }

  // After a new preparation or a deletion the game files differ; the next visit reads them again.
  function forgetTracks() {
    listing++;
    tracks = null;
    builtCat = null;
  }

  function syncExportAll() {
    const count = visibleTracks().length;
    $('exportAll').textContent = `Export all ${trackCat} (${count})`;
    $('exportAll').disabled = count === 0;
  }

  function buildTrackRows() {
    builtCat = trackCat;
    syncExportAll();
    for (const b of $('mcat').querySelectorAll('button')) b.classList.toggle('on', b.dataset.cat === trackCat);
    const rows = visibleTracks().map((track) => {
      const row = document.createElement('div');
      row.className = 'track';
      row.title = track.file;
      row.dataset.id = String(track.id);
      const play = document.createElement('button');
      play.className = 'tplay';
      play.setAttribute('aria-label', 'Play');
      play.innerHTML = '<svg viewBox="0 0 24 24"><path d="M8 5.5v13l10.5-6.5z"/></svg>';
      play.addEventListener('click', () => chooseTrack(track));
      const name = document.createElement('button');
      name.className = 'tname';
      const title = document.createElement('b');
      title.textContent = track.name;
      const file = document.createElement('small');
      file.textContent = track.file;
      name.append(title, file);
      name.addEventListener('click', () => chooseTrack(track));
      const time = document.createElement('span');
      time.className = 'tdur';
      time.textContent = fmtDuration(track.seconds);
      const save = document.createElement('button');
      save.className = 'icon texport';
      save.title = 'Export as WAV';
      save.setAttribute('aria-label', 'Export as WAV');
      save.innerHTML = '<svg viewBox="0 0 24 24"><path d="M12 4v11M7 10.5l5 5 5-5M5 19.5h14"/></svg>';
      save.addEventListener('click', () => exportTracks([track.id]));
      row.append(play, name, time, save);
      return row;
    });
    $('trackList').replaceChildren(...rows);
    markPlaying();
  }

  function markPlaying() {
    const id = nowPlaying ? String(nowPlaying.id) : null;
    for (const row of $('trackList').children) row.classList.toggle('playing', row.dataset.id === id);
  }

  function unloadAudio() {
    const a = audio();
    a.pause();
    a.removeAttribute('src');
    a.load();
    if (trackUrl) URL.revokeObjectURL(trackUrl);
    trackUrl = null;
  }

  function togglePlay() {
    if (!trackUrl) return;
    const a = audio();
    if (a.paused) a.play().catch(() => {});
    else a.pause();
  }

  async function chooseTrack(track) {
    if (nowPlaying && nowPlaying.id === track.id && trackUrl) {
      togglePlay();
      return;
    }
    const ticket = ++chosen;
    // The old track stops at once, so its clock does not overwrite "Loading…".
    unloadAudio();
    nowPlaying = track;
    $('playerbar').hidden = false;
    $('ptitle').textContent = track.name;
    $('miniTitle').textContent = track.name;
    $('ptime').textContent = 'Loading…';
    $('miniTime').textContent = 'Loading…';
    $('miniProg').style.width = '0%';
    $('pseek').value = 0;
    markPlaying();
    syncPlayIcons();
    syncMini();
    let bytes;
    try {
      bytes = await shell.invoke('get_track_wav', { id: track.id });
    } catch (failure) {
      if (ticket !== chosen) return;
      shell.toast(failure, true);
      $('ptime').textContent = '';
      return;
    }
    if (ticket !== chosen) return;
    trackUrl = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
    const a = audio();
    a.src = trackUrl;
    a.play().catch(() => {});
  }

  function syncPlayIcons() {
    const playing = !!trackUrl && !audio().paused;
    $('pplay').classList.toggle('playing', playing);
    $('miniPlay').classList.toggle('playing', playing);
    $('mini').classList.toggle('paused', !playing);
  }

  function syncPlayback(event) {
    if (!event || event.type !== 'timeupdate') syncPlayIcons();
    const a = audio();
    const duration = a.duration;
    if (!nowPlaying || !trackUrl || !Number.isFinite(duration) || duration <= 0) return;
    const elapsed = a.currentTime;
    const shown = fmtDuration(elapsed) + ' / ' + fmtDuration(duration);
    $('ptime').textContent = shown;
    $('miniTime').textContent = shown;
    $('miniProg').style.width = Math.min(100, (elapsed / duration) * 100) + '%';
    if (!seeking) $('pseek').value = Math.round((elapsed / duration) * 1000);
  }

  function neighbour(offset) {
    if (!nowPlaying) return null;
    const list = visibleTracks();
    const at = list.findIndex((t) => t.id === nowPlaying.id);
    return at < 0 ? null : list[at + offset] || null;
  }

  function previousTrack() {
    if (!nowPlaying) return;
    const a = audio();
    if (trackUrl && a.currentTime > RESTART_AFTER_S) {
      a.currentTime = 0;
      a.play().catch(() => {});
      return;
    }
    const before = neighbour(-1);
    if (before) chooseTrack(before);
  }

  function nextTrack() {
    const after = neighbour(1);
    if (after) chooseTrack(after);
  }

  function closePlayer() {
    chosen++;
    unloadAudio();
    nowPlaying = null;
    $('playerbar').hidden = true;
    markPlaying();
    syncPlayIcons();
    syncMini();
  }

  function syncMini() {
    $('mini').hidden = !nowPlaying || store.page === 'music';
  }

  // Loudness follows the square of the slider, which sounds even across its range.
  function setVolume(value, store = true) {
    const v = Math.min(100, Math.max(0, Math.round(Number(value)) || 0));
    volume = v;
    audio().volume = (v / 100) ** 2;
    for (const slider of document.querySelectorAll('input.volume')) slider.value = v;
    if (!store) return;
    try {
      localStorage.setItem('volume', String(v));
    } catch (failure) {
      // Without storage the volume still applies until the page closes.
    }
  }

  function storedVolume() {
    try {
      const text = localStorage.getItem('volume');
      const v = Number(text);
      return text !== null && text !== '' && Number.isFinite(v) ? v : DEFAULT_VOLUME;
    } catch (failure) {
      return DEFAULT_VOLUME;
    }
  }

  async function exportTracks(ids) {
    exporting = true;
    musicNote('Choose a folder to export to…');
    try {
      const written = await shell.invoke('export_tracks', { ids });
      if (written === null || written === undefined) {
        musicNote('');
        return;
      }
      musicNote(`Exported ${written} track${written === 1 ? '' : 's'} as WAV files.`);
      shell.toast('Export finished.');
    } catch (failure) {
      musicNote(shell.messageOf(failure));
      shell.toast(failure, true);
    } finally {
      exporting = false;
    }
  }

  function onExportProgress(p) {
    if (!exporting || !p) return;
    if (p.done < p.total) musicNote(`Exporting ${p.done + 1} of ${p.total}: ${p.file}`);
    else musicNote('');
  }

  function mount() {
    const a = audio();
    for (const type of ['play', 'pause', 'timeupdate', 'loadedmetadata']) a.addEventListener(type, syncPlayback);
    a.addEventListener('ended', () => {
      const after = neighbour(1);
      if (after) chooseTrack(after);
      else syncPlayback();
    });
    for (const b of $('mcat').querySelectorAll('button')) {
      b.addEventListener('click', () => {
        trackCat = b.dataset.cat;
        if (tracks) buildTrackRows();
      });
    }
    $('exportAll').addEventListener('click', () => exportTracks(visibleTracks().map((t) => t.id)));
    $('pplay').addEventListener('click', togglePlay);
    const seek = $('pseek');
    seek.addEventListener('input', () => {
      seeking = true;
      const duration = a.duration;
      if (trackUrl && Number.isFinite(duration)) a.currentTime = (seek.value / 1000) * duration;
    });
    seek.addEventListener('change', () => { seeking = false; });
    for (const slider of document.querySelectorAll('input.volume')) {
      slider.addEventListener('input', () => setVolume(slider.value));
    }
    setVolume(storedVolume(), false);
    $('miniOpen').addEventListener('click', () => shell.go('music'));
    $('miniPlay').addEventListener('click', togglePlay);
    $('miniPrev').addEventListener('click', previousTrack);
    $('miniNext').addEventListener('click', nextTrack);
    $('miniClose').addEventListener('click', closePlayer);
    for (const b of $('mcat').querySelectorAll('button')) b.classList.toggle('on', b.dataset.cat === trackCat);
    syncPlayIcons();
    syncExportAll();
    window.lumo.listen('export-progress', (e) => onExportProgress(e.payload));
  }

  shell.register('music', { mount, enter: loadMusic, shown: syncMini });

  return Object.freeze({ forgetTracks });
})();

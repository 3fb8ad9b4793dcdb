// The log page's copy of the output. The game prints thousands of lines a second, so the copy is
// bounded and the view is redrawn as one text update at most every REDRAW_MS, only while shown.
const logPage = (() => {
  'use strict';

  const { $ } = dom;
  const LOG_MAX_LINES = 2500;
  const LOG_KEEP_LINES = 2000;
  const REDRAW_MS = 100;
  // Within this distance of the bottom the view keeps following new lines.
  const FOLLOW_PX = 30;

  let logLines = [];
  let autoscroll = true;
  let redrawPending = false;
  // Lines that arrive while `get_logs` is in flight, each with the text the backend's buffer holds
  // for it; null when no request is out.
  let logArrivals = null;
  let logReading = 0;

  // `raw` is the line as the backend stores it, without the page's prefixes; `stream` names its source.
  function appendLog(line, raw = line, stream = 'build') {
    if (logArrivals) {
      logArrivals.push({ line: String(line), raw: String(raw), stream });
      return;
    }
    logLines.push(String(line));
    if (logLines.length > LOG_MAX_LINES) logLines = logLines.slice(-LOG_KEEP_LINES);
    if (store.page === 'logs' && !redrawPending) {
      redrawPending = true;
      setTimeout(redrawLog, REDRAW_MS);
    }
  }

  function redrawLog() {
    redrawPending = false;
    if (store.page !== 'logs') return;
    const view = $('log');
    view.textContent = logLines.length ? logLines.join('\n') + '\n' : '';
    if (autoscroll) view.scrollTop = view.scrollHeight;
  }

  // The snapshot replaces the page's copy, but lines keep arriving while it travels: without the
  // buffer they would be lost, or shown from the snapshot without their "! ". So the snapshot's copies
  // of arrived lines give way to the arrived ones, which keep their marks.
  async function loadLog() {
    const ticket = ++logReading;
    if (!logArrivals) logArrivals = [];
    let snapshot = null;
    try {
      const lines = await shell.invoke('get_logs');
      if (Array.isArray(lines)) snapshot = lines.map(String);
    } catch (failure) {
      // The page keeps its own copy and adds what arrived meanwhile.
    }
    // A newer request is out; it takes the arrivals, which its snapshot may already hold.
    if (ticket !== logReading) return;
    const arrived = logArrivals;
    logArrivals = null;
    if (snapshot) {
      const held = heldInSnapshot(snapshot, arrived);
      logLines = snapshot.filter((_, i) => !held.has(i)).slice(-LOG_KEEP_LINES);
    }
    autoscroll = true;
    for (const a of arrived) appendLog(a.line, a.raw, a.stream);
    redrawLog();
  }

  // A stream's lines reach the backend's buffer and the page in the same order, but stdout, stderr
  // and the builder are batched separately, so at the snapshot's tail they may interleave
  // differently. Each stream's arrivals held by the snapshot are a prefix of them, found in order
  // among the snapshot's last lines (at most one batch of other lines can follow them).
  const LOG_BATCH_LINES = 500;
  function heldInSnapshot(snapshot, arrived) {
    const held = new Set();
    const from = Math.max(0, snapshot.length - arrived.length - LOG_BATCH_LINES);
    const streams = new Map();
    for (const a of arrived) {
      if (!streams.has(a.stream)) streams.set(a.stream, []);
      streams.get(a.stream).push(a.raw);
    }
    for (const lines of streams.values()) {
      let at = from;
      for (const raw of lines) {
        while (at < snapshot.length && (held.has(at) || snapshot[at] !== raw)) at++;
        if (at === snapshot.length) break;
        held.add(at++);
      }
    }
    return held;
  }

  function onGameLog(batch) {
    if (!Array.isArray(batch)) return;
    for (const entry of batch) {
      if (!entry || typeof entry.line !== 'string') continue;
      appendLog(entry.stream === 'err' ? '! ' + entry.line : entry.line, entry.line, entry.stream);
    }
  }

  function mount() {
    const view = $('log');
    view.addEventListener('scroll', () => {
      autoscroll = view.scrollHeight - view.scrollTop - view.clientHeight <= FOLLOW_PX;
    });
    // The backend's buffer stays, so the next visit shows its lines again.
    $('clearLog').addEventListener('click', () => {
      logLines = [];
      view.textContent = '';
    });
    $('copyLog').addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(view.textContent);
        shell.toast('Log copied.');
      } catch (failure) {
        shell.toast('Could not copy.', true);
      }
    });
    window.lumo.listen('game-log', (e) => onGameLog(e.payload));
  }

  shell.register('logs', { mount, enter: loadLog });

  return Object.freeze({ append: appendLog });
})();

// The log page's copy of the output. The game prints thousands of lines a second, so the copy is
// bounded and the view is redrawn as one text update at most every REDRAW_MS, only while shown.
const LOG_MAX_LINES = 2500;
const LOG_KEEP_LINES = 2000;
const REDRAW_MS = 100;
// Within this distance of the bottom the view keeps following new lines.
const FOLLOW_PX = 30;

let logLines = [];
let autoscroll = true;
let redrawPending = false;

function appendLog(line) {
  logLines.push(String(line));
  if (logLines.length > LOG_MAX_LINES) logLines = logLines.slice(-LOG_KEEP_LINES);
  if (page === 'logs' && !redrawPending) {
    redrawPending = true;
    setTimeout(redrawLog, REDRAW_MS);
  }
}

function redrawLog() {
  redrawPending = false;
  if (page !== 'logs') return;
  const view = $('log');
  view.textContent = logLines.length ? logLines.join('\n') + '\n' : '';
  if (autoscroll) view.scrollTop = view.scrollHeight;
}

function mountLog() {
  const view = $('log');
  view.addEventListener('scroll', () => {
    autoscroll = view.scrollHeight - view.scrollTop - view.clientHeight <= FOLLOW_PX;
  });
}

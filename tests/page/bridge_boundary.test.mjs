// What other pages in the same browser can learn from or do to the launcher's page: another local
// server sees neither the ticket nor the secret, cannot frame the page or call a command, and the start
// address works once.
import http from 'node:http';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { openBrowser, openLauncher, tempDir, waitToast, eventually, check } from './harness.mjs';

const launcherPath = process.argv[2];
const home = tempDir('lumo-page-boundary-');
const USED_TICKET = 'Refused: the start ticket is not valid or was already used.';

// Another program's web server on this machine: it logs every request it gets.
function otherServer(launcherOrigin) {
  const log = [];
  const pages = {
    '/': '<link rel="icon" href="/favicon.ico"><script>fetch("/x", { credentials: "include" })</script>',
    '/frame': `<iframe src="${launcherOrigin}/"></iframe>`,
  };
  const server = http.createServer((req, res) => {
    log.push({ url: req.url, headers: req.rawHeaders });
    const page = pages[req.url.split('?')[0]];
    if (page !== undefined) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><title>other</title>${page}`);
    } else {
      res.writeHead(204);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ server, log, origin: `http://127.0.0.1:${server.address().port}` });
  }));
}

const browser = await openBrowser();
let other;
try {
  const run = await openLauncher(browser, launcherPath, home);
  const { page, url } = run;
  const origin = new URL(url).origin;
  const ticket = new URL(url).hash.slice('#ticket='.length);
  assert.equal((await page.evaluate(() => window.lumo.invoke('get_state'))).version, '0.1.1');
  const secret = await page.evaluate(() => sessionStorage.getItem('lumo-session'));
  other = await otherServer(origin);

  // The other server's page in a tab of its own, and the launcher's own tab sent there by its script.
  const visits = [
    { from: 'a tab of its own', open: async () => {
      const tab = await browser.context.newPage();
      await tab.goto(other.origin + '/');
    } },
    { from: "the launcher's tab", open: async () => {
      await Promise.all([page.waitForURL(other.origin + '/?from=launcher'),
        page.evaluate((to) => { location.href = to; }, other.origin + '/?from=launcher')]);
    } },
  ];
  for (const visit of visits) {
    const before = other.log.length;
    await visit.open();
    const asked = () => other.log.slice(before).map((r) => r.url.split('?')[0]).sort().join(' ');
    await eventually(() => asked() === '/ /favicon.ico /x');
    check(asked() === '/ /favicon.ico /x', `the other server saw the page, its icon and its fetch from ${visit.from}: ${asked()}`);
  }

  // A frame of the launcher's page inside the other server's page never loads it.
  const framer = await browser.context.newPage();
  const launcherAsked = [];
  framer.on('request', (r) => { if (r.url().startsWith(origin)) launcherAsked.push(r.url()); });
  await framer.goto(other.origin + '/frame');
  const frame = framer.frames().find((f) => f !== framer.mainFrame());
  const inside = await frame.evaluate(() => ({ at: location.href, lumo: typeof window.lumo })).catch(() => null);
  check(inside?.lumo !== 'object' && launcherAsked.join(' ') === origin + '/',
    `the framed launcher page never ran (the frame shows ${inside?.at}) nor asked for its script: ${launcherAsked.join(' ')}`);

  // Nor can the other page's script call a command: the native dialog it asks for never opens. What
  // the launcher answered is read off the wire, as the browser keeps it from the script.
  const cdp = await browser.context.newCDPSession(framer);
  await cdp.send('Network.enable');
  const sent = new Map();
  const answers = [];
  cdp.on('Network.requestWillBeSent', (e) => sent.set(e.requestId, e.request));
  cdp.on('Network.responseReceivedExtraInfo', (e) => answers.push(e));
  const calls = [
    { how: 'with a session header', init: { headers: { 'X-Lumo-Session': 'x', 'Content-Type': 'application/json' } },
      wire: ['OPTIONS 405'] },
    { how: 'as a plain POST', init: { headers: { 'Content-Type': 'text/plain' } }, wire: ['POST 403'] },
    { how: 'as a no-cors POST', init: { mode: 'no-cors' }, wire: ['POST 403'] },
  ];
  for (const call of calls) {
    answers.length = 0;
    const seen = await framer.evaluate(([to, init]) => fetch(to, {
      method: 'POST', body: JSON.stringify({ text: 'from the other page' }), ...init,
    }).then((r) => r.status, () => 'failed'), [origin + '/api/invoke/dialog_message', call.init]);
    assert.equal(seen, 'failed', `${call.how}: the script learns nothing`);
    const wire = () => answers.map((e) => [sent.get(e.requestId), e.statusCode])
      .filter(([r]) => r && r.url.startsWith(origin)).map(([r, status]) => `${r.method} ${status}`);
    // The browser may give up on an answer before it reports that answer.
    await eventually(() => wire().length >= call.wire.length);
    check(JSON.stringify(wire()) === JSON.stringify(call.wire), `a call ${call.how} from the other page is refused: ${wire()}`);
  }
  assert.deepEqual(run.requests(), [], 'no native dialog was asked for');

  // Of all the other server got (the visits, the framing page, each page's icon), nothing names the launcher.
  for (const request of other.log) {
    const everything = request.url + '\n' + request.headers.join('\n');
    const header = (name) => request.headers.filter((_, i) => i % 2 === 1 && request.headers[i - 1].toLowerCase() === name);
    assert.ok(!everything.includes(secret) && !everything.includes(ticket), `${request.url} carries no secret:\n${everything}`);
    assert.deepEqual(header('cookie'), [], `${request.url} carries no cookie`);
    assert.ok(header('referer').every((r) => !r.startsWith(origin + '/')), `${request.url} names no launcher page`);
  }
  check(other.log.length >= 6, `none of the other server's ${other.log.length} requests carries the secret, the ticket or a cookie`);

  // The start address works once: a new tab has no secret to fall back on, the first tab keeps its own.
  const newTab = await browser.context.newPage();
  await newTab.goto(url);
  await page.goto(url);
  const reuses = [
    { tab: 'a new tab', page: newTab, outcome: USED_TICKET },
    { tab: "the launcher's first tab", page, outcome: '0.1.1' },
  ];
  for (const reuse of reuses) {
    assert.equal(reuse.page.url(), origin + '/', `${reuse.tab}: the ticket leaves the address bar`);
    const outcome = await reuse.page.evaluate(() => window.lumo.invoke('get_state').then((s) => s.version, (e) => e));
    check(outcome === reuse.outcome, `${reuse.tab} opened at the start address again: ${outcome}`);
  }
  await waitToast(newTab, USED_TICKET, true);
  assert.equal(await newTab.evaluate(() => sessionStorage.length), 0);
  check(await page.evaluate(async () => typeof await window.lumo.listen('game-exit', () => {})) === 'function',
    "the first tab's event stream opens again");
  await run.close();
  console.log('page bridge boundary: ok');
} finally {
  other?.server.close();
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}

// The window shell's client: every page reaches the backend through these functions.
(() => {
  'use strict';

  const NOT_ANSWERING = 'The launcher is not answering. Restart it and try again.';
  const SESSION_HEADER = 'X-Lumo-Session';
  // The secret outlives a reload of this tab and nothing else: other tabs and the disk never see it.
  const SESSION_KEY = 'lumo-session';
  // Close to EventSource's own wait before it opens a lost stream again.
  const RECONNECT_MS = 2000;

  async function failureOf(res) {
    let message;
    try {
      message = await res.json();
    } catch (err) {
      message = `The launcher refused the request (HTTP ${res.status}).`;
    }
    return typeof message === 'string' ? message : JSON.stringify(message);
  }

  async function send(path, init) {
    try {
      return await fetch(path, init);
    } catch (err) {
      throw NOT_ANSWERING;
    }
  }

  // The start address carries a single-use ticket in its fragment. It leaves the address at once, so
  // neither history nor a copied address keeps it.
  function takeTicket() {
    const ticket = new URLSearchParams(location.hash.slice(1)).get('ticket');
    if (ticket !== null) history.replaceState(history.state, '', location.pathname + location.search);
    return ticket;
  }

  async function exchange(ticket) {
    const res = await send('/api/session', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ ticket }),
    });
    if (!res.ok) throw await failureOf(res);
    const { session } = await res.json();
    sessionStorage.setItem(SESSION_KEY, session);
    return session;
  }

  // Resolves with the secret every request shows, or null when this tab never had one (the launcher
  // then answers with its own refusal). A reload finds no ticket and keeps the stored secret.
  const session = (async () => {
    const ticket = takeTicket();
    const stored = sessionStorage.getItem(SESSION_KEY);
    if (ticket === null) return stored;
    try {
      return await exchange(ticket);
    } catch (failure) {
      if (stored) return stored;
      throw failure;
    }
  })();
  // Every call reports the failure itself; this only keeps an unused rejection from being reported.
  session.catch(() => {});

  async function withSession(headers) {
    const secret = await session;
    return secret ? { ...headers, [SESSION_HEADER]: secret } : headers;
  }

  async function post(path, args) {
    const res = await send(path, {
      method: 'POST',
      headers: await withSession({ 'Content-Type': 'application/json' }),
      body: JSON.stringify(args ?? {}),
    });
    if (!res.ok) throw await failureOf(res);
    const type = res.headers.get('Content-Type') || '';
    if (type.startsWith('application/octet-stream')) return res.arrayBuffer();
    return res.json();
  }

  // Calls a backend command; resolves with its result, rejects with its failure string.
  function invoke(name, args) {
    return post('/api/invoke/' + encodeURIComponent(name), args);
  }

  // One event stream for every listener, by event name.
  const handlers = new Map();
  let opened = null;  // settles once the current connection's headers arrived
  let markOpened = null;
  let open = false;

  function expectOpen() {
    open = false;
    opened = new Promise((resolve) => { markOpened = resolve; });
  }

  function dispatch(name, data) {
    let payload;
    try {
      payload = JSON.parse(data);
    } catch (err) {
      return;
    }
    for (const handler of [...(handlers.get(name) ?? [])]) {
      try {
        handler({ event: name, payload });
      } catch (err) {
        // A faulty handler is reported like any script error and must not end the stream for the rest.
        queueMicrotask(() => { throw err; });
      }
    }
  }

  // Server-sent event framing: `field: value` lines, a blank line ends an event, `:` starts a comment.
  async function readEvents(body) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let pending = '';
    let name = '';
    let data = [];
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      pending += decoder.decode(value, { stream: true });
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, pending[end - 1] === '\r' ? end - 1 : end);
        pending = pending.slice(end + 1);
        if (line === '') {
          const frame = data.length ? [name || 'message', data.join('\n')] : null;
          name = '';
          data = [];
          if (frame) {
            dispatch(...frame);
            // As with EventSource, what one event's handlers set off (promise reactions, mutation
            // observers) runs before the next event of the same read is handed out.
            await null;
          }
          continue;
        }
        if (line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        let text = colon < 0 ? '' : line.slice(colon + 1);
        if (text.startsWith(' ')) text = text.slice(1);
        if (field === 'event') name = text;
        else if (field === 'data') data.push(text);
      }
    }
  }

  async function connect() {
    let headers;
    try {
      headers = await withSession({});
    } catch (failure) {
      return;  // without a session there is nothing to open; the calls say why
    }
    try {
      const res = await fetch('/api/events', { headers, cache: 'no-store' });
      // A refusal stays a refusal; like EventSource, only a lost connection is tried again.
      if (res.status >= 400 && res.status < 500) return;
      if (res.ok && res.body) {
        open = true;
        markOpened();
        await readEvents(res.body);
      }
    } catch (err) {
      // The launcher went away or the connection broke; try again below.
    }
    // Listeners that subscribe while the stream is down wait for the next connection.
    if (open) expectOpen();
    setTimeout(connect, RECONNECT_MS);
  }

  function stream() {
    if (!opened) {
      expectOpen();
      connect();
    }
    return opened;
  }

  // Subscribes to a backend event; the handler gets { event, payload }.
  // Resolves, once the stream is open, with a function that ends the subscription.
  async function listen(event, handler) {
    if (!handlers.has(event)) handlers.set(event, new Set());
    // A wrapper of its own, so a handler listened twice ends each subscription alone.
    const entry = (e) => handler(e);
    handlers.get(event).add(entry);
    await stream();
    return () => handlers.get(event).delete(entry);
  }

  const dialog = {
    message: (text) => invoke('dialog_message', { text: String(text ?? '') }),
    confirm: (text) => invoke('dialog_confirm', { text: String(text ?? '') }),
    openFile: (filters) => invoke('dialog_open_file', { filters: filters ?? [] }),
    pickFolder: () => invoke('dialog_pick_folder', {}),
  };

  window.lumo = Object.freeze({ invoke, listen, dialog });
  // Native message boxes replace the page's own; confirm answers with a promise.
  window.alert = (text) => {
    dialog.message(text).catch(() => {});
  };
  window.confirm = (text) => dialog.confirm(text).catch(() => false);
})();

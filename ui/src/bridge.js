// The window shell's client: every page reaches the backend through these functions.
(() => {
  'use strict';

  async function post(path, args) {
    let res;
    try {
      res = await fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args ?? {}),
        credentials: 'same-origin',
      });
    } catch (err) {
      throw 'The launcher is not answering. Restart it and try again.';
    }
    const type = res.headers.get('Content-Type') || '';
    if (res.ok) {
      if (type.startsWith('application/octet-stream')) return res.arrayBuffer();
      return res.json();
    }
    let message;
    try {
      message = await res.json();
    } catch (err) {
      message = `The launcher refused the request (HTTP ${res.status}).`;
    }
    throw typeof message === 'string' ? message : JSON.stringify(message);
  }

  // Calls a backend command; resolves with its result, rejects with its failure string.
  function invoke(name, args) {
    return post('/api/invoke/' + encodeURIComponent(name), args);
  }

  let source = null;
  let opened = null;
  function stream() {
    if (!source) {
      source = new EventSource('/api/events');
      opened = new Promise((resolve) => {
        if (source.readyState === EventSource.OPEN) resolve();
        source.addEventListener('open', () => resolve(), { once: true });
      });
    }
    return opened;
  }

  // Subscribes to a backend event; the handler gets { event, payload }.
  // Resolves, once the stream is open, with a function that ends the subscription.
  async function listen(event, handler) {
    const wrapped = (e) => {
      let payload = null;
      try {
        payload = JSON.parse(e.data);
      } catch (err) {
        return;
      }
      handler({ event, payload });
    };
    const ready = stream();
    source.addEventListener(event, wrapped);
    await ready;
    return () => source.removeEventListener(event, wrapped);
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

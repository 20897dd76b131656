// The page's end of the command bridge, injected by the shell at document start into the
// top frame of the local page. The shell fills in the two placeholders before injecting it.
(function () {
  'use strict';

  const INVOKE_KEY = '__LUMETRA_INVOKE_KEY__';
  const WINDOW_LABEL = '__LUMETRA_WINDOW_LABEL__';
  const IPC_BASE = 'lumetra-ipc://localhost/';
  const COLLECT_COMMAND = 'plugin:__shell_channel__|fetch';

  if (Object.prototype.hasOwnProperty.call(window, 'ShellBridge')) return;

  // Taken now, so a page script that later replaces window.fetch never sees the credential.
  const transportFetch = window.fetch.bind(window);

  const callbacks = new Map();
  const idBuffer = new Uint32Array(1);

  function freshCallbackId() {
    do {
      crypto.getRandomValues(idBuffer);
    } while (callbacks.has(idBuffer[0]));
    return idBuffer[0];
  }

  function transformCallback(fn, once) {
    const id = freshCallbackId();
    callbacks.set(id, { fn: typeof fn === 'function' ? fn : function () {}, once: Boolean(once) });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, payload) {
    const entry = callbacks.get(id);
    if (entry === undefined) {
      console.warn('[ShellBridge] no callback registered with id ' + id + '; message dropped');
      return;
    }
    if (entry.once) callbacks.delete(id);
    entry.fn(payload);
  }

  // Tags instead of instanceof, so values made in another realm are recognised too.
  function tagOf(value) {
    return Object.prototype.toString.call(value);
  }

  function isRawBytes(value) {
    return tagOf(value) === '[object ArrayBuffer]' || ArrayBuffer.isView(value);
  }

  function jsonReplacer(_key, value) {
    if (value === null || typeof value !== 'object') return value;
    if (typeof value.__shellForm === 'function') return value.__shellForm();
    switch (tagOf(value)) {
      case '[object Map]':
        return Object.fromEntries(value);
      case '[object Uint8Array]':
        return Array.from(value);
      case '[object ArrayBuffer]':
        return Array.from(new Uint8Array(value));
      default:
        return value;
    }
  }

  // Large byte replies the shell's web-process extension handed over ahead of their calls' replies,
  // by ticket. Each waits only until its call's reply arrives, which the shell sends right after; one
  // whose call went away with a reload of the page is dropped after a while. The timer knows only the
  // ticket and is cleared when the reply claims its bytes, so nothing holds them once the caller is done.
  const deliveredBytes = new Map();
  const DELIVERED_BYTES_KEPT_MS = 60000;

  function forgetBytes(ticket) {
    deliveredBytes.delete(ticket);
  }

  function takeBytes(ticket, buffer) {
    if (typeof ticket !== 'string' || !/^[0-9a-f]{32}$/.test(ticket) || tagOf(buffer) !== '[object ArrayBuffer]') {
      return false;
    }
    const held = deliveredBytes.get(ticket);
    if (held !== undefined) clearTimeout(held.timer);
    deliveredBytes.set(ticket, { buffer, timer: setTimeout(forgetBytes, DELIVERED_BYTES_KEPT_MS, ticket) });
    return true;
  }

  function deliveredReply(ticket) {
    const held = deliveredBytes.get(ticket);
    if (held === undefined) throw new Error('the reply was not delivered');
    deliveredBytes.delete(ticket);
    clearTimeout(held.timer);
    return held.buffer;
  }

  async function decodeReply(response) {
    const delivered = response.headers.get('Lumetra-Reply-Delivered');
    if (delivered) return deliveredReply(delivered);
    const type = (response.headers.get('Content-Type') || '').toLowerCase();
    if (type.startsWith('application/json')) return response.json();
    if (type.startsWith('text/plain')) return response.text();
    return response.arrayBuffer();
  }

  function errorText(e) {
    return e !== null && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e);
  }

  const RESERVED_HEADERS = ['content-type', 'lumetra-callback', 'lumetra-error', 'lumetra-invoke-key'];

  // The caller's option headers, minus the names the bridge sets itself.
  function callerHeaders(options) {
    const headers = {};
    const given = (options && options.headers) || {};
    for (const name of Object.keys(given)) {
      if (!RESERVED_HEADERS.includes(name.toLowerCase())) headers[name] = String(given[name]);
    }
    return headers;
  }

  function encodeBody(payload, headers) {
    if (isRawBytes(payload)) {
      headers['Content-Type'] = 'application/octet-stream';
      return payload;
    }
    headers['Content-Type'] = 'application/json';
    return JSON.stringify(payload, jsonReplacer);
  }

  // The one place that talks to the shell. Every failure, an argument that cannot be
  // encoded included, ends in the error callback so the caller's promise always settles.
  async function send(message) {
    const { cmd, callback, error, payload, options } = message;
    let ok;
    let reply;
    try {
      const headers = callerHeaders(options);
      const body = encodeBody(payload, headers);
      headers['Lumetra-Callback'] = String(callback);
      headers['Lumetra-Error'] = String(error);
      headers['Lumetra-Invoke-Key'] = INVOKE_KEY;
      const response = await transportFetch(IPC_BASE + encodeURIComponent(cmd), {
        method: 'POST',
        body,
        headers,
      });
      ok = response.headers.get('Lumetra-Ipc-Status') === 'ok';
      reply = await decodeReply(response);
    } catch (e) {
      runCallback(error, errorText(e));
      return;
    }
    runCallback(ok ? callback : error, reply);
  }

  function invoke(cmd, args = {}, options) {
    return new Promise(function (resolve, reject) {
      // Whichever answer comes first drops the other callback.
      const callback = transformCallback(function (result) {
        unregisterCallback(error);
        resolve(result);
      }, true);
      const error = transformCallback(function (reason) {
        unregisterCallback(callback);
        reject(reason);
      }, true);
      send({ cmd, callback, error, payload: args, options });
    });
  }

  // Shell -> page: a channel message or end marker, evaluated by the shell.
  function deliver(id, payload) {
    runCallback(id, payload);
  }

  // Shell -> page: a parked message (bytes or large) is fetched, then delivered like any other.
  function collect(id, index, parkId) {
    invoke(COLLECT_COMMAND, {}, { headers: { 'Lumetra-Channel-Message': String(parkId) } }).then(
      function (message) {
        runCallback(id, { index, message });
      },
      function (reason) {
        const what = 'message ' + index + ' of channel ' + id;
        console.error('[ShellBridge] could not collect ' + what + ': ' + errorText(reason));
      },
    );
  }

  const label = WINDOW_LABEL;
  const bridge = Object.freeze({
    invoke,
    transformCallback,
    unregisterCallback,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label }),
      currentWebview: Object.freeze({ label }),
    }),
    __deliver: deliver,
    __collect: collect,
    __bytes: takeBytes,
  });

  Object.defineProperty(window, 'ShellBridge', {
    value: bridge,
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // The page's notification object posts desktop notifications through the shell.
  class ShellNotification extends EventTarget {
    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options.body == null ? '' : String(options.body);
      this.onshow = this.onerror = this.onclick = this.onclose = null;
      const fire = (type) => {
        const e = new Event(type);
        if (typeof this['on' + type] === 'function') this['on' + type](e);
        this.dispatchEvent(e);
      };
      invoke('plugin:notification|notify', { options: { title: this.title, body: this.body, icon: options.icon } }).then(
        () => fire('show'),
        () => fire('error'),
      );
    }
    close() {}
    static get permission() {
      return 'granted';
    }
    static requestPermission(cb) {
      const p = invoke('plugin:notification|request_permission');
      if (typeof cb === 'function') p.then(cb);
      return p;
    }
  }
  Object.defineProperty(window, 'Notification', { value: ShellNotification, writable: true, configurable: true });

  // Developer tools: Ctrl+Shift+I toggles them.
  function installDevtoolsKey() {
    document.addEventListener('keydown', function (event) {
      if (event.ctrlKey && event.shiftKey && event.code === 'KeyI') {
        invoke('plugin:webview|internal_toggle_devtools').catch(function (reason) {
          console.error('[ShellBridge] developer tools: ' + reason);
        });
      }
    });
  }

  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    installDevtoolsKey();
  } else {
    document.addEventListener('DOMContentLoaded', installDevtoolsKey, { once: true });
  }
})();

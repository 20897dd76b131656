// Requests through the shell's HTTP service from inside the page, made the
// way the page's own request adapter makes them: "plugin:http|fetch", then
// "plugin:http|fetch_send", then "plugin:http|fetch_read_body" until the reply
// is the lone byte 1. The page bundle exposes none of its modules, so these
// drive window.ShellBridge.invoke directly.

/** The clientConfig the page's adapter sends for a plain GET of `url`. */
export function clientConfig(url, overrides = {}) {
  return {
    method: 'GET',
    url,
    headers: [['user-agent', 'Lumetra']],
    data: null,
    maxRedirections: 10,
    connectTimeout: 15000,
    ...overrides,
  };
}

/**
 * Page function (pass to session.evaluateAsync): sends `config` and reads
 * the body. `options.maxChunks` stops after that many chunks without
 * cancelling (null: read to the end); `options.pattern` checks the body
 * against the fake provider's /big pattern (byte i = i % 251): "full" every
 * byte, "edges" the first and last byte of each chunk; absent: no check. Resolves with the head, the bytes and
 * chunks read, whether the end marker came, the body id, every malformed
 * reply, and the time in ms from the first command to the last reply.
 */
export async function pageRequest(config, options) {
  const bridge = window.ShellBridge;
  const started = performance.now();
  const requestRid = await bridge.invoke('plugin:http|fetch', { clientConfig: config });
  const head = await bridge.invoke('plugin:http|fetch_send', { rid: requestRid });
  const maxChunks = options && options.maxChunks != null ? options.maxChunks : Infinity;
  const pattern = options && options.pattern;
  let bytes = 0;
  let chunks = 0;
  let ended = false;
  let emptyChunks = 0;
  const problems = [];
  while (chunks < maxChunks) {
    const reply = await bridge.invoke('plugin:http|fetch_read_body', { rid: head.rid });
    if (!(reply instanceof ArrayBuffer)) {
      problems.push('reply is not raw bytes: ' + Object.prototype.toString.call(reply));
      break;
    }
    const view = new Uint8Array(reply);
    const trailer = view.length > 0 ? view[view.length - 1] : -1;
    if (trailer === 1 && view.length === 1) {
      ended = true;
      break;
    }
    if (trailer !== 0) {
      problems.push('reply of ' + view.length + ' bytes ends in ' + trailer);
      break;
    }
    const n = view.length - 1;
    if (n === 0) emptyChunks++;
    if (pattern === 'full') {
      for (let i = 0; i < n; i++) {
        if (view[i] !== (bytes + i) % 251) {
          problems.push('byte ' + (bytes + i) + ' is ' + view[i]);
          break;
        }
      }
    } else if (pattern === 'edges' && n > 0 && (view[0] !== bytes % 251 || view[n - 1] !== (bytes + n - 1) % 251)) {
      problems.push('chunk at ' + bytes + ' is out of pattern');
    }
    bytes += n;
    chunks++;
    if (problems.length > 0) break;
  }
  return {
    requestRid,
    bodyRid: head.rid,
    head: { status: head.status, statusText: head.statusText, url: head.url, headers: head.headers },
    bytes,
    chunks,
    emptyChunks,
    ended,
    problems,
    elapsedMs: performance.now() - started,
  };
}

/** Header value from a shell header list ([name, value] pairs), any case; null when absent. */
export function headerOf(list, name) {
  const wanted = name.toLowerCase();
  const found = (list ?? []).find(([n]) => String(n).toLowerCase() === wanted);
  return found ? found[1] : null;
}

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

/**
 * The ways a body ends in a read storm, taken in turn by `startReadStorm`. Each names the query its
 * requests carry (so a fault can pick them out: see `readStormFaults`) and what the page does.
 */
export const readStormWays = [
  'whole', // 200 KiB read to the end
  'empty', // no bytes: the first read learns the end
  'no content', // 204: the page reads nothing and drops the body
  'cancel before the head', // the send is pending when the page cancels
  'cancel during the body', // 2 MiB, dropped after its first chunk with reads in flight
  'cancel after the end', // read to the end, then dropped
  'cut mid-body', // the server closes the connection part-way
];

/** The provider faults the storm's ways need. */
export function readStormFaults() {
  return [
    { path: '/big', query: { way: 'no content' }, status: 204 },
    { path: '/big', query: { way: 'cancel before the head' }, delayMs: 300 },
    { path: '/big', query: { way: 'cut mid-body' }, body: 'cut', afterBytes: 100000 },
  ];
}

/**
 * Page function: starts `count` requests to `base`/big through the shell (each a `template` config, made
 * by clientConfig, with its own URL), `concurrency` at a time, the
 * ways of `ways` in turn, each body read as the page's request adapter reads it (four reads in flight,
 * each naming its place in the body), and counts every call to the shell until it settles. Returns at
 * once; window.__readStorm holds the progress: { started, done, pending (calls not yet answered, by
 * command), outcomes (by way), unexpected (texts), finished }.
 */
export function startReadStorm(base, template, count, concurrency, ways) {
  const bridge = window.ShellBridge;
  const state = { started: 0, done: 0, pending: {}, outcomes: {}, unexpected: [], finished: false };
  window.__readStorm = state;
  const call = (cmd, args) => {
    const name = cmd.replace('plugin:http|', '');
    state.pending[name] = (state.pending[name] ?? 0) + 1;
    return bridge.invoke(cmd, args).finally(() => {
      state.pending[name] -= 1;
      if (state.pending[name] === 0) delete state.pending[name];
    });
  };
  const note = (way, outcome) => {
    const byWay = (state.outcomes[way] ??= {});
    byWay[outcome] = (byWay[outcome] ?? 0) + 1;
  };
  const config = (url) => ({ ...template, url });
  // Reads until the end, a failure, or `stopAfter` chunks; the reads still in flight are left to the shell.
  async function readBody(rid, stopAfter) {
    const inFlight = [];
    let next = 0;
    let bytes = 0;
    let chunks = 0;
    for (;;) {
      while (inFlight.length < 4) {
        inFlight.push(call('plugin:http|fetch_read_body', { rid, index: next++ }).then(
          (reply) => ({ reply }),
          (failure) => ({ failure: String(failure) }),
        ));
      }
      const read = await inFlight.shift();
      if (read.failure !== undefined) return { outcome: 'failed', bytes };
      const view = new Uint8Array(read.reply);
      if (view.length === 1 && view[0] === 1) return { outcome: 'ended', bytes };
      if (view.length === 0 || view[view.length - 1] !== 0) return { outcome: 'bad reply', bytes };
      bytes += view.length - 1;
      chunks += 1;
      if (chunks >= stopAfter) return { outcome: 'stopped', bytes };
    }
  }
  async function one(n) {
    const way = ways[n % ways.length];
    const size = way === 'cancel during the body' || way === 'cut mid-body' ? 2 * 1024 * 1024 : way === 'empty' ? 0 : 200 * 1024;
    const url = `${base}/big?bytes=${size}&way=${encodeURIComponent(way)}&n=${n}`;
    const rid = await call('plugin:http|fetch', { clientConfig: config(url) });
    const send = call('plugin:http|fetch_send', { rid });
    if (way === 'cancel before the head') {
      await call('plugin:http|fetch_cancel', { rid });
      await send.then(
        () => state.unexpected.push(`${way} #${n}: the send was answered with a head`),
        (failure) => note(way, String(failure)),
      );
      return;
    }
    const head = await send;
    if (way === 'no content') {
      note(way, `status ${head.status}`);
      await call('plugin:http|fetch_cancel_body', { rid: head.rid });
      return;
    }
    const read = await readBody(head.rid, way === 'cancel during the body' ? 1 : Infinity);
    note(way, read.outcome);
    if (way === 'whole' || way === 'empty' || way === 'cancel after the end') {
      if (read.outcome !== 'ended' || read.bytes !== size) state.unexpected.push(`${way} #${n}: ${read.outcome} after ${read.bytes} bytes`);
    }
    if (way === 'cancel during the body' || way === 'cancel after the end') {
      await call('plugin:http|fetch_cancel_body', { rid: head.rid });
    }
  }
  async function worker() {
    while (state.started < count) {
      const n = state.started++;
      try {
        await one(n);
      } catch (failure) {
        state.unexpected.push(`#${n}: ${String(failure)}`);
      }
      state.done += 1;
    }
  }
  Promise.all(Array.from({ length: concurrency }, worker)).then(() => {
    state.finished = true;
  });
  return null;
}

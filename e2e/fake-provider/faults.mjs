// Writing a reply, normally or with the failure a test asked for.
//
// A reply is { status, headers, body, length? }: body is a Buffer, a string
// or an async iterable of Buffers (then `length`, when known, becomes the
// Content-Length). A fault is:
//   path      exact path, or a prefix ending in "*"
//   query     optional { name: value } that the request's query must contain
//   times     optional: apply to the next N matching requests only
//   delayMs   wait this long before the head
//   drop      close the connection without any answer
//   silent    accept the request and never answer, not even the head; the connection stays open until
//             the client gives up (a server that accepts and then says nothing)
//   status    answer this status with a short text body instead of the reply
//   body      "stall": head and `afterBytes` bytes, then nothing (connection held)
//             "cut":   head and `afterBytes` bytes, then the connection is closed
//             "slow":  the whole body in `chunkBytes` pieces every `intervalMs`
//   afterBytes  bytes sent before a stall or cut (default: half the body)
//   mount     optional: only requests under "/m/<mount>/" (see server.mjs)
//   gate      hold the reply until the test opens this gate (see gates.mjs)
import { once } from 'node:events';
import { STATUS_CODES } from 'node:http';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function faultMatches(fault, pathname, query) {
  const pathOk = fault.path.endsWith('*') ? pathname.startsWith(fault.path.slice(0, -1)) : pathname === fault.path;
  if (!pathOk) return false;
  for (const [name, value] of Object.entries(fault.query ?? {})) {
    if (query.get(name) !== String(value)) return false;
  }
  return true;
}

/**
 * Takes the first fault in `faults` for this request (and `also`, when given), counting down its
 * `times` and dropping it once used up; null when none applies.
 */
export function takeMatchingFault(faults, pathname, query, also = () => true) {
  const index = faults.findIndex((f) => also(f) && faultMatches(f, pathname, query));
  if (index < 0) return null;
  const fault = faults[index];
  if (fault.times !== undefined) {
    fault.times -= 1;
    if (fault.times <= 0) faults.splice(index, 1);
  }
  return fault;
}

export function validateFault(fault) {
  if (!fault || typeof fault.path !== 'string' || !fault.path.startsWith('/')) return 'fault needs a path beginning with "/"';
  if (fault.body !== undefined && !['stall', 'cut', 'slow'].includes(fault.body)) return `unknown body mode ${fault.body}`;
  if (fault.status !== undefined && !(Number.isInteger(fault.status) && fault.status >= 100 && fault.status <= 599)) return 'status must be 100..599';
  if (fault.silent !== undefined && typeof fault.silent !== 'boolean') return 'silent must be true or false';
  return null;
}

async function* chunksOf(body) {
  if (body === undefined || body === null) return;
  if (typeof body === 'string' || Buffer.isBuffer(body)) {
    yield Buffer.from(body);
    return;
  }
  for await (const chunk of body) yield Buffer.from(chunk);
}

function bodyLength(reply) {
  if (typeof reply.body === 'string') return Buffer.byteLength(reply.body);
  if (Buffer.isBuffer(reply.body)) return reply.body.length;
  if (reply.body === undefined || reply.body === null) return 0;
  return reply.length;
}

/** Writes `chunk`; false when the peer has gone. */
async function write(res, chunk) {
  if (res.destroyed) return false;
  if (res.write(chunk)) return true;
  // The losing wait is taken back, or every drain of a large body leaves two listeners behind.
  const done = new AbortController();
  try {
    await Promise.race([once(res, 'drain', { signal: done.signal }), once(res, 'close', { signal: done.signal })]);
  } finally {
    done.abort();
  }
  return !res.destroyed;
}

/** Writes `reply` to `res`, shaped by `fault` (may be null). */
export async function sendReply(req, res, reply, fault) {
  if (fault?.delayMs) await sleep(fault.delayMs);
  if (res.destroyed) return;
  if (fault?.drop) {
    req.socket.destroy();
    return;
  }
  if (fault?.silent) {
    if (!res.destroyed) await once(res, 'close');
    return;
  }
  if (fault?.status) {
    reply = {
      status: fault.status,
      headers: { 'Content-Type': 'text/plain; charset=utf-8' },
      body: `${fault.status} ${STATUS_CODES[fault.status] ?? ''}\n`,
    };
  }
  const headers = { 'Access-Control-Allow-Origin': '*', ...reply.headers };
  const length = bodyLength(reply);
  if (length !== undefined && !reply.chunked) headers['Content-Length'] = String(length);
  res.writeHead(reply.status ?? 200, headers);
  if (req.method === 'HEAD') {
    res.end();
    return;
  }

  const mode = fault?.status ? undefined : fault?.body;
  if (!mode) {
    for await (const chunk of chunksOf(reply.body)) if (!(await write(res, chunk))) return;
    res.end();
    return;
  }

  if (mode === 'slow') {
    const size = Math.max(1, fault.chunkBytes ?? 64);
    const interval = fault.intervalMs ?? 100;
    for await (const chunk of chunksOf(reply.body)) {
      for (let at = 0; at < chunk.length; at += size) {
        if (!(await write(res, chunk.subarray(at, at + size)))) return;
        await sleep(interval);
      }
    }
    res.end();
    return;
  }

  // stall or cut: send the first bytes, then never finish or hang up.
  const budget = fault.afterBytes ?? Math.floor((length ?? 0) / 2);
  let sent = 0;
  for await (const chunk of chunksOf(reply.body)) {
    if (sent >= budget) break;
    const part = chunk.subarray(0, budget - sent);
    if (!(await write(res, part))) return;
    sent += part.length;
  }
  if (mode === 'cut') {
    // Let the bytes leave before the connection goes.
    await sleep(20);
    req.socket.destroy();
  }
  // "stall": keep the connection open until the client or the server closes it.
}

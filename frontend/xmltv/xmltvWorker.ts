// Background parse of one guide: takes the body's bytes as they arrive ({ chunk } messages, their
// buffers handed over), then { end: true } (with `cut`, the failure, when the body broke off).
// Posts the programmes read so far as { batch } messages while it reads, their count (with the
// body's bytes taken) as { programmes, bytes } at most every few hundred milliseconds, the bytes
// every few seconds through a stretch without programmes, and { finished: true } once nothing more
// of the body can change the answer, so the page stops reading it; then answers once with the
// compact guide, its buffers handed over, or with { xmltv: false } for a document that is not
// XMLTV, or { error }.

import { batchBuffers, compactBuffers } from './GuideCompact';
import { GuideJob } from './GuideJob';
import { progressIntervalMs } from './Progress';

interface WorkerScope {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

const scope = globalThis as unknown as WorkerScope;
const job = new GuideJob((batch) => scope.postMessage({ batch }, batchBuffers(batch)));
let toldFinished = false;
let toldCount = 0;
let toldBytes = 0;
let taken = 0;
let toldAt = -Infinity;
// The page gives up on a parse that shows no progress for a minute: bytes taken without a new
// programme are told at least this often.
const readingToldMs = 5_000;
let heardAt = performance.now();

function tellCount(): void {
  const count = job.programmes;
  const now = performance.now();
  const counted = count !== toldCount && now - toldAt >= progressIntervalMs;
  const reading = taken !== toldBytes && now - heardAt >= readingToldMs;
  if (!counted && !reading) return;
  toldCount = count;
  toldBytes = taken;
  toldAt = now;
  heardAt = now;
  scope.postMessage({ programmes: count, bytes: taken });
}

scope.onmessage = (event) => {
  const message = event.data as { chunk?: unknown; end?: unknown; cut?: unknown };
  if (message.chunk instanceof Uint8Array) {
    taken += message.chunk.length;
    job.push(message.chunk);
    tellCount();
    if (job.finished && !toldFinished) {
      toldFinished = true;
      scope.postMessage({ finished: true });
    }
    return;
  }
  if (message.end !== true) return;
  job.end(typeof message.cut === 'string' ? message.cut : undefined).then(
    (result) => scope.postMessage(result, result.xmltv ? compactBuffers(result.guide) : []),
    (failure: unknown) => scope.postMessage({ error: failure instanceof Error ? failure.message : String(failure) }),
  );
};

// Background reading of one account's Xtream lists: takes { base } (the account's stream URL base), then
// each list's bytes as they arrive ({ list, chunk } messages, their buffers handed over), then
// { end: true }. Answers with the channels as { channels } batches in reply order, then
// { done: true, skipped }, or with { error }.

import { isListName, XtreamListJob } from './XtreamListJob';

interface WorkerScope {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = globalThis as unknown as WorkerScope;
let job: XtreamListJob | undefined;

scope.onmessage = (event) => {
  const message = event.data as { base?: unknown; list?: unknown; chunk?: unknown; end?: unknown };
  if (typeof message.base === 'string') {
    job = new XtreamListJob(message.base);
    return;
  }
  if (job === undefined) return;
  if (message.chunk instanceof Uint8Array && isListName(message.list)) {
    job.push(message.list, message.chunk);
    return;
  }
  if (message.end !== true) return;
  try {
    const { skipped } = job.end((channels) => scope.postMessage({ channels }));
    scope.postMessage({ done: true, skipped });
  } catch (failure) {
    scope.postMessage({ error: failure instanceof Error ? failure.message : String(failure) });
  }
  job = undefined;
};

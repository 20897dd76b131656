// Reads or writes one guide cache record off the page's thread: packing the guide into its Blob,
// and reading that Blob back into the compact guide, cost the page hundreds of milliseconds.
// Says it runs, then answers one request; the compact guide's buffers are handed over both ways.
// While it reads or writes it tells the bytes done so far, at most every few hundred milliseconds.

import { answerCacheRequest, type CacheRequest } from './GuideCacheRecord';
import { progressIntervalMs } from './Progress';

interface WorkerScope {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  indexedDB: IDBFactory;
}

const scope = globalThis as unknown as WorkerScope;
let toldAt = -Infinity;

function tell(bytes: number, of: number): void {
  const now = performance.now();
  if (now - toldAt < progressIntervalMs) return;
  toldAt = now;
  scope.postMessage({ progress: { bytes, of } });
}

scope.onmessage = (event) => {
  void answerCacheRequest(event.data as CacheRequest, scope.indexedDB, tell).then(([answer, transfer]) => scope.postMessage(answer, transfer));
};
scope.postMessage({ ready: true });

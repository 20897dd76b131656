// Reads or writes one guide cache record off the page's thread: packing the guide into its Blob,
// and reading that Blob back into the compact guide, cost the page hundreds of milliseconds.
// Says it runs, then answers one request; the compact guide's buffers are handed over both ways.

import { answerCacheRequest, type CacheRequest } from './GuideCacheRecord';

interface WorkerScope {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  indexedDB: IDBFactory;
}

const scope = globalThis as unknown as WorkerScope;

scope.onmessage = (event) => {
  void answerCacheRequest(event.data as CacheRequest, scope.indexedDB).then(([answer, transfer]) => scope.postMessage(answer, transfer));
};
scope.postMessage({ ready: true });

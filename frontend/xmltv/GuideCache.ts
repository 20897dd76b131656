// Keeps the last parsed guide of each connection in the web view's object database, so that
// opening a connection shows its guide at once. Every failure is a miss (read) or ignored (write).
// A record holds the guide's compact form in parts; one in an older form (one Blob, or a list of
// pairs) is read once and rewritten. Records are read and written by a worker of their own. A guide
// read only in part keeps its note in the record, and comes back marked so (`partialReadOf`).

import { compactBuffers, compactFromMap, hasCompactShape, type CompactGuide } from './GuideCompact';
import { defaultBuildDeps, guideFromCompact, type BuildDeps } from './GuideFromCompact';
import { markPartialRead } from './PartialRead';
import {
  deleteRecord,
  notFound,
  readRecord,
  recordKey,
  writeRecord,
  type CacheAnswer,
  type CacheRequest,
  type PartProgress,
  type RecordRead,
} from './GuideCacheRecord';
import { bytesOfText, countText, ProgressThrottle, reportPainted } from './Progress';
import { pageTimers } from '../store/PageTimers';
import type { ProgramsByChannel, ProgressReporter } from '../records/types';

export { guideCacheDbName, guideCacheDbVersion, guideCacheStore, guideCacheTtlMs, type GuideCacheRecord } from './GuideCacheRecord';

/** The part of a Worker the cache uses. */
export interface CacheWorker {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
}

/**
 * How long a cache worker may go without a word (that it runs, the bytes done so far, its answer),
 * in milliseconds: one that moves is never cut; one that stands still this long is given up.
 */
export const cacheWorkerStillMs = 60_000;

/** The timers of that limit, with the clock they are measured on: a late timer reads the clock. */
export interface CacheLimitTimers {
  now: () => number;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
}

export interface GuideCacheDeps {
  indexedDB: () => IDBFactory;
  now: () => number;
  build?: BuildDeps;
  /** A worker that reads and writes records off the page's thread; without one the page does. */
  createWorker?: () => CacheWorker;
  limitTimers?: CacheLimitTimers;
}

const pageLimitTimers: CacheLimitTimers = {
  now: () => performance.now(),
  setTimeout: pageTimers.setTimeout,
  clearTimeout: pageTimers.clearTimeout,
};

export const defaultGuideCacheDeps: GuideCacheDeps = {
  indexedDB: () => globalThis.indexedDB,
  now: () => Date.now(),
  createWorker: () => new Worker(new URL('./guideCacheWorker.ts', import.meta.url), { type: 'module' }),
};

// A worker that stood still past the limit: a read is a miss, a write is given up (the worker
// holds the guide's buffers).
const stalled = { stalled: true } as const;

/**
 * One request to a worker of its own; undefined when no worker could be started or it failed.
 * The request waits for the worker's first word: buffers handed to a worker that never ran would be lost.
 */
function askWorker(
  deps: GuideCacheDeps,
  request: CacheRequest,
  transfer: Transferable[],
  onProgress?: PartProgress,
): Promise<CacheAnswer | typeof stalled | undefined> {
  let worker: CacheWorker;
  try {
    if (!deps.createWorker) return Promise.resolve(undefined);
    worker = deps.createWorker();
  } catch {
    return Promise.resolve(undefined);
  }
  const limit = deps.limitTimers ?? pageLimitTimers;
  return new Promise((resolve) => {
    let asked = false;
    let over = false;
    let timer: unknown;
    let heardAt = limit.now();
    const end = (answer: CacheAnswer | typeof stalled | undefined) => {
      if (over) return;
      over = true;
      if (timer !== undefined) limit.clearTimeout(timer);
      worker.terminate();
      resolve(answer);
    };
    const watch = () => {
      timer = undefined;
      if (over) return;
      const still = limit.now() - heardAt;
      if (still >= cacheWorkerStillMs) end(stalled);
      else timer = limit.setTimeout(watch, cacheWorkerStillMs - still);
    };
    timer = limit.setTimeout(watch, cacheWorkerStillMs);
    worker.onmessage = (event) => {
      if (over) return;
      heardAt = limit.now();
      const told = progressOf(event.data);
      if (told) {
        onProgress?.(told.bytes, told.of);
        return;
      }
      if (asked) {
        end(event.data && typeof event.data === 'object' ? (event.data as CacheAnswer) : undefined);
        return;
      }
      asked = true;
      try {
        worker.postMessage(request, transfer);
      } catch {
        end(undefined);
      }
    };
    worker.onerror = () => end(undefined);
  });
}

function progressOf(data: unknown): { bytes: number; of: number } | null {
  const told = data && typeof data === 'object' ? (data as { progress?: { bytes?: unknown; of?: unknown } }).progress : undefined;
  return told && typeof told.bytes === 'number' && typeof told.of === 'number' ? { bytes: told.bytes, of: told.of } : null;
}

// Off the page's thread when a worker can do it; on the page when none can.
async function readAnywhere(connectionId: string, deps: GuideCacheDeps, onProgress?: PartProgress): Promise<RecordRead> {
  const answer = await askWorker(deps, { read: connectionId, now: deps.now() }, [], onProgress);
  // The start goes on without the cached guide; the fresh one loads as on a miss.
  if (answer === stalled) return notFound;
  if (answer && 'read' in answer) {
    const read = answer.read;
    // The worker has checked every index; a damaged answer is as good as a damaged record.
    if (read && read.found && 'compact' in read && !hasCompactShape(read.compact)) return notFound;
    if (read && typeof read.found === 'boolean') return read;
  }
  return readRecord(deps.indexedDB(), connectionId, deps.now(), onProgress);
}

// A record whose connection was removed while its guide loaded is never written, nor left behind.
async function writeAnywhere(
  connectionId: string,
  timestamp: number,
  compact: CompactGuide,
  partial: string | null,
  deps: GuideCacheDeps,
  onProgress?: PartProgress,
): Promise<void> {
  if (deletedConnections.has(connectionId)) return;
  const key = recordKey(connectionId);
  let answer: CacheAnswer | typeof stalled | undefined;
  try {
    const request: CacheRequest = partial === null ? { write: key, timestamp, compact } : { write: key, timestamp, compact, partial };
    answer = await askWorker(deps, request, compactBuffers(compact), onProgress);
  } catch {
    answer = undefined;
  }
  // The previous record stays, as after any failed write.
  if (answer === stalled) return;
  if (answer && 'written' in answer) {
    if (deletedConnections.has(connectionId)) await removeRecord(connectionId, deps);
    return;
  }
  const back = answer && 'compact' in answer && hasCompactShape(answer.compact) ? answer.compact : compact;
  // The worker may have taken the buffers and lost them.
  if (!hasCompactShape(back)) return;
  try {
    const factory = deps.indexedDB();
    if (deletedConnections.has(connectionId)) return;
    await writeRecord(factory, key, timestamp, back, partial, onProgress);
    if (deletedConnections.has(connectionId)) await removeRecord(connectionId, deps);
  } catch {
    // A failed write leaves the previous record; the guide load goes on.
  }
}

/** How far a cache read has come: the record's bytes read, then its programmes built. */
export type CacheReadProgress = { bytes: number; of: number } | { built: number; of: number };

/** The cached guide of a connection, or null when there is none, it is stale or unreadable. */
export async function readGuideCache(
  connectionId: string,
  deps: GuideCacheDeps = defaultGuideCacheDeps,
  onProgress?: (progress: CacheReadProgress) => void,
): Promise<ProgramsByChannel | null> {
  try {
    const read = await readAnywhere(connectionId, deps, onProgress && ((bytes, of) => onProgress({ bytes, of })));
    if (!read.found) return null;
    if ('compact' in read) {
      const guide = await guideFromCompact(read.compact, deps.build ?? defaultBuildDeps, onProgress && ((built, of) => onProgress({ built, of })));
      // An older form, rewritten once; it keeps its age.
      if (read.timestamp !== undefined) await writeAnywhere(connectionId, read.timestamp, read.compact, read.partial ?? null, deps);
      if (read.partial !== undefined) markPartialRead(guide, read.partial);
      return guide;
    }
    const guide: ProgramsByChannel = new Map(read.pairs);
    await writeAnywhere(connectionId, read.timestamp, compactFromMap(guide), null, deps);
    return guide;
  } catch {
    return null;
  }
}

/**
 * Replaces the connection's cached guide, with what to tell the user when it was read only in part;
 * resolves once the write has ended, never rejects. A compact guide's buffers are handed to the
 * worker that writes it: the caller may not use them afterwards.
 */
export async function writeGuideCache(
  guide: ProgramsByChannel | CompactGuide,
  connectionId: string,
  deps: GuideCacheDeps = defaultGuideCacheDeps,
  partial: string | null = null,
  onProgress?: PartProgress,
): Promise<void> {
  let compact: CompactGuide;
  try {
    compact = guide instanceof Map ? compactFromMap(guide) : guide;
  } catch {
    return;
  }
  await writeAnywhere(connectionId, deps.now(), compact, partial, deps, onProgress);
}

/** "Loading cached guide... 120 MB of 480 MB", then "... 400 000 of 1 200 000 programmes". */
export function cacheReadLine(progress: CacheReadProgress): string {
  if ('built' in progress) return 'Loading cached guide... ' + countText(progress.built) + ' of ' + countText(progress.of) + ' programmes';
  return 'Loading cached guide... ' + bytesOfText(progress.bytes, progress.of);
}

/** Reads the connection's cached guide, reporting progress on the way. */
export async function loadCachedGuide(
  progress: ProgressReporter | undefined,
  connectionId: string,
  deps: GuideCacheDeps = defaultGuideCacheDeps,
): Promise<ProgramsByChannel | null> {
  progress?.('Loading cached guide...');
  const lines = new ProgressThrottle(progress);
  const guide = await readGuideCache(connectionId, deps, progress && ((step) => lines.offer(cacheReadLine(step))));
  // Installing the guide holds the page's thread: the line is painted first.
  if (guide) await reportPainted(progress, 'Loaded ' + countText(guide.size) + ' channels from cache');
  return guide;
}

// Connections removed in this run: a guide load still under way for one of them writes nothing.
const deletedConnections = new Set<string>();

/** Removes the connection's cached guide for good; resolves once done, never rejects. */
export async function deleteGuideCache(connectionId: string, deps: GuideCacheDeps = defaultGuideCacheDeps): Promise<void> {
  deletedConnections.add(connectionId);
  await removeRecord(connectionId, deps);
}

async function removeRecord(connectionId: string, deps: GuideCacheDeps): Promise<void> {
  try {
    await deleteRecord(deps.indexedDB(), recordKey(connectionId));
  } catch {
    // Nothing to remove, or no database: the record is not read again (the connection is gone).
  }
}

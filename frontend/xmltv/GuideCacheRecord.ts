// One guide cache record in the web view's object database, read or written wherever the caller
// runs: the cache worker, or the page when no worker can be started. A record is a header under the
// connection's key and its parts under [key, index], all written and read in one transaction.

import { compactBuffers, isCompactGuide, type CompactGuide } from './GuideCompact';
import {
  guidePartBytes,
  isPackedGuide,
  isPartedGuide,
  partCount,
  partGuide,
  unpackGuide,
  unpartGuide,
  type PackedGuide,
  type PartedGuide,
} from './CompactPacking';
import type { GuidePairs } from '../records/types';

export const guideCacheDbName = 'lumetra-epg-cache';
export const guideCacheDbVersion = 1;
export const guideCacheStore = 'epg';
/** A record older than this, in milliseconds, is not used. */
export const guideCacheTtlMs = 21_600_000;

export interface GuideCacheRecord {
  key: string;
  timestamp: number;
  /** The parted compact guide's header; a packed guide or a list of pairs in records of older forms. */
  data: PartedGuide | PackedGuide | CompactGuide | GuidePairs;
  /** What to tell the user of a guide that was read only in part; absent for a whole one. */
  partial?: string;
}

export function recordKey(connectionId: string): string {
  return 'programs-' + connectionId;
}

/** A connection of its own for every read and write; the caller closes it. */
export function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(guideCacheDbName, guideCacheDbVersion);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(guideCacheStore)) {
        db.createObjectStore(guideCacheStore, { keyPath: 'key' });
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

type Part = { key: [string, number]; data: ArrayBuffer };

function partKey(key: string, index: number): [string, number] {
  return [key, index];
}

/**
 * Part reads in flight at once: the database reads the next while one is answered. More let the
 * answers bunch up on the page's thread, which every stored value passes through, and stall its frames.
 */
const partReadsInFlight = 2;

// The parts are asked for two at a time, not all in one request: each answer is a short task for
// the page's thread.
/** Told the bytes of a record's parts read or written so far, of all of them. */
export type PartProgress = (bytes: number, of: number) => void;

function partBytesUpTo(parted: PartedGuide, parts: number): number {
  return Math.min(parted.bytes, parts * guidePartBytes);
}

function getRecord(db: IDBDatabase, key: string, onProgress?: PartProgress): Promise<{ record: unknown; parts: unknown[] }> {
  return new Promise((resolve, reject) => {
    const store = db.transaction(guideCacheStore, 'readonly').objectStore(guideCacheStore);
    const main = store.get(key);
    main.onerror = () => reject(main.error);
    main.onsuccess = () => {
      const record: unknown = main.result;
      const data = (record as Partial<GuideCacheRecord> | undefined)?.data;
      const count = isPartedGuide(data) ? partCount(data) : 0;
      const parts: unknown[] = new Array(count);
      let asked = 0;
      let answered = 0;
      const ask = () => {
        const index = asked++;
        const request = store.get(partKey(key, index));
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          parts[index] = (request.result as Partial<Part> | undefined)?.data;
          onProgress?.(partBytesUpTo(data as PartedGuide, answered + 1), (data as PartedGuide).bytes);
          if (++answered === count) resolve({ record, parts });
          else if (asked < count) ask();
        };
      };
      if (count === 0) resolve({ record, parts });
      while (asked < Math.min(count, partReadsInFlight)) ask();
    };
  });
}

/** Parts the record under `key` has now, from `from` on: those a shorter write or a removal leaves behind. */
function deleteParts(store: IDBObjectStore, key: string, from: number, then: () => void): void {
  const main = store.get(key);
  main.onsuccess = () => {
    const data = (main.result as Partial<GuideCacheRecord> | undefined)?.data;
    const count = isPartedGuide(data) ? partCount(data) : 0;
    for (let i = from; i < count; i++) store.delete(partKey(key, i));
    then();
  };
}

/**
 * Puts a header and its parts, `partReadsInFlight` at a time, the header last; resolves once the
 * transaction has ended, with whether it was written.
 */
function putRecord(
  db: IDBDatabase,
  key: string,
  timestamp: number,
  header: PartedGuide,
  parts: ArrayBuffer[],
  partial: string | null,
  onProgress?: PartProgress,
): Promise<boolean> {
  const record: GuideCacheRecord = partial === null ? { key, timestamp, data: header } : { key, timestamp, data: header, partial };
  return new Promise<boolean>((resolve) => {
    const tx = db.transaction(guideCacheStore, 'readwrite');
    tx.oncomplete = () => resolve(true);
    tx.onerror = () => resolve(false);
    tx.onabort = () => resolve(false);
    try {
      const store = tx.objectStore(guideCacheStore);
      let next = 0;
      let stored = 0;
      const putNext = () => {
        const request = store.put({ key: partKey(key, next), data: parts[next] } satisfies Part);
        next++;
        request.onsuccess = () => {
          onProgress?.(partBytesUpTo(header, stored + 1), header.bytes);
          if (++stored === parts.length) store.put(record);
          else if (next < parts.length) putNext();
        };
      };
      deleteParts(store, key, parts.length, () => {
        if (parts.length === 0) store.put(record);
        while (next < Math.min(parts.length, partReadsInFlight)) putNext();
      });
    } catch {
      tx.abort();
    }
  });
}

/** What a record read gives: nothing usable, or the guide; one of an older form comes with its age, to be rewritten. */
export type RecordRead =
  | { found: false }
  | { found: true; compact: CompactGuide; timestamp?: number; partial?: string }
  | { found: true; pairs: GuidePairs; timestamp: number };

export const notFound: RecordRead = { found: false };

/** Reads a record where the caller runs; a stale or damaged one is not found, a database failure throws. */
export async function readRecord(factory: IDBFactory, connectionId: string, now: number, onProgress?: PartProgress): Promise<RecordRead> {
  const db = await openDatabase(factory);
  let record: unknown;
  let parts: unknown[];
  try {
    ({ record, parts } = await getRecord(db, recordKey(connectionId), onProgress));
  } finally {
    db.close();
  }
  if (!record || typeof record !== 'object') return notFound;
  const { timestamp, data, partial } = record as Partial<GuideCacheRecord>;
  if (typeof timestamp !== 'number') return notFound;
  // A note this build cannot read must not make a partial guide pass for a whole one.
  if (partial !== undefined && partial !== null && typeof partial !== 'string') return notFound;
  const note = typeof partial === 'string' ? { partial } : {};
  // A record from the future (the clock was set back) still counts as fresh.
  if (now - timestamp > guideCacheTtlMs) return notFound;
  try {
    if (isPartedGuide(data)) return { found: true, compact: unpartGuide(data, parts), ...note };
    // Older forms are rewritten by the caller.
    if (isPackedGuide(data)) return { found: true, compact: await unpackGuide(data), timestamp, ...note };
  } catch {
    return notFound;
  }
  if (isCompactGuide(data)) return { found: true, compact: data, timestamp, ...note };
  if (Array.isArray(data)) return { found: true, pairs: data as GuidePairs, timestamp };
  return notFound;
}

/** Packs and puts a record where the caller runs; false when it could not be written. */
export async function writeRecord(
  factory: IDBFactory,
  key: string,
  timestamp: number,
  compact: CompactGuide,
  partial: string | null = null,
  onProgress?: PartProgress,
): Promise<boolean> {
  const { header, parts } = partGuide(compact);
  const db = await openDatabase(factory);
  try {
    return await putRecord(db, key, timestamp, header, parts, partial, onProgress);
  } finally {
    db.close();
  }
}

/** A request the cache worker answers: a read names the connection, a write the record's key. */
export type CacheRequest =
  | { read: string; now: number }
  | { write: string; timestamp: number; compact: CompactGuide; partial?: string };

/** A cache worker's answer; `failed` means the database could not be used there. */
export type CacheAnswer = { read: RecordRead } | { written: true } | { failed: true; compact?: CompactGuide };

/** The cache worker's side: one request against the database, the answer and what it hands over. */
export async function answerCacheRequest(
  request: CacheRequest,
  factory: IDBFactory,
  onProgress?: PartProgress,
): Promise<[CacheAnswer, Transferable[]]> {
  try {
    if ('read' in request) {
      const read = await readRecord(factory, request.read, request.now, onProgress);
      return [{ read }, read.found && 'compact' in read ? compactBuffers(read.compact) : []];
    }
    if (await writeRecord(factory, request.write, request.timestamp, request.compact, request.partial ?? null, onProgress)) {
      return [{ written: true }, []];
    }
  } catch {
    // Answered below.
  }
  // A failed write hands the guide back, so the page can still try.
  return 'write' in request ? [{ failed: true, compact: request.compact }, compactBuffers(request.compact)] : [{ failed: true }, []];
}

/** Deletes a record and its parts where the caller runs. */
export function deleteRecord(factory: IDBFactory, key: string): Promise<void> {
  return openDatabase(factory).then(
    (db) =>
      new Promise<void>((resolve) => {
        const tx = db.transaction(guideCacheStore, 'readwrite');
        const done = () => {
          db.close();
          resolve();
        };
        tx.oncomplete = done;
        tx.onerror = done;
        tx.onabort = done;
        const store = tx.objectStore(guideCacheStore);
        deleteParts(store, key, 0, () => store.delete(key));
      }),
  );
}

// Keeps the last parsed guide of each connection in the web view's object database, so that
// opening a connection shows its guide at once. Every failure is a miss (read) or ignored (write).
// A record holds the guide's compact form; one in the older form (a list of pairs) is read once
// and rewritten in the compact form.

import {
  compactFromMap,
  defaultBuildDeps,
  guideFromCompact,
  isCompactGuide,
  isPackedGuide,
  packGuide,
  unpackGuide,
  type BuildDeps,
  type CompactGuide,
  type PackedGuide,
} from './GuideCompact';
import type { GuidePairs, ProgramsByChannel, ProgressReporter } from './types';

export const guideCacheDbName = 'lumetra-epg-cache';
export const guideCacheDbVersion = 1;
export const guideCacheStore = 'epg';
/** A record older than this, in milliseconds, is not used. */
export const guideCacheTtlMs = 21_600_000;

export interface GuideCacheRecord {
  key: string;
  timestamp: number;
  /** The packed compact guide; a list of pairs in records of the older form. */
  data: PackedGuide | CompactGuide | GuidePairs;
}

export interface GuideCacheDeps {
  indexedDB: () => IDBFactory;
  now: () => number;
  build?: BuildDeps;
}

export const defaultGuideCacheDeps: GuideCacheDeps = {
  indexedDB: () => globalThis.indexedDB,
  now: () => Date.now(),
};

function recordKey(connectionId: string): string {
  return 'programs-' + connectionId;
}

/** A connection of its own for every read and write; the caller closes it. */
function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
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

function getRecord(db: IDBDatabase, key: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const request = db.transaction(guideCacheStore, 'readonly').objectStore(guideCacheStore).get(key);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

/** Puts one record; resolves once the transaction has ended, whatever the outcome. */
function putRecord(db: IDBDatabase, record: GuideCacheRecord): Promise<void> {
  return new Promise<void>((resolve) => {
    const tx = db.transaction(guideCacheStore, 'readwrite');
    tx.oncomplete = () => resolve();
    tx.onerror = () => resolve();
    tx.onabort = () => resolve();
    try {
      tx.objectStore(guideCacheStore).put(record);
    } catch {
      tx.abort();
    }
  });
}

// A record whose connection was removed while its guide loaded is never written.
async function writeRecord(record: GuideCacheRecord, deps: GuideCacheDeps, connectionId: string): Promise<void> {
  try {
    const db = await openDatabase(deps.indexedDB());
    try {
      if (deletedConnections.has(connectionId)) return;
      await putRecord(db, record);
    } finally {
      db.close();
    }
  } catch {
    // A failed write leaves the previous record; the guide load goes on.
  }
}

/** The cached guide of a connection, or null when there is none, it is stale or unreadable. */
export async function readGuideCache(
  connectionId: string,
  deps: GuideCacheDeps = defaultGuideCacheDeps,
): Promise<ProgramsByChannel | null> {
  try {
    const db = await openDatabase(deps.indexedDB());
    let record: unknown;
    try {
      record = await getRecord(db, recordKey(connectionId));
    } finally {
      db.close();
    }
    if (!record || typeof record !== 'object') return null;
    const { timestamp, data } = record as Partial<GuideCacheRecord>;
    if (typeof timestamp !== 'number') return null;
    // A record from the future (the clock was set back) still counts as fresh.
    if (deps.now() - timestamp > guideCacheTtlMs) return null;
    if (isPackedGuide(data)) return await guideFromCompact(await unpackGuide(data), deps.build ?? defaultBuildDeps);
    if (isCompactGuide(data)) return await guideFromCompact(data, deps.build ?? defaultBuildDeps);
    if (!Array.isArray(data)) return null;
    const guide: ProgramsByChannel = new Map(data);
    // The older form, rewritten once; it keeps its age.
    await writeRecord({ key: recordKey(connectionId), timestamp, data: packGuide(compactFromMap(guide)) }, deps, connectionId);
    return guide;
  } catch {
    return null;
  }
}

/** Replaces the connection's cached guide; resolves once the write has ended, never rejects. */
export async function writeGuideCache(
  guide: ProgramsByChannel | CompactGuide,
  connectionId: string,
  deps: GuideCacheDeps = defaultGuideCacheDeps,
): Promise<void> {
  let data: PackedGuide;
  try {
    // One Blob: the database takes it without the page's thread copying every array.
    data = packGuide(guide instanceof Map ? compactFromMap(guide) : guide);
  } catch {
    return;
  }
  await writeRecord({ key: recordKey(connectionId), timestamp: deps.now(), data }, deps, connectionId);
}

/** Reads the connection's cached guide, reporting progress on the way. */
export async function loadCachedGuide(
  progress: ProgressReporter | undefined,
  connectionId: string,
  deps: GuideCacheDeps = defaultGuideCacheDeps,
): Promise<ProgramsByChannel | null> {
  progress?.('Loading cached guide...');
  const guide = await readGuideCache(connectionId, deps);
  if (guide) progress?.('Loaded ' + guide.size + ' channels from cache');
  return guide;
}

// Connections removed in this run: a guide load still under way for one of them writes nothing.
const deletedConnections = new Set<string>();

/** Removes the connection's cached guide for good; resolves once done, never rejects. */
export async function deleteGuideCache(connectionId: string, deps: GuideCacheDeps = defaultGuideCacheDeps): Promise<void> {
  deletedConnections.add(connectionId);
  try {
    const db = await openDatabase(deps.indexedDB());
    try {
      await new Promise<void>((resolve) => {
        const tx = db.transaction(guideCacheStore, 'readwrite');
        tx.oncomplete = () => resolve();
        tx.onerror = () => resolve();
        tx.onabort = () => resolve();
        tx.objectStore(guideCacheStore).delete(recordKey(connectionId));
      });
    } finally {
      db.close();
    }
  } catch {
    // Nothing to remove, or no database: the record is not read again (the connection is gone).
  }
}

// The channels played lately on the active connection, newest first, kept in local storage.

import { readStoredJson, scopedKey, writeStoredJson } from './StoredRecords';

export interface RecentEntry {
  channelId: string;
  /** Epoch milliseconds of the last time the channel was played. */
  timestamp: number;
}

export const recentlyWatchedLimit = 30;
export const recentKey = 'lumetra-recently-watched';

let namespace: string | null = null;
let memory: RecentEntry[] | null = null;

function isEntry(value: unknown): value is RecentEntry {
  return typeof value === 'object' && value !== null && typeof (value as RecentEntry).channelId === 'string';
}

/** Scopes the list to a connection (null: none) and forgets the copy of the previous scope. */
export function setRecentNamespace(connectionId: string | null): void {
  namespace = connectionId;
  memory = null;
}

export function recentList(): RecentEntry[] {
  if (memory === null) {
    const stored = readStoredJson(scopedKey(recentKey, namespace));
    // Entries without a channel id cannot name a channel; they are left out.
    memory = Array.isArray(stored) ? stored.filter(isEntry) : [];
  }
  return memory;
}

/** Puts the channel first (once) and stores the list. */
export function addRecent(channelId: string, now: number = Date.now()): void {
  const next = [{ channelId, timestamp: now }, ...recentList().filter((entry) => entry.channelId !== channelId)];
  memory = next.slice(0, recentlyWatchedLimit);
  writeStoredJson(scopedKey(recentKey, namespace), memory);
}

export function recentSet(): Set<string> {
  return new Set(recentList().map((entry) => entry.channelId));
}

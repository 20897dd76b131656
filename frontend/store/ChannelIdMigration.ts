// The one move of a connection's stored records from position ids ("m3u-" or "free-" and the entry's
// place in the list) to content ids. It runs at the first open after the change, through the channel
// list as loaded then: the playlist the records were made against, in all likelihood. The k-th
// channel's old id was the prefix and k. An id that maps to nothing stays as it was. Content ids never
// have the old form, so a record already moved is never moved again; the mark saves the work after.

import type { Channel } from '../records/types';
import { followsKey } from './FollowStore';
import { favoritesKey } from './GuidePreferences';
import { notificationHistoryKey } from './NotificationHistory';
import { recentKey } from './RecentlyWatched';
import { reminderId, remindersKey } from './ReminderStore';
import { isRecord, readStoredJson, scopedKey, writeStoredJson } from './StoredRecords';

/** Per connection: "content" once its records hold content ids. */
export const channelIdsKey = 'lumetra-channel-ids';
const migratedMark = 'content';

const positionPrefixes: Readonly<Record<string, string>> = { m3u: 'm3u-', free: 'free-' };

export function channelIdsMigrated(connectionId: string): boolean {
  try {
    return globalThis.localStorage?.getItem(scopedKey(channelIdsKey, connectionId)) === migratedMark;
  } catch {
    return false;
  }
}

/** A connection whose records were made with content ids from the start needs no move. */
export function markChannelIdsMigrated(connectionId: string): void {
  globalThis.localStorage.setItem(scopedKey(channelIdsKey, connectionId), migratedMark);
}

type IdMap = ReadonlyMap<string, string>;

function mapId(value: unknown, ids: IdMap): unknown {
  return typeof value === 'string' ? (ids.get(value) ?? value) : value;
}

// Two old ids never map to one new id, but a list may already hold both forms of a channel.
function firstOfEach(list: unknown[], keyOf: (item: unknown) => unknown): unknown[] {
  const seen = new Set<unknown>();
  return list.filter((item) => {
    const key = keyOf(item);
    if (typeof key !== 'string') return true;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

const channelIdOf = (item: unknown) => (isRecord(item) ? item.channelId : undefined);

function withChannelId(item: unknown, ids: IdMap): unknown {
  if (!isRecord(item) || typeof item.channelId !== 'string' || !ids.has(item.channelId)) return item;
  return { ...item, channelId: ids.get(item.channelId) };
}

// A reminder's own id is its channel's id and its start.
function movedReminder(item: unknown, ids: IdMap): unknown {
  const moved = withChannelId(item, ids);
  if (moved === item || !isRecord(item) || !isRecord(moved)) return moved;
  const start = item.startTime;
  if (typeof start === 'number' && item.id === reminderId(item.channelId as string, start)) {
    return { ...moved, id: reminderId(moved.channelId as string, start) };
  }
  return moved;
}

const recordMoves: ReadonlyArray<readonly [string, (list: unknown[], ids: IdMap) => unknown[]]> = [
  [favoritesKey, (list, ids) => firstOfEach(list.map((id) => mapId(id, ids)), (id) => id)],
  [recentKey, (list, ids) => firstOfEach(list.map((item) => withChannelId(item, ids)), channelIdOf)],
  [remindersKey, (list, ids) => list.map((item) => movedReminder(item, ids))],
  [followsKey, (list, ids) => list.map((item) => withChannelId(item, ids))],
  [notificationHistoryKey, (list, ids) => list.map((item) => withChannelId(item, ids))],
];

/**
 * Moves the connection's records to the ids of the loaded channels and marks it, once. Only for
 * playlist kinds and a list that is not empty; the caller passes only a whole list (none with a
 * country that failed to load). Returns whether any record changed. A storage failure leaves the
 * connection unmarked for the next open.
 */
export function migrateChannelIds(connection: { id: string; type: string }, channels: readonly Channel[]): boolean {
  const prefix = positionPrefixes[connection.type];
  if (prefix === undefined || channels.length === 0 || channelIdsMigrated(connection.id)) return false;
  const ids = new Map<string, string>();
  channels.forEach((channel, k) => ids.set(prefix + k, channel.id));
  let changed = false;
  for (const [base, move] of recordMoves) {
    const key = scopedKey(base, connection.id);
    const stored = readStoredJson(key);
    if (!Array.isArray(stored)) continue;
    const moved = move(stored, ids);
    if (moved.length === stored.length && moved.every((item, i) => item === stored[i])) continue;
    writeStoredJson(key, moved);
    changed = true;
  }
  markChannelIdsMigrated(connection.id);
  return changed;
}

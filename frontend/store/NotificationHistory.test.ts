import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addNotification,
  clearNotifications,
  listNotifications,
  markAllSeen,
  notificationHistoryLimit,
  postNotification,
  setToastSink,
  unseenCount,
  type NotificationMessage,
} from './NotificationHistory';
import { setReminderNamespace } from './StoredRecords';

const now = Date.UTC(2025, 5, 14, 18, 0);
const key = 'lumetra-notification-history-conn-1';

let unregister: (() => void) | null = null;

beforeEach(() => {
  localStorage.clear();
  setReminderNamespace('conn-1');
});

afterEach(() => {
  unregister?.();
  unregister = null;
  vi.restoreAllMocks();
});

describe('history', () => {
  it('keeps the newest 50, newest first, with distinct ids within one millisecond', () => {
    for (let i = 1; i <= notificationHistoryLimit + 1; i += 1) addNotification({ title: 'T' + i, body: '' }, now);
    const entries = listNotifications();
    expect(entries).toHaveLength(notificationHistoryLimit);
    expect(entries[0].title).toBe('T51');
    expect(entries.at(-1)!.title).toBe('T2');
    expect(new Set(entries.map((e) => e.id)).size).toBe(notificationHistoryLimit);
    for (const e of entries) expect(Math.floor(e.id / 1000)).toBe(now);
  });

  it.each<[string, NotificationMessage, string]>([
    [
      'with a channel',
      { title: 'News', body: 'Now playing on One', channelId: 'xtream-1', channelName: 'One' },
      '["title","body","channelId","channelName","id","timestamp","seen"]',
    ],
    ['without a channel', { title: 'Update Available: v1', body: 'Ready' }, '["title","body","id","timestamp","seen"]'],
  ])('stores an entry %s with its fields in order', (_, message, fields) => {
    addNotification(message, now);
    const stored = JSON.parse(localStorage.getItem(key)!)[0];
    expect(JSON.stringify(Object.keys(stored))).toBe(fields);
    expect(stored).toMatchObject({ ...message, timestamp: now, seen: false });
  });

  it('counts unseen entries and marks them all seen', () => {
    addNotification({ title: 'A', body: '' }, now);
    addNotification({ title: 'B', body: '' }, now + 1);
    expect(unseenCount()).toBe(2);
    markAllSeen();
    expect(unseenCount()).toBe(0);
    expect(listNotifications().map((e) => e.title)).toEqual(['B', 'A']);
  });

  it('markAllSeen writes nothing when every entry is already seen', () => {
    addNotification({ title: 'A', body: '' }, now);
    markAllSeen();
    const write = vi.spyOn(Storage.prototype, 'setItem');
    markAllSeen();
    expect(write).not.toHaveBeenCalled();
  });

  it('clears to an empty stored list', () => {
    addNotification({ title: 'A', body: '' }, now);
    clearNotifications();
    expect(localStorage.getItem(key)).toBe('[]');
  });

  it.each([['not JSON', 'nope'], ['not a list', '{"title":"x"}'], ['a list of junk', '[1,null,{"title":3}]']])(
    'reads a history that is %s as empty',
    (_, text) => {
      localStorage.setItem(key, text);
      expect(listNotifications()).toEqual([]);
      expect(unseenCount()).toBe(0);
    },
  );

  it('belongs to the connection in scope', () => {
    addNotification({ title: 'A', body: '' }, now);
    setReminderNamespace('conn-2');
    expect(listNotifications()).toEqual([]);
    setReminderNamespace(null);
    addNotification({ title: 'Bare', body: '' }, now);
    expect(JSON.parse(localStorage.getItem('lumetra-notification-history')!)[0].title).toBe('Bare');
  });
});

describe('postNotification', () => {
  it('without a sink records the entry and writes it to the console', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    postNotification('News', 'Now playing on One', 'xtream-1', 'One', now);
    expect(log).toHaveBeenCalledWith('[Notification] News: Now playing on One');
    expect(listNotifications()).toMatchObject([{ title: 'News', channelId: 'xtream-1', channelName: 'One' }]);
  });

  it('records first, then hands the message to the sink', () => {
    const seen: Array<[NotificationMessage, number]> = [];
    unregister = setToastSink((message) => seen.push([message, listNotifications().length]));
    postNotification('News', 'Starting in 5 minutes on One', 'xtream-1', 'One', now);
    expect(seen).toEqual([
      [{ title: 'News', body: 'Starting in 5 minutes on One', channelId: 'xtream-1', channelName: 'One' }, 1],
    ]);
  });

  it('uses the latest sink; unregistering clears only its own', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const first = vi.fn();
    const second = vi.fn();
    const unregisterFirst = setToastSink(first);
    unregister = setToastSink(second);
    unregisterFirst();
    postNotification('A', 'a');
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);

    unregister();
    postNotification('B', 'b');
    expect(second).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith('[Notification] B: b');
    expect(listNotifications().map((e) => e.title)).toEqual(['B', 'A']);
  });
});

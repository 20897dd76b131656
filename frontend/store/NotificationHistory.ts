// The in-app notices of the open connection, newest first, and the sink through which a notice
// reaches the screen. Every notice is recorded before it is shown, so one posted while no toast
// host is mounted still shows up under the bell.

import { isRecord, readStoredList, reminderScopedKey, writeStoredJson } from './StoredRecords';

export const notificationHistoryKey = 'lumetra-notification-history';
export const notificationHistoryLimit = 50;

export interface NotificationMessage {
  title: string;
  body: string;
  channelId?: string;
  channelName?: string;
}

export interface NotificationEntry extends NotificationMessage {
  /** Creation ms × 1000 + a page-wide counter, so entries of one millisecond differ. */
  id: number;
  timestamp: number;
  seen: boolean;
}

export type ToastSink = (message: NotificationMessage) => void;

let entryCounter = 0;
let toastSink: ToastSink | null = null;

function isEntry(value: unknown): value is NotificationEntry {
  return (
    isRecord(value) &&
    typeof value.title === 'string' &&
    typeof value.body === 'string' &&
    (value.channelId === undefined || typeof value.channelId === 'string') &&
    (value.channelName === undefined || typeof value.channelName === 'string') &&
    typeof value.id === 'number' &&
    typeof value.timestamp === 'number' &&
    typeof value.seen === 'boolean'
  );
}

function save(entries: readonly NotificationEntry[]): void {
  writeStoredJson(reminderScopedKey(notificationHistoryKey), entries);
}

export function addNotification(message: NotificationMessage, now: number = Date.now()): NotificationEntry {
  const entry: NotificationEntry = {
    title: message.title,
    body: message.body,
    ...(message.channelId !== undefined && { channelId: message.channelId }),
    ...(message.channelName !== undefined && { channelName: message.channelName }),
    id: now * 1000 + (entryCounter % 1000),
    timestamp: now,
    seen: false,
  };
  entryCounter += 1;
  save([entry, ...listNotifications()].slice(0, notificationHistoryLimit));
  return entry;
}

export function listNotifications(): NotificationEntry[] {
  return readStoredList(reminderScopedKey(notificationHistoryKey), isEntry);
}

export function markAllSeen(): void {
  const entries = listNotifications();
  if (entries.every((e) => e.seen)) return;
  save(entries.map((e) => (e.seen ? e : { ...e, seen: true })));
}

export function unseenCount(): number {
  return listNotifications().filter((e) => !e.seen).length;
}

export function clearNotifications(): void {
  save([]);
}

/**
 * Makes `sink` the one place notices are shown; a later registration replaces it. The returned
 * function unregisters it, and leaves alone a sink registered after it.
 */
export function setToastSink(sink: ToastSink): () => void {
  toastSink = sink;
  return () => {
    if (toastSink === sink) toastSink = null;
  };
}

/** Records the notice, then shows it; a failing sink's error reaches the caller. */
export function postNotification(
  title: string,
  body: string,
  channelId?: string,
  channelName?: string,
  now: number = Date.now(),
): void {
  const message: NotificationMessage = { title, body, channelId, channelName };
  addNotification(message, now);
  if (toastSink) {
    toastSink(message);
  } else {
    console.log('[Notification] ' + title + ': ' + body);
  }
}

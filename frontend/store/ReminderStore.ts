// Programme reminders of the open connection. The list lives in local storage as JSON; a stored list
// that cannot be read is an empty one, so a damaged record never stops the guide.

import { isRecord, readStoredList, reminderRecordsChanged, reminderScopedKey, writeStoredJson } from './StoredRecords';

// The scope is kept with the storage, as follows and the notice history share it.

/** How long before its programme a reminder is due unless the caller says otherwise. */
export const defaultReminderLeadMs = 300_000;
/** Reminders whose programme ended longer ago than this are dropped. */
export const reminderRetentionMs = 3_600_000;

export const remindersKey = 'lumetra-reminders';

export interface Reminder {
  /** Channel id, "-", start time in epoch ms. */
  id: string;
  programTitle: string;
  channelName: string;
  /** The channel's id, not its guide key. */
  channelId: string;
  startTime: number;
  endTime: number;
  leadTime: number;
  notified: boolean;
}

function isReminder(value: unknown): value is Reminder {
  return (
    isRecord(value) &&
    typeof value.id === 'string' &&
    typeof value.programTitle === 'string' &&
    typeof value.channelName === 'string' &&
    typeof value.channelId === 'string' &&
    typeof value.startTime === 'number' &&
    typeof value.endTime === 'number' &&
    typeof value.leadTime === 'number' &&
    typeof value.notified === 'boolean'
  );
}

export function reminderId(channelId: string, startTime: number): string {
  return channelId + '-' + startTime;
}

/** A fresh, not yet fired reminder with its fields in stored order. */
export function makeReminder(
  programTitle: string,
  channelName: string,
  channelId: string,
  startTime: number,
  endTime: number,
  leadTime: number = defaultReminderLeadMs,
): Reminder {
  return {
    id: reminderId(channelId, startTime),
    programTitle,
    channelName,
    channelId,
    startTime,
    endTime,
    leadTime,
    notified: false,
  };
}

/** The stored reminders as they are, in order of creation (no pruning). */
export function loadReminders(): Reminder[] {
  return readStoredList(reminderScopedKey(remindersKey), isReminder);
}

export function saveReminders(reminders: readonly Reminder[]): void {
  writeStoredJson(reminderScopedKey(remindersKey), reminders);
  reminderRecordsChanged();
}

/** The reminder for that airing, or a new one appended; an existing one is returned untouched. */
export function addReminder(
  programTitle: string,
  channelName: string,
  channelId: string,
  startTime: number,
  endTime: number,
  leadTime: number = defaultReminderLeadMs,
): Reminder {
  const reminders = loadReminders();
  const existing = reminders.find((r) => r.channelId === channelId && r.startTime === startTime);
  if (existing) return existing;
  const reminder = makeReminder(programTitle, channelName, channelId, startTime, endTime, leadTime);
  reminders.push(reminder);
  saveReminders(reminders);
  return reminder;
}

export function removeReminder(id: string): void {
  saveReminders(loadReminders().filter((r) => r.id !== id));
}

/** The reminders still worth keeping; drops the rest from storage when there were any. */
export function prunedReminders(now: number = Date.now()): Reminder[] {
  const reminders = loadReminders();
  const cutoff = now - reminderRetentionMs;
  const kept = reminders.filter((r) => r.endTime > cutoff);
  if (kept.length !== reminders.length) saveReminders(kept);
  return kept;
}

export function reminderExists(channelId: string, startTime: number): boolean {
  return loadReminders().some((r) => r.channelId === channelId && r.startTime === startTime);
}

// Followed shows of the open connection: a follow is a title on one channel, and every future
// airing of that title in the guide gets a reminder of its own.

import type { Program, ProgramsByChannel } from '../records/types';
import { defaultReminderLeadMs, loadReminders, makeReminder, reminderId, saveReminders, type Reminder } from './ReminderStore';
import { isRecord, readStoredList, reminderRecordsChanged, reminderScopedKey, writeStoredJson } from './StoredRecords';

export const followsKey = 'lumetra-follows';

export interface Follow {
  /** "follow-", creation ms, "-", four random base-36 characters. */
  id: string;
  /** As the user followed it; matching ignores case and surrounding spaces. */
  title: string;
  channelId: string;
  channelName: string;
  createdAt: number;
}

/** Guide key -> the channel of the open connection that carries it. */
export type ChannelIndex = Map<string, { id: string; name: string }>;

/** The one title comparison of follows and the reminders they create. */
export function titlesMatch(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

function isFollow(value: unknown): value is Follow {
  return (
    isRecord(value) &&
    typeof value.id === 'string' &&
    typeof value.title === 'string' &&
    typeof value.channelId === 'string' &&
    typeof value.channelName === 'string' &&
    typeof value.createdAt === 'number'
  );
}

function saveFollows(follows: readonly Follow[]): void {
  writeStoredJson(reminderScopedKey(followsKey), follows);
  reminderRecordsChanged();
}

function randomSuffix(random: () => number): string {
  let suffix = '';
  for (let i = 0; i < 4; i += 1) suffix += Math.min(35, Math.floor(random() * 36)).toString(36);
  return suffix;
}

export function listFollows(): Follow[] {
  return readStoredList(reminderScopedKey(followsKey), isFollow);
}

/** The follow of that title on that channel, created when there is none. */
export function follow(
  title: string,
  channelId: string,
  channelName: string,
  now: number = Date.now(),
  random: () => number = Math.random,
): Follow {
  const follows = listFollows();
  const existing = follows.find((f) => f.channelId === channelId && titlesMatch(f.title, title));
  if (existing) return existing;
  const created: Follow = {
    id: 'follow-' + now + '-' + randomSuffix(random),
    title,
    channelId,
    channelName,
    createdAt: now,
  };
  follows.push(created);
  saveFollows(follows);
  return created;
}

/** Drops the follow and its reminders still to come; fired or started ones stay. */
export function unfollow(id: string, now: number = Date.now()): void {
  const follows = listFollows();
  const target = follows.find((f) => f.id === id);
  if (target) {
    const reminders = loadReminders();
    const kept = reminders.filter(
      (r) =>
        !(
          r.channelId === target.channelId &&
          titlesMatch(r.programTitle, target.title) &&
          r.startTime > now &&
          !r.notified
        ),
    );
    if (kept.length !== reminders.length) saveReminders(kept);
  }
  saveFollows(follows.filter((f) => f.id !== id));
}

export function isShowFollowed(title: string, channelId: string): boolean {
  return listFollows().some((f) => f.channelId === channelId && titlesMatch(f.title, title));
}

/** Appends a reminder for each future airing of `title` in `programmes` that has none yet. */
function appendShowReminders(
  reminders: Reminder[],
  knownIds: Set<string>,
  title: string,
  channelId: string,
  channelName: string,
  programmes: readonly Program[],
  now: number,
): number {
  let created = 0;
  for (const programme of programmes) {
    if (programme.startTime <= now || !titlesMatch(programme.title, title)) continue;
    const id = reminderId(channelId, programme.startTime);
    if (knownIds.has(id)) continue;
    knownIds.add(id);
    reminders.push(
      makeReminder(
        programme.title,
        channelName,
        channelId,
        programme.startTime,
        programme.endTime,
        defaultReminderLeadMs,
      ),
    );
    created += 1;
  }
  return created;
}

/** Reminders for every followed show's future airings in a freshly loaded guide; returns how many. */
export function autoCreateFromGuide(
  programs: ProgramsByChannel,
  channelIndex: ChannelIndex,
  now: number = Date.now(),
): number {
  const follows = listFollows();
  if (follows.length === 0) return 0;
  const reminders = loadReminders();
  const knownIds = new Set(reminders.map((r) => r.id));
  const keyByChannelId = new Map<string, string>();
  for (const [key, channel] of channelIndex) keyByChannelId.set(channel.id, key);

  let created = 0;
  for (const f of follows) {
    const key = keyByChannelId.get(f.channelId);
    if (key === undefined) continue;
    const programmes = programs.get(key);
    if (!programmes) continue;
    created += appendShowReminders(reminders, knownIds, f.title, f.channelId, f.channelName, programmes, now);
  }
  if (created > 0) saveReminders(reminders);
  return created;
}

/** Reminders for one show's future airings on its channel; returns how many were new. */
export function createRemindersForShow(
  title: string,
  channelId: string,
  channelName: string,
  programmes: readonly Program[],
  now: number = Date.now(),
): number {
  const reminders = loadReminders();
  const knownIds = new Set(reminders.map((r) => r.id));
  const created = appendShowReminders(reminders, knownIds, title, channelId, channelName, programmes, now);
  if (created > 0) saveReminders(reminders);
  return created;
}

// The reminder and follow marks of the guide grid: their lookup keys and the sets the rows read.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { listFollows, type Follow } from '../store/FollowStore';
import { prunedReminders, reminderId, type Reminder } from '../store/ReminderStore';
import { subscribeReminderRecords } from '../store/StoredRecords';

/** The key a programme's reminder mark is looked up by: channel id, "-", start in epoch ms. */
export function reminderMarkKey(channelId: string, startTime: number): string {
  return reminderId(channelId, startTime);
}

/** The key a followed title is looked up by; the same title matching as the follows themselves. */
export function followMarkKey(title: string, channelId: string): string {
  return `${title.trim().toLowerCase()}::${channelId}`;
}

export function reminderKeySet(reminders: readonly Reminder[]): Set<string> {
  return new Set(reminders.map((r) => r.id));
}

export function followedKeySet(follows: readonly Follow[]): Set<string> {
  return new Set(follows.map((f) => followMarkKey(f.title, f.channelId)));
}

function sameKeys(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const key of a) if (!b.has(key)) return false;
  return true;
}

/** The same set object while its keys stay the same, so the rows skip a redraw. */
function useStableKeys(next: ReadonlySet<string>): ReadonlySet<string> {
  const kept = useRef(next);
  if (!sameKeys(kept.current, next)) kept.current = next;
  return kept.current;
}

/**
 * The mark sets, rebuilt at every tick of `now`, after every change of the reminders or follows
 * (wherever it is made: the details, the settings, a followed show's new airings) and whenever
 * `refreshMarks` is called.
 */
export function useGuideMarks(now: number): {
  reminderKeys: ReadonlySet<string>;
  followedKeys: ReadonlySet<string>;
  refreshMarks: () => void;
} {
  const [version, setVersion] = useState(0);
  const refreshMarks = useCallback(() => setVersion((v) => v + 1), []);
  useEffect(() => subscribeReminderRecords(refreshMarks), [refreshMarks]);
  // `version` only forces the rebuild; the records are read from storage each time.
  const reminderKeys = useStableKeys(useMemo(() => reminderKeySet(prunedReminders(now)), [now, version]));
  const followedKeys = useStableKeys(useMemo(() => followedKeySet(listFollows()), [now, version]));
  return { reminderKeys, followedKeys, refreshMarks };
}

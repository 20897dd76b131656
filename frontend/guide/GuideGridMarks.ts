// The reminder and follow marks of the guide grid: their lookup keys and the sets the rows read.
import { useCallback, useMemo, useState } from 'react';
import { listFollows, type Follow } from '../store/FollowStore';
import { prunedReminders, reminderId, type Reminder } from '../store/ReminderStore';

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

/**
 * The mark sets, rebuilt at every tick of `now` and whenever `refreshMarks` is called (the programme
 * details call it when they change a reminder or a follow).
 */
export function useGuideMarks(now: number): {
  reminderKeys: ReadonlySet<string>;
  followedKeys: ReadonlySet<string>;
  refreshMarks: () => void;
} {
  const [version, setVersion] = useState(0);
  const refreshMarks = useCallback(() => setVersion((v) => v + 1), []);
  // `version` only forces the rebuild; the records are read from storage each time.
  const reminderKeys = useMemo(() => reminderKeySet(prunedReminders(now)), [now, version]);
  const followedKeys = useMemo(() => followedKeySet(listFollows()), [now, version]);
  return { reminderKeys, followedKeys, refreshMarks };
}

// What the guide grid needs beside the store: the reminder and follow mark sets, and the filter key
// that gives the scroll container its identity.
import { useCallback, useMemo, useState } from 'react';
import type { Density } from './DensitySetting';
import { listFollows, type Follow } from '../store/FollowStore';
import { prunedReminders, reminderId, type Reminder } from '../store/ReminderStore';
import type { GuideState } from '../store/GuideStore';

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

export type FilterKeyFields = Pick<
  GuideState,
  | 'selectedRegion'
  | 'selectedCategory'
  | 'showFavoritesOnly'
  | 'showRecentOnly'
  | 'showWithGuideOnly'
  | 'showHDOnly'
  | 'searchQuery'
>;

/** A new key means a new scroll container: top of the list, back to the current time. */
export function guideFilterKey(state: FilterKeyFields, density: Density): string {
  return [
    state.selectedRegion ?? 'all',
    state.selectedCategory ?? 'all',
    state.showFavoritesOnly ? 'fav' : 'all',
    state.showRecentOnly ? 'recent' : 'all',
    state.showWithGuideOnly ? 'guide' : 'all',
    state.showHDOnly ? 'hd' : 'all',
    state.searchQuery,
    density,
  ].join('-');
}

import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import type { Channel } from '../records/types';
import { useGuideStore } from '../store/GuideStore';
import { setReminderNamespace } from '../store/StoredRecords';

/** The evening the notification tests start at (local time). */
export const notificationStart = new Date(2025, 5, 14, 19, 55).getTime();

/** One playable channel and one without a stream. */
export const notificationChannels: Channel[] = [
  { id: 'bbc1', name: 'BBC One', streamUrl: 'http://s/bbc1' },
  { id: 'silent', name: 'No Stream', streamUrl: '' },
];

/** Channel ids a notification may name but cannot play: the case, the id, the warning's detail. */
export const unplayableChannelCases: [what: string, channelId: string, detail: string][] = [
  ['gone from the channel list', 'gone', 'channelId="gone", found=false, hasUrl=false, totalChannels=2'],
  ['without a stream URL', 'silent', 'channelId="silent", found=true, hasUrl=false, totalChannels=2'],
];

/** Fake clock at the start, empty storage, one connection's reminders and the channels in the store. */
export function useNotificationHarness(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(notificationStart);
    localStorage.clear();
    setReminderNamespace('conn-1');
    useGuideStore.setState({ allChannels: notificationChannels });
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  afterEach(() => {
    cleanup();
    useGuideStore.setState({ allChannels: [] });
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

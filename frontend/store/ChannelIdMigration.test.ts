import { beforeEach, describe, expect, it } from 'vitest';
import type { Channel } from '../records/types';
import { parseM3u } from '../sources/M3uParser';
import { channelIdsMigrated, markChannelIdsMigrated, migrateChannelIds } from './ChannelIdMigration';

const connection = { id: 'conn-1', type: 'm3u' };
const key = (base: string) => `lumetra-${base}-${connection.id}`;

// The playlist the records were made against; position ids ran m3u-0, m3u-1, m3u-2.
const channels: Channel[] = parseM3u(
  ['#EXTM3U', '#EXTINF:-1 tvg-id="a",Alpha', 'http://s/a', '#EXTINF:-1 tvg-id="b",Beta', 'http://s/b', '#EXTINF:-1,Gamma', 'http://s/c'].join('\n'),
).channels;
const [a, b, c] = channels.map((channel) => channel.id);

// A profile stored by the version with position ids, every per-connection record that names channels.
const oldProfile: Record<string, unknown> = {
  favorites: ['m3u-2', 'm3u-0', 'm3u-9'],
  'recently-watched': [
    { channelId: 'm3u-1', timestamp: 3 },
    { channelId: 'm3u-9', timestamp: 2 },
    { channelId: 'm3u-0', timestamp: 1 },
  ],
  reminders: [
    { id: 'm3u-1-5000', programTitle: 'News', channelName: 'Beta', channelId: 'm3u-1', startTime: 5000, endTime: 6000, leadTime: 300000, notified: false },
    { id: 'm3u-9-5000', programTitle: 'Gone', channelName: 'Old', channelId: 'm3u-9', startTime: 5000, endTime: 6000, leadTime: 300000, notified: true },
  ],
  follows: [{ id: 'follow-1-abcd', title: 'News', channelId: 'm3u-1', channelName: 'Beta', createdAt: 1 }],
  'notification-history': [
    { title: 'News', body: 'Starting in 5 minutes on Beta', channelId: 'm3u-1', channelName: 'Beta', id: 2000, timestamp: 2, seen: false },
    { title: 'Update', body: 'v2', id: 1000, timestamp: 1, seen: true },
  ],
  filters: { selectedRegion: 'uk', selectedCategory: null, showFavoritesOnly: true },
};

function store(profile: Record<string, unknown>): void {
  for (const [base, value] of Object.entries(profile)) localStorage.setItem(key(base), JSON.stringify(value));
}

function stored(): Record<string, unknown> {
  return Object.fromEntries(Object.keys(oldProfile).map((base) => [base, JSON.parse(localStorage.getItem(key(base)) ?? 'null')]));
}

beforeEach(() => localStorage.clear());

describe('migrateChannelIds', () => {
  it('moves every record from position ids to the loaded channels, keeps ids that map to nothing, once', () => {
    store(oldProfile);
    expect(migrateChannelIds(connection, channels)).toBe(true);

    expect(stored()).toEqual({
      favorites: [c, a, 'm3u-9'],
      'recently-watched': [
        { channelId: b, timestamp: 3 },
        { channelId: 'm3u-9', timestamp: 2 },
        { channelId: a, timestamp: 1 },
      ],
      reminders: [
        { ...(oldProfile.reminders as object[])[0], id: `${b}-5000`, channelId: b },
        (oldProfile.reminders as object[])[1],
      ],
      follows: [{ ...(oldProfile.follows as object[])[0], channelId: b }],
      'notification-history': [
        { ...(oldProfile['notification-history'] as object[])[0], channelId: b },
        (oldProfile['notification-history'] as object[])[1],
      ],
      filters: oldProfile.filters,
    });
    expect(channelIdsMigrated(connection.id)).toBe(true);

    // A second open changes nothing, whatever the list is by then.
    const after = JSON.stringify(stored());
    expect(migrateChannelIds(connection, [...channels].reverse())).toBe(false);
    expect(JSON.stringify(stored())).toBe(after);
  });

  it('moves a record already holding content ids nowhere, even unmarked', () => {
    store({ favorites: [b, 'm3u-0'] });
    expect(migrateChannelIds(connection, [...channels].reverse())).toBe(true);
    expect(stored().favorites).toEqual([b, c]);
  });

  it.each([
    ['an Xtream connection (its ids never were positions)', { id: connection.id, type: 'xtream' }, channels],
    ['an empty channel list', connection, []],
  ])('leaves records and mark alone for %s', (_, target, list) => {
    store(oldProfile);
    const before = JSON.stringify(stored());
    expect(migrateChannelIds(target, list)).toBe(false);
    expect(JSON.stringify(stored())).toBe(before);
    expect(channelIdsMigrated(connection.id)).toBe(false);
  });

  it('moves nothing for a connection marked at its creation', () => {
    markChannelIdsMigrated(connection.id);
    store({ favorites: ['m3u-0'] });
    expect(migrateChannelIds(connection, channels)).toBe(false);
    expect(stored().favorites).toEqual(['m3u-0']);
  });

  it('maps free channels by their running position across countries', () => {
    const free = { id: connection.id, type: 'free' };
    store({ favorites: ['free-1', 'm3u-1'] });
    migrateChannelIds(free, channels);
    expect(stored().favorites).toEqual([b, 'm3u-1']);
  });

  it('keeps a damaged record as it is and moves the others', () => {
    localStorage.setItem(key('reminders'), '{not json');
    store({ favorites: ['m3u-0', 7, null] });
    migrateChannelIds(connection, channels);
    expect(localStorage.getItem(key('reminders'))).toBe('{not json');
    expect(JSON.parse(localStorage.getItem(key('favorites'))!)).toEqual([a, 7, null]);
  });
});

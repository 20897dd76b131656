import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import type { Channel } from '../records/types';
import { follow, listFollows } from '../store/FollowStore';
import { loadFavorites, saveFavorites, setPreferenceNamespace } from '../store/GuidePreferences';
import { addNotification, listNotifications } from '../store/NotificationHistory';
import { addRecent, recentList, setRecentNamespace } from '../store/RecentlyWatched';
import { addReminder, loadReminders } from '../store/ReminderStore';
import { setReminderNamespace } from '../store/StoredRecords';
import { realCorpus } from '../testing/realCorpus';
import { assignChannelIds } from './ChannelIds';
import { parseM3u } from './M3uParser';

interface Entry {
  tvgId?: string;
  name: string;
  group?: string;
  url: string;
}

const playlistOf = (entries: readonly Entry[]) =>
  '#EXTM3U\n' +
  entries
    .map((e) => `#EXTINF:-1${e.tvgId ? ` tvg-id="${e.tvgId}"` : ''}${e.group ? ` group-title="${e.group}"` : ''},${e.name}\n${e.url}\n`)
    .join('');

// What the user sees as one channel: copies, equal in everything, are one channel to them.
const identity = (c: Channel | Entry) => JSON.stringify(['epgId' in c ? c.epgId : (c as Entry).tvgId, c.name, c.group, 'streamUrl' in c ? c.streamUrl : (c as Entry).url]);

const A: Entry = { tvgId: 'a.uk', name: 'Alpha', group: 'UK', url: 'http://s/a' };
const B: Entry = { tvgId: 'b.uk', name: 'Beta', group: 'UK', url: 'http://s/b' };
// Two regional variants of one guide channel.
const V1: Entry = { tvgId: 'region.uk', name: 'Region North', group: 'UK', url: 'http://s/north' };
const V2: Entry = { tvgId: 'region.uk', name: 'Region South', group: 'UK', url: 'http://s/south' };
// Without tvg-id; S1 and S2 are one stream listed in two groups.
const N1: Entry = { name: 'Local One', url: 'http://s/n1' };
const N2: Entry = { name: 'Local Two', url: 'http://s/n2' };
const S1: Entry = { name: 'Shared', group: 'Sports', url: 'http://s/shared' };
const S2: Entry = { name: 'Shared', group: 'All', url: 'http://s/shared' };
// A copy: the same entry twice.
const C: Entry = { tvgId: 'c.uk', name: 'Copied', group: 'UK', url: 'http://s/c' };
const base: readonly Entry[] = [A, B, V1, V2, N1, N2, S1, S2, C, C];

const Z: Entry = { tvgId: 'z.uk', name: 'Zulu', group: 'UK', url: 'http://s/z' };

describe('channel ids follow the entries through playlist edits', () => {
  const connection = 'conn-1';
  beforeEach(() => {
    localStorage.clear();
    setPreferenceNamespace(connection);
    setRecentNamespace(connection);
    setReminderNamespace(connection);
  });

  // Every per-connection record that names a channel, one of each kind per channel of the list.
  function recordEverything(channels: readonly Channel[]): void {
    saveFavorites(new Set(channels.map((c) => c.id)));
    channels.forEach((c, k) => {
      addRecent(c.id, 1000 + k);
      addReminder('Show', c.name, c.id, 5_000_000 + k, 6_000_000 + k);
      follow('Show', c.id, c.name, 1000 + k, () => 0.5);
      addNotification({ title: 'Show', body: 'on ' + c.name, channelId: c.id, channelName: c.name }, 1000 + k);
    });
  }

  /** For each record, the channel id it was made with. */
  function recordedIds(): Array<{ record: string; id: string }> {
    setRecentNamespace(connection);
    return [
      ...[...loadFavorites()].map((id) => ({ record: 'favourite', id })),
      ...recentList().map((r) => ({ record: 'recent', id: r.channelId })),
      ...loadReminders().map((r) => ({ record: 'reminder', id: r.channelId })),
      ...listFollows().map((f) => ({ record: 'follow', id: f.channelId })),
      ...listNotifications().map((n) => ({ record: 'notice', id: n.channelId! })),
    ];
  }

  const without = (list: readonly Entry[], ...gone: number[]) => list.filter((_, k) => !gone.includes(k));
  const edited = (list: readonly Entry[], k: number, changes: Partial<Entry>) => list.map((e, i) => (i === k ? { ...e, ...changes } : e));

  // `lost`: positions in the first list whose channel the edit takes away from its records.
  it.each<{ edit: string; after: Entry[]; lost?: number[] }>([
    { edit: 'a channel inserted at the top', after: [Z, ...base] },
    { edit: 'a channel removed', after: without(base, 1), lost: [1] },
    { edit: 'the list reversed', after: [...base].reverse() },
    { edit: 'the regional variants swapped, a third added', after: [A, B, V2, V1, { ...V1, name: 'Region East', url: 'http://s/east' }, N1, N2, S1, S2, C, C] },
    { edit: 'entries without tvg-id reordered, one inserted', after: [A, B, V1, V2, S2, { name: 'Local Zero', url: 'http://s/n0' }, N2, N1, S1, C, C] },
    { edit: 'a copy added after its entry', after: [...base, A] },
    { edit: 'a copy added before its copies', after: [C, ...base] },
    { edit: 'one copy removed', after: without(base, 9), lost: [9] },
    { edit: 'a stream URL changed (a new token)', after: edited(base, 0, { url: 'http://s/a?token=2' }) },
    { edit: 'a channel renamed and regrouped', after: edited(base, 0, { name: 'Alpha HD', group: 'UK Main' }) },
    // An entry that starts or stops sharing its tvg-id with another gets a new id: its records
    // then name nothing; they never move to another channel.
    { edit: 'a second entry with the same tvg-id', after: [...base, { ...A, name: 'Alpha West', url: 'http://s/a-west' }], lost: [0] },
    { edit: 'one of two variants removed', after: without(base, 3), lost: [2, 3] },
  ])('$edit: every record names its channel', ({ after, lost = [] }) => {
    const before = parseM3u(playlistOf(base)).channels;
    recordEverything(before);
    // The channel as the user knows it: the edits above that rename or re-token keep the tvg-id.
    const known = (c: Channel) => (c.epgId === A.tvgId ? identity(A) : identity(c));
    const expected = new Map(before.map((c, k) => [c.id, lost.includes(k) ? null : known(c)]));
    const now = new Map(parseM3u(playlistOf(after)).channels.map((c) => [c.id, known(c)]));

    const records = recordedIds();
    expect(records).toHaveLength(5 * before.length);
    for (const { record, id } of records) {
      expect({ record, names: now.get(id) ?? null }).toEqual({ record, names: expected.get(id) });
    }
  });
});

describe('assignChannelIds', () => {
  it('gives ids of letters, digits and hyphens only, whatever the entry holds', () => {
    const hostile: Channel[] = [
      { id: '', epgId: '"><img src=x>', name: 'x', streamUrl: 'http://u:p@host/live/u/p/1.ts' },
      { id: '', name: '\u202eevil', streamUrl: "javascript:alert('1') ] [data-x" },
      { id: '', epgId: '0', name: 'zero', streamUrl: 'http://s/0' },
    ];
    assignChannelIds(hostile, 'm3u-');
    for (const { id } of hostile) {
      expect(id).toMatch(/^m3u-[tu][0-9a-z]+(-\d+)?$/);
      // Never the older position form, and never a part of the stream URL.
      expect(id).not.toMatch(/^m3u-\d+$/);
      expect(id).not.toContain('p@host');
    }
  });

  it('numbers copies in playlist order, also very many of them', () => {
    const copy = (): Channel => ({ id: '', epgId: 'same', name: 'Same', streamUrl: 'http://s/same' });
    const list = Array.from({ length: 20000 }, copy);
    assignChannelIds(list, 'm3u-');
    const first = list[0].id;
    expect(list.map((c) => c.id)).toEqual(list.map((_, k) => (k === 0 ? first : `${first}-${k + 1}`)));
  });

  it('tells apart many entries of one tvg-id by their URLs', () => {
    const list: Channel[] = Array.from({ length: 20000 }, (_, k) => ({ id: '', epgId: 'same', name: 'Same', streamUrl: `http://s/${k}` }));
    assignChannelIds(list, 'm3u-');
    expect(new Set(list.map((c) => c.id)).size).toBe(list.length);
    expect(list.every((c) => /^m3u-t[0-9a-z]{12}$/.test(c.id))).toBe(true);
  });

  it('makes a free channel id within its country: the same entry in two countries gets two ids', () => {
    const entry = (): Channel => ({ id: '', epgId: 'cnn.us', name: 'CNN', streamUrl: 'http://s/cnn' });
    const taken = new Set<string>();
    const de = [entry()];
    const us = [entry()];
    assignChannelIds(de, 'free-', 'de', taken);
    assignChannelIds(us, 'free-', 'us', taken);
    expect(de[0].id).not.toBe(us[0].id);
    // Alone, the United States' channel has the same id: other countries never move it.
    const alone = [entry()];
    assignChannelIds(alone, 'free-', 'us');
    expect(alone[0].id).toBe(us[0].id);
  });
});

const { dir: realDir, files: realFiles } = realCorpus('m3u', '.m3u');

describe.skipIf(realFiles.length === 0)('real playlists', () => {
  it.each(realFiles)('%s: unique ids that stay on their entries when the list is reversed', (file) => {
    const text = readFileSync(join(realDir, file), 'utf8');
    const channels = parseM3u(text).channels;
    expect(new Set(channels.map((c) => c.id)).size).toBe(channels.length);
    const reversed = channels.map((c) => ({ ...c, id: '' })).reverse();
    assignChannelIds(reversed, 'm3u-');
    const byId = new Map(reversed.map((c) => [c.id, identity(c)]));
    for (const channel of channels) expect(byId.get(channel.id)).toBe(identity(channel));
  });
});

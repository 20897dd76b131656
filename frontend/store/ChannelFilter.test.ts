import { beforeEach, describe, expect, it } from 'vitest';
import {
  filterChannels,
  filterFactsSettled,
  filterParamsOf,
  guideKey,
  initialFocus,
  hdTagSet,
  isHdChannel,
  sortedGroups,
  type FilterParams,
} from './ChannelFilter';
import { addRecent, setRecentNamespace } from './RecentlyWatched';
import { nameAndTags } from '../guide/ChannelNameCleaner';
import { channel, guide, realPlaylistNames } from './testFixtures';

const channels = [
  channel('a', 'BBC One HD', 'UK | General', 'bbc1'),
  channel('b', 'ᴜᴋ: ꜱᴋʏ ɴᴇᴡꜱ ꜰʜᴅ', 'UK | News'),
  channel('c', 'CNN', 'US | News'),
  channel('d', 'AR VIP: beIN Sports 4K', 'AR | Sports'),
  channel('e', 'Local News', undefined),
  channel('f', 'HDTV Movies', 'Movies'),
];

const base: FilterParams = {
  channels,
  region: null,
  category: null,
  regionCategoryMap: new Map([
    ['uk', ['UK | General', 'UK | News']],
    ['us', ['US | News']],
    ['other', ['Movies']],
  ]),
  favorites: new Set(['a', 'c', 'e']),
  showFavoritesOnly: false,
  showRecentOnly: false,
  showWithGuideOnly: false,
  showHDOnly: false,
  searchQuery: '',
  programsByChannel: guide({ bbc1: [[0, 10]], c: [], e: [[0, 5]] }),
};

beforeEach(() => {
  localStorage.clear();
  setRecentNamespace(null);
  // Watched e, then c, then d: d is newest.
  addRecent('e', 1);
  addRecent('c', 2);
  addRecent('d', 3);
});

describe('filterChannels', () => {
  it.each<[string, Partial<FilterParams>, string[]]>([
    ['nothing set', {}, ['a', 'b', 'c', 'd', 'e', 'f']],
    ['favourites only', { showFavoritesOnly: true }, ['a', 'c', 'e']],
    ['recent only, newest first', { showRecentOnly: true }, ['d', 'c', 'e']],
    ['favourites and recent', { showFavoritesOnly: true, showRecentOnly: true }, ['c', 'e']],
    // An empty programme list counts as no guide; the epgId is the key when present.
    ['with guide only', { showWithGuideOnly: true }, ['a', 'e']],
    // Tags come from the styled name and count inside prefixes; "HDTV" is no tag.
    ['HD only', { showHDOnly: true }, ['a', 'b', 'd']],
    ['search, any case', { searchQuery: 'NEWS' }, ['e']],
    ['search on the raw name', { searchQuery: 'vip:' }, ['d']],
    ['search not trimmed', { searchQuery: ' news' }, ['e']],
    ['category without region', { category: 'US | News' }, ['a', 'b', 'c', 'd', 'e', 'f']],
    ['region', { region: 'uk' }, ['a', 'b']],
    ['region and category', { region: 'uk', category: 'UK | News' }, ['b']],
    ['category outside the region', { region: 'uk', category: 'US | News' }, ['c']],
    ['region without entry', { region: 'special' }, ['a', 'b', 'c', 'd', 'e', 'f']],
    ['region keeps only grouped channels', { region: 'other' }, ['f']],
    ['all together', { showRecentOnly: true, region: 'us', searchQuery: 'c' }, ['c']],
  ])('%s', (_label, overrides, ids) => {
    expect(filterChannels({ ...base, ...overrides }).map((c) => c.id)).toEqual(ids);
  });

  it('orders recent channels by their first listing when the record repeats one', () => {
    localStorage.setItem(
      'lumetra-recently-watched-dup',
      JSON.stringify([
        { channelId: 'f', timestamp: 3 },
        { channelId: 'a', timestamp: 2 },
        { channelId: 'f', timestamp: 1 },
      ]),
    );
    setRecentNamespace('dup');
    expect(filterChannels({ ...base, showRecentOnly: true }).map((c) => c.id)).toEqual(['f', 'a']);
  });

  it('searches a renamed channel by its new name', () => {
    const list = [channel('1', 'Alpha HD'), channel('2', 'Beta')];
    const params = { ...base, channels: list, regionCategoryMap: new Map(), searchQuery: 'alpha' };
    expect(filterChannels(params).map((c) => c.id)).toEqual(['1']);
    expect(filterChannels({ ...params, searchQuery: '', showHDOnly: true }).map((c) => c.id)).toEqual(['1']);
    list[0].name = 'Gamma';
    list[1].name = 'Alpha HD';
    expect(filterChannels(params).map((c) => c.id)).toEqual(['2']);
    expect(filterChannels({ ...params, searchQuery: '', showHDOnly: true }).map((c) => c.id)).toEqual(['2']);
  });

  it('follows a new favourites set or guide map over the same list', () => {
    const params = { ...base, showFavoritesOnly: true, showWithGuideOnly: true };
    expect(filterChannels(params).map((c) => c.id)).toEqual(['a', 'e']);
    expect(filterChannels({ ...params, favorites: new Set(['a']) }).map((c) => c.id)).toEqual(['a']);
    const programsByChannel = guide({ c: [[0, 1]], e: [[0, 5]] });
    expect(filterChannels({ ...params, programsByChannel }).map((c) => c.id)).toEqual(['c', 'e']);
  });

  it('gives the same answers after its idle slices took the facts, for other sets and renamed channels', async () => {
    const list = channels.map((c) => ({ ...c }));
    const params = { ...base, channels: list };
    // Handed over as at a load, then idle: the facts are taken for these sets.
    filterChannels(params);
    await filterFactsSettled();
    const cases: Array<[Partial<FilterParams>, string[]]> = [
      [{ showFavoritesOnly: true }, ['a', 'c', 'e']],
      [{ showFavoritesOnly: true, favorites: new Set(['b', 'f']) }, ['b', 'f']],
      [{ showWithGuideOnly: true }, ['a', 'e']],
      [{ showWithGuideOnly: true, programsByChannel: guide({ c: [[0, 1]] }) }, ['c']],
      [{ showHDOnly: true }, ['a', 'b', 'd']],
      [{ searchQuery: 'news' }, ['e']],
    ];
    for (const [overrides, ids] of cases) {
      expect(filterChannels({ ...params, ...overrides }).map((c) => c.id)).toEqual(ids);
    }
    list[2].name = 'CNN HD';
    list[0] = { ...list[0], id: 'z', name: 'BBC One' };
    expect(filterChannels({ ...params, showHDOnly: true }).map((c) => c.id)).toEqual(['b', 'c', 'd']);
    expect(filterChannels({ ...params, showFavoritesOnly: true }).map((c) => c.id)).toEqual(['c', 'e']);
    expect(filterChannels({ ...params, searchQuery: 'bbc' }).map((c) => c.id)).toEqual(['z']);
  });

  it('takes the facts of a list handed over while an older one is still being taken', async () => {
    const older = channels.map((c) => ({ ...c }));
    const newer = [channel('n1', 'News HD'), channel('n2', 'Film')];
    filterChannels({ ...base, channels: older });
    filterChannels({ ...base, channels: newer });
    await filterFactsSettled();
    expect(filterChannels({ ...base, channels: newer, showHDOnly: true }).map((c) => c.id)).toEqual(['n1']);
    expect(filterChannels({ ...base, channels: older, showHDOnly: true }).map((c) => c.id)).toEqual(['a', 'b', 'd']);
  });

  it('returns a new list every time', () => {
    expect(filterChannels(base)).not.toBe(filterChannels(base));
    expect(filterChannels(base)).not.toBe(channels);
  });
});

describe('isHdChannel', () => {
  it.each([
    ['Sport UHD', true],
    ['Sport 8K', true],
    ['Sport SD', false],
    ['Sport HDR', false],
    ['HD', true],
    ['Sport ʜᴅ', true],
  ])('%j -> %s', (name, hd) => {
    expect(isHdChannel(channel('x', name))).toBe(hd);
  });

  it('agrees with the tags of nameAndTags on real and tricky names', () => {
    const tricky = [
      'HD FHD', 'UHD 4K', 'ᴜʜᴅ', 'Ⓗⓓ', 'x-HD-y', 'HD+', 'HD10', '4K8K', 'Ultra HD', 'fhd/uhd', 'ꜰʜᴅ',
      'HD_', '_HD', 'éHD', 'HDé', 'ʜᴅ+', '8k', 'fHd', 'UHDHD', 'A-4K-B', '44K', 'H D', 'HDD', 'XFHD', 'Sky\u00a0HD', '4K\t',
    ];
    const names = [...tricky, ...realPlaylistNames()];
    const differing = names.filter(
      (name) => isHdChannel(channel('x', name)) !== nameAndTags(name).tags.some((tag) => hdTagSet.has(tag)),
    );
    expect(differing).toEqual([]);
  });
});

describe('guideKey', () => {
  it.each([
    [channel('id', 'n', undefined, 'epg'), 'epg'],
    [channel('id', 'n', undefined, ''), 'id'],
    [channel('id'), 'id'],
  ])('%o -> %s', (c, key) => {
    expect(guideKey(c)).toBe(key);
  });
});

describe('sortedGroups', () => {
  it('keeps unique non-empty groups in code-unit order', () => {
    const list = [channel('1', 'n', 'b'), channel('2', 'n', 'É'), channel('3', 'n', 'B'), channel('4', 'n', ''), channel('5'), channel('6', 'n', 'b')];
    expect(sortedGroups(list)).toEqual(['B', 'b', 'É']);
  });
});

describe('initialFocus', () => {
  const programs = guide({ a: [[0, 10], [10, 20]], b: [[100, 200]] });
  it.each<[string, string[], number, number, string | null]>([
    ['empty list', [], 5, -1, null],
    ['programme on air', ['a', 'b'], 15, 0, 'a-10'],
    ['end is exclusive', ['a'], 10, 0, 'a-10'],
    ['nothing on air: the first', ['b'], 5, 0, 'b-100'],
    ['no programmes', ['c', 'a'], 5, 0, null],
  ])('%s', (_label, ids, now, index, programId) => {
    expect(initialFocus(ids.map((id) => channel(id)), programs, now)).toEqual({
      focusedChannelIndex: index,
      focusedProgramId: programId,
    });
  });
});

describe('filterParamsOf', () => {
  it('maps store fields and lays overrides over them', () => {
    const state = {
      allChannels: channels,
      selectedRegion: 'uk',
      selectedCategory: 'UK | News',
      regionCategoryMap: base.regionCategoryMap,
      favorites: base.favorites,
      showFavoritesOnly: true,
      showRecentOnly: false,
      showWithGuideOnly: false,
      showHDOnly: true,
      searchQuery: 'x',
      programsByChannel: base.programsByChannel,
    };
    expect(filterParamsOf(state, { category: null, searchQuery: '' })).toEqual({
      ...base,
      region: 'uk',
      category: null,
      showFavoritesOnly: true,
      showHDOnly: true,
    });
  });
});

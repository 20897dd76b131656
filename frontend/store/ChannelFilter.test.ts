import { beforeEach, describe, expect, it } from 'vitest';
import {
  filterChannels,
  filterFactsSettled,
  filterParamsOf,
  guideKey,
  initialFocus,
  hdTagSet,
  sortedGroups,
  type FilterParams,
} from './ChannelFilter';
import { addRecent, setRecentNamespace } from './RecentlyWatched';
import { nameAndTags } from '../guide/ChannelNameCleaner';
import { channel, guide, realPlaylistNames } from './testFixtures';
import type { Channel } from '../records/types';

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

// The same list as new (its facts taken on demand by the call) and after its idle slices (the
// indexes and search texts in use): each case must come out the same both ways.
function copies(list: readonly Channel[]): Channel[] {
  return list.map((c) => ({ ...c }));
}

async function settled(list: Channel[]): Promise<Channel[]> {
  filterChannels({ ...base, channels: list });
  await filterFactsSettled();
  return list;
}

async function bothWays(list: readonly Channel[]): Promise<Array<[string, Channel[]]>> {
  const warmed = await settled(copies(list));
  return [['new', copies(list)], ['settled', warmed]];
}

describe('filterChannels', () => {
  it.each<[string, Partial<FilterParams>, string[]]>([
    ['nothing set', {}, ['a', 'b', 'c', 'd', 'e', 'f']],
    ['favourites only', { showFavoritesOnly: true }, ['a', 'c', 'e']],
    ['recent only, newest first', { showRecentOnly: true }, ['d', 'c', 'e']],
    ['favourites and recent', { showFavoritesOnly: true, showRecentOnly: true }, ['c', 'e']],
    // An empty programme list counts as no guide; the epgId is the key when present.
    ['with guide only', { showWithGuideOnly: true }, ['a', 'e']],
    // Few enough left by the other steps that only they are looked up in the guide.
    ['with guide, searched', { showWithGuideOnly: true, searchQuery: 'cnn' }, []],
    ['with guide, searched again', { showWithGuideOnly: true, searchQuery: 'local' }, ['e']],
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
  ])('%s', async (_label, overrides, ids) => {
    for (const [way, list] of await bothWays(channels)) {
      expect([way, filterChannels({ ...base, ...overrides, channels: list }).map((c) => c.id)]).toEqual([way, ids]);
    }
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

  it('agrees with a plain reading of the rules on a long list with repeated ids, keys and names', async () => {
    // Long enough for several search texts; ids, guide keys and names repeat, names end and start
    // with the searched text, and some channels have no group or guide key.
    const words = ['news', 'sport', 'newsport', 'HD', 'kids', 'ɴᴇᴡꜱ', 'SPORT News'];
    const list: Channel[] = [];
    for (let i = 0; i < 9000; i++) {
      const id = `c${i % 4000}`;
      const name = `${words[i % 7]} ${i % 11 === 0 ? '' : words[(i * 3) % 7]}`;
      list.push(channel(id, name, i % 13 === 0 ? undefined : `g${i % 5}`, i % 3 === 0 ? undefined : `k${i % 2500}`));
    }
    const favorites = new Set(['c1', 'c7', 'c3999', 'missing']);
    const programsByChannel = guide({ k1: [[0, 1]], k2: [], c3: [[0, 1]], k2499: [[0, 1]] });
    const regionCategoryMap = new Map([['r', ['g1', 'g3', 'unknown']]]);
    localStorage.clear();
    for (const id of ['c5', 'c1', 'c3999', 'c5']) addRecent(id, 1);
    const rank = ['c5', 'c3999', 'c1'];
    const cases: Array<Partial<FilterParams>> = [
      { searchQuery: 'news' },
      { searchQuery: 'sport news' },
      { searchQuery: 'ws s' },
      { searchQuery: 'd' },
      { showFavoritesOnly: true },
      { showWithGuideOnly: true, searchQuery: 'port' },
      { showRecentOnly: true },
      { showRecentOnly: true, searchQuery: 'kids' },
      { region: 'r', showHDOnly: true },
      { region: 'r', category: 'g4', showFavoritesOnly: true, showWithGuideOnly: true },
    ];
    const expected = (p: FilterParams) => {
      const kept = p.channels.filter(
        (c) =>
          (!p.showFavoritesOnly || p.favorites.has(c.id)) &&
          (!p.showRecentOnly || rank.includes(c.id)) &&
          (!p.showWithGuideOnly || (p.programsByChannel.get(guideKey(c))?.length ?? 0) > 0) &&
          (!p.showHDOnly || nameAndTags(c.name).tags.some((tag) => hdTagSet.has(tag))) &&
          c.name.toLowerCase().includes(p.searchQuery.toLowerCase()) &&
          (p.region === null ||
            (p.category !== null ? c.group === p.category : regionCategoryMap.get(p.region)!.includes(c.group!))),
      );
      return p.showRecentOnly ? kept.sort((a, b) => rank.indexOf(a.id) - rank.indexOf(b.id)) : kept;
    };
    for (const [way, copy] of await bothWays(list)) {
      for (const overrides of cases) {
        const params = { ...base, channels: copy, favorites, programsByChannel, regionCategoryMap, ...overrides };
        const ids = (found: Channel[]) => found.map((c) => copy.indexOf(c));
        expect([way, overrides, ids(filterChannels(params))]).toEqual([way, overrides, ids(expected(params))]);
      }
    }
  });

  it('follows channels changed in place after its idle slices: group, guide key, id and name', async () => {
    const list = await settled(copies(channels));
    const params = { ...base, channels: list };
    expect(filterChannels({ ...params, region: 'us' }).map((c) => c.id)).toEqual(['c']);
    expect(filterChannels({ ...params, showRecentOnly: true }).map((c) => c.id)).toEqual(['d', 'c', 'e']);
    list[5].group = 'US | News';
    list[4].epgId = 'bbc1';
    list[3].id = 'c';
    list[2].id = 'd';
    expect(filterChannels({ ...params, region: 'us' }).map((c) => c.name)).toEqual(['CNN', 'HDTV Movies']);
    expect(filterChannels({ ...params, showWithGuideOnly: true }).map((c) => c.id)).toEqual(['a', 'e']);
    list[1].name = 'Weather';
    expect(filterChannels({ ...params, searchQuery: 'weather' }).map((c) => c.id)).toEqual(['b']);
    expect(filterChannels({ ...params, searchQuery: 'sky' }).map((c) => c.id)).toEqual([]);
    list[0].epgId = '';
    expect(filterChannels({ ...params, showWithGuideOnly: true }).map((c) => c.id)).toEqual(['e']);
    expect(filterChannels({ ...params, showRecentOnly: true }).map((c) => c.name)).toEqual(['CNN', 'AR VIP: beIN Sports 4K', 'Local News']);
    expect(filterChannels({ ...params, showFavoritesOnly: true }).map((c) => c.name)).toEqual(['BBC One HD', 'AR VIP: beIN Sports 4K', 'Local News']);
  });

  it('tells ids and keys apart from their text form and from object property names', async () => {
    const list = [
      channel('5'),
      { ...channel('five'), id: 5 as unknown as string },
      channel('__proto__', 'P', undefined, 'constructor'),
      channel('toString'),
    ];
    const span: Array<[number, number]> = [[0, 1]];
    const rows = { constructor: span, toString: span, valueOf: span };
    const params = { ...base, favorites: new Set(['5', '__proto__', 'hasOwnProperty']), programsByChannel: guide(rows) };
    for (const [way, copy] of await bothWays(list)) {
      const kept = (overrides: Partial<FilterParams>) =>
        filterChannels({ ...params, ...overrides, channels: copy }).map((c) => copy.indexOf(c));
      expect([way, kept({ showFavoritesOnly: true }), kept({ showWithGuideOnly: true })]).toEqual([way, [0, 2], [2, 3]]);
    }
    const textual = await settled(copies(list.filter((c) => typeof c.id === 'string')));
    const kept = filterChannels({ ...params, channels: textual, showFavoritesOnly: true, showWithGuideOnly: true });
    expect(kept.map((c) => c.id)).toEqual(['__proto__']);
  });

  it('returns a new list every time', () => {
    expect(filterChannels(base)).not.toBe(filterChannels(base));
    expect(filterChannels(base)).not.toBe(channels);
  });
});

describe('the HD filter', () => {
  // The names the HD filter keeps, of a list of channels with these names.
  const keptNames = (names: readonly string[]) =>
    filterChannels({ ...base, channels: names.map((name, i) => channel(String(i), name)), showHDOnly: true }).map(
      (c) => names[Number(c.id)],
    );

  it.each([
    ['Sport UHD', true],
    ['Sport 8K', true],
    ['Sport SD', false],
    ['Sport HDR', false],
    ['HD', true],
    ['Sport ʜᴅ', true],
  ])('%j -> %s', (name, hd) => {
    expect(keptNames([name])).toEqual(hd ? [name] : []);
  });

  it('agrees with the tags of nameAndTags on real and tricky names', () => {
    const tricky = [
      'HD FHD', 'UHD 4K', 'ᴜʜᴅ', 'Ⓗⓓ', 'x-HD-y', 'HD+', 'HD10', '4K8K', 'Ultra HD', 'fhd/uhd', 'ꜰʜᴅ',
      'HD_', '_HD', 'éHD', 'HDé', 'ʜᴅ+', '8k', 'fHd', 'UHDHD', 'A-4K-B', '44K', 'H D', 'HDD', 'XFHD', 'Sky\u00a0HD', '4K\t',
    ];
    const names = [...tricky, ...realPlaylistNames()];
    expect(keptNames(names)).toEqual(names.filter((name) => nameAndTags(name).tags.some((tag) => hdTagSet.has(tag))));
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

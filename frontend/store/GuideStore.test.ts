import { beforeEach, describe, expect, it } from 'vitest';
import type { Channel } from '../records/types';
import { setPreferenceNamespace } from './GuidePreferences';
import { createGuideStore, type FocusDirection, type GuideStoreApi } from './GuideStore';
import { addRecent, setRecentNamespace } from './RecentlyWatched';
import { channel, guide, program } from './testFixtures';

const NOW = 1000;

const channels: Channel[] = [
  channel('a', 'BBC One HD', 'UK | General', 'bbc1'),
  channel('b', 'Sky News', 'UK | News'),
  channel('c', 'CNN', 'US | News'),
  channel('d', 'Empty', 'US | News'),
];

// Row a: one long programme; row b: short ones; row c: two halves; row d: nothing.
const programs = () =>
  guide({
    bbc1: [[0, 3000]],
    b: [[0, 500], [500, 1200], [1200, 2000]],
    c: [[0, 1500], [1500, 3000]],
  });

function newStore(): GuideStoreApi {
  return createGuideStore({ now: () => NOW });
}

function loaded(): GuideStoreApi {
  const store = newStore();
  store.getState().setEPGData({ channels, programs: programs() });
  return store;
}

const ids = (list: Channel[]) => list.map((c) => c.id);
const storedFilters = (suffix = '') => JSON.parse(localStorage.getItem(`lumetra-filters${suffix}`) ?? 'null');

beforeEach(() => {
  localStorage.clear();
  setPreferenceNamespace(null);
  setRecentNamespace(null);
});

describe('initial state', () => {
  it('starts empty, with favourites and filters of no connection', () => {
    localStorage.setItem('lumetra-favorites', '["x"]');
    localStorage.setItem('lumetra-filters', '{"selectedRegion":"uk","showHDOnly":true}');
    const state = newStore().getState();
    expect(state).toMatchObject({
      allChannels: [],
      channels: [],
      focusedChannelIndex: -1,
      focusedProgramId: null,
      epgLoaded: false,
      selectedRegion: 'uk',
      selectedCategory: null,
      showHDOnly: true,
      showFavoritesOnly: false,
      searchQuery: '',
    });
    expect(state.favorites).toEqual(new Set(['x']));
  });
});

describe('setEPGData', () => {
  it('installs channels, groups by region and focuses row 0 at now', () => {
    const state = loaded().getState();
    expect(ids(state.channels)).toEqual(['a', 'b', 'c', 'd']);
    expect(state.channelsNoSearch).toBe(state.channels);
    expect(state.groups).toEqual(['UK | General', 'UK | News', 'US | News']);
    expect([...state.regionCategoryMap]).toEqual([
      ['uk', ['UK | General', 'UK | News']],
      ['us', ['US | News']],
    ]);
    expect(state.epgLoaded).toBe(true);
    expect(state).toMatchObject({ focusedChannelIndex: 0, focusedProgramId: 'bbc1-0' });
  });

  it('applies the stored filters of the current scope', () => {
    localStorage.setItem('lumetra-filters', JSON.stringify({ selectedRegion: 'us', selectedCategory: 'US | News', showWithGuideOnly: true }));
    const state = loaded().getState();
    expect(ids(state.channels)).toEqual(['c']);
    expect(state).toMatchObject({ selectedRegion: 'us', selectedCategory: 'US | News', showWithGuideOnly: true });
  });

  it.each([
    ['a region the list lacks', { selectedRegion: 'special', selectedCategory: 'x' }, null, null],
    ['a category outside the region', { selectedRegion: 'uk', selectedCategory: 'US | News' }, 'uk', null],
  ])('drops %s without writing it back', (_label, stored, region, category) => {
    localStorage.setItem('lumetra-filters', JSON.stringify(stored));
    const state = loaded().getState();
    expect(state).toMatchObject({ selectedRegion: region, selectedCategory: category });
    expect(storedFilters()).toEqual(stored);
  });

  it('keeps the search text but lists without it; no guide means not loaded', () => {
    const store = loaded();
    store.getState().setSearchQuery('cnn');
    store.getState().setEPGData({ channels, programs: new Map() });
    const state = store.getState();
    expect(state.searchQuery).toBe('cnn');
    expect(ids(state.channels)).toEqual(['a', 'b', 'c', 'd']);
    expect(state.epgLoaded).toBe(false);
    expect(state).toMatchObject({ focusedChannelIndex: 0, focusedProgramId: null });
  });

  it('with no channels leaves no focus', () => {
    const store = loaded();
    store.getState().setEPGData({ channels: [], programs: new Map() });
    expect(store.getState()).toMatchObject({ channels: [], focusedChannelIndex: -1, focusedProgramId: null });
  });
});

describe('mergeEPG', () => {
  it('replaces whole lists, keeps other rows and refocuses the first row', () => {
    const store = loaded();
    store.getState().setFocus(2, 'c-1500');
    const before = store.getState().programsByChannel;
    store.getState().mergeEPG(guide({ c: [[2000, 4000]], d: [[0, 2000]] }));
    const state = store.getState();
    expect(state.programsByChannel).not.toBe(before);
    expect(before.get('c')).toHaveLength(2);
    expect(state.programsByChannel.get('c')!.map((p) => p.id)).toEqual(['c-2000']);
    expect(state.programsByChannel.get('d')!.map((p) => p.id)).toEqual(['d-0']);
    expect(state.programsByChannel.get('bbc1')).toBe(before.get('bbc1'));
    expect(state).toMatchObject({ epgLoaded: true, focusedChannelIndex: 0, focusedProgramId: 'bbc1-0' });
  });

  it('keeps the search text in the refilter', () => {
    const store = loaded();
    store.getState().setSearchQuery('sky');
    store.getState().mergeEPG(new Map());
    expect(ids(store.getState().channels)).toEqual(['b']);
    expect(ids(store.getState().channelsNoSearch)).toEqual(['b']);
  });
});

describe('moveFocus', () => {
  type Case = [string, { index: number; programId: string | null; reference: number | null }, FocusDirection[], number, string | null, number | null];
  const at = (index: number, programId: string | null, reference: number | null = null) => ({ index, programId, reference });
  it.each<Case>([
    // Row b's middle programme (500-1200) has its midpoint at 850.
    ['down from a programme keeps its midpoint', at(1, 'b-500'), ['down'], 2, 'c-0', 850],
    ['up from the first row stays on row 0', at(0, 'bbc1-0'), ['up'], 0, 'bbc1-0', 1500],
    ['down from the last row stays there', at(3, null), ['down'], 3, null, NOW],
    ['from no row, up goes to row 0', at(-1, null), ['up'], 0, 'bbc1-0', NOW],
    ['from no row, down goes to row 0', at(-1, null), ['down'], 0, 'bbc1-0', NOW],
    ['without a focused programme the time is now', at(0, null), ['down'], 1, 'b-500', NOW],
    ['a kept reference wins over the programme', at(0, 'bbc1-0', 1700), ['down'], 1, 'b-1200', 1700],
    ['a row with nothing at the time gives its first', at(2, 'c-1500', 5000), ['up'], 1, 'b-0', 5000],
    // Passing the long programme of row a does not move the time column.
    ['two vertical moves keep the reference', at(1, 'b-0'), ['up', 'down'], 1, 'b-0', 250],
    ['left on the first programme refocuses it', at(1, 'b-0', 900), ['left'], 1, 'b-0', 250],
    ['right moves along the row', at(1, 'b-0'), ['right'], 1, 'b-500', 850],
    ['right on the last stays', at(1, 'b-1200'), ['right'], 1, 'b-1200', 1600],
    ['left or right without a programme does nothing', at(1, 'gone', 42), ['left', 'right'], 1, 'gone', 42],
  ])('%s', (_label, start, moves, index, programId, reference) => {
    const store = loaded();
    store.setState({ focusedChannelIndex: start.index, focusedProgramId: start.programId, focusReferenceTime: start.reference });
    for (const move of moves) store.getState().moveFocus(move, NOW);
    expect(store.getState()).toMatchObject({
      focusedChannelIndex: index,
      focusedProgramId: programId,
      focusReferenceTime: reference,
    });
  });

  it('does nothing on an empty list or an unknown direction', () => {
    const store = newStore();
    let updates = 0;
    store.subscribe(() => updates++);
    store.getState().moveFocus('down', NOW);
    const full = loaded();
    full.subscribe(() => updates++);
    full.getState().moveFocus('sideways' as FocusDirection, NOW);
    expect(updates).toBe(0);
    expect(store.getState().focusedChannelIndex).toBe(-1);
  });

  it('setFocus clears the reference time', () => {
    const store = loaded();
    store.getState().moveFocus('down', NOW);
    store.getState().setFocus(2, 'c-0');
    expect(store.getState()).toMatchObject({ focusedChannelIndex: 2, focusedProgramId: 'c-0', focusReferenceTime: null });
  });
});

describe('filters', () => {
  it('a region change clears the category and stores both', () => {
    const store = loaded();
    store.getState().setSelectedRegion('uk');
    store.getState().setSelectedCategory('UK | News');
    expect(ids(store.getState().channels)).toEqual(['b']);
    store.getState().setSelectedRegion('us');
    expect(store.getState()).toMatchObject({ selectedRegion: 'us', selectedCategory: null });
    expect(ids(store.getState().channels)).toEqual(['c', 'd']);
    expect(storedFilters()).toMatchObject({ selectedRegion: 'us', selectedCategory: null });
  });

  it.each([
    ['setShowHDOnly', 'showHDOnly', ['a']],
    ['setShowWithGuideOnly', 'showWithGuideOnly', ['a', 'b', 'c']],
    ['setShowRecentOnly', 'showRecentOnly', ['c', 'b']],
    ['setShowFavoritesOnly', 'showFavoritesOnly', []],
  ] as const)('%s refilters, refocuses and stores the flag with the rest', (action, field, expected) => {
    addRecent('b', 1);
    addRecent('c', 2);
    const store = loaded();
    store.getState().setSelectedRegion('uk');
    store.getState().setSelectedRegion(null);
    store.getState().moveFocus('down', NOW);
    store.getState()[action](true);
    const state = store.getState();
    expect(ids(state.channels)).toEqual(expected);
    expect(state[field]).toBe(true);
    expect(state.focusedChannelIndex).toBe(expected.length === 0 ? -1 : 0);
    // The down move kept the midpoint of row 0's programme; a refilter leaves it.
    expect(state.focusReferenceTime).toBe(1500);
    expect(storedFilters()).toEqual({
      selectedRegion: null,
      selectedCategory: null,
      showFavoritesOnly: false,
      showWithGuideOnly: false,
      showHDOnly: false,
      showRecentOnly: false,
      [field]: true,
    });
  });

  it('a category change stores the state before with the category over it', () => {
    localStorage.setItem('lumetra-filters', JSON.stringify({ selectedRegion: 'gone', showHDOnly: true }));
    const store = loaded();
    // The dropped region is not written back until a filter changes.
    expect(storedFilters().selectedRegion).toBe('gone');
    store.getState().setSelectedCategory('UK | News');
    expect(storedFilters()).toMatchObject({ selectedRegion: null, selectedCategory: 'UK | News', showHDOnly: true });
  });
});

describe('search', () => {
  it('never changes channelsNoSearch by itself, while a filter change during a search does', () => {
    const store = loaded();
    const unsearched = store.getState().channelsNoSearch;
    store.getState().setSearchQuery('NEWS');
    expect(ids(store.getState().channels)).toEqual(['b']);
    expect(store.getState().channelsNoSearch).toBe(unsearched);
    store.getState().setShowWithGuideOnly(true);
    expect(ids(store.getState().channelsNoSearch)).toEqual(['b']);
    store.getState().setSearchQuery('');
    expect(ids(store.getState().channels)).toEqual(['a', 'b', 'c']);
    expect(ids(store.getState().channelsNoSearch)).toEqual(['b']);
    expect(localStorage.getItem('lumetra-filters')).not.toContain('NEWS');
  });

  it('focuses the first match at now', () => {
    const store = loaded();
    store.getState().setSearchQuery('sky');
    expect(store.getState()).toMatchObject({ focusedChannelIndex: 0, focusedProgramId: 'b-500' });
  });
});

describe('favourites', () => {
  it('toggling stores the set and refilters only when favourites-only is on', () => {
    const store = loaded();
    const shown = store.getState().channels;
    store.getState().toggleFavorite('c');
    expect(store.getState().channels).toBe(shown);
    expect(localStorage.getItem('lumetra-favorites')).toBe('["c"]');
    store.getState().setShowFavoritesOnly(true);
    store.getState().toggleFavorite('a');
    expect(ids(store.getState().channels)).toEqual(['a', 'c']);
    store.getState().toggleFavorite('c');
    expect(ids(store.getState().channels)).toEqual(['a']);
    expect(localStorage.getItem('lumetra-favorites')).toBe('["a"]');
  });

  it('setFavorites takes a copy of the set it is given', () => {
    const store = loaded();
    const given = new Set(['b', 'd']);
    store.getState().setFavorites(given);
    given.add('a');
    expect(store.getState().favorites).toEqual(new Set(['b', 'd']));
    expect(localStorage.getItem('lumetra-favorites')).toBe('["b","d"]');
  });

  it('with favourites-only and recent-only keeps watched favourites, newest first', () => {
    addRecent('a', 1);
    addRecent('b', 2);
    addRecent('c', 3);
    const store = loaded();
    store.getState().setFavorites(new Set(['a', 'c', 'd']));
    store.getState().setShowFavoritesOnly(true);
    store.getState().setShowRecentOnly(true);
    expect(ids(store.getState().channels)).toEqual(['c', 'a']);
  });
});

describe('selectProgram', () => {
  it.each([
    ['finds the channel by guide key', program('bbc1', 0, 3000), undefined, 'a'],
    ['takes the given channel', program('bbc1', 0, 3000), channels[2], 'c'],
    ['no channel for an unknown key', program('zz', 0, 1), undefined, null],
  ])('%s', (_label, selected, given, channelId) => {
    const store = loaded();
    store.getState().selectProgram(selected, given);
    expect(store.getState().selectedProgram).toBe(selected);
    expect(store.getState().selectedChannel?.id ?? null).toBe(channelId);
  });

  it('clears both with no programme', () => {
    const store = loaded();
    store.getState().selectProgram(program('bbc1', 0, 3000), channels[0]);
    store.getState().selectProgram(null, channels[0]);
    expect(store.getState()).toMatchObject({ selectedProgram: null, selectedChannel: null });
  });
});

describe('switchConnection', () => {
  it('resets the guide and reads the favourites and filters of the connection', () => {
    localStorage.setItem('lumetra-favorites-c2', '["b"]');
    localStorage.setItem('lumetra-filters-c2', '{"showRecentOnly":true}');
    const store = loaded();
    store.getState().setSearchQuery('x');
    store.getState().selectProgram(program('bbc1', 0, 3000));
    store.getState().switchConnection('c2');
    const state = store.getState();
    expect(state).toMatchObject({
      allChannels: [],
      channels: [],
      channelsNoSearch: [],
      groups: [],
      epgLoaded: false,
      selectedProgram: null,
      selectedChannel: null,
      focusedChannelIndex: -1,
      focusedProgramId: null,
      focusReferenceTime: null,
      searchQuery: '',
      showRecentOnly: true,
      showHDOnly: false,
    });
    expect(state.programsByChannel.size).toBe(0);
    expect(state.regionCategoryMap.size).toBe(0);
    expect(state.favorites).toEqual(new Set(['b']));
    state.toggleFavorite('c');
    expect(localStorage.getItem('lumetra-favorites-c2')).toBe('["b","c"]');
    expect(localStorage.getItem('lumetra-favorites')).toBeNull();
  });
});

describe('updates', () => {
  it('publishes one update per action, with new list objects', () => {
    const store = loaded();
    const seen: Channel[][] = [];
    store.subscribe((state) => state.channels, (list) => seen.push(list));
    let updates = 0;
    store.subscribe(() => updates++);
    const first = store.getState().channels;
    store.getState().setShowWithGuideOnly(true);
    store.getState().setShowWithGuideOnly(false);
    expect(updates).toBe(2);
    expect(seen).toHaveLength(2);
    expect(seen[1]).not.toBe(first);
    expect(ids(seen[1])).toEqual(ids(first));
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import {
  defaultFilterState,
  loadFavorites,
  loadFilterState,
  saveFavorites,
  saveFilterState,
  setPreferenceNamespace,
} from './GuidePreferences';

beforeEach(() => {
  localStorage.clear();
  setPreferenceNamespace(null);
});

describe('favourites', () => {
  it('round-trips in set order under the scoped key', () => {
    setPreferenceNamespace('c1');
    saveFavorites(new Set(['b', 'a']));
    expect(localStorage.getItem('lumetra-favorites-c1')).toBe('["b","a"]');
    expect([...loadFavorites()]).toEqual(['b', 'a']);
    setPreferenceNamespace(null);
    expect(loadFavorites().size).toBe(0);
  });

  it.each(['nope', '{"a":1}', 'null'])('reads %j as none', (text) => {
    localStorage.setItem('lumetra-favorites', text);
    expect(loadFavorites()).toEqual(new Set());
  });
});

describe('filter state', () => {
  it('stores the six fields in their order and nothing else', () => {
    saveFilterState({ ...defaultFilterState, showHDOnly: true, selectedRegion: 'uk', extra: 1 } as never);
    expect(localStorage.getItem('lumetra-filters')).toBe(
      '{"selectedRegion":"uk","selectedCategory":null,"showFavoritesOnly":false,"showWithGuideOnly":false,"showHDOnly":true,"showRecentOnly":false}',
    );
  });

  it.each([
    ['missing', null, defaultFilterState],
    ['not JSON', '{', defaultFilterState],
    ['a list', '[1]', defaultFilterState],
    ['a text', '"uk"', defaultFilterState],
    ['partial', '{"selectedRegion":"us","showRecentOnly":true}', { ...defaultFilterState, selectedRegion: 'us', showRecentOnly: true }],
  ])('reads %s records', (_label, text, state) => {
    if (text !== null) localStorage.setItem('lumetra-filters', text);
    expect(loadFilterState()).toEqual(state);
  });
});

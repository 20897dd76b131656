import { describe, expect, it } from 'vitest';
import { guideFilterKey, type FilterKeyFields } from './GuideFilterKey';

const base: FilterKeyFields = {
  selectedRegion: null,
  selectedCategory: null,
  showFavoritesOnly: false,
  showRecentOnly: false,
  showWithGuideOnly: false,
  showHDOnly: false,
  searchQuery: '',
};

describe('guideFilterKey', () => {
  it('is the same for the same filters and density', () => {
    expect(guideFilterKey({ ...base }, 'comfortable')).toBe(guideFilterKey(base, 'comfortable'));
  });

  // Every field that changes the listed rows must give a new scroll container.
  it.each<[string, Partial<FilterKeyFields>]>([
    ['region', { selectedRegion: 'UK' }],
    ['category', { selectedCategory: 'Sports' }],
    ['favourites only', { showFavoritesOnly: true }],
    ['recent only', { showRecentOnly: true }],
    ['with guide only', { showWithGuideOnly: true }],
    ['HD only', { showHDOnly: true }],
    ['search', { searchQuery: 'news' }],
  ])('changes with the %s', (_, change) => {
    expect(guideFilterKey({ ...base, ...change }, 'comfortable')).not.toBe(guideFilterKey(base, 'comfortable'));
  });

  it('changes with the density, which sets the rows’ height', () => {
    const keys = new Set((['compact', 'comfortable', 'spacious'] as const).map((d) => guideFilterKey(base, d)));
    expect(keys.size).toBe(3);
  });

  it('tells a region apart from a category of the same name', () => {
    expect(guideFilterKey({ ...base, selectedRegion: 'News' }, 'compact')).not.toBe(
      guideFilterKey({ ...base, selectedCategory: 'News' }, 'compact'),
    );
  });
});

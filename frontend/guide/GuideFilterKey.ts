// The identity of the guide's scroll container: everything that changes which rows it lists, or
// how tall they are.
import type { Density } from './DensitySetting';
import type { GuideState } from '../store/GuideStore';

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

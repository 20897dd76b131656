// The favourites and filter settings of the active connection; used only by the guide store.

import { readStoredJson, scopedKey, writeStoredJson } from './StoredRecords';

export interface FilterState {
  selectedRegion: string | null;
  /** A raw group title. */
  selectedCategory: string | null;
  showFavoritesOnly: boolean;
  showWithGuideOnly: boolean;
  showHDOnly: boolean;
  showRecentOnly: boolean;
}

export const defaultFilterState: Readonly<FilterState> = Object.freeze({
  selectedRegion: null,
  selectedCategory: null,
  showFavoritesOnly: false,
  showWithGuideOnly: false,
  showHDOnly: false,
  showRecentOnly: false,
});

export const favoritesKey = 'lumetra-favorites';
const filtersKey = 'lumetra-filters';

let namespace: string | null = null;

/** Scopes favourites and filters to a connection (null: none). */
export function setPreferenceNamespace(connectionId: string | null): void {
  namespace = connectionId;
}

export function loadFavorites(): Set<string> {
  const stored = readStoredJson(scopedKey(favoritesKey, namespace));
  if (!Array.isArray(stored)) return new Set();
  return new Set(stored.filter((id): id is string => typeof id === 'string'));
}

export function saveFavorites(favorites: ReadonlySet<string>): void {
  writeStoredJson(scopedKey(favoritesKey, namespace), [...favorites]);
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

/** The stored settings; a field that is missing counts as null or false. */
export function loadFilterState(): FilterState {
  const stored = readStoredJson(scopedKey(filtersKey, namespace));
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return { ...defaultFilterState };
  const record = stored as Record<string, unknown>;
  return {
    selectedRegion: textOrNull(record.selectedRegion),
    selectedCategory: textOrNull(record.selectedCategory),
    showFavoritesOnly: Boolean(record.showFavoritesOnly),
    showWithGuideOnly: Boolean(record.showWithGuideOnly),
    showHDOnly: Boolean(record.showHDOnly),
    showRecentOnly: Boolean(record.showRecentOnly),
  };
}

/** Exactly the six settings, in their usual order, whatever else the object holds. */
export function filterStateOf(state: FilterState): FilterState {
  return {
    selectedRegion: state.selectedRegion,
    selectedCategory: state.selectedCategory,
    showFavoritesOnly: state.showFavoritesOnly,
    showWithGuideOnly: state.showWithGuideOnly,
    showHDOnly: state.showHDOnly,
    showRecentOnly: state.showRecentOnly,
  };
}

export function saveFilterState(state: FilterState): void {
  writeStoredJson(scopedKey(filtersKey, namespace), filterStateOf(state));
}

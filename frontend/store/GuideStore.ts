// The one application store: channels and guide of the active connection, the filtered list the
// guide shows, focus, selection, favourites and filters. Views read fields and call actions;
// lists, maps and sets are always replaced, never changed in place, so a change shows as a new
// object.

import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import { createStore, type StateCreator } from 'zustand/vanilla';
import type { Channel, GuideData, Program, ProgramsByChannel } from '../records/types';
import {
  filterChannels,
  filterParamsOf,
  guideKey,
  initialFocus,
  sortedGroups,
  type FilterParams,
} from './ChannelFilter';
import {
  filterStateOf,
  loadFavorites,
  loadFilterState,
  saveFavorites,
  saveFilterState,
  setPreferenceNamespace,
  type FilterState,
} from './GuidePreferences';
import { groupsByRegion } from './RegionCatalog';

export type { FilterState } from './GuidePreferences';
export type { RecentEntry } from './RecentlyWatched';

export type FocusDirection = 'up' | 'down' | 'left' | 'right';

export interface GuideState {
  /** Every channel of the active connection, in source order. */
  allChannels: Channel[];
  /** The filtered list the guide shows. */
  channels: Channel[];
  /** The list as of the last change that was not a search change. */
  channelsNoSearch: Channel[];
  programsByChannel: ProgramsByChannel;
  selectedProgram: Program | null;
  selectedChannel: Channel | null;
  /** Index into `channels`; -1 for none. */
  focusedChannelIndex: number;
  focusedProgramId: string | null;
  /** The time column (epoch ms, may be fractional) that vertical moves keep. */
  focusReferenceTime: number | null;
  epgLoaded: boolean;
  /** Sorted unique non-empty group titles of `allChannels`. */
  groups: string[];
  /** Region id -> that region's group titles. */
  regionCategoryMap: Map<string, string[]>;
  selectedRegion: string | null;
  selectedCategory: string | null;
  showFavoritesOnly: boolean;
  showRecentOnly: boolean;
  showWithGuideOnly: boolean;
  showHDOnly: boolean;
  favorites: Set<string>;
  /** Never stored. */
  searchQuery: string;
}

export interface GuideActions {
  setEPGData(data: GuideData): void;
  mergeEPG(programs: ProgramsByChannel): void;
  selectProgram(program: Program | null, channel?: Channel | null): void;
  setFocus(index: number, programId: string | null): void;
  moveFocus(direction: FocusDirection, now?: number): void;
  setSelectedRegion(region: string | null): void;
  setSelectedCategory(category: string | null): void;
  toggleFavorite(channelId: string): void;
  setFavorites(favorites: ReadonlySet<string>): void;
  setShowFavoritesOnly(on: boolean): void;
  setShowRecentOnly(on: boolean): void;
  setShowWithGuideOnly(on: boolean): void;
  setShowHDOnly(on: boolean): void;
  setSearchQuery(text: string): void;
  switchConnection(connectionId: string): void;
}

export type GuideStore = GuideState & GuideActions;

export interface GuideStoreOptions {
  /** Epoch milliseconds; the initial focus after a refilter uses it. */
  now?: () => number;
}

function midpoint(program: Program): number {
  return program.startTime + (program.endTime - program.startTime) / 2;
}

function programAt(programs: readonly Program[], time: number): Program | null {
  return programs.find((program) => program.startTime <= time && time < program.endTime) ?? programs[0] ?? null;
}

type Mutators = [['zustand/subscribeWithSelector', never]];

function guideStoreCreator(options: GuideStoreOptions): StateCreator<GuideStore, Mutators> {
  const clock = options.now ?? Date.now;

  return (set, get) => {
    /** The filtered list and the focus that goes with it, for the current state with `changes`. */
    function refilter(changes: Partial<FilterParams>) {
      const state = get();
      const params = filterParamsOf(state, changes);
      const list = filterChannels(params);
      return { channels: list, channelsNoSearch: list, ...initialFocus(list, params.programsByChannel, clock()) };
    }

    function storeFilters(changes: Partial<FilterState>): void {
      saveFilterState({ ...filterStateOf(get()), ...changes });
    }

    function applyFavorites(next: Set<string>): void {
      if (get().showFavoritesOnly) set({ ...refilter({ favorites: next }), favorites: next });
      else set({ favorites: next });
    }

    const stored = loadFilterState();

    return {
      allChannels: [],
      channels: [],
      channelsNoSearch: [],
      programsByChannel: new Map(),
      selectedProgram: null,
      selectedChannel: null,
      focusedChannelIndex: -1,
      focusedProgramId: null,
      focusReferenceTime: null,
      epgLoaded: false,
      groups: [],
      regionCategoryMap: new Map(),
      selectedRegion: stored.selectedRegion,
      selectedCategory: stored.selectedCategory,
      showFavoritesOnly: stored.showFavoritesOnly,
      showRecentOnly: stored.showRecentOnly,
      showWithGuideOnly: stored.showWithGuideOnly,
      showHDOnly: stored.showHDOnly,
      favorites: loadFavorites(),
      searchQuery: '',

      setEPGData(data) {
        const groups = sortedGroups(data.channels);
        const regionMap = groupsByRegion(groups);
        const filters = loadFilterState();
        // A stored region or category the new list lacks is dropped here but not written back.
        const regionGroups = filters.selectedRegion === null ? undefined : regionMap.get(filters.selectedRegion);
        const region = regionGroups === undefined ? null : filters.selectedRegion;
        const category =
          regionGroups !== undefined && filters.selectedCategory !== null && regionGroups.includes(filters.selectedCategory)
            ? filters.selectedCategory
            : null;
        const list = filterChannels({
          channels: data.channels,
          region,
          category,
          regionCategoryMap: regionMap,
          favorites: get().favorites,
          showFavoritesOnly: filters.showFavoritesOnly,
          showRecentOnly: filters.showRecentOnly,
          showWithGuideOnly: filters.showWithGuideOnly,
          showHDOnly: filters.showHDOnly,
          searchQuery: '',
          programsByChannel: data.programs,
        });
        set({
          allChannels: data.channels,
          channels: list,
          channelsNoSearch: list,
          programsByChannel: data.programs,
          groups,
          regionCategoryMap: regionMap,
          selectedRegion: region,
          selectedCategory: category,
          showFavoritesOnly: filters.showFavoritesOnly,
          showRecentOnly: filters.showRecentOnly,
          showWithGuideOnly: filters.showWithGuideOnly,
          showHDOnly: filters.showHDOnly,
          epgLoaded: data.programs.size > 0,
          ...initialFocus(list, data.programs, clock()),
        });
      },

      mergeEPG(programs) {
        const merged: ProgramsByChannel = new Map(get().programsByChannel);
        for (const [key, list] of programs) merged.set(key, list);
        set({ ...refilter({ programsByChannel: merged }), programsByChannel: merged, epgLoaded: true });
      },

      selectProgram(program, channel) {
        if (program === null) {
          set({ selectedProgram: null, selectedChannel: null });
          return;
        }
        const owner = channel ?? get().channels.find((candidate) => guideKey(candidate) === program.channelId) ?? null;
        set({ selectedProgram: program, selectedChannel: owner });
      },

      setFocus(index, programId) {
        set({ focusedChannelIndex: index, focusedProgramId: programId, focusReferenceTime: null });
      },

      moveFocus(direction, now = clock()) {
        const state = get();
        const { channels } = state;
        if (channels.length === 0) return;
        const rowOf = (index: number): readonly Program[] =>
          index >= 0 && index < channels.length ? (state.programsByChannel.get(guideKey(channels[index])) ?? []) : [];
        const row = state.focusedChannelIndex;
        const programs = rowOf(row);
        const at = state.focusedProgramId === null ? -1 : programs.findIndex((p) => p.id === state.focusedProgramId);
        const current = at < 0 ? null : programs[at];

        if (direction === 'up' || direction === 'down') {
          const reference = state.focusReferenceTime ?? (current !== null ? midpoint(current) : now);
          const next = direction === 'up' ? Math.max(0, row - 1) : Math.min(channels.length - 1, row + 1);
          set({
            focusedChannelIndex: next,
            focusedProgramId: programAt(rowOf(next), reference)?.id ?? null,
            focusReferenceTime: reference,
          });
        } else if (direction === 'left' || direction === 'right') {
          if (current === null) return;
          const target = programs[direction === 'left' ? Math.max(0, at - 1) : Math.min(programs.length - 1, at + 1)];
          set({ focusedChannelIndex: row, focusedProgramId: target.id, focusReferenceTime: midpoint(target) });
        }
      },

      setSelectedRegion(region) {
        set({ ...refilter({ region, category: null }), selectedRegion: region, selectedCategory: null });
        storeFilters({ selectedRegion: region, selectedCategory: null });
      },

      setSelectedCategory(category) {
        set({ ...refilter({ category }), selectedCategory: category });
        storeFilters({ selectedCategory: category });
      },

      toggleFavorite(channelId) {
        const next = new Set(get().favorites);
        if (next.has(channelId)) next.delete(channelId);
        else next.add(channelId);
        saveFavorites(next);
        applyFavorites(next);
      },

      setFavorites(favorites) {
        const next = new Set(favorites);
        saveFavorites(next);
        applyFavorites(next);
      },

      setShowFavoritesOnly(on) {
        set({ ...refilter({ showFavoritesOnly: on }), showFavoritesOnly: on });
        storeFilters({ showFavoritesOnly: on });
      },

      setShowRecentOnly(on) {
        set({ ...refilter({ showRecentOnly: on }), showRecentOnly: on });
        storeFilters({ showRecentOnly: on });
      },

      setShowWithGuideOnly(on) {
        set({ ...refilter({ showWithGuideOnly: on }), showWithGuideOnly: on });
        storeFilters({ showWithGuideOnly: on });
      },

      setShowHDOnly(on) {
        set({ ...refilter({ showHDOnly: on }), showHDOnly: on });
        storeFilters({ showHDOnly: on });
      },

      setSearchQuery(text) {
        // `channelsNoSearch` keeps the list from before the search.
        const { channels, focusedChannelIndex, focusedProgramId } = refilter({ searchQuery: text });
        set({ channels, focusedChannelIndex, focusedProgramId, searchQuery: text });
      },

      switchConnection(connectionId) {
        setPreferenceNamespace(connectionId);
        const favorites = loadFavorites();
        const filters = loadFilterState();
        set({
          allChannels: [],
          channels: [],
          channelsNoSearch: [],
          groups: [],
          programsByChannel: new Map(),
          regionCategoryMap: new Map(),
          epgLoaded: false,
          selectedProgram: null,
          selectedChannel: null,
          focusedChannelIndex: -1,
          focusedProgramId: null,
          focusReferenceTime: null,
          searchQuery: '',
          favorites,
          ...filters,
        });
      },
    };
  };
}

/** A store of its own (tests, tools); the application uses `useGuideStore`. */
export function createGuideStore(options: GuideStoreOptions = {}) {
  return createStore<GuideStore>()(subscribeWithSelector(guideStoreCreator(options)));
}

export type GuideStoreApi = ReturnType<typeof createGuideStore>;

/**
 * The application's store: a React hook (`useGuideStore(s => s.channels)`) that also offers
 * `getState()`, `setState()` and `subscribe(selector, listener)` for a single field.
 */
export const useGuideStore = create<GuideStore>()(subscribeWithSelector(guideStoreCreator({})));

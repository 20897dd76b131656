// Why the guide shows no channel: the guide is still coming, there are no favourites, the
// connection has no channels, or the filters that are on hide every channel (named, with a way
// to clear them).
import { useMemo, type ReactNode } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { filterChannels, filterParamsOf, type FilterParams, type FilterSource } from '../store/ChannelFilter';
import { useGuideStore } from '../store/GuideStore';
import { regionById } from '../store/RegionCatalog';
import { groupDisplayName } from './ChannelNameCleaner';
import { channelsWithGuide } from './GuideOutcome';

export type HidingFilterId = 'favorites' | 'recent' | 'guide' | 'hd' | 'search' | 'region';

export interface HidingFilter {
  id: HidingFilterId;
  label: string;
}

export type GuideEmptyKind = 'loading' | 'no-favorites' | 'no-channels' | 'filtered';

export interface EmptyStateInfo {
  kind: GuideEmptyKind;
  /** The filters that are on and, each on its own, hide at least one channel. */
  hiding: HidingFilter[];
}

export interface EmptyStateSource extends FilterSource {
  epgLoaded: boolean;
}

type FilterSwitches = Pick<
  FilterParams,
  'region' | 'category' | 'showFavoritesOnly' | 'showRecentOnly' | 'showWithGuideOnly' | 'showHDOnly' | 'searchQuery'
>;

const allOff: FilterSwitches = {
  region: null,
  category: null,
  showFavoritesOnly: false,
  showRecentOnly: false,
  showWithGuideOnly: false,
  showHDOnly: false,
  searchQuery: '',
};

function hidesSome(s: EmptyStateSource, only: Partial<FilterSwitches>): boolean {
  const kept = filterChannels(filterParamsOf(s, { ...allOff, ...only }));
  return kept.length < s.allChannels.length;
}

/** The filters that are on, in the top bar's order, kept only when each hides a channel by itself. */
export function hidingFilters(s: EmptyStateSource): HidingFilter[] {
  const found: HidingFilter[] = [];
  if (s.selectedRegion !== null && hidesSome(s, { region: s.selectedRegion, category: s.selectedCategory })) {
    found.push({
      id: 'region',
      label:
        s.selectedCategory !== null
          ? 'category ' + groupDisplayName(s.selectedCategory)
          : 'region ' + regionById(s.selectedRegion).name,
    });
  }
  if (s.showFavoritesOnly && hidesSome(s, { showFavoritesOnly: true })) found.push({ id: 'favorites', label: 'Favorites' });
  if (s.showRecentOnly && hidesSome(s, { showRecentOnly: true })) found.push({ id: 'recent', label: 'Recent' });
  if (s.showWithGuideOnly && hidesSome(s, { showWithGuideOnly: true })) {
    const none = channelsWithGuide(s.allChannels, s.programsByChannel) === 0;
    found.push({ id: 'guide', label: none ? 'Guide (no channel has guide data)' : 'Guide' });
  }
  if (s.showHDOnly && hidesSome(s, { showHDOnly: true })) found.push({ id: 'hd', label: 'HD+' });
  if (s.searchQuery !== '' && hidesSome(s, { searchQuery: s.searchQuery })) {
    found.push({ id: 'search', label: 'search “' + s.searchQuery + '”' });
  }
  return found;
}

/**
 * Why the filtered list is empty. "Loading" only while a guide load runs and the Guide filter is
 * what hides the channels; favourites do not wait for the guide.
 */
export function emptyStateInfo(s: EmptyStateSource, guideLoading: boolean): EmptyStateInfo {
  if (s.allChannels.length === 0) return { kind: 'no-channels', hiding: [] };
  const hiding = hidingFilters(s);
  const favoritesHideAll = s.showFavoritesOnly && !s.allChannels.some((channel) => s.favorites.has(channel.id));
  if (favoritesHideAll) return { kind: 'no-favorites', hiding };
  if (!s.epgLoaded && guideLoading && hiding.some((f) => f.id === 'guide')) return { kind: 'loading', hiding };
  return { kind: 'filtered', hiding };
}

/** "Hidden by the filters: Guide, HD+" — what the filtered empty state says. */
export function hiddenByText(hiding: readonly HidingFilter[]): string {
  if (hiding.length === 0) return 'No channel matches the filters.';
  return (hiding.length === 1 ? 'Hidden by the filter: ' : 'Hidden by the filters: ') + hiding.map((f) => f.label).join(', ');
}

function clearFilters(hiding: readonly HidingFilter[], clearSearch: () => void): void {
  const s = useGuideStore.getState();
  for (const filter of hiding) {
    switch (filter.id) {
      case 'region':
        s.setSelectedRegion(null);
        s.setSelectedCategory(null);
        break;
      case 'favorites':
        s.setShowFavoritesOnly(false);
        break;
      case 'recent':
        s.setShowRecentOnly(false);
        break;
      case 'guide':
        s.setShowWithGuideOnly(false);
        break;
      case 'hd':
        s.setShowHDOnly(false);
        break;
      case 'search':
        clearSearch();
        break;
    }
  }
}

export interface GuideEmptyStateProps {
  guideLoading: boolean;
  /** Empties the search text and closes the search box. */
  onClearSearch: () => void;
}

/** One empty state: its icon, heading and text, with an action under them where there is one. */
function EmptyState({ icon, title, text, children }: { icon: string; title: string; text: string; children?: ReactNode }) {
  return (
    <div className="epg-empty-state">
      <div className="epg-empty-icon">{icon}</div>
      <h3>{title}</h3>
      <p>{text}</p>
      {children}
    </div>
  );
}

export function GuideEmptyState({ guideLoading, onClearSearch }: GuideEmptyStateProps) {
  const source = useGuideStore(
    useShallow(
      (s): EmptyStateSource => ({
        allChannels: s.allChannels,
        selectedRegion: s.selectedRegion,
        selectedCategory: s.selectedCategory,
        regionCategoryMap: s.regionCategoryMap,
        favorites: s.favorites,
        showFavoritesOnly: s.showFavoritesOnly,
        showRecentOnly: s.showRecentOnly,
        showWithGuideOnly: s.showWithGuideOnly,
        showHDOnly: s.showHDOnly,
        searchQuery: s.searchQuery,
        programsByChannel: s.programsByChannel,
        epgLoaded: s.epgLoaded,
      }),
    ),
  );
  const info = useMemo(() => emptyStateInfo(source, guideLoading), [source, guideLoading]);

  switch (info.kind) {
    case 'loading':
      return (
        <EmptyState
          icon="⏳"
          title="Loading Guide Data..."
          text="Channels will appear once the program guide finishes loading."
        />
      );
    case 'no-favorites':
      return (
        <EmptyState icon="☆" title="No Favorites Yet" text="Click the ★ star next to a channel to add it to your favorites.">
          <button
            type="button"
            className="epg-empty-action"
            onClick={() => useGuideStore.getState().setShowFavoritesOnly(false)}
          >
            Show All Channels
          </button>
        </EmptyState>
      );
    case 'no-channels':
      return <EmptyState icon="📺" title="No Channels Found" text="This connection has no channels." />;
    case 'filtered':
      return (
        <EmptyState icon="📺" title="No Channels Found" text={hiddenByText(info.hiding)}>
          {info.hiding.length > 0 && (
            <button type="button" className="epg-empty-action" onClick={() => clearFilters(info.hiding, onClearSearch)}>
              {info.hiding.length === 1 ? 'Clear Filter' : 'Clear Filters'}
            </button>
          )}
        </EmptyState>
      );
  }
}

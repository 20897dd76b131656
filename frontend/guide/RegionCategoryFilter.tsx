// The top bar's region and category picker: a drop-down that first lists the regions found in the
// provider's groups, then the groups of one region with a search over their raw category text.
import { useEffect, useRef, useState } from 'react';
import { groupCategoryLabel, otherRegion, regionById, regionTable, type Region } from '../store/RegionCatalog';
import { useLayer } from '../window/LayerStack';
import { groupDisplayName } from './ChannelNameCleaner';

export interface RegionCategoryFilterProps {
  /** Region id -> that region's group titles. */
  regionCategoryMap: ReadonlyMap<string, readonly string[]>;
  selectedRegion: string | null;
  selectedCategory: string | null;
  onSelectRegion: (region: string | null) => void;
  onSelectCategory: (category: string | null) => void;
}

/** The regions that have groups, in table order, "Other" last. */
export function offeredRegions(regionCategoryMap: ReadonlyMap<string, readonly string[]>): Region[] {
  const regions = regionTable.filter((region) => regionCategoryMap.has(region.id));
  if (regionCategoryMap.has(otherRegion.id)) regions.push(otherRegion);
  return regions;
}

export function filterLabel(selectedRegion: string | null, selectedCategory: string | null): string {
  if (selectedRegion === null) return 'All Channels';
  const name = regionById(selectedRegion).name;
  return selectedCategory === null ? `${name} (all)` : `${name} › ${groupDisplayName(selectedCategory)}`;
}

/**
 * A region's groups sorted by character code; with a search text, those whose raw category text
 * contains it, case ignored. The cleaned names shown are not searched: they may drop words.
 */
export function matchingCategories(groups: readonly string[], search: string): string[] {
  const sorted = [...groups].sort();
  if (search === '') return sorted;
  const needle = search.toLowerCase();
  return sorted.filter((group) => groupCategoryLabel(group).toLowerCase().includes(needle));
}

export function RegionCategoryFilter({
  regionCategoryMap,
  selectedRegion,
  selectedCategory,
  onSelectRegion,
  onSelectCategory,
}: RegionCategoryFilterProps) {
  const [open, setOpen] = useState(false);
  const [browsing, setBrowsing] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const rootRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const close = () => {
    setOpen(false);
    setBrowsing(null);
    setSearch('');
  };

  const browse = (region: string | null) => {
    setBrowsing(region);
    setSearch('');
  };

  const select = (region: string | null, category: string | null) => {
    onSelectRegion(region);
    onSelectCategory(category);
    close();
  };

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) close();
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [open]);

  // Open, it is the top layer for Escape (back from a region first); other keys go on to the guide.
  const dropdownRef = useRef<HTMLDivElement>(null);
  useLayer(open, {
    name: 'dropdown',
    root: () => dropdownRef.current,
    onKey: (event) => {
      if (event.key !== 'Escape') return false;
      if (browsing !== null) browse(null);
      else close();
      return true;
    },
  });

  useEffect(() => {
    if (open && browsing !== null) searchRef.current?.focus();
  }, [open, browsing]);

  const toggle = () => {
    setOpen(!open);
    browse(null);
  };

  let dropdown = null;
  if (open && browsing === null) {
    dropdown = (
      <div className="epg-filter-dropdown" ref={dropdownRef}>
        <div className="epg-filter-dropdown-header">
          <span className="epg-filter-dropdown-title">Select Region</span>
        </div>
        <div className="epg-filter-regions">
          <button
            type="button"
            className={'epg-filter-region-card' + (selectedRegion === null ? ' active' : '')}
            onClick={() => select(null, null)}
          >
            <span className="epg-filter-region-name">All Channels</span>
          </button>
          {offeredRegions(regionCategoryMap).map((region) => (
            <button
              key={region.id}
              type="button"
              className={'epg-filter-region-card' + (selectedRegion === region.id ? ' active' : '')}
              onClick={() => browse(region.id)}
            >
              <span className="epg-filter-region-name">{region.name}</span>
              <span className="epg-filter-region-count">
                {(regionCategoryMap.get(region.id)?.length ?? 0) + ' categories'}
              </span>
            </button>
          ))}
        </div>
      </div>
    );
  } else if (open && browsing !== null) {
    const name = regionById(browsing).name;
    const categories = matchingCategories(regionCategoryMap.get(browsing) ?? [], search);
    dropdown = (
      <div className="epg-filter-dropdown" ref={dropdownRef}>
        <div className="epg-filter-dropdown-header">
          <button type="button" className="epg-filter-back" onClick={() => browse(null)}>
            ← Back
          </button>
          <span className="epg-filter-dropdown-title">{name}</span>
        </div>
        <div className="epg-filter-search-wrap">
          <input
            ref={searchRef}
            className="epg-filter-search"
            type="text"
            placeholder="Search categories..."
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            spellCheck={false}
            autoComplete="off"
          />
        </div>
        <div className="epg-filter-categories">
          <button
            type="button"
            className={
              'epg-filter-category-item' + (selectedRegion === browsing && selectedCategory === null ? ' active' : '')
            }
            onClick={() => select(browsing, null)}
          >
            {'All ' + name}
          </button>
          {categories.map((group) => (
            <button
              key={group}
              type="button"
              className={'epg-filter-category-item' + (selectedCategory === group ? ' active' : '')}
              onClick={() => select(browsing, group)}
            >
              {groupDisplayName(group)}
            </button>
          ))}
          {search !== '' && categories.length === 0 && (
            <div className="epg-filter-no-results">No matching categories</div>
          )}
        </div>
      </div>
    );
  }

  return (
    <div className="epg-filter-bar" ref={rootRef}>
      <button type="button" className="epg-filter-toggle" onClick={toggle}>
        <span className="epg-filter-icon">☰</span>
        <span className="epg-filter-label">{filterLabel(selectedRegion, selectedCategory)}</span>
        <span className="epg-filter-caret">{open ? '▲' : '▼'}</span>
      </button>
      {dropdown}
    </div>
  );
}

// The guide screen: the top bar with filters, search and actions, the grid (or why it is empty)
// and the panels the guide opens. Everything here lives only while the screen is mounted.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import '../styles/guide-screen.css';
import { useGuideStore } from '../store/GuideStore';
import { openSettingsEvent } from '../ui/AppSession';
import { isFullscreen, onFullscreenChange, setFullscreenState, toggleFullscreen } from '../window/FullscreenController';
import { useLayer } from '../window/LayerStack';
import { NotificationBell } from '../ui/NotificationBell';
import { QuickTune } from '../ui/QuickTune';
import { SettingsPanel } from '../ui/SettingsPanel';
import { ShortcutsOverlay } from '../ui/ShortcutsOverlay';
import { ChannelInfoPanel } from './ChannelInfoPanel';
import { currentDensity, rowHeight, type Density } from './DensitySetting';
import { GuideEmptyState } from './GuideEmptyState';
import { guideWindowEnd, guideWindowStart } from './GuideGeometry';
import { GuideGrid } from './GuideGrid';
import { guideFilterKey } from './GuideFilterKey';
import { useGuideMarks } from './GuideGridMarks';
import { channelCountText } from './GuideOutcome';
import { ClockIcon, CompressIcon, ExpandIcon, GearIcon, SearchIcon, TvIcon } from './GuideIcons';
import { useGuideKeyBindings, type GuideKeyCallbacks } from './GuideKeyboard';
import { useMinuteClock } from './MinuteClock';
import { ProgramDetailsPanel } from './ProgramDetailsPanel';
import { RegionCategoryFilter } from './RegionCategoryFilter';
import { useGuideGridScroll } from './useGuideGridScroll';
import type { Channel } from '../records/types';

export interface GuideScreenProps {
  onSwitchAccount?: (connectionId: string) => void;
  onAddConnection?: () => void;
  onRemoveConnection?: (connectionId: string) => void;
  /** The guide's load or refresh status, shown as plain text. */
  epgStatus?: string | null;
  /** A guide load runs: the status pulses, and an empty Guide filter says the guide is coming. */
  guideLoading?: boolean;
  /** Loads a guide that was held back; a button beside the status while given. */
  onLoadHeldGuide?: () => void;
  /** Plays a channel; without it nothing on this screen plays. */
  onPlay?: (streamUrl: string, channelName: string, channelId: string) => void;
  /** The player is drawn over the screen. */
  playerOpen?: boolean;
}

/** Whether "✕ Reset" has anything to reset. */
export function anyFilterOn(s: {
  selectedRegion: string | null;
  showFavoritesOnly: boolean;
  showRecentOnly: boolean;
  showWithGuideOnly: boolean;
  showHDOnly: boolean;
  searchQuery: string;
}): boolean {
  return (
    s.selectedRegion !== null ||
    s.showFavoritesOnly ||
    s.showRecentOnly ||
    s.showWithGuideOnly ||
    s.showHDOnly ||
    s.searchQuery !== ''
  );
}

interface GuideSearchProps {
  open: boolean;
  inputRef: RefObject<HTMLInputElement | null>;
  onOpen: () => void;
  onClose: () => void;
}

function GuideSearch({ open, inputRef, onOpen, onClose }: GuideSearchProps) {
  const searchQuery = useGuideStore((s) => s.searchQuery);
  const setSearchQuery = useGuideStore((s) => s.setSearchQuery);
  const boxRef = useRef<HTMLDivElement>(null);
  // A layer only while the focus is in it: Escape there closes the search.
  useLayer(open, {
    name: 'search',
    root: () => boxRef.current,
    onKey: (event) => {
      if (event.key !== 'Escape') return false;
      onClose();
      return true;
    },
  });
  if (!open) {
    return (
      <div className="epg-search">
        <button type="button" className="epg-top-btn" title="Search channels (Ctrl+F)" onClick={onOpen}>
          <SearchIcon />
        </button>
      </div>
    );
  }
  return (
    <div className="epg-search open" ref={boxRef}>
      <input
        ref={inputRef}
        className="epg-search-input"
        type="text"
        placeholder="Search channels..."
        value={searchQuery}
        onChange={(event) => setSearchQuery(event.target.value)}
        autoFocus
        spellCheck={false}
        autoComplete="off"
      />
      <button type="button" className="epg-search-clear" title="Close search" onClick={onClose}>
        ×
      </button>
    </div>
  );
}

interface GuideTopBarProps {
  epgStatus: string | null;
  guideLoading: boolean;
  onLoadHeldGuide?: () => void;
  fullscreen: boolean;
  searchOpen: boolean;
  searchRef: RefObject<HTMLInputElement | null>;
  onOpenSearch: () => void;
  onCloseSearch: () => void;
  onPlay?: GuideScreenProps['onPlay'];
  onOpenSettingsTab: (tab: string) => void;
  onOpenSettings: () => void;
  onShowShortcuts: () => void;
  onJumpToNow: () => void;
}

/** Memoised: the screen redraws at every scroll frame, the bar only when its inputs change. */
const GuideTopBar = memo(function GuideTopBar({
  epgStatus,
  guideLoading,
  onLoadHeldGuide,
  fullscreen,
  searchOpen,
  searchRef,
  onOpenSearch,
  onCloseSearch,
  onPlay,
  onOpenSettingsTab,
  onOpenSettings,
  onShowShortcuts,
  onJumpToNow,
}: GuideTopBarProps) {
  const channelCount = useGuideStore((s) => s.channels.length);
  const hasGroups = useGuideStore((s) => s.groups.length > 0);
  const regionCategoryMap = useGuideStore((s) => s.regionCategoryMap);
  const selectedRegion = useGuideStore((s) => s.selectedRegion);
  const selectedCategory = useGuideStore((s) => s.selectedCategory);
  const showFavoritesOnly = useGuideStore((s) => s.showFavoritesOnly);
  const showRecentOnly = useGuideStore((s) => s.showRecentOnly);
  const showWithGuideOnly = useGuideStore((s) => s.showWithGuideOnly);
  const showHDOnly = useGuideStore((s) => s.showHDOnly);
  const searchQuery = useGuideStore((s) => s.searchQuery);
  const store = useGuideStore.getState();

  const resetAll = () => {
    const s = useGuideStore.getState();
    s.setSelectedRegion(null);
    s.setSelectedCategory(null);
    s.setShowFavoritesOnly(false);
    s.setShowRecentOnly(false);
    s.setShowWithGuideOnly(false);
    s.setShowHDOnly(false);
    s.setSearchQuery('');
    onCloseSearch();
  };

  const toggleClass = (on: boolean) => 'epg-fav-toggle' + (on ? ' active' : '');
  const showReset = anyFilterOn({
    selectedRegion,
    showFavoritesOnly,
    showRecentOnly,
    showWithGuideOnly,
    showHDOnly,
    searchQuery,
  });

  return (
    <div className="epg-top-bar">
      <div className="epg-top-bar-left">
        {hasGroups && (
          <RegionCategoryFilter
            regionCategoryMap={regionCategoryMap}
            selectedRegion={selectedRegion}
            selectedCategory={selectedCategory}
            onSelectRegion={store.setSelectedRegion}
            onSelectCategory={store.setSelectedCategory}
          />
        )}
        <div className="epg-filter-group">
          <button
            type="button"
            className={toggleClass(showFavoritesOnly)}
            title="Show favorites only (V)"
            onClick={() => store.setShowFavoritesOnly(!showFavoritesOnly)}
          >
            {showFavoritesOnly ? '★' : '☆'} Favorites
          </button>
          <button
            type="button"
            className={toggleClass(showRecentOnly)}
            title="Show recently watched channels"
            onClick={() => store.setShowRecentOnly(!showRecentOnly)}
          >
            <ClockIcon /> Recent
          </button>
          <button
            type="button"
            className={toggleClass(showWithGuideOnly)}
            title="Show only channels with guide data (G)"
            onClick={() => store.setShowWithGuideOnly(!showWithGuideOnly)}
          >
            <TvIcon /> Guide
          </button>
          <button
            type="button"
            className={toggleClass(showHDOnly)}
            title="Show only HD, FHD, UHD, 4K channels (H)"
            onClick={() => store.setShowHDOnly(!showHDOnly)}
          >
            HD+
          </button>
          {showReset && (
            <button type="button" className="epg-filter-clear" title="Reset all filters (R)" onClick={resetAll}>
              ✕ Reset
            </button>
          )}
        </div>
        <span className="epg-channel-count">{channelCountText(channelCount)}</span>
      </div>
      <div className="epg-top-bar-right">
        {epgStatus && (
          <span className={guideLoading ? 'epg-status' : 'epg-status settled'} role="status" title={epgStatus}>
            {epgStatus}
          </span>
        )}
        {onLoadHeldGuide && (
          <button type="button" className="epg-top-btn epg-load-guide" onClick={onLoadHeldGuide}>
            Load Guide
          </button>
        )}
        <GuideSearch open={searchOpen} inputRef={searchRef} onOpen={onOpenSearch} onClose={onCloseSearch} />
        <div className="epg-action-group">
          <button
            type="button"
            className="epg-top-btn"
            title="Toggle fullscreen (F)"
            onClick={() => void toggleFullscreen()}
          >
            {fullscreen ? <CompressIcon /> : <ExpandIcon />}
          </button>
          <NotificationBell onPlay={onPlay} onOpenSettings={onOpenSettingsTab} />
          <button type="button" className="epg-top-btn" title="Keyboard Shortcuts (?)" onClick={onShowShortcuts}>
            ?
          </button>
          <button type="button" className="epg-top-btn" title="Settings (S)" onClick={onOpenSettings}>
            <GearIcon />
          </button>
        </div>
        <button type="button" className="epg-jump-now" title="Scroll to now (N)" onClick={onJumpToNow}>
          Now
        </button>
      </div>
    </div>
  );
});

/** The tab a "lumetra-open-settings" event asks for, or null for the settings' default. */
export function requestedSettingsTab(event: Event): string | null {
  const detail = (event as CustomEvent<unknown>).detail;
  if (detail === null || typeof detail !== 'object') return null;
  const tab = (detail as { tab?: unknown }).tab;
  return typeof tab === 'string' ? tab : null;
}

export function GuideScreen({
  onSwitchAccount,
  onAddConnection,
  onRemoveConnection,
  epgStatus = null,
  guideLoading = false,
  onLoadHeldGuide,
  onPlay,
  playerOpen = false,
}: GuideScreenProps) {
  const now = useMinuteClock();
  // Read once at mount, so a screen mounted in full screen shows the right icon from the start.
  const [fullscreen, setFullscreen] = useState(isFullscreen);
  const [infoChannel, setInfoChannel] = useState<Channel | null>(null);
  const [settings, setSettings] = useState<{ open: boolean; tab: string | null }>({ open: false, tab: null });
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [quickTuneOpen, setQuickTuneOpen] = useState(false);
  const [density, setDensityInForce] = useState<Density>(currentDensity);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const wrapperRef = useRef<HTMLDivElement>(null);

  // One selector per field: only these fields redraw the screen, and the memoised grid only for its own.
  const channels = useGuideStore((s) => s.channels);
  const programsByChannel = useGuideStore((s) => s.programsByChannel);
  const selectedProgram = useGuideStore((s) => s.selectedProgram);
  const selectedChannel = useGuideStore((s) => s.selectedChannel);
  const focusedChannelIndex = useGuideStore((s) => s.focusedChannelIndex);
  const focusedProgramId = useGuideStore((s) => s.focusedProgramId);
  const favorites = useGuideStore((s) => s.favorites);
  const filterKey = useGuideStore((s) => guideFilterKey(s, density));
  const { toggleFavorite, selectProgram, setFocus } = useGuideStore.getState();

  const epochStart = guideWindowStart(now);
  const epochEnd = guideWindowEnd(now);
  const rows = rowHeight(density);
  const { reminderKeys, followedKeys, refreshMarks } = useGuideMarks(now);
  const { containerRef, onScroll, visibleRange, scrollToNow } = useGuideGridScroll({
    epochStart,
    filterKey,
    channelCount: channels.length,
  });

  // Handlers stay the same objects across renders so the bar, rows and blocks can skip redraws.
  const playRef = useRef(onPlay);
  playRef.current = onPlay;
  const play = useCallback((channel: Channel) => {
    const handler = playRef.current;
    if (handler && channel.streamUrl) handler(channel.streamUrl, channel.name, channel.id);
  }, []);
  const canPlay = (channel: Channel) => onPlay !== undefined && Boolean(channel.streamUrl);
  const playNotified = useCallback<NonNullable<GuideScreenProps['onPlay']>>(
    (streamUrl, channelName, channelId) => playRef.current?.(streamUrl, channelName, channelId),
    [],
  );

  const focusSearchSoon = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(focusSearchSoon.current), []);
  const openSearch = useCallback(() => {
    setSearchOpen(true);
    clearTimeout(focusSearchSoon.current);
    focusSearchSoon.current = setTimeout(() => searchRef.current?.focus(), 0);
  }, []);
  const closeSearch = useCallback(() => {
    useGuideStore.getState().setSearchQuery('');
    setSearchOpen(false);
  }, []);
  const openSettings = useCallback(() => setSettings((s) => ({ ...s, open: true })), []);
  const openSettingsTab = useCallback((tab: string | null) => setSettings({ open: true, tab }), []);
  const closeSettings = useCallback(() => setSettings({ open: false, tab: null }), []);
  const showShortcuts = useCallback(() => setShortcutsOpen(true), []);
  const jumpToNow = useCallback(() => scrollToNow(true), [scrollToNow]);
  const openChannelInfo = useCallback((channel: Channel) => setInfoChannel(channel), []);

  const keyCallbacks = useMemo<GuideKeyCallbacks>(
    () => ({
      onOpenSearch: openSearch,
      onQuickTune: () => setQuickTuneOpen(true),
      onOpenSettings: openSettings,
      onToggleFullscreen: () => void toggleFullscreen(),
      onChannelInfo: () => {
        const { channels: list, focusedChannelIndex: index } = useGuideStore.getState();
        if (index >= 0 && index < list.length) setInfoChannel(list[index]);
      },
      onShowShortcuts: showShortcuts,
      onEscape: () => {
        if (isFullscreen()) void setFullscreenState(false);
      },
    }),
    [openSearch, openSettings, showShortcuts],
  );
  useGuideKeyBindings(now, scrollToNow, containerRef, epochStart, keyCallbacks, rows, wrapperRef);

  useEffect(() => onFullscreenChange(setFullscreen), []);

  // The player is drawn over the screen's own panels: opening it (from a toast, say) closes them, so
  // the layer on top is also the one that hears the keys. Panels opened over the player stay.
  const playerWasOpen = useRef(playerOpen);
  useLayoutEffect(() => {
    const opened = playerOpen && !playerWasOpen.current;
    playerWasOpen.current = playerOpen;
    if (!opened) return;
    useGuideStore.getState().selectProgram(null);
    setInfoChannel(null);
    setQuickTuneOpen(false);
    setShortcutsOpen(false);
    closeSettings();
  }, [playerOpen, closeSettings]);

  useEffect(() => {
    const onOpenSettingsEvent = (event: Event) => openSettingsTab(requestedSettingsTab(event));
    document.addEventListener(openSettingsEvent, onOpenSettingsEvent);
    return () => document.removeEventListener(openSettingsEvent, onOpenSettingsEvent);
  }, [openSettingsTab]);

  const scrollArea =
    channels.length > 0 ? (
      <GuideGrid
        filterKey={filterKey}
        containerRef={containerRef}
        onScroll={onScroll}
        channels={channels}
        programsByChannel={programsByChannel}
        rowHeight={rows}
        epochStart={epochStart}
        epochEnd={epochEnd}
        visibleRange={visibleRange}
        now={now}
        focusedChannelIndex={focusedChannelIndex}
        focusedProgramId={focusedProgramId}
        favorites={favorites}
        reminderKeys={reminderKeys}
        followedKeys={followedKeys}
        onToggleFavorite={toggleFavorite}
        onChannelClick={openChannelInfo}
        onProgramSelect={selectProgram}
        onProgramFocus={setFocus}
        onPlayChannel={play}
      />
    ) : (
      <div key={filterKey} ref={containerRef} className="epg-scroll-container" onScroll={onScroll}>
        <GuideEmptyState guideLoading={guideLoading} onClearSearch={closeSearch} />
      </div>
    );

  return (
    // Focusable, so the focus has a place in the guide when the last layer over it closes.
    <div className="epg-wrapper" ref={wrapperRef} tabIndex={-1}>
      <GuideTopBar
        epgStatus={epgStatus}
        guideLoading={guideLoading}
        onLoadHeldGuide={onLoadHeldGuide}
        fullscreen={fullscreen}
        searchOpen={searchOpen}
        searchRef={searchRef}
        onOpenSearch={openSearch}
        onCloseSearch={closeSearch}
        onPlay={onPlay ? playNotified : undefined}
        onOpenSettingsTab={openSettingsTab}
        onOpenSettings={openSettings}
        onShowShortcuts={showShortcuts}
        onJumpToNow={jumpToNow}
      />
      {scrollArea}
      {selectedProgram && selectedChannel && (
        <ProgramDetailsPanel
          program={selectedProgram}
          channel={selectedChannel}
          now={now}
          onClose={() => selectProgram(null)}
          onPlay={
            canPlay(selectedChannel)
              ? () => {
                  play(selectedChannel);
                  selectProgram(null);
                }
              : undefined
          }
          isFavorite={favorites.has(selectedChannel.id)}
          onToggleFavorite={() => toggleFavorite(selectedChannel.id)}
          onChannelInfo={() => {
            setInfoChannel(selectedChannel);
            selectProgram(null);
          }}
          onIndicatorsChanged={refreshMarks}
        />
      )}
      {infoChannel && (
        <ChannelInfoPanel
          channel={infoChannel}
          programsByChannel={programsByChannel}
          now={now}
          onClose={() => setInfoChannel(null)}
          onPlay={
            canPlay(infoChannel)
              ? () => {
                  play(infoChannel);
                  setInfoChannel(null);
                }
              : undefined
          }
          isFavorite={favorites.has(infoChannel.id)}
          onToggleFavorite={() => toggleFavorite(infoChannel.id)}
        />
      )}
      {settings.open && (
        <SettingsPanel
          onClose={closeSettings}
          onDensityChange={setDensityInForce}
          onSwitchAccount={onSwitchAccount}
          onAddConnection={onAddConnection}
          onRemoveConnection={onRemoveConnection}
          defaultTab={settings.tab ?? undefined}
        />
      )}
      {shortcutsOpen && <ShortcutsOverlay onClose={() => setShortcutsOpen(false)} />}
      <QuickTune
        visible={quickTuneOpen}
        onChannelSelect={(channel) => {
          setQuickTuneOpen(false);
          play(channel);
        }}
        onClose={() => setQuickTuneOpen(false)}
      />
    </div>
  );
}

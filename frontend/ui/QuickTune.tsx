// Quick tune: a small pop-up that jumps to a channel by typing part of its name. Each host keeps
// one mounted and shows it through `visible`; the host decides what picking a channel does.
import { useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { ChannelLogo } from '../guide/ChannelLogo';
import { displayName } from '../guide/ChannelNameCleaner';
import type { Channel, Program } from '../records/types';
import { guideKey } from '../store/ChannelFilter';
import { useGuideStore } from '../store/GuideStore';
import { pageTimers, type TimeoutTimers } from '../store/PageTimers';
import { recentList, recentSet } from '../store/RecentlyWatched';
import { useLayer } from '../window/LayerStack';
import { usePointerMoved } from '../window/PointerMoved';
import { isEmptyQuery, quickTuneResults } from './QuickTuneRanking';

export type QuickTuneTimers = TimeoutTimers;

export interface QuickTuneProps {
  visible: boolean;
  onChannelSelect: (channel: Channel) => void;
  onClose: () => void;
  /** Epoch milliseconds; read each time the list is drawn, for the on-air titles. */
  clock?: () => number;
  timers?: QuickTuneTimers;
}

export interface ScrollableList {
  scrollTop: number;
  clientHeight: number;
  getBoundingClientRect(): { top: number };
}

/** Scrolls the list just enough to show the item whole. */
export function revealItem(list: ScrollableList, item: { getBoundingClientRect(): { top: number; bottom: number } }): void {
  const listTop = list.getBoundingClientRect().top;
  const { top, bottom } = item.getBoundingClientRect();
  if (top < listTop) list.scrollTop -= listTop - top;
  else if (bottom > listTop + list.clientHeight) list.scrollTop += bottom - (listTop + list.clientHeight);
}

function onAirTitle(programs: readonly Program[] | undefined, now: number): string | null {
  const program = programs?.find((p) => p.startTime <= now && now < p.endTime);
  return program ? program.title : null;
}

export function QuickTune({ visible, onChannelSelect, onClose, clock = Date.now, timers = pageTimers }: QuickTuneProps) {
  const allChannels = useGuideStore((s) => s.allChannels);
  const favorites = useGuideStore((s) => s.favorites);
  const programsByChannel = useGuideStore((s) => s.programsByChannel);

  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const [shownFor, setShownFor] = useState(visible);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const selectedRef = useRef<HTMLDivElement>(null);

  // Every opening starts afresh, before its first drawing.
  if (visible !== shownFor) {
    setShownFor(visible);
    if (visible) {
      setQuery('');
      setSelected(0);
    }
  }

  // `visible` is a dependency so that each opening re-reads the recently watched list.
  const results = useMemo(
    () =>
      visible
        ? quickTuneResults({ channels: allChannels, favorites, recentList: recentList(), recentSet: recentSet(), query })
        : [],
    [allChannels, favorites, query, visible],
  );

  const last = Math.max(0, results.length - 1);
  if (selected > last) setSelected(last);
  const current = Math.min(selected, last);

  // The input also takes focus when it is created; this covers the key or click that opened us.
  useEffect(() => {
    if (!visible) return;
    const handle = timers.setTimeout(() => inputRef.current?.focus(), 0);
    return () => timers.clearTimeout(handle);
  }, [visible, timers]);

  useEffect(() => {
    if (listRef.current && selectedRef.current) revealItem(listRef.current, selectedRef.current);
  }, [current, visible]);

  // The topmost layer while open: its keys and all typing stay here.
  const backdropRef = useRef<HTMLDivElement>(null);
  useLayer(visible, {
    name: 'quick-tune',
    root: () => backdropRef.current,
    onKey: (event) => {
      switch (event.key) {
        case 'ArrowDown':
          setSelected(Math.min(current + 1, last));
          return true;
        case 'ArrowUp':
          setSelected(Math.max(current - 1, 0));
          return true;
        case 'Enter': {
          const channel = results[current];
          if (channel) onChannelSelect(channel);
          return true;
        }
        case 'Escape':
          onClose();
          return true;
        default:
          return false;
      }
    },
  });

  // Scrolling the list by key makes the web view send pointer events over a resting pointer: only a
  // pointer that really moved picks the row under it.
  const pointerMoved = usePointerMoved(visible);

  if (!visible) return null;

  function onBackdropClick(event: MouseEvent<HTMLDivElement>) {
    if (event.target === event.currentTarget) onClose();
  }

  const emptyQuery = isEmptyQuery(query);
  const now = clock();

  return (
    <div className="channel-search-backdrop" ref={backdropRef} onClick={onBackdropClick}>
      <div className="channel-search-overlay">
        <input
          ref={inputRef}
          className="channel-search-input"
          type="text"
          placeholder="Quick Tune — type a channel name..."
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          autoFocus
          spellCheck={false}
          autoComplete="off"
        />
        {results.length === 0 ? (
          <div className="channel-search-empty">{emptyQuery ? 'No recently watched channels' : 'No channels found'}</div>
        ) : (
          <>
            {emptyQuery && <div className="channel-search-section-label">Recently Watched</div>}
            <div className="channel-search-results" ref={listRef}>
              {results.map((channel, index) => {
                const nowTitle = onAirTitle(programsByChannel.get(guideKey(channel)), now);
                const name = displayName(channel.name);
                const isSelected = index === current;
                return (
                  <div
                    // A record may appear twice (repeated ids in a playlist), so the position is part of the key.
                    key={`${index}:${channel.id}`}
                    ref={isSelected ? selectedRef : undefined}
                    className={isSelected ? 'channel-search-item selected' : 'channel-search-item'}
                    onMouseEnter={(event) => {
                      if (pointerMoved(event)) setSelected(index);
                    }}
                    onMouseMove={(event) => {
                      if (pointerMoved(event) && index !== current) setSelected(index);
                    }}
                    onClick={() => onChannelSelect(channel)}
                  >
                    <ChannelLogo className="channel-search-item-logo" src={channel.logo} />
                    <div className="channel-search-item-info">
                      <div className="channel-search-item-name" title={name}>
                        {favorites.has(channel.id) && <span className="channel-search-item-fav">★ </span>}
                        {name}
                      </div>
                      {nowTitle !== null && (
                        <div className="channel-search-item-now" title={nowTitle}>
                          {nowTitle}
                        </div>
                      )}
                    </div>
                  </div>
                );
              })}
            </div>
          </>
        )}
        <div className="channel-search-hint">↑↓ Navigate · Enter Select · Esc Close</div>
      </div>
    </div>
  );
}

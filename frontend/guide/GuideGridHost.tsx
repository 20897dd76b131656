// A plain guide screen: the grid over the whole page, wired to the store, the minute clock, the
// reminder and follow marks and the guide keys. The full guide screen takes its place later.
import { useCallback, useRef } from 'react';
import { useGuideStore } from '../store/GuideStore';
import { currentDensity, rowHeight } from './DensitySetting';
import { guideWindowEnd, guideWindowStart } from './GuideGeometry';
import { GuideGrid } from './GuideGrid';
import { guideFilterKey, useGuideMarks } from './GuideGridMarks';
import { useGuideKeyBindings, type GuideKeyCallbacks } from './GuideKeyboard';
import { useMinuteClock } from './MinuteClock';
import { useGuideGridScroll } from './useGuideGridScroll';
import type { Channel } from './types';

export interface PlayRequest {
  streamUrl: string;
  name: string;
  id: string;
}

export interface GuideGridHostProps {
  /** Plays a channel; without it a click on a no-data cell does nothing. */
  onPlay?: (request: PlayRequest) => void;
  /** Opens a channel's information; without it a click on a channel does nothing. */
  onChannelInfo?: (channel: Channel) => void;
}

const noKeyCallbacks: GuideKeyCallbacks = {};

export function GuideGridHost({ onPlay, onChannelInfo }: GuideGridHostProps) {
  // One selector per field: a store change the grid does not read never redraws it.
  const channels = useGuideStore((s) => s.channels);
  const programsByChannel = useGuideStore((s) => s.programsByChannel);
  const focusedChannelIndex = useGuideStore((s) => s.focusedChannelIndex);
  const focusedProgramId = useGuideStore((s) => s.focusedProgramId);
  const favorites = useGuideStore((s) => s.favorites);
  const toggleFavorite = useGuideStore((s) => s.toggleFavorite);
  const selectProgram = useGuideStore((s) => s.selectProgram);
  const setFocus = useGuideStore((s) => s.setFocus);
  const density = currentDensity();
  const filterKey = useGuideStore((s) => guideFilterKey(s, density));

  const now = useMinuteClock();
  const epochStart = guideWindowStart(now);
  const epochEnd = guideWindowEnd(now);
  const { reminderKeys, followedKeys } = useGuideMarks(now);
  const { containerRef, onScroll, visibleRange, scrollToNow } = useGuideGridScroll({
    epochStart,
    filterKey,
    channelCount: channels.length,
  });
  const rows = rowHeight();
  useGuideKeyBindings(now, scrollToNow, containerRef, epochStart, noKeyCallbacks, rows);

  // Handlers stay the same objects across renders so rows and blocks can skip redraws.
  const handlers = useRef({ onPlay, onChannelInfo });
  handlers.current = { onPlay, onChannelInfo };
  const onPlayChannel = useCallback((channel: Channel) => {
    const play = handlers.current.onPlay;
    if (channel.streamUrl && play) play({ streamUrl: channel.streamUrl, name: channel.name, id: channel.id });
  }, []);
  const onChannelClick = useCallback((channel: Channel) => handlers.current.onChannelInfo?.(channel), []);

  return (
    <div className="guide-grid-host">
      <GuideGrid
        key={filterKey}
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
        onChannelClick={onChannelClick}
        onProgramSelect={selectProgram}
        onProgramFocus={setFocus}
        onPlayChannel={onPlayChannel}
      />
    </div>
  );
}

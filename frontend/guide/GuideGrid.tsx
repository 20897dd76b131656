// One scroll container of the guide: time header, channel column, programme rows and the now line,
// with only the rows near the viewport drawn. The screen keys it by the filter key, so a new filter,
// search or density gets a fresh container.
import { memo, type RefObject } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import '../styles/guide-grid.css';
import { channelColumnWidth, timeHeaderHeight, timeToX, type VisibleRange } from './GuideGeometry';
import { GuideChannelColumn, type GuideChannelColumnProps } from './GuideChannelColumn';
import { GuideGridBody, type GuideGridBodyProps } from './GuideGridBody';
import { GuideTimeHeader } from './GuideTimeHeader';
import { NowIndicator } from './NowIndicator';
import type { Channel, ProgramsByChannel } from './types';

/** Rows drawn beyond each edge of the viewport. */
export const rowOverscan = 5;

export interface GuideGridProps {
  containerRef: RefObject<HTMLDivElement | null>;
  onScroll: () => void;
  channels: Channel[];
  programsByChannel: ProgramsByChannel;
  rowHeight: number;
  epochStart: number;
  epochEnd: number;
  visibleRange: VisibleRange;
  now: number;
  focusedChannelIndex: number;
  focusedProgramId: string | null;
  favorites: ReadonlySet<string>;
  reminderKeys: ReadonlySet<string>;
  followedKeys: ReadonlySet<string>;
  onToggleFavorite: GuideChannelColumnProps['onToggleFavorite'];
  onChannelClick: GuideChannelColumnProps['onChannelClick'];
  onProgramSelect: GuideGridBodyProps['onProgramSelect'];
  onProgramFocus: GuideGridBodyProps['onProgramFocus'];
  onPlayChannel: GuideGridBodyProps['onPlayChannel'];
}

export const GuideGrid = memo(function GuideGrid({
  containerRef,
  onScroll,
  channels,
  programsByChannel,
  rowHeight,
  epochStart,
  epochEnd,
  visibleRange,
  now,
  focusedChannelIndex,
  focusedProgramId,
  favorites,
  reminderKeys,
  followedKeys,
  onToggleFavorite,
  onChannelClick,
  onProgramSelect,
  onProgramFocus,
  onPlayChannel,
}: GuideGridProps) {
  // Every row has the density's height: nothing is measured from the page. A density change is
  // part of the filter key, so it mounts a new grid rather than changing this one's rows.
  const virtualizer = useVirtualizer({
    count: channels.length,
    getScrollElement: () => containerRef.current,
    estimateSize: () => rowHeight,
    overscan: rowOverscan,
    paddingStart: timeHeaderHeight,
  });

  const virtualRows = virtualizer.getVirtualItems();
  const totalSize = virtualizer.getTotalSize();
  const rowsHeight = channels.length * rowHeight;
  const totalWidth = timeToX(epochEnd, epochStart);

  return (
    <div ref={containerRef} className="epg-scroll-container" onScroll={onScroll}>
      <div className="epg-grid-content" style={{ width: totalWidth + channelColumnWidth, height: totalSize }}>
        <GuideTimeHeader epochStart={epochStart} epochEnd={epochEnd} totalWidth={totalWidth} />
        <GuideChannelColumn
          channels={channels}
          virtualRows={virtualRows}
          totalHeight={rowsHeight}
          focusedChannelIndex={focusedChannelIndex}
          favorites={favorites}
          onToggleFavorite={onToggleFavorite}
          onChannelClick={onChannelClick}
        />
        <GuideGridBody
          channels={channels}
          programsByChannel={programsByChannel}
          epochStart={epochStart}
          epochEnd={epochEnd}
          totalWidth={totalWidth}
          totalHeight={rowsHeight}
          virtualRows={virtualRows}
          visibleStart={visibleRange.startTime}
          visibleEnd={visibleRange.endTime}
          now={now}
          focusedProgramId={focusedProgramId}
          focusedChannelIndex={focusedChannelIndex}
          onProgramSelect={onProgramSelect}
          onProgramFocus={onProgramFocus}
          onPlayChannel={onPlayChannel}
          reminderKeys={reminderKeys}
          followedKeys={followedKeys}
        />
        <NowIndicator epochStart={epochStart} now={now} totalHeight={totalSize} />
      </div>
    </div>
  );
});

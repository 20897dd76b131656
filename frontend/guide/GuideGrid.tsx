// One scroll container of the guide: time header, channel column, programme rows and the now line,
// with only the rows near the viewport drawn. A new filter key (filter, search or density) starts the
// rows at the top again; the screen's scroll hook moves the container there and to the current time.
// The container itself stays: building it anew for every keystroke cost more than the search.
import { memo, type RefObject } from 'react';
import '../styles/guide-grid.css';
import { channelColumnWidth, timeHeaderHeight, timeToX, type VisibleRange } from './GuideGeometry';
import { GuideChannelColumn, type GuideChannelColumnProps } from './GuideChannelColumn';
import { GuideGridBody, type GuideGridBodyProps } from './GuideGridBody';
import { GuideTimeHeader } from './GuideTimeHeader';
import { NowIndicator } from './NowIndicator';
import { useRowWindow } from './GuideRowWindow';
import type { Channel, ProgramsByChannel } from '../records/types';

/** Rows drawn beyond each edge of the viewport. */
export const rowOverscan = 5;

export interface GuideGridProps {
  filterKey: string;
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
  filterKey,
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
  const { rows: virtualRows, shownHeight, layerRef, base } = useRowWindow(
    containerRef,
    channels.length,
    rowHeight,
    timeHeaderHeight,
    rowOverscan,
    filterKey,
  );
  const rowsHeight = shownHeight - timeHeaderHeight;
  const totalWidth = timeToX(epochEnd, epochStart);

  return (
    <div ref={containerRef} className="epg-scroll-container" onScroll={onScroll}>
      <div className="epg-grid-content" style={{ width: totalWidth + channelColumnWidth, height: shownHeight }}>
        <GuideTimeHeader epochStart={epochStart} epochEnd={epochEnd} totalWidth={totalWidth} />
        <GuideChannelColumn
          channels={channels}
          virtualRows={virtualRows}
          rowLayer={layerRef}
          rowBase={base}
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
          rowLayer={layerRef}
          rowBase={base}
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
        <NowIndicator epochStart={epochStart} now={now} totalHeight={shownHeight} />
      </div>
    </div>
  );
});

// The programme area: one row box per virtual row, each holding that channel's programmes.
import { memo } from 'react';
import { guideKey } from '../store/ChannelFilter';
import { channelColumnWidth } from './GuideGeometry';
import { GuideRowPrograms, type GuideRowProgramsProps } from './GuideRowPrograms';
import type { Channel, Program, ProgramsByChannel } from '../records/types';

/** A row the list virtualiser asks for: index into the channel list, content top and height. */
export interface VirtualRow {
  index: number;
  start: number;
  size: number;
}

const noPrograms: Program[] = [];

export interface GuideGridBodyProps {
  channels: Channel[];
  programsByChannel: ProgramsByChannel;
  epochStart: number;
  epochEnd: number;
  totalWidth: number;
  totalHeight: number;
  virtualRows: readonly VirtualRow[];
  /** The layer the rows are drawn in, and the content top it stands for (see GuideRowWindow). */
  rowLayer?: (layer: HTMLDivElement | null) => void;
  rowBase?: number;
  visibleStart: number;
  visibleEnd: number;
  now: number;
  focusedProgramId: string | null;
  focusedChannelIndex: number;
  onProgramSelect: GuideRowProgramsProps['onProgramSelect'];
  onProgramFocus: GuideRowProgramsProps['onProgramFocus'];
  onPlayChannel: GuideRowProgramsProps['onPlayChannel'];
  reminderKeys: ReadonlySet<string>;
  followedKeys: ReadonlySet<string>;
}

export const GuideGridBody = memo(function GuideGridBody({
  channels,
  programsByChannel,
  epochStart,
  epochEnd,
  totalWidth,
  totalHeight,
  virtualRows,
  rowLayer,
  rowBase = 0,
  visibleStart,
  visibleEnd,
  now,
  focusedProgramId,
  focusedChannelIndex,
  onProgramSelect,
  onProgramFocus,
  onPlayChannel,
  reminderKeys,
  followedKeys,
}: GuideGridBodyProps) {
  return (
    <div className="epg-grid-body" style={{ left: channelColumnWidth, width: totalWidth, height: totalHeight }}>
      <div className="epg-row-layer" ref={rowLayer}>
        {virtualRows.map((row) => {
          const channel = channels[row.index];
          if (channel === undefined) return null;
          return (
            <div
              key={row.index}
              className="epg-grid-row"
              style={{ top: row.start - rowBase, height: row.size, width: totalWidth }}
            >
              <GuideRowPrograms
                channel={channel}
                programs={programsByChannel.get(guideKey(channel)) ?? noPrograms}
                epochStart={epochStart}
                epochEnd={epochEnd}
                now={now}
                visibleStart={visibleStart}
                visibleEnd={visibleEnd}
                focusedProgramId={focusedProgramId}
                focusedChannelIndex={focusedChannelIndex}
                onProgramSelect={onProgramSelect}
                onProgramFocus={onProgramFocus}
                onPlayChannel={onPlayChannel}
                channelIndex={row.index}
                reminderKeys={reminderKeys}
                followedKeys={followedKeys}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
});

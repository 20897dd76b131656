// One channel's row: the programmes that overlap the visible time range, or a no-data cell when
// nothing of the channel's falls inside the grid's window.
import { memo, useMemo } from 'react';
import { followMarkKey, reminderMarkKey } from './GuideGridMarks';
import { overlapsRange, programOffset, programWidth, timeToX, visiblePrograms } from './GuideGeometry';
import { ProgramBlock } from './ProgramBlock';
import type { Channel, Program } from '../records/types';

export interface GuideRowProgramsProps {
  channel: Channel;
  programs: Program[];
  epochStart: number;
  /** End of the grid's window: a row with nothing inside the window gets the no-data cell. */
  epochEnd: number;
  now: number;
  visibleStart: number;
  visibleEnd: number;
  focusedProgramId: string | null;
  focusedChannelIndex: number;
  onProgramSelect: (program: Program, channel: Channel) => void;
  onProgramFocus: (rowIndex: number, programId: string) => void;
  onPlayChannel: (channel: Channel) => void;
  channelIndex: number;
  reminderKeys: ReadonlySet<string>;
  followedKeys: ReadonlySet<string>;
}

function GuideRowProgramsView({
  channel,
  programs,
  epochStart,
  epochEnd,
  now,
  visibleStart,
  visibleEnd,
  focusedProgramId,
  focusedChannelIndex,
  onProgramSelect,
  onProgramFocus,
  onPlayChannel,
  channelIndex,
  reminderKeys,
  followedKeys,
}: GuideRowProgramsProps) {
  const focusedRow = focusedChannelIndex === channelIndex;
  // One click handler per programme for as long as the row's wiring stays, so blocks can skip redraws.
  const clickHandlers = useMemo(
    () => new Map<Program, () => void>(),
    [channel, channelIndex, onProgramFocus, onProgramSelect],
  );

  // A row whose programmes all lie outside the window (an old guide, another day's) would be
  // blank and unclickable; it gets the no-data cell, so the channel can still be watched.
  if (!overlapsRange(programs, epochStart, epochEnd)) {
    const left = timeToX(visibleStart, epochStart);
    const hasStream = Boolean(channel.streamUrl);
    return (
      <button
        type="button"
        className={focusedRow ? 'epg-no-data-block focused' : 'epg-no-data-block'}
        style={{ left, width: timeToX(visibleEnd, epochStart) - left }}
        onClick={() => onPlayChannel(channel)}
      >
        <span className="epg-no-data-text">{hasStream ? 'No Guide Data — Watch Channel' : 'No Guide Data'}</span>
      </button>
    );
  }

  const visibleLeftPx = timeToX(visibleStart, epochStart);
  const focusedId = focusedRow ? focusedProgramId : null;
  return (
    <>
      {visiblePrograms(programs, visibleStart, visibleEnd).map((program) => {
        let onClick = clickHandlers.get(program);
        if (onClick === undefined) {
          onClick = () => {
            onProgramFocus(channelIndex, program.id);
            onProgramSelect(program, channel);
          };
          clickHandlers.set(program, onClick);
        }
        return (
          <ProgramBlock
            key={program.id}
            program={program}
            offsetPx={programOffset(program, epochStart)}
            widthPx={programWidth(program)}
            isNowPlaying={program.startTime <= now && now < program.endTime}
            isFocused={focusedId !== null && program.id === focusedId}
            onClick={onClick}
            visibleLeftPx={visibleLeftPx}
            channelGroup={channel.group}
            hasReminder={reminderKeys.has(reminderMarkKey(channel.id, program.startTime))}
            isFollowed={followedKeys.has(followMarkKey(program.title, channel.id))}
          />
        );
      })}
    </>
  );
}

// Focus props reach every row; a row redraws for a focus change only when it gains, loses or
// moves its own focus.
function sameRow(a: GuideRowProgramsProps, b: GuideRowProgramsProps): boolean {
  const aFocused = a.focusedChannelIndex === a.channelIndex;
  const bFocused = b.focusedChannelIndex === b.channelIndex;
  return (
    a.channel === b.channel &&
    a.programs === b.programs &&
    a.epochStart === b.epochStart &&
    a.epochEnd === b.epochEnd &&
    a.now === b.now &&
    a.visibleStart === b.visibleStart &&
    a.visibleEnd === b.visibleEnd &&
    aFocused === bFocused &&
    (!aFocused || a.focusedProgramId === b.focusedProgramId) &&
    a.onProgramSelect === b.onProgramSelect &&
    a.onProgramFocus === b.onProgramFocus &&
    a.onPlayChannel === b.onPlayChannel &&
    a.channelIndex === b.channelIndex &&
    a.reminderKeys === b.reminderKeys &&
    a.followedKeys === b.followedKeys
  );
}

export const GuideRowPrograms = memo(GuideRowProgramsView, sameRow);

// One programme cell of a guide row, coloured by genre, its title kept readable at the left edge.
import { memo } from 'react';
import { genreColor } from './GenrePalette';
import type { Program } from '../records/types';

/** Narrower programmes are still drawn this wide, so they stay clickable. */
export const minimumBlockWidth = 40;

export interface ProgramBlockProps {
  program: Program;
  offsetPx: number;
  widthPx: number;
  isNowPlaying: boolean;
  isFocused: boolean;
  onClick: () => void;
  /** x of the visible area's left edge; a block that starts before it moves its title there. */
  visibleLeftPx: number;
  channelGroup?: string;
  hasReminder: boolean;
  isFollowed: boolean;
}

function titleShift(visibleLeftPx: number, offsetPx: number): number {
  return Math.max(0, visibleLeftPx - offsetPx);
}

function ProgramBlockView({
  program,
  offsetPx,
  widthPx,
  isNowPlaying,
  isFocused,
  onClick,
  visibleLeftPx,
  channelGroup,
  hasReminder,
  isFollowed,
}: ProgramBlockProps) {
  const color = genreColor(program.category ? program.category : channelGroup);
  const shift = titleShift(visibleLeftPx, offsetPx);
  let className = 'epg-program-block';
  if (isNowPlaying) className += ' now-playing';
  if (isFocused) className += ' focused';
  return (
    <button
      type="button"
      className={className}
      style={{ left: offsetPx, width: Math.max(widthPx, minimumBlockWidth), borderLeftColor: color }}
      title={program.title}
      onClick={onClick}
    >
      <span className="epg-program-title" style={shift > 0 ? { paddingLeft: shift } : undefined}>
        {hasReminder ? (
          <span className="epg-program-reminder">🔔</span>
        ) : isFollowed ? (
          <span className="epg-program-followed">📺</span>
        ) : null}
        {program.title}
      </span>
    </button>
  );
}

// The visible edge moves on every horizontal scroll frame; only blocks whose title it moves redraw.
function sameBlock(a: ProgramBlockProps, b: ProgramBlockProps): boolean {
  return (
    a.program === b.program &&
    a.offsetPx === b.offsetPx &&
    a.widthPx === b.widthPx &&
    a.isNowPlaying === b.isNowPlaying &&
    a.isFocused === b.isFocused &&
    a.onClick === b.onClick &&
    a.channelGroup === b.channelGroup &&
    a.hasReminder === b.hasReminder &&
    a.isFollowed === b.isFollowed &&
    titleShift(a.visibleLeftPx, a.offsetPx) === titleShift(b.visibleLeftPx, b.offsetPx)
  );
}

export const ProgramBlock = memo(ProgramBlockView, sameBlock);

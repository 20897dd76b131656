// The player's now/next bar: the playing channel, what is on now with its progress, and what comes
// next. It keeps its own clock, re-read on every half minute.
import { memo, useMemo } from 'react';
import { ChannelLogo } from '../guide/ChannelLogo';
import { displayName } from '../guide/ChannelNameCleaner';
import { genreColor } from '../guide/GenrePalette';
import { channelNumberLabel } from '../guide/ChannelNumber';
import { useMinuteClock } from '../guide/MinuteClock';
import { formatTime } from '../guide/TimeFormat';
import type { Channel, Program } from '../records/types';
import { guideKey } from '../store/ChannelFilter';
import { useGuideStore } from '../store/GuideStore';

export const nowNextClockMs = 30_000;

export interface NowNextBarProps {
  channel: Channel;
  visible: boolean;
}

export interface NowAndNext {
  current: Program | null;
  /** Only when something is on air: the first programme in list order from the current one's end. */
  next: Program | null;
  /** 0 to 100 and beyond, as the time goes; the bar caps it. */
  progress: number;
}

export function nowNextAt(programs: readonly Program[], t: number): NowAndNext {
  const current = programs.find((p) => p.startTime <= t && t < p.endTime) ?? null;
  if (!current) return { current: null, next: null, progress: 0 };
  const next = programs.find((p) => p.startTime >= current.endTime) ?? null;
  return { current, next, progress: ((t - current.startTime) / (current.endTime - current.startTime)) * 100 };
}

function timeRange(program: Program): string {
  return formatTime(program.startTime) + ' – ' + formatTime(program.endTime);
}

const noPrograms: readonly Program[] = Object.freeze([]);

function NowNextBarView({ channel, visible }: NowNextBarProps) {
  const programs = useGuideStore((s) => s.programsByChannel.get(guideKey(channel)) ?? noPrograms);
  const now = useMinuteClock(nowNextClockMs);
  const { current, next, progress } = useMemo(() => nowNextAt(programs, now), [programs, now]);
  const number = channelNumberLabel(channel.number);

  return (
    <div className={visible ? 'now-next-bar now-next-bar-visible' : 'now-next-bar now-next-bar-hidden'}>
      <div className="now-next-channel">
        <ChannelLogo className="now-next-logo" src={channel.logo} />
        <div className="now-next-channel-info">
          <span className="now-next-channel-name" title={displayName(channel.name)}>
            {displayName(channel.name)}
          </span>
          {number !== null ? <span className="now-next-channel-number">{number}</span> : null}
        </div>
      </div>
      <div className="now-next-programs">
        {current ? (
          <div className="now-next-current" style={{ borderLeftColor: genreColor(current.category || channel.group) }}>
            <div className="now-next-label">NOW</div>
            <div className="now-next-title" title={current.title}>
              {current.title}
            </div>
            <div className="now-next-time">{timeRange(current)}</div>
            <div className="now-next-progress-track">
              <div className="now-next-progress-fill" style={{ width: Math.min(progress, 100) + '%' }} />
            </div>
          </div>
        ) : (
          <div className="now-next-current now-next-no-data">
            <div className="now-next-label">NOW</div>
            <div className="now-next-title">No guide data</div>
          </div>
        )}
        {next ? (
          <div className="now-next-upcoming">
            <div className="now-next-label">NEXT</div>
            <div className="now-next-title" title={next.title}>
              {next.title}
            </div>
            <div className="now-next-time">{timeRange(next)}</div>
          </div>
        ) : null}
      </div>
    </div>
  );
}

/** Redraws only for its channel, its visibility, the guide data and its own clock. */
export const NowNextBar = memo(NowNextBarView);

// The channel information modal: identity and quality tags of one channel, what is on now and what
// comes next, and Watch.
import { useDetailModal } from './useDetailModal';
import { useRef, type MouseEvent } from 'react';
import { guideKey } from '../store/ChannelFilter';
import { groupDisplayName, nameAndTags, tagClassToken } from './ChannelNameCleaner';
import { ChannelLogo } from './ChannelLogo';
import { programProgress, timeRangeLabel } from './GuideGeometry';
import { withDay } from './TimeFormat';
import { channelNumberLabel } from './ChannelNumber';
import { useMinuteClock } from './MinuteClock';
import type { Channel, Program, ProgramsByChannel } from '../records/types';

export interface ChannelInfoPanelProps {
  channel: Channel;
  programsByChannel: ProgramsByChannel;
  /** Epoch ms. */
  now: number;
  onClose: () => void;
  /** Absent: the Watch button is disabled. */
  onPlay?: () => void;
  isFavorite: boolean;
  onToggleFavorite: () => void;
}

/** The programme on air at `now` and the one after it (after a gap, the first one past it). */
export function nowAndNext(programmes: readonly Program[], now: number): { current: Program | null; next: Program | null } {
  const current = programmes.find((p) => p.startTime <= now && now < p.endTime) ?? null;
  const next = current
    ? programmes.find((p) => p.startTime >= current.endTime)
    : programmes.find((p) => p.startTime > now);
  return { current, next: next ?? null };
}

// The guide's minute clock period.
const clockPeriodMs = 60_000;

/**
 * The given time moved on by a minute clock: a host that hands over a time once (the player's
 * host reads it at its own renders) still sees "now" and "min left" follow the clock.
 */
function useTickingNow(given: number): number {
  const clock = useMinuteClock(clockPeriodMs);
  const anchor = useRef({ given, at: Date.now() });
  if (anchor.current.given !== given) anchor.current = { given, at: Date.now() };
  return given + Math.max(0, clock - anchor.current.at);
}

export function ChannelInfoPanel({
  channel,
  programsByChannel,
  now: givenNow,
  onClose,
  onPlay,
  isFavorite,
  onToggleFavorite,
}: ChannelInfoPanelProps) {
  const watchRef = useRef<HTMLButtonElement>(null);
  useDetailModal(watchRef, onClose);
  const now = useTickingNow(givenNow);

  const { name, tags } = nameAndTags(channel.name);
  const group = channel.group ? groupDisplayName(channel.group) : '';
  const number = channelNumberLabel(channel.number);
  const programmes = programsByChannel.get(guideKey(channel)) ?? [];
  const { current, next } = nowAndNext(programmes, now);
  const progress = current ? programProgress(current, now) : 0;

  const keepInside = (event: MouseEvent) => event.stopPropagation();

  return (
    <div className="epg-detail-overlay" onClick={onClose}>
      <div className="channel-info-panel" role="dialog" aria-modal="true" aria-label={name} onClick={keepInside}>
        <button type="button" className="epg-detail-close" aria-label="Close" onClick={onClose}>
          ×
        </button>

        <div className="channel-info-header">
          <ChannelLogo src={channel.logo} className="channel-info-logo" />
          <div className="channel-info-identity">
            <h2 className="channel-info-name">
              {number !== null ? <span className="channel-info-number">{number}</span> : null}
              <span>{name}</span>
            </h2>
            {group !== '' ? <div className="channel-info-category">{group}</div> : null}
          </div>
          <button
            type="button"
            className={isFavorite ? 'channel-info-fav active' : 'channel-info-fav'}
            title={isFavorite ? 'Remove from favorites' : 'Add to favorites'}
            onClick={onToggleFavorite}
          >
            {isFavorite ? '★' : '☆'}
          </button>
        </div>

        {tags.length > 0 ? (
          <div className="channel-info-tags">
            {tags.map((tag) => (
              <span key={tag} className={`channel-tag channel-tag-${tagClassToken(tag)}`}>
                {tag}
              </span>
            ))}
          </div>
        ) : null}

        <section className="channel-info-now">
          <div className="channel-info-section-label">Now Playing</div>
          {current ? (
            <>
              <div className="channel-info-prog-title">{current.title}</div>
              <div className="channel-info-prog-time">
                <span>{timeRangeLabel(current.startTime, current.endTime)}</span>
                <span className="channel-info-prog-remaining">
                  {Math.ceil((current.endTime - now) / 60_000)} min left
                </span>
              </div>
              <div className="channel-info-progress">
                <div className="channel-info-progress-bar" style={{ width: `${progress}%` }} />
              </div>
              {current.description ? <p className="channel-info-prog-desc">{current.description}</p> : null}
            </>
          ) : (
            <div className="channel-info-prog-title channel-info-no-data">No guide data available</div>
          )}
        </section>

        {next ? (
          <section className="channel-info-next">
            <div className="channel-info-section-label">Up Next</div>
            <div className="channel-info-prog-title">{next.title}</div>
            <div className="channel-info-prog-time">
              <span>{withDay(timeRangeLabel(next.startTime, next.endTime), next.startTime, next.endTime, now)}</span>
            </div>
          </section>
        ) : null}

        <button ref={watchRef} type="button" className="epg-detail-watch" disabled={!onPlay} onClick={onPlay}>
          {onPlay ? 'Watch Channel' : 'No Stream Available'}
        </button>
      </div>
    </div>
  );
}

// The programme details modal: what is on, when, on which channel, with Watch, a reminder for a
// future airing and following the show on that channel.
import { useDetailModal } from './useDetailModal';
import { useRef, useState, type MouseEvent } from 'react';
import { guideKey } from '../store/ChannelFilter';
import { createRemindersForShow, follow, isShowFollowed, listFollows, titlesMatch, unfollow } from '../store/FollowStore';
import { useGuideStore } from '../store/GuideStore';
import { addReminder, defaultReminderLeadMs, reminderExists, reminderId, removeReminder } from '../store/ReminderStore';
import { displayName } from './ChannelNameCleaner';
import { channelNumberLabel } from './ChannelNumber';
import { genreColor, textOnColor } from './GenrePalette';
import { programProgress, timeRangeLabel } from './GuideGeometry';
import { withDay } from './TimeFormat';
import type { Channel, Program } from '../records/types';

export interface ProgramDetailsPanelProps {
  program: Program;
  channel: Channel;
  /** Epoch ms for the live and future tests and the progress. */
  now: number;
  onClose: () => void;
  /** Absent: the Watch button is disabled. */
  onPlay?: () => void;
  isFavorite: boolean;
  onToggleFavorite: () => void;
  /** Present: the channel line gets an information button. */
  onChannelInfo?: () => void;
  /** After every reminder or follow change made here, so the grid can redraw its marks. */
  onIndicatorsChanged?: () => void;
}

interface IndicatorFlags {
  /** Which airing the flags belong to. */
  key: string;
  reminderSet: boolean;
  following: boolean;
}

function airingKey(program: Program, channel: Channel): string {
  return JSON.stringify([channel.id, program.id, program.startTime, program.title]);
}

function readFlags(program: Program, channel: Channel): IndicatorFlags {
  return {
    key: airingKey(program, channel),
    reminderSet: reminderExists(channel.id, program.startTime),
    following: isShowFollowed(program.title, channel.id),
  };
}

export function ProgramDetailsPanel({
  program,
  channel,
  now,
  onClose,
  onPlay,
  isFavorite,
  onToggleFavorite,
  onChannelInfo,
  onIndicatorsChanged,
}: ProgramDetailsPanelProps) {
  const programsByChannel = useGuideStore((s) => s.programsByChannel);
  const watchRef = useRef<HTMLButtonElement>(null);

  // The flags are read once per airing, then only the buttons below change them. When the host
  // swaps the programme under an open panel they are read again, so the buttons always describe
  // the airing on screen and never the one the panel opened with.
  let [flags, setFlags] = useState(() => readFlags(program, channel));
  if (flags.key !== airingKey(program, channel)) {
    flags = readFlags(program, channel);
    setFlags(flags);
  }

  useDetailModal(watchRef, onClose);

  const live = program.startTime <= now && now < program.endTime;
  const future = program.startTime > now;
  const progress = programProgress(program, now);
  const color = genreColor(program.category || channel.group);
  const duration = Math.round((program.endTime - program.startTime) / 60_000);
  const number = channelNumberLabel(channel.number);
  const key = flags.key;

  const toggleReminder = () => {
    let reminderSet: boolean;
    if (flags.reminderSet) {
      removeReminder(reminderId(channel.id, program.startTime));
      reminderSet = false;
    } else {
      addReminder(program.title, channel.name, channel.id, program.startTime, program.endTime, defaultReminderLeadMs);
      reminderSet = true;
    }
    setFlags((f) => (f.key === key ? { ...f, reminderSet } : f));
    onIndicatorsChanged?.();
  };

  const toggleFollow = () => {
    let { reminderSet } = flags;
    let following: boolean;
    if (flags.following) {
      const existing = listFollows().find((f) => titlesMatch(f.title, program.title) && f.channelId === channel.id);
      if (existing) unfollow(existing.id);
      following = false;
      if (future && !reminderExists(channel.id, program.startTime)) reminderSet = false;
    } else {
      follow(program.title, channel.id, channel.name);
      const airings = programsByChannel.get(guideKey(channel)) ?? [];
      const created = createRemindersForShow(program.title, channel.id, channel.name, airings);
      if (created > 0) {
        console.log(`[Follow] Immediately created ${created} reminders for "${program.title}"`);
        if (future && reminderExists(channel.id, program.startTime)) reminderSet = true;
      }
      following = true;
    }
    setFlags((f) => (f.key === key ? { ...f, reminderSet, following } : f));
    onIndicatorsChanged?.();
  };

  const keepInside = (event: MouseEvent) => event.stopPropagation();

  return (
    <div className="epg-detail-overlay" onClick={onClose}>
      <div
        className="epg-detail-panel"
        role="dialog"
        aria-modal="true"
        aria-label={program.title}
        style={{ borderTopColor: color }}
        onClick={keepInside}
      >
        <button type="button" className="epg-detail-close" aria-label="Close" onClick={onClose}>
          ×
        </button>

        <div className="epg-detail-header">
          {live ? <span className="epg-live-badge">LIVE</span> : null}
          {program.category ? (
            <span className="epg-category-badge" style={{ background: color, color: textOnColor(color) }}>
              {program.category}
            </span>
          ) : null}
        </div>

        <h2 className="epg-detail-title">{program.title}</h2>

        <div className="epg-detail-channel">
          {number !== null ? <span className="epg-detail-channel-number">{number}</span> : null}
          <span className="epg-detail-channel-name">{displayName(channel.name)}</span>
          {onChannelInfo ? (
            <button type="button" className="epg-detail-info-btn" title="Channel info" onClick={onChannelInfo}>
              ℹ
            </button>
          ) : null}
          <button
            type="button"
            className={isFavorite ? 'epg-detail-fav active' : 'epg-detail-fav'}
            title={isFavorite ? 'Remove from favorites' : 'Add to favorites'}
            onClick={onToggleFavorite}
          >
            {isFavorite ? '★' : '☆'}
          </button>
        </div>

        <div className="epg-detail-time">
          <span>{withDay(timeRangeLabel(program.startTime, program.endTime), program.startTime, program.endTime, now)}</span>
          <span className="epg-detail-duration">{duration} min</span>
        </div>

        {live ? (
          <div className="epg-detail-progress">
            <div className="epg-detail-progress-bar" style={{ width: `${progress}%` }} />
          </div>
        ) : null}

        {program.description ? <p className="epg-detail-description">{program.description}</p> : null}

        <div className="epg-detail-actions">
          <button
            ref={watchRef}
            type="button"
            className="epg-detail-watch"
            disabled={!onPlay}
            onClick={onPlay}
          >
            {onPlay ? 'Watch Now' : 'No Stream Available'}
          </button>
          {future ? (
            <button
              type="button"
              className={flags.reminderSet ? 'epg-detail-remind active' : 'epg-detail-remind'}
              title={flags.reminderSet ? 'Cancel this reminder' : 'Get notified 5 minutes before this airing'}
              onClick={toggleReminder}
            >
              {flags.reminderSet ? '🔔 Reminder Set' : '🔕 Remind Me'}
            </button>
          ) : null}
          <button
            type="button"
            className={flags.following ? 'epg-detail-remind active' : 'epg-detail-remind'}
            title={flags.following ? 'Stop following this show' : 'Get notified whenever this show airs on this channel'}
            onClick={toggleFollow}
          >
            {flags.following ? '📺 Following' : '📺 Follow Show'}
          </button>
        </div>
      </div>
    </div>
  );
}

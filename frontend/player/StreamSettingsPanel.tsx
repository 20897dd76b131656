// The small panel over the playing video: streaming mode and prefer stability, the stream's quality
// levels and tracks when it offers a choice, its health, retry, the diagnostics copy and the latest
// player events. Everything it shows comes in through its properties; every action goes back out.
import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { useLayer } from '../window/LayerStack';
import { redactText } from '../sources/Redaction';
import { countText } from '../xmltv/Progress';
import { streamingModeChoices, type PlaybackSettings } from './PlaybackSettingsStore';
import { formatBandwidth, formatBitrate, formatSeconds, type QualityLevel } from './PlayerFormat';
// Types only: the controller module carries the video engine and is loaded on demand.
import type { PlayerEvent, StreamHealth, TrackInfo } from './PlayerState';

/** How long "Copied" stands after a copy. */
export const copiedLabelMs = 1_800;
/** The label of a copy that the clipboard refused. */
export const copyFailedLabel = 'Copy failed — the report is in the log';
/** Most events listed, newest first. */
export const shownEventLimit = 8;

export interface StreamSettingsPanelProps {
  playbackSettings: PlaybackSettings;
  health: StreamHealth;
  /** Newest first. */
  events: readonly PlayerEvent[];
  audioTracks: readonly TrackInfo[];
  subtitleTracks: readonly TrackInfo[];
  /** Highest first. */
  qualityLevels: readonly QualityLevel[];
  currentAudioTrack: number;
  /** -1 = subtitles off. */
  currentSubtitleTrack: number;
  /** -1 = automatic. */
  currentQualityLevel: number;
  onClose: () => void;
  onUpdatePlaybackSettings: (partial: Partial<PlaybackSettings>) => void;
  onCopyDiagnostics: () => Promise<void>;
  onRetry: () => void;
  onSetAudioTrack: (id: number) => void;
  onSetSubtitleTrack: (id: number) => void;
  onSetQualityLevel: (index: number) => void;
}

interface TrackText {
  label: string;
  note: string | null;
}

/** The name, else the language, else the fallback; the language as the note only beside a name. */
export function trackText(track: TrackInfo, fallbackWord: 'Track' | 'Subtitle'): TrackText {
  const label = track.name || track.lang || fallbackWord + ' ' + (track.id + 1);
  const note = track.name && track.lang ? track.lang.toUpperCase() : null;
  return { label, note };
}

interface OptionProps {
  label: string;
  note?: string | null;
  active: boolean;
  onClick: () => void;
}

function Option({ label, note, active, onClick }: OptionProps) {
  return (
    <button type="button" className={active ? 'player-settings-option active' : 'player-settings-option'} onClick={onClick}>
      <span className="player-settings-option-label">{label}</span>
      {note ? <span className="player-settings-option-meta">{note}</span> : null}
    </button>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="player-settings-section">
      <h4 className="player-settings-section-title">{title}</h4>
      {children}
    </div>
  );
}

function StreamSettingsPanelView(props: StreamSettingsPanelProps) {
  const {
    playbackSettings,
    health,
    events,
    audioTracks,
    subtitleTracks,
    qualityLevels,
    currentAudioTrack,
    currentSubtitleTrack,
    currentQualityLevel,
    onClose,
    onUpdatePlaybackSettings,
    onCopyDiagnostics,
    onRetry,
    onSetAudioTrack,
    onSetSubtitleTrack,
    onSetQualityLevel,
  } = props;

  // Each copy holds its outcome ("Copied", or the failure) for its own 1 800 ms; the earliest one
  // to end brings the label back.
  const [copyOutcome, setCopyOutcome] = useState<string | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const copyTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);

  // Focus only at opening: a later redraw must not pull the focus back from quick tune above us.
  useEffect(() => {
    mounted.current = true;
    rootRef.current?.focus({ preventScroll: true });
    const timers = copyTimers.current;
    return () => {
      mounted.current = false;
      for (const handle of timers) clearTimeout(handle);
      timers.clear();
    };
  }, []);

  async function copyDiagnostics() {
    let outcome = 'Copied';
    try {
      await onCopyDiagnostics();
    } catch {
      // The clipboard refused the report; the host has written it to the console instead.
      outcome = copyFailedLabel;
    }
    if (!mounted.current) return;
    setCopyOutcome(outcome);
    const handle = setTimeout(() => {
      copyTimers.current.delete(handle);
      setCopyOutcome(null);
    }, copiedLabelMs);
    copyTimers.current.add(handle);
  }

  // A layer over the player: Escape and Q close it, quick tune's keys go on to the player.
  useLayer(true, {
    name: 'stream-settings',
    root: () => rootRef.current,
    onKey: (event) => {
      if (event.key !== 'Escape' && event.key !== 'q' && event.key !== 'Q') return false;
      onClose();
      return true;
    },
  });

  const hasQuality = qualityLevels.length > 1;
  const hasAudio = audioTracks.length > 1;
  const hasSubtitles = subtitleTracks.length > 0;
  const shownEvents = playbackSettings.showDiagnostics ? events.slice(0, shownEventLimit) : [];

  return (
    <div className="player-settings-panel" ref={rootRef} tabIndex={-1}>
      <div className="player-settings-header">
        <h3 className="player-settings-title">Stream Settings</h3>
        <button type="button" className="player-settings-close" onClick={onClose}>
          ✕
        </button>
      </div>

      <Section title="Playback">
        <div className="player-settings-options">
          {streamingModeChoices.map((choice) => (
            <button
              key={choice.mode}
              type="button"
              className={
                'player-settings-option player-settings-option-stack' +
                (choice.mode === playbackSettings.streamingMode ? ' active' : '')
              }
              onClick={() => onUpdatePlaybackSettings({ streamingMode: choice.mode })}
            >
              <span className="player-settings-option-label">{choice.label}</span>
              <span className="player-settings-option-meta">{choice.description}</span>
            </button>
          ))}
        </div>
        <label className="player-settings-toggle">
          <span className="player-settings-toggle-text">
            <span className="player-settings-option-label">Prefer stability</span>
            <span className="player-settings-option-meta">Cap quality after repeated stalls</span>
          </span>
          <input
            type="checkbox"
            checked={playbackSettings.preferStability}
            onChange={(event) => onUpdatePlaybackSettings({ preferStability: event.target.checked })}
          />
        </label>
      </Section>

      {!hasQuality && !hasAudio && !hasSubtitles ? <div className="player-settings-empty">No stream tracks found yet.</div> : null}

      {hasQuality ? (
        <Section title="Quality">
          <div className="player-settings-options">
            <Option label="Auto" note="Adaptive" active={currentQualityLevel === -1} onClick={() => onSetQualityLevel(-1)} />
            {qualityLevels.map((level) => (
              <Option
                key={level.index}
                label={level.label}
                note={formatBitrate(level.bitrate)}
                active={currentQualityLevel === level.index}
                onClick={() => onSetQualityLevel(level.index)}
              />
            ))}
          </div>
        </Section>
      ) : null}

      {hasAudio ? (
        <Section title="Audio">
          <div className="player-settings-options">
            {audioTracks.map((track) => {
              const { label, note } = trackText(track, 'Track');
              return (
                <Option
                  key={track.id}
                  label={label}
                  note={note}
                  active={currentAudioTrack === track.id}
                  onClick={() => onSetAudioTrack(track.id)}
                />
              );
            })}
          </div>
        </Section>
      ) : null}

      {hasSubtitles ? (
        <Section title="Subtitles">
          <div className="player-settings-options">
            <Option label="Off" active={currentSubtitleTrack === -1} onClick={() => onSetSubtitleTrack(-1)} />
            {subtitleTracks.map((track) => {
              const { label, note } = trackText(track, 'Subtitle');
              return (
                <Option
                  key={track.id}
                  label={label}
                  note={note}
                  active={currentSubtitleTrack === track.id}
                  onClick={() => onSetSubtitleTrack(track.id)}
                />
              );
            })}
          </div>
        </Section>
      ) : null}

      <Section title="Health">
        <div className="player-diagnostics-grid">
          <span>Status</span>
          <strong>{health.status}</strong>
          <span>Buffer</span>
          <strong>{formatSeconds(health.bufferSeconds)}</strong>
          <span>Latency</span>
          <strong>{formatSeconds(health.liveLatencySeconds)}</strong>
          <span>Stalls</span>
          <strong>{countText(health.stallCount)}</strong>
          <span>Recoveries</span>
          <strong>{countText(health.recoveryCount)}</strong>
          <span>Bandwidth</span>
          <strong>{formatBandwidth(health.bandwidthEstimate)}</strong>
        </div>
        <div className="player-settings-actions">
          <button type="button" className="player-settings-action" onClick={onRetry}>
            Retry Stream
          </button>
          <button type="button" className="player-settings-action" onClick={() => void copyDiagnostics()}>
            {copyOutcome ?? 'Copy Diagnostics'}
          </button>
        </div>
      </Section>

      {shownEvents.length > 0 ? (
        <Section title="Recent Events">
          <div className="player-diagnostics-events">
            {shownEvents.map((event) => (
              <div key={event.id} className={'player-diagnostics-event ' + event.level}>
                <span>{redactText(event.message)}</span>
                {event.detail ? <small>{redactText(event.detail)}</small> : null}
              </div>
            ))}
          </div>
        </Section>
      ) : null}
    </div>
  );
}

/** Redraws only when a property changes: at least once a second while a stream plays. */
export const StreamSettingsPanel = memo(StreamSettingsPanelView);

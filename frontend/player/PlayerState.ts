// What the stream player reports and the player's views draw: its status, the start-up progress,
// the health snapshot, the event log and the tracks. Only shapes and their empty values; the
// controller that fills them is StreamPlayerController.

import type { PlaybackSettings, StreamingMode } from './PlaybackSettingsStore';
import type { QualityLevel } from './PlayerFormat';

export type PlayerStatus = 'idle' | 'loading' | 'buffering' | 'playing' | 'error';

export type LoadPhase = 'idle' | 'connecting' | 'playlist' | 'segments' | 'buffering' | 'ready';

export interface LoadProgress {
  phase: LoadPhase;
  /** 0 to 100; never falls within one load. */
  percent: number;
  label: string;
  detail: string;
  loadedBytes: number;
  fragmentsLoaded: number;
  bufferedSeconds: number;
  updatedAt: number;
}

export const defaultLoadProgress: Readonly<LoadProgress> = Object.freeze({
  phase: 'idle',
  percent: 0,
  label: 'Preparing stream',
  detail: '',
  loadedBytes: 0,
  fragmentsLoaded: 0,
  bufferedSeconds: 0,
  updatedAt: 0,
});

export interface StreamHealth {
  status: PlayerStatus;
  mode: StreamingMode;
  bufferSeconds: number;
  liveLatencySeconds: number | null;
  targetLatencySeconds: number | null;
  /** -1 = none. */
  currentLevel: number;
  /** -1 = no cap. */
  autoLevelCapping: number;
  /** Bits per second. */
  bandwidthEstimate: number | null;
  stallCount: number;
  recoveryCount: number;
  retryCount: number;
  startupMs: number | null;
  lastError: string | null;
  updatedAt: number;
}

export const defaultStreamHealth: Readonly<StreamHealth> = Object.freeze({
  status: 'idle',
  mode: 'balanced',
  bufferSeconds: 0,
  liveLatencySeconds: null,
  targetLatencySeconds: null,
  currentLevel: -1,
  autoLevelCapping: -1,
  bandwidthEstimate: null,
  stallCount: 0,
  recoveryCount: 0,
  retryCount: 0,
  startupMs: null,
  lastError: null,
  updatedAt: 0,
});

export type PlayerEventLevel = 'info' | 'warning' | 'error' | 'recovery';

export interface PlayerEvent {
  /** Counted from 1 over the life of the controller. */
  id: number;
  at: number;
  level: PlayerEventLevel;
  message: string;
  detail?: string;
}

export interface TrackInfo {
  id: number;
  name: string;
  lang: string;
}

export interface StreamPlayerState {
  status: PlayerStatus;
  isLoading: boolean;
  /** Status "buffering", not loading and no error. */
  isBuffering: boolean;
  error: string | null;
  loadProgress: LoadProgress;
  playbackSettings: PlaybackSettings;
  audioTracks: TrackInfo[];
  subtitleTracks: TrackInfo[];
  qualityLevels: QualityLevel[];
  currentAudioTrack: number;
  currentSubtitleTrack: number;
  currentQualityLevel: number;
  health: StreamHealth;
  /** Newest first. */
  events: PlayerEvent[];
}

export type TrackState = Pick<
  StreamPlayerState,
  'audioTracks' | 'subtitleTracks' | 'qualityLevels' | 'currentAudioTrack' | 'currentSubtitleTrack' | 'currentQualityLevel'
>;

/** No tracks yet and the engine's own pick of each; fresh lists every call, as the state owns them. */
export function noTracks(): TrackState {
  return {
    audioTracks: [],
    subtitleTracks: [],
    qualityLevels: [],
    currentAudioTrack: 0,
    currentSubtitleTrack: -1,
    currentQualityLevel: -1,
  };
}

// Makes a channel play and go on playing: builds the HLS engine for a playlist URL (any other URL
// plays in the video element directly), reports start-up progress, keeps a health snapshot and an
// event log, and recovers from stalls, network failures and media errors by a fixed ladder:
// grace → stall restart → quality step-down → rebuild (three per channel and settings), network
// retries with back-off, two media-error recovery stages, the audio codec fallback. A start that
// has no picture by its limit ends on the error card, which names the cause as far as it is known.
// Plain TypeScript: engine, video element, timers and clock are injected; the view binds it with
// useStreamPlayer.

import Hls from 'hls.js/dist/hls.js';
import type {
  AudioTracksUpdatedData,
  AudioTrackSwitchedData,
  AudioTrackSwitchingData,
  BufferCodecsData,
  BufferFlushingData,
  ErrorData,
  FragBufferedData,
  FragLoadedData,
  HlsConfig,
  LevelLoadedData,
  LoaderStats,
  ManifestLoadedData,
  SubtitleTracksUpdatedData,
  SubtitleTrackSwitchData,
} from 'hls.js/dist/hls.js';
import { redactText } from '../sources/Redaction';
import { pageTimers, type IntervalTimers, type PageClock, type TimeoutTimers } from '../store/PageTimers';
import { rememberBandwidth } from './BandwidthMemory';
import {
  audioFallbackFor,
  describeRemap,
  hevcSupported,
  installSourceBufferPatch,
  mediaSourceKinds,
  type PatchReport,
} from './CodecCompat';
import { clearInitSegmentDurations } from './InitSegmentDurations';
import { mediaFramework, type MediaFrameworkGate } from './MediaFramework';
import {
  causeText,
  engineFailureCause,
  probeStream,
  streamUnavailableText,
  unplayableStreamText,
  type FailureCause,
} from './StreamFailure';
import {
  loadPlaybackSettings,
  onPlaybackSettingsChanged,
  savePlaybackSettings,
  type PlaybackSettings,
} from './PlaybackSettingsStore';
import { headLimitMs, PlayerConfig, withStreamUserAgent } from './PlayerConfig';
import type {
  LoadPhase,
  PlayerEvent,
  PlayerEventLevel,
  StreamHealth,
  StreamPlayerState,
  TrackInfo,
} from './PlayerState';
import { defaultLoadProgress, defaultStreamHealth, noTracks } from './PlayerState';
import {
  activeLevel,
  bufferedAhead,
  errorSummary,
  formatBandwidth,
  formatSeconds,
  mediaErrorText,
  progressDetail,
  streamUrlRedacted,
  toQualityLevels,
  type MediaView,
} from './PlayerFormat';

export const startupGraceMs = 1_500;
/**
 * A start ends within this, from the click (or Retry) to a picture or the error card, however
 * many rebuilds it takes; the user waits 20 s at most, and the page needs a moment to begin.
 */
export const startupLimitMs = 15_000;
/** How long a direct stream's server is asked, after the video element failed, for its answer. */
export const probeLimitMs = 5_000;
/**
 * After a switch (a quality, an audio track) or a flush of the buffer ahead, the buffer refills
 * from the network: waits do not count as stalls for this long after the switch, and for this
 * long again once playback has resumed within it.
 */
export const switchGraceMs = 5_000;
export const stallRestartDelayMs = 5_000;
export const stallRebuildDelayMs = 15_000;
export const rebuildLimit = 3;
export const networkRetryLimit = 3;
export const firstNetworkRetryMs = 1_000;
export const healthSampleMs = 1_000;
export const playerEventLogLimit = 60;

// HTML ready state: the element has data for the current position and at least a little beyond.
const HAVE_FUTURE_DATA = 3;
// HTML media error codes that a failed request of the element's own turns into.
const MEDIA_ERR_NETWORK = 2;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;
const NATIVE_HLS_TYPE = 'application/vnd.apple.mpegurl';

export const hlsUnsupportedText = 'HLS not supported in this browser';
export const unsupportedCodecText = 'Unsupported codec - this stream uses a format that cannot be played';
export const playbackFailedText = 'Playback failed after multiple recovery attempts';
export const streamEndedText = 'The stream has ended';
export const playlistFrozenText = 'The stream stopped updating - the provider sends no new video';
export const startupTimeoutText =
  'The stream did not start - no picture within ' + startupLimitMs / 1000 + ' seconds';

// Fresh media buffers at most this often for one discontinuity (see reopensAtDiscontinuity).
const maxReopeningsPerDiscontinuity = 2;

/** A live playlist that lists no new segment for this many target durations has stopped. */
export const frozenPlaylistTargetDurations = 3;
// Used when a live playlist names no usable target duration.
const fallbackTargetDurationS = 10;
// Buffer ahead below which a stream whose playlist has ended counts as played out.
const endedBufferSeconds = 0.5;

/**
 * What to install for HEVC: on Windows the Store's decoder, elsewhere the GStreamer decoders that
 * the Linux web view plays HEVC through.
 */
export function hevcMissingText(userAgent: string = globalThis.navigator?.userAgent ?? ''): string {
  if (/Windows/i.test(userAgent)) {
    return 'This stream requires HEVC (H.265). Install "HEVC Video Extensions" from the Microsoft Store to enable playback.';
  }
  return 'This stream requires HEVC (H.265). Install "gstreamer1.0-libav" (the GStreamer libav decoders) from your distribution\'s packages to enable playback.';
}

interface EngineTrack {
  readonly id: number;
  readonly name?: string;
  readonly lang?: string;
}

/** The engine as the controller uses it; hls.js fits it. */
export interface PlayerEngine {
  on(event: string, listener: (event: string, data: any) => void): void;
  loadSource(url: string): void;
  attachMedia(media: PlayerVideo): void;
  startLoad(startPosition?: number): void;
  recoverMediaError(): void;
  swapAudioCodec(): void;
  destroy(): void;
  readonly levels: ReadonlyArray<{ readonly height: number; readonly width: number; readonly bitrate: number }>;
  currentLevel: number;
  readonly autoLevelEnabled: boolean;
  autoLevelCapping: number;
  startLevel: number;
  readonly bandwidthEstimate: number;
  readonly latency: number;
  readonly targetLatency: number | null;
  readonly audioTracks: ReadonlyArray<EngineTrack>;
  audioTrack: number;
  readonly subtitleTracks: ReadonlyArray<EngineTrack>;
  subtitleTrack: number;
}

/** The video element as the controller uses it. */
export interface PlayerVideo extends MediaView {
  src: string;
  readonly readyState: number;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
  play(): Promise<void> | void;
  load(): void;
  removeAttribute(name: string): void;
  canPlayType(type: string): string;
}

export type PlayerTimers = PageClock & TimeoutTimers & IntervalTimers;

export interface PlaybackSettingsAccess {
  load(): PlaybackSettings;
  save(partial: Partial<PlaybackSettings>): PlaybackSettings;
  onChanged(listener: (settings: PlaybackSettings) => void): () => void;
}

export interface StreamPlayerDeps {
  timers: PlayerTimers;
  engineSupported: () => boolean;
  /** The first media question of the page waits until this is ready (see MediaFramework). */
  mediaFramework: Pick<MediaFrameworkGate, 'isReady' | 'whenReady'>;
  createEngine: (config: Partial<HlsConfig>) => PlayerEngine;
  /** `userAgent`: the one the playlist names for this stream, when it names one. */
  playerConfig: (settings: PlaybackSettings, url: string, userAgent?: string) => Partial<HlsConfig>;
  settings: PlaybackSettingsAccess;
  rememberBandwidth: (url: string, bitsPerSecond: unknown) => void;
  hevcSupported: () => boolean;
  installSourceBufferPatch: (report: PatchReport) => () => void;
  /** Asks a direct stream's server for its answer (see StreamFailure); null: nothing to add. */
  probe: (url: string, limitMs: number) => Promise<FailureCause | null>;
  warn: (message: string) => void;
}

const defaultDeps: StreamPlayerDeps = {
  timers: pageTimers,
  engineSupported: () => Hls.isSupported(),
  mediaFramework,
  createEngine: (config) => new Hls(config) as unknown as PlayerEngine,
  playerConfig: (settings, url, userAgent) => withStreamUserAgent(PlayerConfig(settings, url), userAgent),
  settings: { load: loadPlaybackSettings, save: savePlaybackSettings, onChanged: onPlaybackSettingsChanged },
  rememberBandwidth: (url, bitsPerSecond) => rememberBandwidth(url, bitsPerSecond),
  hevcSupported,
  installSourceBufferPatch,
  probe: (url, limitMs) => probeStream(url, limitMs),
  warn: (message) => console.warn(message),
};

export interface StreamPlayerController {
  /** A new object after every change, the same one otherwise. */
  getState(): StreamPlayerState;
  subscribe(listener: () => void): () => void;
  /** The current engine; null for direct playback or once the engine was given up. */
  readonly hlsRef: { readonly current: PlayerEngine | null };
  /** Starts following the settings (and loads when a video is bound); returns the unmount. */
  mount(): () => void;
  /**
   * The stream URL, the video element and the User-Agent the playlist names for the stream; a change
   * of any starts a new load.
   */
  bind(url: string, video: PlayerVideo | null, userAgent?: string): void;
  updatePlaybackSettings(partial: Partial<PlaybackSettings>): PlaybackSettings;
  setAudioTrack(id: number): void;
  setSubtitleTrack(id: number): void;
  setQualityLevel(index: number): void;
  retry(): void;
  diagnosticsText(channelName: string): string;
}

interface ProgressStep {
  phase: LoadPhase;
  percent: number;
  label: string;
  detail?: string;
  bufferedSeconds?: number;
}

// Everything that belongs to one load and ends with it.
interface LoadRun {
  generation: number;
  url: string;
  video: PlayerVideo;
  engine: PlayerEngine | null;
  timeouts: Set<unknown>;
  healthTimer: unknown;
  removeVideoListeners: () => void;
  undoPatch: () => void;
  startedAt: number;
  playbackStartedAt: number | null;
  openStall: { id: number; start: number } | null;
  stallIds: number;
  networkRetryStreak: number;
  mediaRecoveryStage: number;
  manualQuality: boolean;
  stallCount: number;
  recoveryCount: number;
  retryCount: number;
  lastLevel: number;
  loadedBytes: number;
  loadedSegments: number;
  capReleased: boolean;
  /** The live playlist's newest segment as last seen (`newestSegmentKey`), and when that last changed. */
  playlistEnd: string | null;
  playlistChangedAt: number;
  /** Raised by every change of the live playlist; a watch of an older change does nothing. */
  playlistWatch: number;
  /** A reload since the last change listed nothing new. */
  playlistUnchanged: boolean;
  /** The frozen-playlist deadline passed; the next unchanged reload reports it. */
  playlistOverdue: boolean;
  /** The playlist carries its end marker: no more segments will come. */
  playlistEnded: boolean;
  /** The engine was destroyed within the load (codec failure, rebuild limit): nothing can play. */
  engineGivenUp: boolean;
  /** The latest network failure of the load, for the card's text. */
  cause: FailureCause | null;
  /** A direct stream's element has received data. */
  mediaData: boolean;
  /** A wait or stall that the element reported before the first frame. */
  startupStall: string | null;
  /** Until then, waits follow a switch or a flush and are not stalls (see `switchGraceMs`). */
  graceUntil: number;
  /** A look at the end of the grace is scheduled. */
  graceLook: boolean;
  /** The grace waits for playback to resume after its switch, and then runs on from there. */
  graceResume: boolean;
  /** The video element's error text, held while its server is asked why. */
  heldError: string | null;
  /** The discontinuity (`cc`) of the first segment appended since the media buffers were opened. */
  bufferedCc: number | null;
  /** The discontinuity the media buffers were last reopened for, and how often. */
  reopenedCc: number | null;
  reopenings: number;
}

/** The parts of a loaded media playlist the controller looks at. */
interface PlaylistView {
  readonly live?: boolean;
  readonly targetduration?: number;
  readonly endSN?: number;
  /** The discontinuity sequence number of the newest segment. */
  readonly endCC?: number;
  readonly fragments?: ReadonlyArray<{ readonly relurl?: string; readonly url?: string }>;
}

/**
 * The playlist's newest segment, as the frozen-playlist watch tells one from the next: its number,
 * its discontinuity and its address. A provider that numbers its segments afresh after a
 * discontinuity (a looped or re-encoded feed, a spliced-in break) can list a new newest segment
 * under a number it listed before; only all three standing still is a playlist that stopped.
 */
export function newestSegmentKey(details: PlaylistView): string | null {
  const end = typeof details.endSN === 'number' ? details.endSN : null;
  const last = details.fragments?.[details.fragments.length - 1];
  const address = last?.relurl ?? last?.url ?? null;
  if (end === null && address === null) return null;
  return [end, typeof details.endCC === 'number' ? details.endCC : '', address ?? ''].join('|');
}

// Fatal network failures of a segment (or its key): the engine's own loading resumes them. Any
// other one concerns a playlist, which only a fresh load of the source asks for again.
const segmentFailures: ReadonlySet<string> = new Set([
  Hls.ErrorDetails.FRAG_LOAD_ERROR,
  Hls.ErrorDetails.FRAG_LOAD_TIMEOUT,
  Hls.ErrorDetails.KEY_LOAD_ERROR,
  Hls.ErrorDetails.KEY_LOAD_TIMEOUT,
]);

function toTrack(track: EngineTrack): TrackInfo {
  return { id: track.id, name: track.name ?? '', lang: track.lang ?? '' };
}

function finiteOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function statsBytes(stats: Partial<LoaderStats> | undefined): number {
  return typeof stats?.loaded === 'number' ? stats.loaded : 0;
}

function fragmentBytes(data: FragLoadedData): number {
  // A payload already handed to the engine's worker is detached (length 0): the stats still know the size.
  if (data.payload instanceof ArrayBuffer && data.payload.byteLength > 0) return data.payload.byteLength;
  return statsBytes(data.frag?.stats);
}

function requestPlay(video: PlayerVideo): void {
  // A refusal (autoplay policy) is ignored: the loading card stays until playback or an error.
  try {
    const pending = video.play();
    if (pending && typeof pending.catch === 'function') pending.catch(() => undefined);
  } catch {
    // As above.
  }
}

function initialState(settings: PlaybackSettings): StreamPlayerState {
  return {
    status: 'idle',
    isLoading: true,
    isBuffering: false,
    error: null,
    loadProgress: { ...defaultLoadProgress },
    playbackSettings: settings,
    ...noTracks(),
    health: { ...defaultStreamHealth, mode: settings.streamingMode },
    events: [],
  };
}

export function createStreamPlayerController(given: Partial<StreamPlayerDeps> = {}): StreamPlayerController {
  const deps: StreamPlayerDeps = { ...defaultDeps, ...given };
  const timers = deps.timers;
  const E = Hls.Events;
  const D = Hls.ErrorDetails;
  const T = Hls.ErrorTypes;

  let settings = deps.settings.load();
  let state = initialState(settings);
  const listeners = new Set<() => void>();
  const hlsRef: { current: PlayerEngine | null } = { current: null };

  let url = '';
  let streamUserAgent: string | undefined;
  let video: PlayerVideo | null = null;
  let mounted = false;
  let unsubscribeSettings: (() => void) | null = null;

  let loadGeneration = 0;
  let reloadKey: string | null = null;
  let rebuildCount = 0;
  let eventId = 0;
  let run: LoadRun | null = null;
  // When the start in progress must have played; kept over the rebuilds of a start that has not
  // played yet, renewed by every new start (another key, Retry, a rebuild after playback).
  let startDeadline: number | null = null;

  // --- state and log ---

  function update(patch: Partial<StreamPlayerState>): void {
    const next = { ...state, ...patch };
    next.isBuffering = next.status === 'buffering' && !next.isLoading && next.error === null;
    state = next;
    for (const listener of [...listeners]) listener();
  }

  function patchHealth(patch: Partial<StreamHealth>): void {
    update({ health: { ...state.health, ...patch } });
  }

  // Every text that reaches the log is redacted here, whatever its source.
  function log(level: PlayerEventLevel, message: string, detail?: string): void {
    const entry: PlayerEvent = { id: ++eventId, at: timers.now(), level, message: redactText(message) };
    if (detail !== undefined) entry.detail = redactText(detail);
    update({ events: [entry, ...state.events].slice(0, playerEventLogLimit) });
  }

  function fail(text: string): void {
    update({ error: text, isLoading: false, status: 'error' });
  }

  // A failure the controller itself decides: the card and the health's last error say it, and
  // nothing of the load goes on fetching in the background.
  function failWith(r: LoadRun, text: string): void {
    fail(text);
    patchHealth({ lastError: text });
    destroyEngine(r);
    r.engineGivenUp = true;
    releaseSource(r.video);
  }

  function releaseSource(element: PlayerVideo): void {
    try {
      element.removeAttribute('src');
      element.load();
    } catch {
      // An element without media support has nothing to drop.
    }
  }

  function isCurrent(r: LoadRun): boolean {
    return run === r && r.generation === loadGeneration;
  }

  function schedule(r: LoadRun, ms: number, action: () => void): void {
    const handle = timers.setTimeout(() => {
      r.timeouts.delete(handle);
      if (isCurrent(r)) action();
    }, ms);
    r.timeouts.add(handle);
  }

  // Phase, label and percent are one step's: a step behind the one shown (the engine announces
  // some out of order, such as the parsed playlist inside its own "loaded") only renews the detail.
  function reportProgress(r: LoadRun, step: ProgressStep): void {
    const bufferedSeconds = step.bufferedSeconds ?? bufferedAhead(r.video);
    const loadedBytes = r.loadedBytes;
    const fragmentsLoaded = r.loadedSegments;
    const shown = state.loadProgress;
    const percent = Math.min(100, Math.round(step.percent));
    const ahead = percent >= shown.percent;
    update({
      loadProgress: {
        phase: ahead ? step.phase : shown.phase,
        percent: ahead ? percent : shown.percent,
        label: ahead ? step.label : shown.label,
        detail: step.detail ?? progressDetail(loadedBytes, fragmentsLoaded, bufferedSeconds),
        loadedBytes,
        fragmentsLoaded,
        bufferedSeconds,
        updatedAt: timers.now(),
      },
    });
  }

  function remember(r: LoadRun, engine: PlayerEngine): void {
    deps.rememberBandwidth(r.url, engine.bandwidthEstimate);
  }

  // --- load and tear-down ---

  function destroyEngine(r: LoadRun): void {
    const engine = r.engine;
    if (!engine) return;
    r.engine = null;
    r.engineGivenUp = true;
    if (hlsRef.current === engine) hlsRef.current = null;
    try {
      engine.destroy();
    } catch {
      // A half-built engine may fail to tear itself down; it is forgotten either way.
    }
  }

  function teardown(): void {
    const r = run;
    if (!r) return;
    run = null;
    for (const handle of r.timeouts) timers.clearTimeout(handle);
    r.timeouts.clear();
    if (r.healthTimer !== null) timers.clearInterval(r.healthTimer);
    r.removeVideoListeners();
    r.undoPatch();
    destroyEngine(r);
    releaseSource(r.video);
  }

  /** `fresh`: a start of its own (not an automatic rebuild), with a new start-up deadline. */
  function load(fresh = true): void {
    teardown();
    loadGeneration += 1;
    const element = video;
    if (!element) return;

    const key = url + '|' + (streamUserAgent ?? '') + '|' + settings.streamingMode + '|' + String(settings.preferStability);
    const keyChanged = key !== reloadKey;
    if (keyChanged) {
      reloadKey = key;
      rebuildCount = 0;
    }

    const now = timers.now();
    const r: LoadRun = {
      generation: loadGeneration,
      url,
      video: element,
      engine: null,
      timeouts: new Set(),
      healthTimer: null,
      removeVideoListeners: () => undefined,
      undoPatch: () => undefined,
      startedAt: now,
      playbackStartedAt: null,
      openStall: null,
      stallIds: 0,
      networkRetryStreak: 0,
      mediaRecoveryStage: 0,
      manualQuality: false,
      stallCount: 0,
      recoveryCount: 0,
      retryCount: 0,
      lastLevel: -1,
      loadedBytes: 0,
      loadedSegments: 0,
      capReleased: false,
      playlistEnd: null,
      playlistChangedAt: now,
      playlistWatch: 0,
      playlistUnchanged: false,
      playlistOverdue: false,
      playlistEnded: false,
      engineGivenUp: false,
      cause: null,
      mediaData: false,
      startupStall: null,
      graceUntil: 0,
      graceLook: false,
      graceResume: false,
      heldError: null,
      bufferedCc: null,
      reopenedCc: null,
      reopenings: 0,
    };
    run = r;
    r.undoPatch = deps.installSourceBufferPatch((level, message, detail) => log(level, message, detail));

    update({
      status: 'loading',
      isLoading: true,
      error: null,
      loadProgress: {
        ...defaultLoadProgress,
        phase: 'connecting',
        percent: 5,
        label: 'Connecting to stream',
        detail: settings.streamingMode,
        updatedAt: now,
      },
      ...noTracks(),
      health: { ...defaultStreamHealth, status: 'loading', mode: settings.streamingMode, updatedAt: now },
      events: keyChanged ? [] : state.events,
    });
    log('info', 'Loading stream', keyChanged ? settings.streamingMode : 'recovery reload');

    r.removeVideoListeners = listenToVideo(r);
    // Until the media framework is ready the player stays on its starting state; the start limit counts
    // from the first question to the stream, since waiting for the framework is none of the stream's.
    if (fresh) startDeadline = null;
    if (deps.mediaFramework.isReady()) begin(r, fresh);
    else void deps.mediaFramework.whenReady().then(() => isCurrent(r) && begin(r, fresh));
    if (isCurrent(r)) {
      r.healthTimer = timers.setInterval(() => {
        if (!isCurrent(r)) return;
        sampleHealth(r);
        if (startDeadline !== null && timers.now() >= startDeadline) onStartupDeadline(r);
      }, healthSampleMs);
    }
  }

  function begin(r: LoadRun, fresh: boolean): void {
    if (fresh || startDeadline === null) startDeadline = timers.now() + startupLimitMs;
    choosePath(r);
    // Armed on the clock as it reads now: the first media question may have held the page for
    // seconds on the way, and that time belongs to the limit.
    if (isCurrent(r) && state.status !== 'error' && startDeadline !== null) {
      schedule(r, Math.max(0, startDeadline - timers.now()), () => checkStartDeadline(r));
    }
  }

  function playDirect(r: LoadRun): void {
    r.video.src = r.url;
    requestPlay(r.video);
    // The element shows no heads: a server that sends nothing for this long does not answer.
    schedule(r, headLimitMs, () => {
      if (r.mediaData || state.status === 'error') return;
      log('error', 'No answer from the stream', 'no data within ' + headLimitMs / 1000 + ' s');
      failWith(r, streamUnavailableText);
    });
  }

  function choosePath(r: LoadRun): void {
    const unplayable = unplayableStreamText(r.url);
    if (unplayable !== null) {
      log('error', 'Stream kind not playable', unplayable);
      failWith(r, unplayable);
    } else if (!r.url.includes('.m3u8')) {
      playDirect(r);
    } else if (deps.engineSupported()) {
      const engine = deps.createEngine(deps.playerConfig(settings, r.url, streamUserAgent));
      r.engine = engine;
      hlsRef.current = engine;
      listenToEngine(r, engine);
      engine.loadSource(r.url);
      engine.attachMedia(r.video);
    } else if (r.video.canPlayType(NATIVE_HLS_TYPE)) {
      playDirect(r);
    } else {
      fail(hlsUnsupportedText);
    }
  }

  // --- video element ---

  function listenToVideo(r: LoadRun): () => void {
    const v = r.video;
    const handlers: Record<string, () => void> = {
      loadstart: () => reportProgress(r, { phase: 'connecting', percent: 8, label: 'Opening stream' }),
      progress: () => {
        r.mediaData = true;
        reportProgress(r, { phase: 'buffering', percent: Math.min(94, 62 + 8 * bufferedAhead(v)), label: 'Buffering video' });
      },
      loadedmetadata: () => {
        r.mediaData = true;
      },
      canplay: () => {
        r.mediaData = true;
        if (state.status === 'loading') reportProgress(r, { phase: 'ready', percent: 95, label: 'Starting playback' });
      },
      waiting: () => deferredStall(r, 'video waiting'),
      stalled: () => deferredStall(r, 'video stalled'),
      playing: () => onPlaying(r),
      // The engine ends the media source when it lets go of the element (a recovery from a media
      // error, giving up): that is no end of a live stream, only of one whose playlist has ended.
      ended: () => {
        if (r.engine === null ? !r.engineGivenUp : r.playlistEnded) onStreamEnded(r, 'video ended');
      },
      error: () => onVideoError(r),
    };
    const bound = Object.entries(handlers).map(([type, handler]) => {
      const guarded = () => {
        if (isCurrent(r)) handler();
      };
      v.addEventListener(type, guarded);
      return [type, guarded] as const;
    });
    return () => {
      for (const [type, guarded] of bound) v.removeEventListener(type, guarded);
    };
  }

  function deferredStall(r: LoadRun, reason: string): void {
    if (playedOut(r)) {
      onStreamEnded(r, reason);
      return;
    }
    const now = timers.now();
    const started = r.playbackStartedAt;
    // Before the first frame the start-up deadline judges the wait; it is remembered for it.
    if (started === null) r.startupStall ??= reason;
    if (started !== null && now - started >= startupGraceMs) {
      handleStall(r, reason);
      return;
    }
    reportProgress(r, { phase: 'buffering', percent: 96, label: 'Buffering video' });
    const wait = started === null ? startupGraceMs : startupGraceMs - (now - started);
    schedule(r, wait, () => {
      if (state.status === 'playing' && r.video.readyState < HAVE_FUTURE_DATA) handleStall(r, reason);
    });
  }

  function onPlaying(r: LoadRun): void {
    // Without its engine the element has nothing to play: such an event is no playback start.
    if (r.engineGivenUp) return;
    const now = timers.now();
    if (r.engine) {
      remember(r, r.engine);
      releaseStartupCap(r, r.engine, 'playback started');
    }
    const elapsed = Math.round(now - r.startedAt);
    r.playbackStartedAt = now;
    r.mediaData = true;
    resumeInGrace(r, now);
    startDeadline = null;
    update({ isLoading: false, error: null });
    endStall(r);
    if (state.health.startupMs === null) patchHealth({ startupMs: elapsed });
    reportProgress(r, { phase: 'ready', percent: 100, label: 'Playing', detail: elapsed + 'ms startup' });
    log('info', 'Playback started', elapsed + 'ms');
  }

  // The playlist has its end marker, it played, and the buffer is spent: nothing more will come.
  function playedOut(r: LoadRun): boolean {
    return r.playlistEnded && r.playbackStartedAt !== null && bufferedAhead(r.video) < endedBufferSeconds;
  }

  function onStreamEnded(r: LoadRun, reason: string): void {
    // A failure already on the card keeps it.
    if (state.status === 'error') return;
    r.openStall = null;
    fail(streamEndedText);
    patchHealth({ lastError: streamEndedText });
    log('error', 'Stream ended', reason);
  }

  function onVideoError(r: LoadRun): void {
    const text = mediaErrorText(r.video);
    const code = r.video.error?.code;
    log('error', 'Video element error', text);
    // A direct stream's element says "not supported" or "network" for any failed request; its
    // server is asked once what it answered, and the card waits for that (bounded by the probe's
    // limit and the start-up deadline).
    const direct = r.engine === null && !r.engineGivenUp;
    if (direct && (code === MEDIA_ERR_NETWORK || code === MEDIA_ERR_SRC_NOT_SUPPORTED)) {
      if (r.heldError !== null) return;
      r.heldError = text;
      patchHealth({ lastError: text });
      void deps.probe(r.url, probeLimitMs).then(
        (cause) => settleProbe(r, cause),
        () => settleProbe(r, null),
      );
      return;
    }
    fail(text);
    patchHealth({ lastError: text });
  }

  function settleProbe(r: LoadRun, cause: FailureCause | null): void {
    const held = r.heldError;
    if (!isCurrent(r) || held === null || state.status === 'error') return;
    r.heldError = null;
    if (cause) {
      r.cause = cause;
      log('error', 'Stream server answer', causeText(cause));
    }
    failWith(r, cause ? causeText(cause) : held);
  }

  // The start's limit, measured on the clock when its timer runs (and at every health sample): a
  // page held up past the limit (a long task, a starved machine) ends the start as soon as it runs
  // again, and a timer that fires early looks again when the limit is really up.
  function checkStartDeadline(r: LoadRun): void {
    if (startDeadline === null || r.playbackStartedAt !== null || state.status === 'error') return;
    const left = startDeadline - timers.now();
    // More left than the whole limit: the clock was set back; the timer's own time stands.
    if (left > 0 && left <= startupLimitMs) schedule(r, left, () => checkStartDeadline(r));
    else onStartupDeadline(r);
  }

  // The start has run out of time: say what was seen. A wait the element reported on the way
  // counts as the stall it was.
  function onStartupDeadline(r: LoadRun): void {
    if (r.playbackStartedAt !== null || state.status === 'error') return;
    if (r.startupStall !== null) countStall(r, r.startupStall);
    const text = r.heldError ?? startupFailureText(r);
    r.heldError = null;
    log('error', 'Stream did not start', 'no picture within ' + startupLimitMs / 1000 + ' s');
    failWith(r, text);
  }

  // An answer that says what is wrong names it; segments that arrived mean the network works (a
  // load that timed out on the way is the machine's slowness), so the text says no picture came;
  // the connection text only where nothing came back, or nothing but failures.
  function startupFailureText(r: LoadRun): string {
    const cause = r.cause;
    if (cause !== null && cause.kind !== 'network' && cause.kind !== 'timeout') return causeText(cause);
    if (mediaArrived(r)) return startupTimeoutText;
    if (cause !== null || receivedNothing(r)) return streamUnavailableText;
    return startupTimeoutText;
  }

  function mediaArrived(r: LoadRun): boolean {
    return r.engine !== null ? r.loadedSegments > 0 : r.mediaData;
  }

  function receivedNothing(r: LoadRun): boolean {
    return r.engine !== null ? r.loadedBytes === 0 : !r.mediaData;
  }

  // --- engine ---

  function listenToEngine(r: LoadRun, engine: PlayerEngine): void {
    const on = <Data>(event: string, handler: (data: Data) => void) =>
      engine.on(event, (_event: string, data: Data) => {
        if (isCurrent(r) && r.engine === engine) handler(data);
      });

    on(E.MANIFEST_LOADING, () => reportProgress(r, { phase: 'playlist', percent: 12, label: 'Requesting playlist' }));
    on<ManifestLoadedData>(E.MANIFEST_LOADED, (data) => {
      r.loadedBytes += statsBytes(data?.stats);
      reportProgress(r, { phase: 'playlist', percent: 25, label: 'Playlist loaded' });
    });
    on<LevelLoadedData>(E.LEVEL_LOADED, (data) => {
      r.loadedBytes += statsBytes(data?.stats);
      reportProgress(r, { phase: 'playlist', percent: 35, label: 'Live playlist loaded' });
      watchPlaylist(r, data?.details);
    });
    on(E.MANIFEST_PARSED, () => onManifestParsed(r, engine));
    on(E.FRAG_LOADING, () => reportProgress(r, { phase: 'segments', percent: 55, label: 'Downloading video segment' }));
    on<FragLoadedData>(E.FRAG_LOADED, (data) => onFragmentLoaded(r, engine, data));
    on(E.BUFFER_APPENDING, () => reportProgress(r, { phase: 'buffering', percent: 72, label: 'Buffering video' }));
    on<FragBufferedData>(E.FRAG_BUFFERED, (data) => {
      if (typeof data?.frag?.cc === 'number' && data.id === 'main') r.bufferedCc ??= data.frag.cc;
      remember(r, engine);
    });
    on(E.LEVEL_SWITCHED, () => {
      r.lastLevel = activeLevel(engine);
      update({ currentQualityLevel: r.lastLevel });
    });
    // The engine learns a level's audio and subtitle tracks after the playlist is parsed, when it
    // picks the level, and announces them (and every change of the track in use) itself.
    on<AudioTracksUpdatedData>(E.AUDIO_TRACKS_UPDATED, (data) => {
      const tracks = data?.audioTracks ?? engine.audioTracks;
      update({ audioTracks: tracks.map(toTrack), currentAudioTrack: engine.audioTrack >= 0 ? engine.audioTrack : state.currentAudioTrack });
    });
    on<AudioTrackSwitchingData>(E.AUDIO_TRACK_SWITCHING, (data) => update({ currentAudioTrack: data.id }));
    on<AudioTrackSwitchedData>(E.AUDIO_TRACK_SWITCHED, (data) => update({ currentAudioTrack: data.id }));
    on<SubtitleTracksUpdatedData>(E.SUBTITLE_TRACKS_UPDATED, (data) => {
      const tracks = data?.subtitleTracks ?? engine.subtitleTracks;
      update({ subtitleTracks: tracks.map(toTrack), currentSubtitleTrack: engine.subtitleTrack });
    });
    on<SubtitleTrackSwitchData>(E.SUBTITLE_TRACK_SWITCH, (data) => update({ currentSubtitleTrack: data.id }));
    on(E.SUBTITLE_TRACKS_CLEARED, () => update({ subtitleTracks: [], currentSubtitleTrack: -1 }));
    // The engine empties the buffer ahead itself at times (a cap to a smaller window, a switch of
    // its own); trimming the buffer behind the playhead leaves playback alone.
    on<BufferFlushingData>(E.BUFFER_FLUSHING, (data) => {
      if (typeof data?.endOffset === 'number' && data.endOffset > r.video.currentTime) openGrace(r);
    });
    on<BufferCodecsData>(E.BUFFER_CODECS, (data) => onBufferCodecs(data));
    on<ErrorData>(E.ERROR, (data) => onEngineError(r, engine, data));
  }

  // A live playlist must go on listing new segments: one that lists none for three target
  // durations has stopped, although every reload still answers. The deadline runs from the last
  // change and is reported once a reload has also shown the playlist unchanged (a playlist that
  // cannot be loaded at all is the network ladder's).
  function watchPlaylist(r: LoadRun, details: PlaylistView | undefined): void {
    if (!details) return;
    if (details.live === false) {
      r.playlistEnded = true;
      r.playlistWatch += 1;
      r.playlistOverdue = false;
      return;
    }
    const end = newestSegmentKey(details);
    if (end === null) return;
    if (end === r.playlistEnd) {
      r.playlistUnchanged = true;
      if (r.playlistOverdue) reportFrozen(r);
      return;
    }
    r.playlistEnd = end;
    r.playlistChangedAt = timers.now();
    r.playlistUnchanged = false;
    r.playlistOverdue = false;
    const watch = ++r.playlistWatch;
    const target = details.targetduration;
    const targetS = typeof target === 'number' && Number.isFinite(target) && target > 0 ? target : fallbackTargetDurationS;
    schedule(r, frozenPlaylistTargetDurations * targetS * 1000, () => {
      if (r.playlistWatch !== watch) return;
      r.playlistOverdue = true;
      if (r.playlistUnchanged) reportFrozen(r);
    });
  }

  function reportFrozen(r: LoadRun): void {
    if (state.status === 'error') return;
    r.playlistWatch += 1;
    r.playlistOverdue = false;
    fail(playlistFrozenText);
    patchHealth({ lastError: playlistFrozenText });
    const seconds = Math.round((timers.now() - r.playlistChangedAt) / 1000);
    log('error', 'Live playlist stopped updating', 'no new segment for ' + seconds + ' s');
  }

  function onManifestParsed(r: LoadRun, engine: PlayerEngine): void {
    r.lastLevel = activeLevel(engine);
    update({
      error: null,
      audioTracks: engine.audioTracks.map(toTrack),
      currentAudioTrack: engine.audioTrack,
      subtitleTracks: engine.subtitleTracks.map(toTrack),
      currentSubtitleTrack: engine.subtitleTrack,
      qualityLevels: toQualityLevels(engine),
      currentQualityLevel: r.lastLevel,
    });
    reportProgress(r, { phase: 'segments', percent: 40, label: 'Preparing decoder' });
    const count = engine.levels.length;
    log('info', 'Manifest parsed', count + (count === 1 ? ' level' : ' levels'));
    requestPlay(r.video);
  }

  function onFragmentLoaded(r: LoadRun, engine: PlayerEngine, data: FragLoadedData): void {
    r.loadedBytes += fragmentBytes(data);
    r.loadedSegments += 1;
    const buffered = bufferedAhead(r.video);
    reportProgress(r, {
      phase: 'buffering',
      percent: Math.min(94, 58 + 12 * r.loadedSegments + Math.min(5 * buffered, 20)),
      label: r.loadedSegments === 1 ? 'First segment loaded' : 'Building buffer',
      bufferedSeconds: buffered,
    });
    r.networkRetryStreak = 0;
    remember(r, engine);
    if (state.status !== 'error') update({ error: null });
  }

  // Rewrites the announcement before the engine creates its buffers from it; buffers created
  // earlier are caught by the source-buffer patch. The engine appends the announced init
  // segments right after this, so their durations are cleared here (see InitSegmentDurations).
  function onBufferCodecs(data: BufferCodecsData): void {
    for (const track of Object.values(data ?? {})) {
      if (track?.initSegment) clearInitSegmentDurations(track.initSegment);
    }
    const audio = data?.audio;
    if (!audio) return;
    const fallback = audioFallbackFor(audio.codec, mediaSourceKinds()[0]);
    if (fallback === null) return;
    deps.warn('[HLS] Unsupported audio codec "' + audio.codec + '", remapping to ' + fallback);
    log('recovery', 'Remapped audio codec', audio.codec + ' -> ' + fallback);
    audio.codec = fallback;
    audio.levelCodec = fallback;
    if (!audio.metadata?.channelCount) audio.metadata = { ...audio.metadata, channelCount: 2 };
  }

  function onEngineError(r: LoadRun, engine: PlayerEngine, data: ErrorData): void {
    const summary = errorSummary(data);
    patchHealth({ lastError: summary });
    r.cause = engineFailureCause(data) ?? r.cause;
    if (data.fatal !== true) {
      if (data.details === D.BUFFER_STALLED_ERROR || data.details === D.BUFFER_NUDGE_ON_STALL) {
        handleStall(r, summary);
      } else if (data.details === D.BUFFER_SEEK_OVER_HOLE) {
        log('recovery', 'Skipped buffer gap', summary);
      } else if (data.details === D.BUFFER_APPEND_NO_PROGRESS && reopensAtDiscontinuity(r, data)) {
        countRecovery(r, 'Reopened the media buffers at a discontinuity');
        openGrace(r);
        engine.recoverMediaError();
      } else {
        log('warning', 'HLS warning', summary);
      }
      return;
    }
    log('error', 'HLS fatal error', summary);
    if (data.type === T.MEDIA_ERROR) onFatalMediaError(r, engine, data);
    else if (data.type === T.NETWORK_ERROR) onFatalNetworkError(r, data);
    else rebuildPlayer(summary);
  }

  // Past a discontinuity whose timestamps start again lower, the web view's buffer may drop what is
  // appended (its demuxer keeps the time base of the first segment it was given): the engine would
  // then mark segment after segment as gaps and the picture stand still. Fresh media buffers take
  // the new timeline when it is the first they are given; never within the timeline the buffers
  // were opened with (a refused append there is the engine's to handle), and at most twice for one
  // discontinuity (the engine may first give the fresh buffers a segment from before it).
  function reopensAtDiscontinuity(r: LoadRun, data: ErrorData): boolean {
    const cc = (data.frag as { cc?: unknown } | undefined)?.cc;
    if (typeof cc !== 'number' || data.parent !== 'main') return false;
    if (r.bufferedCc === null || cc === r.bufferedCc) return false;
    if (cc === r.reopenedCc && r.reopenings >= maxReopeningsPerDiscontinuity) return false;
    r.reopenings = cc === r.reopenedCc ? r.reopenings + 1 : 1;
    r.reopenedCc = cc;
    // The first segment the fresh buffers take sets their timeline.
    r.bufferedCc = null;
    return true;
  }

  function onFatalMediaError(r: LoadRun, engine: PlayerEngine, data: ErrorData): void {
    const addCodec = data.details === D.BUFFER_ADD_CODEC_ERROR;
    const incompatible =
      data.details === D.BUFFER_INCOMPATIBLE_CODECS_ERROR || data.details === D.MANIFEST_INCOMPATIBLE_CODECS_ERROR;
    const remap = addCodec ? describeRemap(data) : null;
    if (addCodec && remap !== null && r.mediaRecoveryStage < 2) {
      r.mediaRecoveryStage += 1;
      countRecovery(r, 'Recovering audio codec fallback');
      log('recovery', 'Retrying with AAC-LC SourceBuffer', remap);
      engine.recoverMediaError();
    } else if (addCodec && r.mediaRecoveryStage === 0) {
      r.mediaRecoveryStage = 1;
      countRecovery(r, 'Recovering codec buffer error');
      engine.recoverMediaError();
    } else if (addCodec && data.sourceBufferName === 'audio' && r.mediaRecoveryStage === 1) {
      r.mediaRecoveryStage = 2;
      countRecovery(r, 'Recovering codec buffer error with audio codec swap');
      engine.swapAudioCodec();
      engine.recoverMediaError();
    } else if (addCodec || incompatible) {
      fail(deps.hevcSupported() ? unsupportedCodecText : hevcMissingText());
      destroyEngine(r);
    } else if (r.mediaRecoveryStage === 0) {
      r.mediaRecoveryStage = 1;
      countRecovery(r, 'Recovering media error');
      engine.recoverMediaError();
    } else if (r.mediaRecoveryStage === 1) {
      r.mediaRecoveryStage = 2;
      countRecovery(r, 'Recovering media error with audio codec swap');
      engine.swapAudioCodec();
      engine.recoverMediaError();
    } else {
      rebuildPlayer('Repeated media error');
    }
  }

  function onFatalNetworkError(r: LoadRun, data: ErrorData): void {
    // Asked again, the provider sends the same playlist: nothing to retry.
    if (r.cause?.kind === 'tooManyVariants') {
      failWith(r, causeText(r.cause));
      return;
    }
    r.networkRetryStreak += 1;
    if (r.networkRetryStreak > networkRetryLimit) {
      // The engine stays: a manual retry or a new load starts afresh.
      fail(r.cause !== null ? causeText(r.cause) : streamUnavailableText);
      return;
    }
    r.retryCount += 1;
    patchHealth({ retryCount: r.retryCount });
    const delay = firstNetworkRetryMs * 2 ** (r.networkRetryStreak - 1);
    log('recovery', 'Retrying stream load', delay + 'ms');
    // Resuming the engine asks for segments again, but a playlist it has given up on only a fresh
    // load of the source requests anew; without it the retry sends nothing and the count stands.
    const playlist = !segmentFailures.has(data.details);
    schedule(r, delay, () => {
      const engine = r.engine;
      if (!engine) return;
      if (playlist) engine.loadSource(r.url);
      else engine.startLoad();
    });
  }

  // --- stalls, quality and rebuilds ---

  function handleStall(r: LoadRun, reason: string): void {
    if (state.status === 'error') return;
    if (playedOut(r)) {
      onStreamEnded(r, reason);
      return;
    }
    if (state.status === 'loading') return;
    if (timers.now() < r.graceUntil) {
      holdInGrace(r, reason);
      return;
    }
    if (r.openStall) {
      update({ status: 'buffering' });
      return;
    }
    const stall = { id: ++r.stallIds, start: timers.now() };
    r.openStall = stall;
    countStall(r, reason);
    if (r.stallCount >= 2) stepDownQuality(r, reason);
    update({ status: 'buffering' });
    const stillStalled = () => r.openStall === stall && state.status === 'buffering';
    schedule(r, stallRestartDelayMs, () => {
      if (!stillStalled() || !r.engine) return;
      countRecovery(r, 'Restarting HLS loading after stall');
      r.engine.startLoad();
    });
    schedule(r, stallRebuildDelayMs, () => {
      if (stillStalled()) rebuildPlayer('Long playback stall');
    });
  }

  function countStall(r: LoadRun, reason: string): void {
    r.stallCount += 1;
    patchHealth({ stallCount: r.stallCount });
    log('warning', 'Playback stalled', reason);
  }

  // A switch the user asked for, or a flush of the buffer ahead, empties what was to play next;
  // until the buffer is whole again (the grace's time once playback has resumed: a new level's
  // first segments may leave a hole, be slow to come) a wait is the switch's, not a stall.
  function openGrace(r: LoadRun): void {
    r.graceUntil = Math.max(r.graceUntil, timers.now() + switchGraceMs);
    r.graceResume = true;
  }

  function resumeInGrace(r: LoadRun, now: number): void {
    if (!r.graceResume) return;
    r.graceResume = false;
    if (now < r.graceUntil) r.graceUntil = now + switchGraceMs;
  }

  // Inside the grace a wait shows as buffering but counts for nothing; if the element is still
  // short of data when the grace is over, that is a stall like any other.
  function holdInGrace(r: LoadRun, reason: string): void {
    if (state.status === 'playing') update({ status: 'buffering' });
    if (r.graceLook) return;
    r.graceLook = true;
    const look = () => {
      const left = r.graceUntil - timers.now();
      if (left > 0) {
        schedule(r, left, look);
        return;
      }
      r.graceLook = false;
      if (state.status !== 'playing' && state.status !== 'buffering') return;
      if (r.openStall) return;
      if (r.video.readyState < HAVE_FUTURE_DATA) handleStall(r, reason);
      else if (state.status === 'buffering') update({ status: 'playing' });
    };
    schedule(r, Math.max(0, r.graceUntil - timers.now()), look);
  }

  // A real playback start ends any error too: after a recovered media error the stream plays,
  // and the stall ladder (which stands still in "error") must watch it again.
  function endStall(r: LoadRun): void {
    r.openStall = null;
    update({ status: 'playing' });
  }

  function stepDownQuality(r: LoadRun, reason: string): void {
    const engine = r.engine;
    if (!engine || !settings.preferStability || engine.levels.length <= 1) return;
    if (r.manualQuality && !engine.autoLevelEnabled) {
      engine.currentLevel = -1;
      r.manualQuality = false;
      update({ currentQualityLevel: -1 });
      log('recovery', 'Returned quality to Auto', reason);
      return;
    }
    const cap = engine.autoLevelCapping >= 0 ? engine.autoLevelCapping : engine.levels.length - 1;
    const current = engine.currentLevel >= 0 ? engine.currentLevel : cap;
    const nextCap = Math.max(0, Math.min(cap, current) - 1);
    if (nextCap < cap) {
      engine.autoLevelCapping = nextCap;
      log('recovery', 'Temporarily capped Auto quality at level ' + nextCap, reason);
    }
  }

  // The start level pins the first segment to the lowest level; later restarts choose by bandwidth.
  function releaseStartupCap(r: LoadRun, engine: PlayerEngine, detail: string): void {
    if (r.capReleased) return;
    r.capReleased = true;
    engine.startLevel = -1;
    log('info', 'Released startup quality cap', detail);
  }

  function countRecovery(r: LoadRun, message: string): void {
    r.recoveryCount += 1;
    patchHealth({ recoveryCount: r.recoveryCount });
    log('recovery', message);
  }

  function rebuildPlayer(reason: string, manual = false): void {
    if (!manual && rebuildCount >= rebuildLimit) {
      log('error', playbackFailedText, reason);
      if (run) destroyEngine(run);
      fail(playbackFailedText);
      patchHealth({ lastError: reason });
      return;
    }
    if (!manual) rebuildCount += 1;
    log('recovery', 'Rebuilding stream player', reason);
    load(manual);
  }

  function sampleHealth(r: LoadRun): void {
    const engine = r.engine;
    // Until a segment has loaded the engine's estimate is the configured guess and its latencies
    // are zeros: nothing has been measured yet.
    const measured = r.loadedSegments > 0;
    patchHealth({
      status: state.status,
      mode: settings.streamingMode,
      bufferSeconds: bufferedAhead(r.video),
      liveLatencySeconds: measured ? finiteOrNull(engine?.latency) : null,
      targetLatencySeconds: measured ? finiteOrNull(engine?.targetLatency) : null,
      currentLevel: engine && engine.currentLevel >= 0 ? engine.currentLevel : r.lastLevel,
      autoLevelCapping: engine ? engine.autoLevelCapping : -1,
      bandwidthEstimate: measured ? finiteOrNull(engine?.bandwidthEstimate) : null,
      stallCount: r.stallCount,
      recoveryCount: r.recoveryCount,
      retryCount: r.retryCount,
      updatedAt: timers.now(),
    });
  }

  // --- settings ---

  function onSettingsChanged(next: PlaybackSettings): void {
    const previous = settings;
    settings = next;
    update({ playbackSettings: next });
    const reloads = next.streamingMode !== previous.streamingMode || next.preferStability !== previous.preferStability;
    if (reloads && mounted && video) load();
  }

  // --- the controller ---

  function unmount(): void {
    if (!mounted) return;
    mounted = false;
    unsubscribeSettings?.();
    unsubscribeSettings = null;
    teardown();
    loadGeneration += 1;
    video = null;
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    hlsRef,
    mount() {
      if (!mounted) {
        mounted = true;
        settings = deps.settings.load();
        update({ playbackSettings: settings });
        unsubscribeSettings = deps.settings.onChanged(onSettingsChanged);
        if (video) load();
      }
      return unmount;
    },
    bind(nextUrl, nextVideo, nextUserAgent) {
      const changed = nextUrl !== url || nextVideo !== video || nextUserAgent !== streamUserAgent;
      url = nextUrl;
      video = nextVideo;
      streamUserAgent = nextUserAgent;
      if (!mounted || !changed) return;
      if (video) {
        load();
      } else {
        teardown();
        loadGeneration += 1;
      }
    },
    updatePlaybackSettings: (partial) => deps.settings.save({ ...settings, ...partial }),
    setAudioTrack(id) {
      const r = run;
      const engine = r?.engine;
      if (!r || !engine) return;
      openGrace(r);
      engine.audioTrack = id;
      update({ currentAudioTrack: id });
    },
    setSubtitleTrack(id) {
      const engine = run?.engine;
      if (!engine) return;
      engine.subtitleTrack = id;
      update({ currentSubtitleTrack: id });
    },
    setQualityLevel(index) {
      const r = run;
      const engine = r?.engine;
      if (!r || !engine) return;
      openGrace(r);
      engine.currentLevel = index;
      r.manualQuality = index >= 0;
      if (index === -1) engine.autoLevelCapping = -1;
      r.lastLevel = index;
      update({ currentQualityLevel: index });
      log('info', index === -1 ? 'Quality set to Auto' : 'Quality set to level ' + index);
    },
    retry() {
      rebuildCount = 0;
      rebuildPlayer('Manual retry', true);
    },
    diagnosticsText(channelName) {
      const h = state.health;
      const lines = [
        'Lumetra Stream Diagnostics',
        'Channel: ' + channelName,
        'URL: ' + streamUrlRedacted(url),
        'Mode: ' + h.mode,
        'Status: ' + h.status,
        'Buffer: ' + formatSeconds(h.bufferSeconds),
        'Live latency: ' + formatSeconds(h.liveLatencySeconds),
        'Target latency: ' + formatSeconds(h.targetLatencySeconds),
        'Quality level: ' + h.currentLevel,
        'Auto level cap: ' + h.autoLevelCapping,
        'Bandwidth estimate: ' + formatBandwidth(h.bandwidthEstimate),
        'Startup: ' + (h.startupMs === null ? 'n/a' : h.startupMs + 'ms'),
        'Stalls: ' + h.stallCount,
        'Recoveries: ' + h.recoveryCount,
        'Retries: ' + h.retryCount,
        'Last error: ' + (h.lastError ?? 'none'),
        '',
        'Recent events:',
        ...state.events.map(
          (event) =>
            '- ' +
            new Date(event.at).toISOString() +
            ' [' +
            event.level +
            '] ' +
            event.message +
            (event.detail !== undefined ? ' (' + event.detail + ')' : ''),
        ),
      ];
      return lines.join('\n');
    },
  };
}

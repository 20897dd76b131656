// The playback engine's configuration for each streaming mode.
//
// The engine is hls.js. It is taken as its UMD build, which carries the transport-stream demuxer's
// worker inline (the module build would need a separate worker file that the shell does not embed).
// Every setting not listed below stays at the engine's own default.
//
// Role                                                          hls.js setting                       value
// ------------------------------------------------------------  -----------------------------------  ---------------------
// demux/remux transport streams in a background worker          enableWorker                         true
// low-latency HLS (partial segments, blocking reloads)          lowLatencyMode                       false
// start at the lowest level (the engine sorts levels upwards)   startLevel                           0
// cap Auto to levels no larger than the video on screen         capLevelToPlayerSize                 true
// cap Auto below the current level on dropped frames            capLevelOnFPSDrop                    preferStability
// keep a manual level after a load error                        preserveManualLevelOnError           false
// bandwidth test download before the first segment              testBandwidth                        false
// progressive parsing while a segment downloads                 progressive                          false
// request the first segment before the video is attached        startFragPrefetch                    true
// bandwidth assumed until one is measured (bits/s)              abrEwmaDefaultEstimate               initialEstimate()
// stall nudge step (n-th nudge moves n × step)                  nudgeOffset                          0.1
// largest buffer gap playback jumps over                        maxBufferHole                        0.35
// stalled with data ahead this long before a nudge (s)          highBufferWatchdogPeriod             2
// longest wait for the head of a playlist or segment (ms)        {manifest,playlist,frag}LoadPolicy   at most headLimitMs
//                                                                 .default.maxTimeToFirstByteMs
// first retry delay, master/media playlist and segment loads    {manifest,playlist,frag}LoadPolicy   1000 ms, after an error
//                                                                 .default.{errorRetry,timeoutRetry}  and after a time-out
//                                                                 .retryDelayMs
// loader of playlists and segments (inside the shell)           loader                               ShellHlsLoader
// ... sending the User-Agent the playlist names for the stream   loader                               shellHlsLoaderWith
//
// Role, by mode                                                 hls.js setting                 fast      balanced   stable
// ------------------------------------------------------------  -----------------------------  --------  ---------  --------
// target live latency, in target durations                      liveSyncDurationCount          3         4          5
// latency that jumps back to the target, in target durations    liveMaxLatencyDurationCount    9         14         18
// seconds added to the target per stall (engine caps at one TD) liveSyncOnStallIncrease        1         1.5        2
// segments a live playlist must list before playback            initialLiveManifestSize        1         1          1
// forward buffer target (s)                                     maxBufferLength                45        90         180
// forward buffer ceiling (s)                                    maxMaxBufferLength             90        180        300
// back buffer behind the playhead (s)                           backBufferLength               30        60         90
// forward buffer byte budget                                    maxBufferSize                  80 MB     128 MB     256 MB
// rebuffering an Auto choice may risk (s)                       maxStarvationDelay             3         4          4
// first-segment loading delay after a bandwidth test (s)        maxLoadingDelay                3         4          4
// nudges before a stall with data ahead turns fatal             nudgeMaxRetry                  3         5          6
// segment load retries                                          fragLoadPolicy ...maxNumRetry  4         6          8
// master-playlist load retries                                  manifestLoadPolicy ...         3         4          5
// media-playlist load retries                                   playlistLoadPolicy ...         3         4          5
// bandwidth share to stay or switch down                        abrBandWidthFactor             0.95      0.9        0.85
// bandwidth share to switch up                                  abrBandWidthUpFactor           0.7       0.65       0.55
// half-lives of fast/slow live bandwidth averages (s)           abrEwmaFastLive/abrEwmaSlowLive default   default    5 / 15
//
// Retry counts and the first delay apply to both the error and the time-out retry of a policy: a
// failed load is retried that often whatever the cause. The engine caps each retry delay at the
// policy's maxRetryDelayMs, which its time-out retries leave at 0, so that cap is raised to at
// least the first delay; everything else in the policies is a copy of the engine's defaults.

import Hls from 'hls.js/dist/hls.js';
import type { HlsConfig, LoaderConfig, LoadPolicy, RetryConfig } from 'hls.js/dist/hls.js';
import { inShell } from '../sources/ShellHttp';
import { initialEstimate } from './BandwidthMemory';
import type { PlaybackSettings, StreamingMode } from './PlaybackSettingsStore';
import { bytesPerMegabyte } from './PlayerFormat';
import { ShellHlsLoader, shellHlsLoaderWith } from './ShellHlsLoader';

export const firstRetryDelayMs = 1_000;
/**
 * The longest wait for an answer's head: a server that takes a request and says nothing is given
 * up on by then (the engine waits for ever for a master playlist's head by default).
 */
export const headLimitMs = 10_000;

interface ModeSettings {
  liveSyncDurationCount: number;
  liveMaxLatencyDurationCount: number;
  liveSyncOnStallIncrease: number;
  initialLiveManifestSize: number;
  maxBufferLength: number;
  maxMaxBufferLength: number;
  backBufferLength: number;
  maxBufferSize: number;
  maxStarvationDelay: number;
  maxLoadingDelay: number;
  nudgeMaxRetry: number;
  fragRetries: number;
  manifestRetries: number;
  playlistRetries: number;
  abrBandWidthFactor: number;
  abrBandWidthUpFactor: number;
  ewmaLive?: { fast: number; slow: number };
}

const modeSettings: Record<StreamingMode, ModeSettings> = {
  fast: {
    liveSyncDurationCount: 3,
    liveMaxLatencyDurationCount: 9,
    liveSyncOnStallIncrease: 1,
    initialLiveManifestSize: 1,
    maxBufferLength: 45,
    maxMaxBufferLength: 90,
    backBufferLength: 30,
    maxBufferSize: 80 * bytesPerMegabyte,
    maxStarvationDelay: 3,
    maxLoadingDelay: 3,
    nudgeMaxRetry: 3,
    fragRetries: 4,
    manifestRetries: 3,
    playlistRetries: 3,
    abrBandWidthFactor: 0.95,
    abrBandWidthUpFactor: 0.7,
  },
  balanced: {
    liveSyncDurationCount: 4,
    liveMaxLatencyDurationCount: 14,
    liveSyncOnStallIncrease: 1.5,
    initialLiveManifestSize: 1,
    maxBufferLength: 90,
    maxMaxBufferLength: 180,
    backBufferLength: 60,
    maxBufferSize: 128 * bytesPerMegabyte,
    maxStarvationDelay: 4,
    maxLoadingDelay: 4,
    nudgeMaxRetry: 5,
    fragRetries: 6,
    manifestRetries: 4,
    playlistRetries: 4,
    abrBandWidthFactor: 0.9,
    abrBandWidthUpFactor: 0.65,
  },
  stable: {
    liveSyncDurationCount: 5,
    liveMaxLatencyDurationCount: 18,
    liveSyncOnStallIncrease: 2,
    initialLiveManifestSize: 1,
    maxBufferLength: 180,
    maxMaxBufferLength: 300,
    backBufferLength: 90,
    maxBufferSize: 256 * bytesPerMegabyte,
    maxStarvationDelay: 4,
    maxLoadingDelay: 4,
    nudgeMaxRetry: 6,
    fragRetries: 8,
    manifestRetries: 5,
    playlistRetries: 5,
    abrBandWidthFactor: 0.85,
    abrBandWidthUpFactor: 0.55,
    ewmaLive: { fast: 5, slow: 15 },
  },
};

function modeOf(mode: string): StreamingMode {
  return mode === 'fast' || mode === 'stable' ? mode : 'balanced';
}

function retryCopy(retry: RetryConfig | null, retries: number): RetryConfig {
  const base: RetryConfig = retry ? { ...retry } : { maxNumRetry: 0, retryDelayMs: 0, maxRetryDelayMs: 0 };
  return {
    ...base,
    maxNumRetry: retries,
    retryDelayMs: firstRetryDelayMs,
    maxRetryDelayMs: Math.max(base.maxRetryDelayMs, firstRetryDelayMs),
  };
}

/** A copy of one of the engine's default load policies with our retry count and first delay. */
function loadPolicy(defaults: LoadPolicy, retries: number): LoadPolicy {
  const base: LoaderConfig = defaults.default;
  return {
    default: {
      ...base,
      maxTimeToFirstByteMs: Math.min(base.maxTimeToFirstByteMs, headLimitMs),
      errorRetry: retryCopy(base.errorRetry, retries),
      timeoutRetry: retryCopy(base.timeoutRetry, retries),
    },
  };
}

/** The engine configuration for these settings and this stream. */
export function PlayerConfig(
  settings: PlaybackSettings,
  url: string,
  engineDefaults: Pick<HlsConfig, 'fragLoadPolicy' | 'manifestLoadPolicy' | 'playlistLoadPolicy'> = Hls.DefaultConfig,
): Partial<HlsConfig> {
  const mode = modeSettings[modeOf(settings.streamingMode)];
  const config: Partial<HlsConfig> = {
    enableWorker: true,
    lowLatencyMode: false,
    startLevel: 0,
    capLevelToPlayerSize: true,
    capLevelOnFPSDrop: settings.preferStability,
    preserveManualLevelOnError: false,
    testBandwidth: false,
    progressive: false,
    startFragPrefetch: true,
    abrEwmaDefaultEstimate: initialEstimate(settings, url),
    nudgeOffset: 0.1,
    maxBufferHole: 0.35,
    highBufferWatchdogPeriod: 2,

    liveSyncDurationCount: mode.liveSyncDurationCount,
    liveMaxLatencyDurationCount: mode.liveMaxLatencyDurationCount,
    liveSyncOnStallIncrease: mode.liveSyncOnStallIncrease,
    initialLiveManifestSize: mode.initialLiveManifestSize,
    maxBufferLength: mode.maxBufferLength,
    maxMaxBufferLength: mode.maxMaxBufferLength,
    backBufferLength: mode.backBufferLength,
    maxBufferSize: mode.maxBufferSize,
    maxStarvationDelay: mode.maxStarvationDelay,
    maxLoadingDelay: mode.maxLoadingDelay,
    nudgeMaxRetry: mode.nudgeMaxRetry,
    abrBandWidthFactor: mode.abrBandWidthFactor,
    abrBandWidthUpFactor: mode.abrBandWidthUpFactor,
    fragLoadPolicy: loadPolicy(engineDefaults.fragLoadPolicy, mode.fragRetries),
    manifestLoadPolicy: loadPolicy(engineDefaults.manifestLoadPolicy, mode.manifestRetries),
    playlistLoadPolicy: loadPolicy(engineDefaults.playlistLoadPolicy, mode.playlistRetries),
  };
  if (mode.ewmaLive) {
    config.abrEwmaFastLive = mode.ewmaLive.fast;
    config.abrEwmaSlowLive = mode.ewmaLive.slow;
  }
  if (inShell()) config.loader = ShellHlsLoader;
  return config;
}

/**
 * The configuration for a stream whose playlist names its own User-Agent: the shell's loader sends
 * it. Outside the shell the page's own requests cannot set it, and the configuration stays as it is.
 */
export function withStreamUserAgent(config: Partial<HlsConfig>, userAgent: string | undefined): Partial<HlsConfig> {
  if (userAgent === undefined || userAgent === '' || config.loader !== ShellHlsLoader) return config;
  return { ...config, loader: shellHlsLoaderWith({ 'User-Agent': userAgent }) };
}

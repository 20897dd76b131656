// Pure readers of the engine and the video element, and the display texts the player and its
// settings panel share. Nothing here keeps state.

import { redactText } from '../sources/Redaction';

export { streamUrlRedacted } from '../sources/Redaction';

/** One row of the quality list. */
export interface QualityLevel {
  /** The engine's level index. */
  index: number;
  height: number;
  width: number;
  /** Bits per second. */
  bitrate: number;
  /** "1080p", or kilobits + "k" for a level without a height. */
  label: string;
}

/** What the readers need of the engine. */
export interface EngineLevels {
  readonly levels: ReadonlyArray<{ readonly height: number; readonly width: number; readonly bitrate: number }>;
}

export interface EngineLevelChoice {
  readonly autoLevelEnabled: boolean;
  readonly currentLevel: number;
}

/** What the readers need of the video element. */
export interface MediaView {
  readonly currentTime: number;
  readonly buffered: { readonly length: number; start(index: number): number; end(index: number): number };
  readonly error?: { readonly code: number; readonly message?: string } | null;
}

/** Decimal megabyte: the unit of the buffer budgets and of `formatBytes`. */
export const bytesPerMegabyte = 1_000_000;

/** Levels sorted by height, then bit rate, both highest first; equal rows keep the engine's order. */
export function toQualityLevels(engine: EngineLevels): QualityLevel[] {
  const rows = engine.levels.map((level, index) => ({
    index,
    height: level.height,
    width: level.width,
    bitrate: level.bitrate,
    label: level.height ? level.height + 'p' : Math.round(level.bitrate / 1000) + 'k',
  }));
  // Array.prototype.sort is stable, so rows equal in both keys stay in list order.
  return rows.sort((a, b) => b.height - a.height || b.bitrate - a.bitrate);
}

/** -1 while the engine chooses automatically, else its current level. */
export function activeLevel(engine: EngineLevelChoice): number {
  return engine.autoLevelEnabled ? -1 : engine.currentLevel;
}

export interface EngineErrorData {
  fatal?: unknown;
  type?: unknown;
  details?: unknown;
  sourceBufferName?: unknown;
  mimeType?: unknown;
  reason?: unknown;
  error?: { message?: unknown } | null;
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

/**
 * One line about an engine error. The shell's failure messages name the request URL, and summaries
 * reach the event log, the settings panel and the copied report, so every URL in it is redacted.
 */
export function errorSummary(data: EngineErrorData): string {
  const type = typeof data.type === 'string' ? data.type : 'unknown';
  const details = typeof data.details === 'string' ? data.details : 'unknown';
  const parts = [(data.fatal === true ? 'fatal' : 'non-fatal') + ' ' + type + ': ' + details];
  if (nonEmptyText(data.sourceBufferName)) parts.push('sourceBuffer=' + data.sourceBufferName);
  if (nonEmptyText(data.mimeType)) parts.push(data.mimeType);
  if (nonEmptyText(data.reason)) parts.push(data.reason);
  const message = data.error?.message;
  if (nonEmptyText(message) && message !== data.reason) parts.push(message);
  return redactText(parts.join(' · '));
}

// HTML media error codes.
const MEDIA_ERR_ABORTED = 1;
const MEDIA_ERR_NETWORK = 2;
const MEDIA_ERR_DECODE = 3;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;

export function mediaErrorText(video: Pick<MediaView, 'error'> | null | undefined): string {
  const error = video?.error;
  if (!error) return 'Playback failed';
  switch (error.code) {
    case MEDIA_ERR_ABORTED:
      return 'Playback was aborted';
    case MEDIA_ERR_NETWORK:
      return 'Network error while loading stream';
    case MEDIA_ERR_DECODE:
      return 'Stream decode error';
    case MEDIA_ERR_SRC_NOT_SUPPORTED:
      return 'Stream format is not supported';
    default:
      return nonEmptyText(error.message) ? redactText(error.message) : 'Playback failed';
  }
}

/** Seconds buffered ahead of the playhead in the range that holds it; 0 when none does. */
export function bufferedAhead(video: Pick<MediaView, 'currentTime' | 'buffered'> | null | undefined): number {
  if (!video) return 0;
  const { buffered, currentTime } = video;
  for (let i = 0; i < buffered.length; i++) {
    const end = buffered.end(i);
    if (buffered.start(i) <= currentTime && currentTime <= end) return Math.max(0, end - currentTime);
  }
  return 0;
}

export function formatBytes(bytes: number): string {
  if (bytes >= bytesPerMegabyte) return (bytes / bytesPerMegabyte).toFixed(1) + ' MB';
  if (bytes >= 1000) return Math.round(bytes / 1000) + ' KB';
  return bytes + ' B';
}

/** The loading card's detail line: bytes, segments and seconds buffered, as far as they apply. */
export function progressDetail(bytes: number, segments: number, seconds: number): string {
  const parts: string[] = [];
  if (bytes > 0) parts.push(formatBytes(bytes) + ' loaded');
  if (segments > 0) parts.push(segments + (segments === 1 ? ' segment' : ' segments'));
  if (seconds > 0.1) parts.push(seconds.toFixed(1) + 's buffered');
  return parts.join(' · ');
}

export function formatBitrate(bitsPerSecond: number): string {
  if (bitsPerSecond >= 1_000_000) return (bitsPerSecond / 1_000_000).toFixed(1) + ' Mbps';
  return Math.round(bitsPerSecond / 1000) + ' kbps';
}

// NaN and the infinities read as unknown too: "NaNs" helps nobody.
export function formatSeconds(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return 'n/a';
  return seconds.toFixed(1) + 's';
}

export function formatBandwidth(bitsPerSecond: number | null | undefined): string {
  if (typeof bitsPerSecond !== 'number' || !Number.isFinite(bitsPerSecond) || bitsPerSecond === 0) return 'n/a';
  return formatBitrate(bitsPerSecond);
}

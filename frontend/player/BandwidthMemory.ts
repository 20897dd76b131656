// Per-host memory of measured bandwidth, so a channel from a known provider starts at a sensible
// quality instead of the engine's guess. Kept only in local storage: every read parses it again.

import type { PlaybackSettings, StreamingMode } from './PlaybackSettingsStore';

export interface BandwidthEstimate {
  /** Bits per second. */
  estimate: number;
  /** Epoch milliseconds. */
  updatedAt: number;
}

export const bandwidthEstimatesKey = 'lumetra-hls-bandwidth-estimates';
export const minBandwidthEstimate = 250_000;
export const maxBandwidthEstimate = 25_000_000;
/** Seven days. */
export const bandwidthEstimateLifeMs = 604_800_000;
export const maxBandwidthHosts = 80;

export const defaultEstimateByMode: Readonly<Record<StreamingMode, number>> = {
  fast: 4_000_000,
  balanced: 2_500_000,
  stable: 1_500_000,
};

export function clampEstimate(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.max(minBandwidthEstimate, Math.min(maxBandwidthEstimate, Math.round(value)));
}

export function streamHost(url: string): string | null {
  try {
    return new URL(url).hostname.toLowerCase();
  } catch {
    return null;
  }
}

/** Host → estimate, expired and malformed entries left out; anything unreadable counts as empty. */
export function readBandwidthEstimates(now: number = Date.now()): Record<string, BandwidthEstimate> {
  const out: Record<string, BandwidthEstimate> = {};
  try {
    const text = globalThis.localStorage?.getItem(bandwidthEstimatesKey);
    if (text == null) return out;
    const stored: unknown = JSON.parse(text);
    if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return out;
    for (const [host, entry] of Object.entries(stored as Record<string, unknown>)) {
      const record = typeof entry === 'object' && entry !== null ? (entry as Record<string, unknown>) : {};
      const estimate = clampEstimate(record.estimate);
      const updatedAt = typeof record.updatedAt === 'number' ? record.updatedAt : 0;
      if (estimate === null || now - updatedAt > bandwidthEstimateLifeMs) continue;
      out[host] = { estimate, updatedAt };
    }
  } catch {
    return {};
  }
  return out;
}

export function rememberedEstimate(url: string, now: number = Date.now()): BandwidthEstimate | null {
  const host = streamHost(url);
  if (host === null) return null;
  return readBandwidthEstimates(now)[host] ?? null;
}

/** Stores the clamped estimate for the URL's host, keeping the 80 most recently refreshed hosts. */
export function rememberBandwidth(url: string, value: unknown, now: number = Date.now()): void {
  const host = streamHost(url);
  const estimate = clampEstimate(value);
  if (host === null || estimate === null) return;
  const entries = readBandwidthEstimates(now);
  entries[host] = { estimate, updatedAt: now };
  const kept = Object.entries(entries)
    .sort((a, b) => b[1].updatedAt - a[1].updatedAt)
    .slice(0, maxBandwidthHosts);
  try {
    globalThis.localStorage.setItem(bandwidthEstimatesKey, JSON.stringify(Object.fromEntries(kept)));
  } catch {
    // A full or missing store only costs the head start.
  }
}

/** The bandwidth the engine assumes until it has measured one, in bits per second. */
export function initialEstimate(
  settings: Pick<PlaybackSettings, 'streamingMode'>,
  url: string,
  now: number = Date.now(),
): number {
  return (
    rememberedEstimate(url, now)?.estimate ??
    defaultEstimateByMode[settings.streamingMode] ??
    defaultEstimateByMode.balanced
  );
}

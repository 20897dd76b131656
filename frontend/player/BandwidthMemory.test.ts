import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  bandwidthEstimateLifeMs,
  bandwidthEstimatesKey,
  clampEstimate,
  initialEstimate,
  readBandwidthEstimates,
  rememberBandwidth,
  rememberedEstimate,
  streamHost,
} from './BandwidthMemory';

const NOW = 1_700_000_000_000;

function stored(): Record<string, { estimate: number; updatedAt: number }> {
  return JSON.parse(localStorage.getItem(bandwidthEstimatesKey) ?? '{}');
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('clampEstimate', () => {
  it.each([
    [100_000, 250_000],
    [250_000, 250_000],
    [3_000_000.6, 3_000_001],
    [25_000_000, 25_000_000],
    [30_000_000, 25_000_000],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    ['3000000', null],
    [undefined, null],
  ])('%o gives %o', (value, expected) => {
    expect(clampEstimate(value)).toBe(expected);
  });
});

describe('streamHost', () => {
  it.each([
    ['http://TV.Example.com:8080/live/a/b/1.m3u8', 'tv.example.com'],
    ['not a url', null],
  ])('%s gives %o', (url, expected) => {
    expect(streamHost(url)).toBe(expected);
  });
});

describe('remembering', () => {
  it('stores a clamped estimate per lower-cased host and reads it back', () => {
    rememberBandwidth('http://CDN.example/a.m3u8', 100_000, NOW);
    expect(stored()).toEqual({ 'cdn.example': { estimate: 250_000, updatedAt: NOW } });
    expect(rememberedEstimate('http://cdn.example/other.ts', NOW)).toEqual({ estimate: 250_000, updatedAt: NOW });
  });

  it('stores nothing for a value or URL it cannot use', () => {
    rememberBandwidth('http://cdn.example/a.m3u8', Number.NaN, NOW);
    rememberBandwidth('::nonsense', 3_000_000, NOW);
    expect(localStorage.getItem(bandwidthEstimatesKey)).toBeNull();
  });

  it('keeps an entry for 7 days, ignores it 1 ms later and drops it at the next write', () => {
    rememberBandwidth('http://old.example/', 1_000_000, NOW);
    expect(rememberedEstimate('http://old.example/', NOW + bandwidthEstimateLifeMs)?.estimate).toBe(1_000_000);
    const later = NOW + bandwidthEstimateLifeMs + 1;
    expect(rememberedEstimate('http://old.example/', later)).toBeNull();
    expect(stored()['old.example']).toBeDefined();
    rememberBandwidth('http://new.example/', 2_000_000, later);
    expect(Object.keys(stored())).toEqual(['new.example']);
  });

  it('keeps the 80 most recently refreshed hosts', () => {
    const hosts: Record<string, { estimate: number; updatedAt: number }> = {};
    for (let i = 0; i < 80; i++) hosts[`h${i}.example`] = { estimate: 1_000_000, updatedAt: NOW - 1000 + i };
    localStorage.setItem(bandwidthEstimatesKey, JSON.stringify(hosts));
    rememberBandwidth('http://fresh.example/', 5_000_000, NOW);
    const kept = stored();
    expect(Object.keys(kept)).toHaveLength(80);
    expect(kept['h0.example']).toBeUndefined();
    expect(kept['h1.example']).toBeDefined();
    expect(Object.keys(kept)[0]).toBe('fresh.example');
  });

  it.each([
    ['not JSON', '{oops'],
    ['not an object', '[1,2]'],
    ['a number', '42'],
  ])('reads a stored text that is %s as empty', (_name, text) => {
    localStorage.setItem(bandwidthEstimatesKey, text);
    expect(readBandwidthEstimates(NOW)).toEqual({});
  });

  it('leaves malformed entries out and keeps the rest', () => {
    localStorage.setItem(
      bandwidthEstimatesKey,
      JSON.stringify({
        good: { estimate: 900_000, updatedAt: NOW },
        text: { estimate: 'fast', updatedAt: NOW },
        undated: { estimate: 900_000 },
        bare: 5,
        huge: { estimate: 1e12, updatedAt: NOW },
      }),
    );
    expect(readBandwidthEstimates(NOW)).toEqual({
      good: { estimate: 900_000, updatedAt: NOW },
      huge: { estimate: 25_000_000, updatedAt: NOW },
    });
  });

  it('ignores a failed write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => rememberBandwidth('http://cdn.example/', 3_000_000, NOW)).not.toThrow();
  });
});

describe('initialEstimate', () => {
  it.each([
    ['fast', 4_000_000],
    ['balanced', 2_500_000],
    ['stable', 1_500_000],
  ] as const)('defaults to the %s figure without a stored estimate', (streamingMode, expected) => {
    expect(initialEstimate({ streamingMode }, 'http://cdn.example/a.m3u8', NOW)).toBe(expected);
  });

  it.each(['fast', 'balanced', 'stable'] as const)('takes the stored estimate of the host in %s', (streamingMode) => {
    rememberBandwidth('http://cdn.example/a.m3u8', 7_000_000, NOW);
    expect(initialEstimate({ streamingMode }, 'http://cdn.example/b.m3u8', NOW)).toBe(7_000_000);
  });
});

import Hls from 'hls.js/dist/hls.js';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { rememberBandwidth } from './BandwidthMemory';
import type { PlaybackSettings, StreamingMode } from './PlaybackSettingsStore';
import { headLimitMs, PlayerConfig, withStreamUserAgent } from './PlayerConfig';
import type { LoaderCallbacks, LoaderConfiguration, LoaderContext } from 'hls.js/dist/hls.js';
import type { HttpResponse } from '../sources/types';
import { ShellHlsLoader } from './ShellHlsLoader';

const URL = 'http://tv.example/live/a/b/1.m3u8';

function settings(streamingMode: string, preferStability = true): PlaybackSettings {
  return { streamingMode: streamingMode as StreamingMode, preferStability, showDiagnostics: false };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete (window as { ShellBridge?: unknown }).ShellBridge;
});

describe('PlayerConfig', () => {
  it.each([
    ['fast', 3, 45, 4, 3, 0.95, Hls.DefaultConfig.abrEwmaSlowLive],
    ['balanced', 4, 90, 6, 4, 0.9, Hls.DefaultConfig.abrEwmaSlowLive],
    ['stable', 5, 180, 8, 5, 0.85, 15],
    ['turbo', 4, 90, 6, 4, 0.9, Hls.DefaultConfig.abrEwmaSlowLive],
  ])('%s', (mode, syncCount, bufferLength, fragRetries, manifestRetries, bandwidthFactor, slowLive) => {
    const config = { ...Hls.DefaultConfig, ...PlayerConfig(settings(mode), URL) };
    expect(config.liveSyncDurationCount).toBe(syncCount);
    expect(config.maxBufferLength).toBe(bufferLength);
    expect(config.fragLoadPolicy.default.errorRetry?.maxNumRetry).toBe(fragRetries);
    expect(config.fragLoadPolicy.default.timeoutRetry?.maxNumRetry).toBe(fragRetries);
    expect(config.manifestLoadPolicy.default.errorRetry?.maxNumRetry).toBe(manifestRetries);
    expect(config.playlistLoadPolicy.default.errorRetry?.maxNumRetry).toBe(manifestRetries);
    expect(config.abrBandWidthFactor).toBe(bandwidthFactor);
    expect(config.abrEwmaSlowLive).toBe(slowLive);
  });

  it('retries every load first after 1 s, also after a time-out, in copies of the engine defaults', () => {
    const before = JSON.stringify(Hls.DefaultConfig.fragLoadPolicy);
    const config = PlayerConfig(settings('balanced'), URL);
    for (const policy of [config.fragLoadPolicy!, config.manifestLoadPolicy!, config.playlistLoadPolicy!]) {
      for (const retry of [policy.default.errorRetry!, policy.default.timeoutRetry!]) {
        // The engine waits min(retryDelayMs × backoff, maxRetryDelayMs) before a retry.
        expect(Math.min(retry.retryDelayMs, retry.maxRetryDelayMs)).toBe(1000);
      }
    }
    expect(config.fragLoadPolicy!.default.maxLoadTimeMs).toBe(Hls.DefaultConfig.fragLoadPolicy.default.maxLoadTimeMs);
    expect(config.fragLoadPolicy).not.toBe(Hls.DefaultConfig.fragLoadPolicy);
    expect(JSON.stringify(Hls.DefaultConfig.fragLoadPolicy)).toBe(before);
  });

  it('waits at most 10 s for the head of any load; the master playlist too, which the engine waits for without end', () => {
    expect(Hls.DefaultConfig.manifestLoadPolicy.default.maxTimeToFirstByteMs).toBe(Infinity);
    const config = PlayerConfig(settings('balanced'), URL);
    for (const policy of [config.fragLoadPolicy!, config.manifestLoadPolicy!, config.playlistLoadPolicy!]) {
      expect(policy.default.maxTimeToFirstByteMs).toBeLessThanOrEqual(headLimitMs);
    }
    expect(config.manifestLoadPolicy!.default.maxTimeToFirstByteMs).toBe(headLimitMs);
  });

  it('follows the stability flag and seeds the bandwidth from the host memory', () => {
    expect(PlayerConfig(settings('fast', false), URL).capLevelOnFPSDrop).toBe(false);
    expect(PlayerConfig(settings('fast'), URL).abrEwmaDefaultEstimate).toBe(4_000_000);
    rememberBandwidth('http://tv.example/other', 9_000_000);
    expect(PlayerConfig(settings('fast'), URL).abrEwmaDefaultEstimate).toBe(9_000_000);
  });

  it('loads through the shell only inside it', () => {
    expect(PlayerConfig(settings('balanced'), URL).loader).toBeUndefined();
    (window as { ShellBridge?: unknown }).ShellBridge = {};
    expect(PlayerConfig(settings('balanced'), URL).loader).toBe(ShellHlsLoader);
  });

  it("sends a stream's own User-Agent with each of its loads through the shell, the engine's headers on top", async () => {
    (window as { ShellBridge?: unknown }).ShellBridge = {};
    const plain = PlayerConfig(settings('balanced'), URL);
    expect(withStreamUserAgent(plain, undefined)).toBe(plain);
    const config = withStreamUserAgent(plain, 'Box/2');
    expect({ ...config, loader: undefined }).toEqual({ ...plain, loader: undefined });
    const Loader = config.loader as unknown as typeof ShellHlsLoader;
    const sent: Array<Record<string, string>> = [];
    const loader = new Loader(undefined, {
      fetch: async (_url, options) => {
        sent.push(options.headers as Record<string, string>);
        return new Response('#EXTM3U\n', { status: 200 }) as unknown as HttpResponse;
      },
    });
    loader.load(
      { url: URL, responseType: 'text', headers: { 'X-Engine': '1' } } as unknown as LoaderContext,
      { loadPolicy: { maxLoadTimeMs: 20_000 } } as unknown as LoaderConfiguration,
      { onSuccess: () => undefined, onError: () => undefined, onTimeout: () => undefined } as unknown as LoaderCallbacks<LoaderContext>,
    );
    await Promise.resolve();
    expect(sent).toEqual([{ 'User-Agent': 'Box/2', 'X-Engine': '1' }]);
    loader.destroy();
    // Outside the shell the page's own requests cannot carry it.
    delete (window as { ShellBridge?: unknown }).ShellBridge;
    const outside = PlayerConfig(settings('balanced'), URL);
    expect(withStreamUserAgent(outside, 'Box/2')).toBe(outside);
  });
});

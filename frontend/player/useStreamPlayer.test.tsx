import { act, renderHook } from '@testing-library/react';
import { StrictMode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlayerEngine, PlayerVideo, StreamPlayerDeps } from './StreamPlayerController';
import { useStreamPlayer } from './useStreamPlayer';

function fakeEngine() {
  const handlers = new Map<string, (event: string, data: unknown) => void>();
  const engine = {
    destroyed: false,
    levels: [],
    currentLevel: -1,
    autoLevelEnabled: true,
    autoLevelCapping: -1,
    startLevel: 0,
    bandwidthEstimate: Number.NaN,
    latency: 0,
    targetLatency: null,
    audioTracks: [],
    audioTrack: 0,
    subtitleTracks: [],
    subtitleTrack: -1,
    on: (event: string, listener: (event: string, data: unknown) => void) => handlers.set(event, listener),
    emit: (event: string, data: unknown = {}) => handlers.get(event)?.(event, data),
    loadSource: vi.fn(),
    attachMedia: vi.fn(),
    startLoad: vi.fn(),
    recoverMediaError: vi.fn(),
    swapAudioCodec: vi.fn(),
    destroy() {
      engine.destroyed = true;
    },
  };
  return engine;
}

function fakeVideo(): PlayerVideo & EventTarget {
  const target = new EventTarget();
  return Object.assign(target, {
    src: '',
    readyState: 0,
    currentTime: 0,
    error: null,
    buffered: { length: 0, start: () => 0, end: () => 0 },
    play: () => Promise.resolve(),
    load: () => undefined,
    removeAttribute: () => undefined,
    canPlayType: () => '',
  });
}

let engines: Array<ReturnType<typeof fakeEngine>>;
let deps: Partial<StreamPlayerDeps>;

beforeEach(() => {
  localStorage.clear();
  engines = [];
  deps = {
    engineSupported: () => true,
    createEngine: () => {
      const engine = fakeEngine();
      engines.push(engine);
      return engine as unknown as PlayerEngine;
    },
    installSourceBufferPatch: () => () => undefined,
    rememberBandwidth: () => undefined,
  };
});

describe('useStreamPlayer', () => {
  it('plays the URL in the element, renders the controller state and ends the load on unmount', () => {
    const video = fakeVideo();
    const { result, rerender, unmount } = renderHook(
      ({ url }) => useStreamPlayer({ url, videoRef: { current: video } }, deps),
      { initialProps: { url: 'http://tv.example/1.m3u8' }, wrapper: StrictMode },
    );
    const live = () => engines.filter((engine) => !engine.destroyed);
    expect(live()).toHaveLength(1);
    expect(result.current.status).toBe('loading');
    expect(result.current.hlsRef.current).toBe(live()[0]);

    act(() => video.dispatchEvent(new Event('playing')));
    expect(result.current).toMatchObject({ status: 'playing', isLoading: false });

    rerender({ url: 'http://tv.example/1.m3u8' });
    expect(live()).toHaveLength(1);

    rerender({ url: 'http://tv.example/2.m3u8' });
    expect(live()).toHaveLength(1);
    expect(live()[0].loadSource).toHaveBeenCalledWith('http://tv.example/2.m3u8');
    expect(result.current.status).toBe('loading');

    act(() => result.current.updatePlaybackSettings({ streamingMode: 'fast' }));
    expect(result.current.playbackSettings.streamingMode).toBe('fast');
    expect(result.current.events[0]).toMatchObject({ message: 'Loading stream', detail: 'fast' });

    unmount();
    expect(live()).toHaveLength(0);
  });
});

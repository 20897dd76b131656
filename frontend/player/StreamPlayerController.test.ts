import Hls from 'hls.js/dist/hls.js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { playbackSettingsKey, savePlaybackSettings } from './PlaybackSettingsStore';
import {
  createStreamPlayerController,
  hevcMissingText,
  startupLimitMs,
  switchGraceMs,
  type PlayerEngine,
  type PlayerVideo,
  type StreamPlayerDeps,
} from './StreamPlayerController';
import { tooManyVariantsText, type FailureCause } from './StreamFailure';
import recording from './engine-order.json';

const E = Hls.Events;
const STREAM = 'http://tv.example/live/bob/s3cret/101.m3u8';
const START = Date.parse('2025-01-31T20:15:07.123Z');

type StreamKind = 'plain' | 'languages' | 'subtitles';
/** What happened, in order: [event or video event, the engine's audio and subtitle track counts]. */
type Timeline = Array<[string, number, number]>;

/**
 * The engine as the real one behaves (engine-order.json, recorded in the real window, holds it to
 * that): no tracks until it announces them, the parsed playlist before its own "loaded", the
 * first segment asked for inside the media playlist's "loaded", and a pick that empties the buffer
 * ahead at once.
 */
class FakeEngine implements PlayerEngine {
  readonly handlers = new Map<string, Array<(event: string, data: unknown) => void>>();
  readonly calls: string[] = [];
  levels = [
    { width: 426, height: 240, bitrate: 400_000 },
    { width: 640, height: 360, bitrate: 800_000 },
    { width: 1280, height: 720, bitrate: 2_500_000 },
    { width: 1920, height: 1080, bitrate: 5_000_000 },
  ];
  /** The level the engine plays; `currentLevel` writes also choose it by hand. */
  level = -1;
  manualLevel = -1;
  autoLevelCapping = -1;
  startLevel = 0;
  bandwidthEstimate = 3_200_000;
  latency = 12.5;
  targetLatency: number | null = 10;
  audioTracks: Array<{ id: number; name?: string; lang?: string }> = [];
  subtitleTracks: Array<{ id: number; name?: string; lang?: string }> = [];
  private audio = -1;
  private subtitle = -1;
  destroyed = false;

  constructor(
    readonly config: unknown,
    readonly timeline: Timeline = [],
  ) {}

  get currentLevel(): number {
    return this.level;
  }
  set currentLevel(index: number) {
    this.manualLevel = index;
    this.level = index;
    this.calls.push('currentLevel=' + index);
    this.emit(E.BUFFER_FLUSHING, { startOffset: 0, endOffset: Infinity, type: null });
  }
  get autoLevelEnabled(): boolean {
    return this.manualLevel === -1;
  }
  get audioTrack(): number {
    return this.audio;
  }
  set audioTrack(id: number) {
    this.emit(E.BUFFER_FLUSHING, { startOffset: 0, endOffset: Infinity, type: 'audio' });
    this.audio = id;
    this.emit(E.AUDIO_TRACK_SWITCHING, { id });
  }
  get subtitleTrack(): number {
    return this.subtitle;
  }
  set subtitleTrack(id: number) {
    this.subtitle = id;
    this.emit(E.SUBTITLE_TRACK_SWITCH, { id });
  }
  on(event: string, listener: (event: string, data: any) => void): void {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), listener]);
  }
  emit(event: string, data: unknown = {}): void {
    this.timeline.push([event, this.audioTracks.length, this.subtitleTracks.length]);
    for (const listener of this.handlers.get(event) ?? []) listener(event, data);
  }

  /** A start-up as the real engine delivers it, up to the first buffered segment. */
  steps(kind: StreamKind = 'plain'): Array<[string, () => void]> {
    const steps: Array<[string, () => void]> = [
      [E.MANIFEST_LOADING, () => this.emit(E.MANIFEST_LOADING, { url: STREAM })],
      [E.MANIFEST_PARSED, () => this.emit(E.MANIFEST_PARSED, { levels: this.levels })],
    ];
    if (kind === 'languages') {
      steps.push(
        [E.AUDIO_TRACKS_UPDATED, () => {
          this.audioTracks = [{ id: 0, name: 'English', lang: 'en' }, { id: 1, name: 'French', lang: 'fr' }];
          this.emit(E.AUDIO_TRACKS_UPDATED, { audioTracks: this.audioTracks });
        }],
        [E.AUDIO_TRACK_SWITCHING, () => {
          this.audio = 0;
          this.emit(E.AUDIO_TRACK_SWITCHING, { id: 0 });
        }],
      );
    }
    if (kind === 'subtitles') {
      steps.push([E.SUBTITLE_TRACKS_UPDATED, () => {
        this.subtitleTracks = [{ id: 0, name: 'Deutsch', lang: 'de' }];
        this.emit(E.SUBTITLE_TRACKS_UPDATED, { subtitleTracks: this.subtitleTracks });
      }]);
    }
    steps.push(
      [E.MANIFEST_LOADED, () => this.emit(E.MANIFEST_LOADED, { stats: { loaded: 1_500 } })],
      [E.FRAG_LOADING, () => this.emit(E.FRAG_LOADING, {})],
      [E.LEVEL_LOADED, () => this.emit(E.LEVEL_LOADED, { stats: { loaded: 500 }, details: { live: true, targetduration: 2, endSN: 10 } })],
      [E.FRAG_LOADED, () => this.emit(E.FRAG_LOADED, { payload: new ArrayBuffer(1_000_000), frag: {} })],
      [E.BUFFER_CODECS, () => this.emit(E.BUFFER_CODECS, {})],
      [E.BUFFER_APPENDING, () => this.emit(E.BUFFER_APPENDING, {})],
      [E.FRAG_BUFFERED, () => this.emit(E.FRAG_BUFFERED, {})],
    );
    return steps;
  }
  startUp(kind: StreamKind = 'plain'): void {
    for (const [, step] of this.steps(kind)) step();
  }
  loadSource(url: string): void {
    this.calls.push('loadSource ' + url);
  }
  attachMedia(): void {
    this.calls.push('attachMedia');
  }
  startLoad(): void {
    this.calls.push('startLoad');
  }
  recoverMediaError(): void {
    this.calls.push('recoverMediaError');
  }
  swapAudioCodec(): void {
    this.calls.push('swapAudioCodec');
  }
  destroy(): void {
    this.destroyed = true;
  }
  count(call: string): number {
    return this.calls.filter((entry) => entry === call).length;
  }
}

class FakeVideo extends EventTarget implements PlayerVideo {
  src = '';
  readyState = 4;
  currentTime = 0;
  error: { code: number; message?: string } | null = null;
  ranges: Array<[number, number]> = [];
  listening = new Set<string>();
  play = vi.fn(() => Promise.reject(new Error('NotAllowedError')));
  load = vi.fn();
  canPlayType = vi.fn(() => '');
  onFire: (type: string) => void = () => undefined;

  get buffered() {
    const ranges = this.ranges;
    return { length: ranges.length, start: (i: number) => ranges[i][0], end: (i: number) => ranges[i][1] };
  }
  removeAttribute(name: string): void {
    if (name === 'src') this.src = '';
  }
  override addEventListener(type: string, listener: () => void): void {
    this.listening.add(type);
    super.addEventListener(type, listener);
  }
  override removeEventListener(type: string, listener: () => void): void {
    this.listening.delete(type);
    super.removeEventListener(type, listener);
  }
  fire(type: string): void {
    this.onFire(type);
    this.dispatchEvent(new Event(type));
  }
}

interface SetupOptions {
  url?: string;
  /** What asking a direct stream's server finds. */
  probe?: () => Promise<FailureCause | null>;
  engineSupported?: boolean;
  hevc?: boolean;
  video?: FakeVideo;
  mediaFramework?: StreamPlayerDeps['mediaFramework'];
}

function setup(options: SetupOptions = {}) {
  const engines: FakeEngine[] = [];
  const timeline: Timeline = [];
  const probed: string[] = [];
  const remembered: Array<[string, unknown]> = [];
  const patches = { installed: 0, undone: 0 };
  const deps: Partial<StreamPlayerDeps> = {
    engineSupported: vi.fn(() => options.engineSupported ?? true),
    ...(options.mediaFramework ? { mediaFramework: options.mediaFramework } : {}),
    createEngine: (config) => {
      const engine = new FakeEngine(config, timeline);
      engines.push(engine);
      return engine;
    },
    rememberBandwidth: (url, value) => remembered.push([url, value]),
    hevcSupported: () => options.hevc ?? true,
    probe: (url) => {
      probed.push(url);
      return options.probe ? options.probe() : Promise.resolve(null);
    },
    installSourceBufferPatch: () => {
      patches.installed += 1;
      return () => (patches.undone += 1);
    },
    warn: vi.fn(),
  };
  const controller = createStreamPlayerController(deps);
  const video = options.video ?? new FakeVideo();
  video.onFire = (type) => {
    const engine = engines[engines.length - 1];
    timeline.push([type, engine?.audioTracks.length ?? 0, engine?.subtitleTracks.length ?? 0]);
  };
  const unmount = controller.mount();
  controller.bind(options.url ?? STREAM, video);
  const state = () => controller.getState();
  return {
    controller,
    deps,
    video,
    engines,
    timeline,
    probed,
    remembered,
    patches,
    unmount,
    state,
    engine: () => engines[engines.length - 1],
    messages: () => state().events.map((event) => event.message),
    entry: (message: string) => state().events.find((event) => event.message === message),
    count: (message: string) => state().events.filter((event) => event.message === message).length,
  };
}

type Harness = ReturnType<typeof setup>;

function stall(h: Harness): void {
  h.engine().emit(E.ERROR, { type: 'mediaError', details: 'bufferStalledError', fatal: false });
}

function fatal(h: Harness, type: string, details: string, extra: object = {}): void {
  h.engine().emit(E.ERROR, { type, details, fatal: true, ...extra });
}

/** A quality pick as the user makes it: the engine empties the buffer, the element waits. */
function pickLevel(h: Harness, index: number): void {
  h.controller.setQualityLevel(index);
  h.video.fire('waiting');
}

function pickAudio(h: Harness, id: number): void {
  h.controller.setAudioTrack(id);
  h.video.fire('waiting');
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the fake engine', () => {
  // Its first delivery of each event and the track counts then, as engine-order.json notes them.
  function firstOf(timeline: Timeline, names: readonly string[], stopAt: string | null): Timeline {
    const out: Timeline = [];
    for (const entry of timeline) {
      if (!names.includes(entry[0]) || out.some((seen) => seen[0] === entry[0])) continue;
      out.push(entry);
      if (entry[0] === stopAt) break;
    }
    return out;
  }

  it.each(['plain', 'languages', 'subtitles'] as const)('starts up a %s stream in the order recorded from the real engine', (kind) => {
    const h = setup();
    h.engine().startUp(kind);
    expect(firstOf(h.timeline, recording.watched, E.FRAG_BUFFERED)).toEqual(recording.startUp[kind]);
  });

  it.each([
    ['level', 'plain', (h: Harness) => pickLevel(h, 1)],
    ['audio', 'languages', (h: Harness) => pickAudio(h, 1)],
    ['subtitles', 'subtitles', (h: Harness) => h.controller.setSubtitleTrack(0)],
  ] as const)('answers a %s pick in the order recorded from the real engine', (what, kind, pick) => {
    const h = setup();
    h.engine().startUp(kind);
    h.video.fire('playing');
    const from = h.timeline.length;
    pick(h);
    if (what !== 'subtitles') h.video.fire('playing');
    const noted = firstOf(h.timeline.slice(from), [...recording.pickWatched, 'waiting', 'playing'], what === 'subtitles' ? null : 'playing');
    expect(noted).toEqual(recording.picks[what]);
  });
});

describe('before and at the first load', () => {
  it('reads idle with the stored mode until it has a video element', () => {
    localStorage.setItem(playbackSettingsKey, JSON.stringify({ streamingMode: 'fast' }));
    const controller = createStreamPlayerController({ createEngine: () => new FakeEngine({}) });
    const state = controller.getState();
    expect(state).toMatchObject({
      status: 'idle',
      isLoading: true,
      error: null,
      currentAudioTrack: 0,
      currentSubtitleTrack: -1,
      currentQualityLevel: -1,
      events: [],
      loadProgress: { phase: 'idle', percent: 0, label: 'Preparing stream' },
    });
    expect(state.health).toMatchObject({ status: 'idle', mode: 'fast', startupMs: null, lastError: null });
    controller.mount();
    controller.bind(STREAM, null);
    expect(controller.getState().status).toBe('idle');
  });

  it('builds the engine for a playlist URL and starts in "loading"', () => {
    const h = setup();
    expect(h.engines).toHaveLength(1);
    expect(h.engine().calls).toEqual(['loadSource ' + STREAM, 'attachMedia']);
    expect(h.controller.hlsRef.current).toBe(h.engine());
    expect(h.patches.installed).toBe(1);
    expect(h.state()).toMatchObject({
      status: 'loading',
      isLoading: true,
      loadProgress: { phase: 'connecting', percent: 5, label: 'Connecting to stream', detail: 'balanced' },
      health: { status: 'loading', mode: 'balanced', updatedAt: START },
    });
    expect(h.state().events).toEqual([{ id: 1, at: START, level: 'info', message: 'Loading stream', detail: 'balanced' }]);
  });

  it.each(['http://tv.example/live/bob/s3cret/101.ts', 'http://tv.example/stream.M3U8'])(
    'plays %s directly in the video element',
    (url) => {
      const h = setup({ url });
      expect(h.engines).toHaveLength(0);
      expect(h.controller.hlsRef.current).toBeNull();
      expect(h.video.src).toBe(url);
      expect(h.video.play).toHaveBeenCalled();
      h.video.fire('playing');
      expect(h.state()).toMatchObject({ status: 'playing', isLoading: false, qualityLevels: [], audioTracks: [] });
    },
  );

  it.each([
    ['the video element plays HLS itself', 'maybe', null],
    ['nothing plays HLS', '', 'HLS not supported in this browser'],
  ])('without engine support, when %s', (_name, canPlay, error) => {
    const video = new FakeVideo();
    video.canPlayType.mockReturnValue(canPlay);
    const h = setup({ engineSupported: false, video });
    expect(h.engines).toHaveLength(0);
    expect(h.state().error).toBe(error);
    expect(h.state().status).toBe(error ? 'error' : 'loading');
    expect(h.video.src).toBe(error ? '' : STREAM);
  });
});

describe('start-up progress', () => {
  it('follows the engine in the order it delivers its events: phase, label and percent are always one step\'s', () => {
    const h = setup();
    const engine = h.engine();
    const progress = () => h.state().loadProgress;
    h.video.fire('loadstart');
    expect(progress()).toMatchObject({ phase: 'connecting', percent: 8, label: 'Opening stream' });
    const shown: Record<string, object> = {
      [E.MANIFEST_LOADING]: { phase: 'playlist', percent: 12, label: 'Requesting playlist' },
      [E.MANIFEST_PARSED]: { phase: 'segments', percent: 40, label: 'Preparing decoder' },
      // Delivered after the parsed playlist: its bytes count, its step is behind.
      [E.MANIFEST_LOADED]: { phase: 'segments', percent: 40, label: 'Preparing decoder', loadedBytes: 1_500, detail: '2 KB loaded' },
      [E.FRAG_LOADING]: { phase: 'segments', percent: 55, label: 'Downloading video segment' },
      [E.LEVEL_LOADED]: { phase: 'segments', percent: 55, label: 'Downloading video segment', loadedBytes: 2_000 },
      [E.FRAG_LOADED]: { phase: 'buffering', percent: 70, label: 'First segment loaded', fragmentsLoaded: 1 },
      [E.BUFFER_APPENDING]: { phase: 'buffering', percent: 72, label: 'Buffering video' },
    };
    for (const [event, step] of engine.steps()) {
      step();
      if (shown[event]) expect(progress(), event).toMatchObject(shown[event]);
    }
    expect(h.state().qualityLevels.map((level) => level.label)).toEqual(['1080p', '720p', '360p', '240p']);
    expect(h.entry('Manifest parsed')?.detail).toBe('4 levels');
    expect(h.video.play).toHaveBeenCalledTimes(1);

    h.video.fire('waiting');
    expect(progress()).toMatchObject({ phase: 'buffering', percent: 96, label: 'Buffering video' });
    engine.emit(E.FRAG_LOADED, { payload: new ArrayBuffer(10), frag: {} });
    expect(progress()).toMatchObject({ percent: 96, label: 'Buffering video', fragmentsLoaded: 2 });
    h.video.fire('canplay');
    expect(progress()).toMatchObject({ percent: 96, label: 'Buffering video' });
    expect(h.state().status).toBe('loading');

    vi.advanceTimersByTime(2_340);
    h.video.fire('playing');
    expect(progress()).toMatchObject({ phase: 'ready', percent: 100, label: 'Playing', detail: '2340ms startup' });
    expect(h.state()).toMatchObject({ status: 'playing', isLoading: false, health: { startupMs: 2340 } });
    expect(h.entry('Playback started')?.detail).toBe('2340ms');
    expect(engine.startLevel).toBe(-1);
    expect(h.entry('Released startup quality cap')?.detail).toBe('playback started');
    expect(h.remembered.at(-1)).toEqual([STREAM, 3_200_000]);
  });

  it('computes the segment step from segments and seconds buffered', () => {
    const h = setup();
    h.video.ranges = [[0, 3]];
    h.engine().emit(E.FRAG_LOADED, { payload: new ArrayBuffer(5), frag: {} });
    // 58 + 12 × 1 + min(5 × 3, 20)
    expect(h.state().loadProgress).toMatchObject({ percent: 85, bufferedSeconds: 3, detail: '5 B loaded · 1 segment · 3.0s buffered' });
    h.video.ranges = [[0, 30]];
    h.engine().emit(E.FRAG_LOADED, { payload: new ArrayBuffer(5), frag: {} });
    expect(h.state().loadProgress.percent).toBe(94);
  });
});

describe('stalls', () => {
  it('looks at a wait inside the grace again and counts it only if playback is still short of data', () => {
    const h = setup();
    h.video.fire('playing');
    vi.advanceTimersByTime(1_000);
    h.video.readyState = 4;
    h.video.fire('waiting');
    vi.advanceTimersByTime(499);
    h.video.readyState = 2;
    expect(h.state().health.stallCount).toBe(0);
    vi.advanceTimersByTime(1);
    expect(h.state()).toMatchObject({ status: 'buffering', isBuffering: true, health: { stallCount: 1 } });
    expect(h.entry('Playback stalled')?.detail).toBe('video waiting');

    h.video.fire('playing');
    vi.advanceTimersByTime(500);
    h.video.fire('stalled');
    h.video.readyState = 4;
    vi.advanceTimersByTime(1_500);
    expect(h.state().health.stallCount).toBe(1);

    vi.advanceTimersByTime(1_000);
    h.video.fire('waiting');
    expect(h.state().health.stallCount).toBe(2);
  });

  it('counts no stall while loading, and a repeated report of an open stall only keeps "buffering"', () => {
    const h = setup();
    stall(h);
    expect(h.state().health.stallCount).toBe(0);
    h.video.fire('playing');
    stall(h);
    stall(h);
    expect(h.state().health.stallCount).toBe(1);
    expect(h.count('Playback stalled')).toBe(1);
  });

  it('caps Auto one level lower from the second stall on when stability is preferred', () => {
    const h = setup();
    const engine = h.engine();
    engine.level = 3;
    h.video.fire('playing');
    stall(h);
    expect(engine.autoLevelCapping).toBe(-1);
    expect(h.state().status).toBe('buffering');

    h.video.fire('playing');
    stall(h);
    expect(engine.autoLevelCapping).toBe(2);
    expect(h.entry('Temporarily capped Auto quality at level 2')?.level).toBe('recovery');

    h.video.fire('playing');
    stall(h);
    expect(engine.autoLevelCapping).toBe(1);

    h.controller.setQualityLevel(-1);
    expect(engine.autoLevelCapping).toBe(-1);
    expect(h.messages()[0]).toBe('Quality set to Auto');
  });

  it('changes no quality when stability is not preferred', () => {
    savePlaybackSettings({ preferStability: false });
    const h = setup();
    h.engine().level = 3;
    for (let i = 0; i < 3; i++) {
      h.video.fire('playing');
      stall(h);
    }
    expect(h.engine().autoLevelCapping).toBe(-1);
    expect(h.state().health.stallCount).toBe(3);
  });

  it('hands a manually chosen level back to Auto instead of capping, at the second stall after its switch', () => {
    const h = setup();
    h.video.fire('playing');
    h.controller.setQualityLevel(2);
    expect(h.state().currentQualityLevel).toBe(2);
    vi.advanceTimersByTime(switchGraceMs);
    stall(h);
    h.video.fire('playing');
    stall(h);
    expect(h.engine().autoLevelEnabled).toBe(true);
    expect(h.engine().autoLevelCapping).toBe(-1);
    expect(h.state().currentQualityLevel).toBe(-1);
    expect(h.entry('Returned quality to Auto')).toBeDefined();
  });

  it('restarts loading after 5 s and rebuilds after 15 s of one stall', () => {
    const h = setup();
    const first = h.engine();
    h.video.fire('playing');
    stall(h);
    vi.advanceTimersByTime(4_999);
    expect(first.count('startLoad')).toBe(0);
    vi.advanceTimersByTime(1);
    expect(first.count('startLoad')).toBe(1);
    expect(h.state().health.recoveryCount).toBe(1);
    expect(h.entry('Restarting HLS loading after stall')).toBeDefined();

    vi.advanceTimersByTime(10_000);
    expect(h.engines).toHaveLength(2);
    expect(first.destroyed).toBe(true);
    expect(h.controller.hlsRef.current).toBe(h.engine());
    expect(h.entry('Rebuilding stream player')?.detail).toBe('Long playback stall');
    expect(h.state().events[0]).toMatchObject({ message: 'Loading stream', detail: 'recovery reload' });
    expect(h.entry('Playback stalled')).toBeDefined();
    expect(h.state().health.recoveryCount).toBe(0);
  });

  it('lets a stall that ends in time pass without restart or rebuild', () => {
    const h = setup();
    h.video.fire('playing');
    stall(h);
    vi.advanceTimersByTime(3_000);
    h.video.fire('playing');
    vi.advanceTimersByTime(20_000);
    expect(h.engine().count('startLoad')).toBe(0);
    expect(h.engines).toHaveLength(1);
  });

  it('rebuilds a stalled direct stream at 15 s without the restart step', () => {
    const h = setup({ url: 'http://tv.example/direct.ts' });
    h.video.fire('playing');
    vi.advanceTimersByTime(2_000);
    h.video.fire('waiting');
    vi.advanceTimersByTime(15_000);
    expect(h.messages()).not.toContain('Restarting HLS loading after stall');
    expect(h.entry('Rebuilding stream player')?.detail).toBe('Long playback stall');
  });

  it('gives up on the fourth rebuild under one channel and settings, and a retry or another key starts afresh', () => {
    const h = setup();
    const longStall = () => {
      h.video.fire('playing');
      stall(h);
      vi.advanceTimersByTime(15_000);
    };
    for (let i = 0; i < 3; i++) longStall();
    expect(h.engines).toHaveLength(4);
    expect(h.state().error).toBeNull();

    longStall();
    expect(h.engines).toHaveLength(4);
    expect(h.engine().destroyed).toBe(true);
    expect(h.controller.hlsRef.current).toBeNull();
    expect(h.state()).toMatchObject({
      status: 'error',
      isLoading: false,
      isBuffering: false,
      error: 'Playback failed after multiple recovery attempts',
      health: { lastError: 'Long playback stall' },
    });
    expect(h.state().events[0]).toMatchObject({ level: 'error', detail: 'Long playback stall' });

    // The engine is gone: a stray playing event of the element is no playback start.
    h.video.fire('playing');
    expect(h.state()).toMatchObject({ status: 'error', error: 'Playback failed after multiple recovery attempts', isLoading: false });

    h.controller.retry();
    expect(h.engines).toHaveLength(5);
    expect(h.entry('Rebuilding stream player')?.detail).toBe('Manual retry');
    for (let i = 0; i < 3; i++) longStall();
    expect(h.engines).toHaveLength(8);
    longStall();
    expect(h.state().error).toBe('Playback failed after multiple recovery attempts');

    h.controller.bind('http://tv.example/live/bob/s3cret/102.m3u8', h.video);
    h.controller.bind(STREAM, h.video);
    for (let i = 0; i < 3; i++) longStall();
    expect(h.state().error).toBeNull();
  });
});

describe('engine errors', () => {
  // A playlist the engine has given up on is asked for again only by loading the source anew;
  // resuming the engine (startLoad) sends no request for it, so the count would never move on.
  it.each([
    { details: 'manifestLoadError', retry: 'loadSource ' + STREAM },
    { details: 'manifestLoadTimeOut', retry: 'loadSource ' + STREAM },
    { details: 'manifestParsingError', retry: 'loadSource ' + STREAM },
    { details: 'levelLoadError', retry: 'loadSource ' + STREAM },
    { details: 'levelLoadTimeOut', retry: 'loadSource ' + STREAM },
    { details: 'fragLoadError', retry: 'startLoad' },
    { details: 'fragLoadTimeOut', retry: 'startLoad' },
  ])('retries a fatal $details after 1, 2 and 4 s with $retry, then gives up and leaves the engine', ({ details, retry }) => {
    const h = setup();
    const engine = h.engine();
    for (const delay of [1_000, 2_000, 4_000]) {
      fatal(h, 'networkError', details);
      expect(h.state().events[0]).toMatchObject({ level: 'recovery', message: 'Retrying stream load', detail: delay + 'ms' });
      const before = engine.calls.length;
      vi.advanceTimersByTime(delay - 1);
      expect(engine.calls.length).toBe(before);
      vi.advanceTimersByTime(1);
      expect(engine.calls.slice(before)).toEqual([retry]);
    }
    fatal(h, 'networkError', details);
    expect(h.state()).toMatchObject({
      status: 'error',
      isLoading: false,
      error: details === 'manifestParsingError' ? "The provider's answer is not a stream playlist" : 'Stream unavailable - check your connection',
      // The retries made, as logged: the fourth failure is not retried.
      health: { retryCount: 3 },
    });
    expect(h.count('Retrying stream load')).toBe(3);
    expect(engine.destroyed).toBe(false);
    expect(h.controller.hlsRef.current).toBe(engine);
    expect(h.engines).toHaveLength(1);
  });

  it('gives a stream that loads a segment in between three fresh retries', () => {
    const h = setup();
    fatal(h, 'networkError', 'fragLoadError');
    fatal(h, 'networkError', 'fragLoadError');
    h.engine().emit(E.FRAG_LOADED, { payload: new ArrayBuffer(1), frag: {} });
    fatal(h, 'networkError', 'fragLoadError');
    expect(h.state().events[0].detail).toBe('1000ms');
    expect(h.state().health.retryCount).toBe(3);
  });

  it('drops a pending retry when a newer load has started', () => {
    const h = setup();
    const old = h.engine();
    fatal(h, 'networkError', 'levelLoadError');
    h.controller.bind('http://tv.example/other.m3u8', h.video);
    vi.advanceTimersByTime(5_000);
    expect(old.calls).toEqual(['loadSource ' + STREAM, 'attachMedia']);
    expect(h.engine().calls).toEqual(['loadSource http://tv.example/other.m3u8', 'attachMedia']);
  });

  it('recovers media errors in two stages and then rebuilds', () => {
    const h = setup();
    const engine = h.engine();
    fatal(h, 'mediaError', 'bufferAppendError');
    expect(engine.calls.slice(2)).toEqual(['recoverMediaError']);
    expect(h.state().events[0].message).toBe('Recovering media error');
    fatal(h, 'mediaError', 'bufferAppendError');
    expect(engine.calls.slice(3)).toEqual(['swapAudioCodec', 'recoverMediaError']);
    expect(h.state().events[0].message).toBe('Recovering media error with audio codec swap');
    expect(h.state().health.recoveryCount).toBe(2);
    fatal(h, 'mediaError', 'bufferAppendError');
    expect(h.engines).toHaveLength(2);
    expect(h.entry('Rebuilding stream player')?.detail).toBe('Repeated media error');
  });

  it('retries an HE-AAC audio buffer twice as AAC-LC, then shows the codec text', () => {
    vi.stubGlobal('MediaSource', {
      isTypeSupported: (type: string) => type === 'audio/mp4;codecs="mp4a.40.2"',
    });
    const codecError = {
      sourceBufferName: 'audio',
      mimeType: 'audio/mp4;codecs=mp4a.40.5',
    };
    const h = setup({ hevc: false });
    const engine = h.engine();
    for (let i = 0; i < 2; i++) {
      fatal(h, 'mediaError', 'bufferAddCodecError', codecError);
      expect(h.state().events[0]).toMatchObject({
        message: 'Retrying with AAC-LC SourceBuffer',
        detail: 'audio/mp4;codecs=mp4a.40.5 -> audio/mp4;codecs=mp4a.40.2',
      });
      expect(h.state().events[1].message).toBe('Recovering audio codec fallback');
    }
    expect(engine.count('recoverMediaError')).toBe(2);
    fatal(h, 'mediaError', 'bufferAddCodecError', codecError);
    expect(h.state()).toMatchObject({ status: 'error', isLoading: false, error: hevcMissingText() });
    expect(engine.destroyed).toBe(true);
    expect(h.controller.hlsRef.current).toBeNull();
  });

  it.each([
    ['a second video codec failure', 'bufferAddCodecError', { sourceBufferName: 'video' }, 2],
    ['codecs that cannot play together', 'bufferIncompatibleCodecsError', {}, 1],
  ])('ends %s with the unsupported-codec text when HEVC plays', (_name, details, extra, attempts) => {
    const h = setup({ hevc: true });
    for (let i = 0; i < attempts; i++) fatal(h, 'mediaError', details, extra);
    expect(h.state().error).toBe('Unsupported codec - this stream uses a format that cannot be played');
    expect(h.engine().destroyed).toBe(true);
  });

  it('swaps the audio codec on a second audio buffer failure that no remap explains', () => {
    const h = setup();
    fatal(h, 'mediaError', 'bufferAddCodecError', { sourceBufferName: 'audio' });
    expect(h.state().events[0].message).toBe('Recovering codec buffer error');
    fatal(h, 'mediaError', 'bufferAddCodecError', { sourceBufferName: 'audio' });
    expect(h.state().events[0].message).toBe('Recovering codec buffer error with audio codec swap');
    expect(h.engine().calls.slice(2)).toEqual(['recoverMediaError', 'swapAudioCodec', 'recoverMediaError']);
  });

  it('rebuilds on other fatal errors and logs the non-fatal ones', () => {
    const h = setup();
    h.engine().emit(E.ERROR, { type: 'mediaError', details: 'bufferSeekOverHole', fatal: false });
    h.engine().emit(E.ERROR, { type: 'networkError', details: 'fragLoadTimeOut', fatal: false });
    expect(h.messages().slice(0, 2)).toEqual(['HLS warning', 'Skipped buffer gap']);
    expect(h.state().health.lastError).toBe('non-fatal networkError: fragLoadTimeOut');
    fatal(h, 'otherError', 'internalException');
    expect(h.engines).toHaveLength(2);
    expect(h.entry('Rebuilding stream player')?.detail).toBe('fatal otherError: internalException');
  });

  it('rewrites an announced audio codec the platform cannot play', () => {
    vi.stubGlobal('MediaSource', { isTypeSupported: (type: string) => type === 'audio/mp4;codecs="mp4a.40.2"' });
    const h = setup();
    const announcement = { audio: { id: 'audio', container: 'audio/mp4', codec: 'mp4a.40.5', levelCodec: 'mp4a.40.5' } };
    h.engine().emit(E.BUFFER_CODECS, announcement);
    expect(announcement.audio).toMatchObject({ codec: 'mp4a.40.2', levelCodec: 'mp4a.40.2', metadata: { channelCount: 2 } });
    expect(h.deps.warn).toHaveBeenCalledWith('[HLS] Unsupported audio codec "mp4a.40.5", remapping to mp4a.40.2');
    expect(h.state().events[0]).toMatchObject({ level: 'recovery', message: 'Remapped audio codec', detail: 'mp4a.40.5 -> mp4a.40.2' });
  });

  it('clears the durations of every announced init segment before the engine appends them', () => {
    const h = setup();
    // A fragmented init segment whose movie header says 12 s at 48 kHz (the live window).
    const initWithDuration = () => {
      const mvhd = [0, 0, 0, 28, 109, 118, 104, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 187, 128, 0, 8, 202, 0];
      const mvex = [0, 0, 0, 8, 109, 118, 101, 120];
      return Uint8Array.from([0, 0, 0, 8 + mvhd.length + mvex.length, 109, 111, 111, 118, ...mvhd, ...mvex]);
    };
    const announcement = {
      audio: { id: 'main', container: 'audio/mp4', codec: 'mp4a.40.2', initSegment: initWithDuration() },
      video: { id: 'main', container: 'video/mp4', codec: 'avc1.42c01e', initSegment: initWithDuration() },
    };
    h.engine().emit(E.BUFFER_CODECS, announcement);
    for (const track of [announcement.audio, announcement.video]) {
      expect(new DataView(track.initSegment.buffer).getUint32(8 + 24)).toBe(0);
    }
    expect(announcement.audio.codec).toBe('mp4a.40.2');
  });
});

describe('a playback start after an error', () => {
  it('returns the status to "playing", so that the stall ladder watches the recovered stream again', () => {
    const h = setup();
    h.video.fire('playing');
    h.video.error = { code: 3 };
    h.video.fire('error');
    fatal(h, 'mediaError', 'bufferAppendError');
    expect(h.engine().count('recoverMediaError')).toBe(1);
    expect(h.state()).toMatchObject({ status: 'error', error: 'Stream decode error' });
    vi.advanceTimersByTime(2_000);
    h.video.fire('playing');
    expect(h.state()).toMatchObject({ status: 'playing', error: null, isLoading: false });
    vi.advanceTimersByTime(1_000);
    expect(h.state().health.status).toBe('playing');
    expect(h.controller.diagnosticsText('A')).toContain('\nStatus: playing\n');
    vi.advanceTimersByTime(2_000);
    stall(h);
    expect(h.state()).toMatchObject({ status: 'buffering', health: { stallCount: 1 } });
    vi.advanceTimersByTime(5_000);
    expect(h.count('Restarting HLS loading after stall')).toBe(1);
  });
});

describe('a live stream that ends', () => {
  const live = (endSN: number) => ({ details: { live: true, targetduration: 2, endSN }, stats: { loaded: 100 } });
  const ended = (endSN: number) => ({ details: { live: false, targetduration: 2, endSN }, stats: { loaded: 100 } });

  it('says "The stream has ended" with the error card when the video plays out', () => {
    const h = setup();
    h.engine().emit(E.LEVEL_LOADED, live(10));
    h.video.fire('playing');
    h.engine().emit(E.LEVEL_LOADED, ended(12));
    h.video.fire('ended');
    expect(h.state()).toMatchObject({ status: 'error', isLoading: false, error: 'The stream has ended', health: { lastError: 'The stream has ended' } });
    expect(h.entry('Stream ended')?.detail).toBe('video ended');
    h.controller.retry();
    expect(h.state()).toMatchObject({ status: 'loading', error: null });
    expect(h.engines).toHaveLength(2);
  });

  it('says so too when the buffer runs out after the end marker without an ended event', () => {
    const h = setup();
    h.engine().emit(E.LEVEL_LOADED, live(10));
    h.video.fire('playing');
    h.engine().emit(E.LEVEL_LOADED, ended(12));
    vi.advanceTimersByTime(20_000);
    h.video.ranges = [[0, 30]];
    h.video.currentTime = 29.8;
    stall(h);
    expect(h.state()).toMatchObject({ status: 'error', error: 'The stream has ended' });
    expect(h.count('Playback stalled')).toBe(0);
  });

  it('counts an ordinary stall of a live stream, and a wait with buffer left after the end marker, as stalls', () => {
    const h = setup();
    h.engine().emit(E.LEVEL_LOADED, live(10));
    h.video.fire('playing');
    vi.advanceTimersByTime(2_000);
    stall(h);
    expect(h.state()).toMatchObject({ status: 'buffering', error: null });
    h.video.fire('playing');
    h.engine().emit(E.LEVEL_LOADED, ended(12));
    h.video.ranges = [[0, 30]];
    h.video.currentTime = 20;
    vi.advanceTimersByTime(2_000);
    stall(h);
    expect(h.state()).toMatchObject({ status: 'buffering', error: null });
  });
});

describe('an ended element that is no end', () => {
  it('a live stream whose engine lets go of the element (a media error recovery) has not ended', () => {
    const h = setup();
    h.engine().startUp();
    h.video.fire('playing');
    fatal(h, 'mediaError', 'bufferAppendError');
    h.video.fire('ended');
    expect(h.state()).toMatchObject({ status: 'playing', error: null });
    expect(h.count('Stream ended')).toBe(0);
  });

  it('a direct stream that ends has; a card already shown stays', () => {
    const direct = setup({ url: 'http://tv.example/101.ts' });
    direct.video.fire('playing');
    direct.video.fire('ended');
    expect(direct.state().error).toBe('The stream has ended');

    const h = setup();
    h.engine().emit(E.LEVEL_LOADED, { details: { live: false, targetduration: 2, endSN: 5 }, stats: { loaded: 100 } });
    vi.advanceTimersByTime(startupLimitMs);
    h.video.fire('ended');
    expect(h.state().error).toBe('The stream did not start - no picture within 15 seconds');
  });
});

describe('a discontinuity whose timestamps start again', () => {
  const buffered = (h: ReturnType<typeof setup>, sn: number, cc: number) =>
    h.engine().emit(E.FRAG_BUFFERED, { frag: { sn, cc, type: 'main' }, id: 'main', part: null, stats: {} });
  const noProgress = (h: ReturnType<typeof setup>, sn: number, cc: number, count = 1, parent = 'main') =>
    h.engine().emit(E.ERROR, {
      type: 'mediaError',
      details: 'bufferAppendNoProgress',
      fatal: false,
      parent,
      frag: { sn, cc, type: parent },
      appendsWithoutProgress: count,
      error: new Error(`Fragment append did not increase buffered coverage (${count})`),
    });
  const reopened = (h: ReturnType<typeof setup>) => h.engine().calls.filter((c) => c === 'recoverMediaError').length;

  it('reopens the media buffers once when the first segment after it is not taken, and plays on', () => {
    const h = setup();
    h.video.fire('playing');
    buffered(h, 1827, 182);
    buffered(h, 1829, 182);
    // The web view drops the new timeline's samples: every append of its segments adds nothing,
    // though the engine reports each as buffered.
    for (const [sn, count] of [[1830, 1], [1830, 2], [1831, 1], [1830, 3]] as const) {
      buffered(h, sn, 183);
      noProgress(h, sn, 183, count);
    }
    expect(reopened(h)).toBe(1);
    expect(h.count('Reopened the media buffers at a discontinuity')).toBe(1);
    expect(h.state()).toMatchObject({ status: 'playing', error: null, health: { recoveryCount: 1 } });
    // A wait while the buffers fill again is the reopening's, not a stall.
    stall(h);
    expect(h.count('Playback stalled')).toBe(0);
    buffered(h, 1830, 183);
    // Within the timeline the buffers were reopened with, a refused append is the engine's.
    noProgress(h, 1835, 183);
    expect(reopened(h)).toBe(1);
    // The next discontinuity gets its own reopening; the same one never a second.
    buffered(h, 1840, 184);
    noProgress(h, 1840, 184);
    noProgress(h, 1840, 184, 2);
    expect(reopened(h)).toBe(2);
    expect(h.engines).toHaveLength(1);
  });

  it('reopens a second time when the fresh buffers began with a segment from before the discontinuity, and no more', () => {
    const h = setup();
    h.video.fire('playing');
    buffered(h, 1829, 182);
    noProgress(h, 1830, 183);
    expect(reopened(h)).toBe(1);
    // Before any segment went into the fresh buffers, nothing tells what they hold.
    noProgress(h, 1830, 183, 2);
    expect(reopened(h)).toBe(1);
    for (let round = 0; round < 3; round++) {
      buffered(h, 1829, 182);
      noProgress(h, 1830, 183);
    }
    expect(reopened(h)).toBe(2);
    expect(h.messages().filter((m) => m === 'HLS warning').length).toBeGreaterThanOrEqual(2);
  });

  it.each([
    ['within one timeline (a segment the buffer already holds)', (h: ReturnType<typeof setup>) => {
      buffered(h, 10, 4);
      noProgress(h, 11, 4);
    }],
    ['before any segment was taken', (h: ReturnType<typeof setup>) => noProgress(h, 11, 4)],
    ['of the audio rendition', (h: ReturnType<typeof setup>) => {
      buffered(h, 10, 4);
      noProgress(h, 11, 5, 1, 'audio');
    }],
  ])('leaves a refused append to the engine %s', (_, run) => {
    const h = setup();
    h.video.fire('playing');
    run(h);
    expect(reopened(h)).toBe(0);
    expect(h.messages()[0]).toBe('HLS warning');
  });
});

describe('a live playlist that stops changing', () => {
  const playlist = (endSN: number, targetduration = 2) => ({ details: { live: true, targetduration, endSN }, stats: { loaded: 100 } });

  it('is reported three target durations after its last change, while a moving one never is', () => {
    const h = setup();
    const engine = h.engine();
    h.video.fire('playing');
    // Moving: a new segment every target duration for a minute.
    for (let n = 0; n < 30; n++) {
      engine.emit(E.LEVEL_LOADED, playlist(100 + n));
      vi.advanceTimersByTime(1_000);
      engine.emit(E.LEVEL_LOADED, playlist(100 + n));
      vi.advanceTimersByTime(1_000);
    }
    expect(h.state().error).toBeNull();
    // Frozen from here: reloaded every half target duration, always the same.
    engine.emit(E.LEVEL_LOADED, playlist(200));
    for (let t = 0; t < 5_000; t += 1_000) {
      vi.advanceTimersByTime(1_000);
      engine.emit(E.LEVEL_LOADED, playlist(200));
    }
    expect(h.state().error).toBeNull();
    vi.advanceTimersByTime(999);
    expect(h.state().error).toBeNull();
    vi.advanceTimersByTime(1);
    expect(h.state()).toMatchObject({
      status: 'error',
      isLoading: false,
      error: 'The stream stopped updating - the provider sends no new video',
    });
    expect(h.entry('Live playlist stopped updating')?.detail).toBe('no new segment for 6 s');
    expect(engine.destroyed).toBe(false);
  });

  // A provider that numbers its segments afresh after each discontinuity: the newest segment's
  // number can stand still or come back while new segments keep arriving.
  const window = (endSN: number, endCC: number, newest: string) => ({
    details: { live: true, targetduration: 2, endSN, endCC, fragments: [{ relurl: 'old.ts' }, { relurl: newest }] },
    stats: { loaded: 100 },
  });
  it.each([
    ['the number stands still, the address moves', (n: number) => window(5, 0, `seg-${n}.ts`)],
    ['the number and address come back after a discontinuity', (n: number) => window(5 + (n % 3), Math.floor(n / 3), `seg-${5 + (n % 3)}.ts`)],
    ['only the discontinuity moves', (n: number) => window(5, n, 'seg.ts')],
  ])('plays on while new segments come though their numbers repeat: %s', (_, loaded) => {
    const h = setup();
    const engine = h.engine();
    h.video.fire('playing');
    // One new segment every two reloads, for a minute; each reload a second apart.
    for (let n = 0; n < 30; n++) {
      engine.emit(E.LEVEL_LOADED, loaded(n));
      vi.advanceTimersByTime(1_000);
      engine.emit(E.LEVEL_LOADED, loaded(n));
      vi.advanceTimersByTime(1_000);
    }
    expect(h.state()).toMatchObject({ status: 'playing', error: null });
    expect(h.count('Live playlist stopped updating')).toBe(0);
    // Nothing new from here: the same newest segment for three target durations is a stop.
    for (let t = 0; t < 6_000; t += 1_000) {
      engine.emit(E.LEVEL_LOADED, loaded(30));
      vi.advanceTimersByTime(1_000);
    }
    engine.emit(E.LEVEL_LOADED, loaded(30));
    expect(h.state().error).toBe('The stream stopped updating - the provider sends no new video');
  });

  it('takes the limit from the playlist\'s target duration', () => {
    const h = setup();
    h.video.fire('playing');
    h.engine().emit(E.LEVEL_LOADED, playlist(7, 10));
    vi.advanceTimersByTime(5_000);
    h.engine().emit(E.LEVEL_LOADED, playlist(7, 10));
    vi.advanceTimersByTime(24_999);
    expect(h.state().error).toBeNull();
    vi.advanceTimersByTime(1);
    expect(h.state().error).toBe('The stream stopped updating - the provider sends no new video');
  });

  it('leaves a playlist that cannot be reloaded to the network ladder, and reports it at the next unchanged answer', () => {
    const h = setup();
    h.engine().emit(E.LEVEL_LOADED, playlist(50));
    vi.advanceTimersByTime(10_000);
    expect(h.state().error).toBeNull();
    h.engine().emit(E.LEVEL_LOADED, playlist(50));
    expect(h.state().error).toBe('The stream stopped updating - the provider sends no new video');
  });

  it('stops watching at the end marker and at a new load', () => {
    const h = setup();
    h.engine().emit(E.LEVEL_LOADED, playlist(50));
    h.engine().emit(E.LEVEL_LOADED, { details: { live: false, targetduration: 2, endSN: 52 } });
    vi.advanceTimersByTime(10_000);
    h.engine().emit(E.LEVEL_LOADED, { details: { live: false, targetduration: 2, endSN: 52 } });
    expect(h.state().error).toBeNull();
    h.controller.retry();
    h.engine().emit(E.LEVEL_LOADED, playlist(60));
    h.controller.retry();
    vi.advanceTimersByTime(10_000);
    expect(h.state().error).toBeNull();
  });
});

describe('video element errors', () => {
  it('shows the element’s error and leaves the engine alone', () => {
    const h = setup();
    h.video.error = { code: 4 };
    h.video.fire('error');
    expect(h.state()).toMatchObject({
      status: 'error',
      isLoading: false,
      error: 'Stream format is not supported',
      health: { lastError: 'Stream format is not supported' },
    });
    expect(h.engine().destroyed).toBe(false);
  });
});

describe('settings', () => {
  it('reloads on a mode change, with a fresh log, and not on a diagnostics change', () => {
    const h = setup();
    h.video.fire('playing');
    h.controller.updatePlaybackSettings({ showDiagnostics: true });
    expect(h.engines).toHaveLength(1);
    expect(h.state().playbackSettings.showDiagnostics).toBe(true);

    h.controller.updatePlaybackSettings({ streamingMode: 'stable' });
    expect(h.engines).toHaveLength(2);
    expect(h.state().events).toHaveLength(1);
    expect(h.state().events[0]).toMatchObject({ message: 'Loading stream', detail: 'stable' });
    expect(h.state().health.mode).toBe('stable');
    expect(h.state().loadProgress.percent).toBe(5);
  });

  it('follows changes saved elsewhere', () => {
    const h = setup();
    savePlaybackSettings({ preferStability: false });
    expect(h.engines).toHaveLength(2);
    expect(h.state().playbackSettings.preferStability).toBe(false);
  });
});

describe('audio and subtitle tracks', () => {
  it('offers the audio tracks the engine announces after the parsed playlist, and follows its own switches', () => {
    const h = setup();
    const engine = h.engine();
    for (const [event, step] of engine.steps('languages')) {
      step();
      if (event === E.MANIFEST_PARSED) expect(h.state().audioTracks).toEqual([]);
    }
    expect(h.state()).toMatchObject({
      audioTracks: [
        { id: 0, name: 'English', lang: 'en' },
        { id: 1, name: 'French', lang: 'fr' },
      ],
      currentAudioTrack: 0,
    });
    engine.emit(E.AUDIO_TRACK_SWITCHED, { id: 1 });
    expect(h.state().currentAudioTrack).toBe(1);
  });

  it('shows a picked language at once, and keeps it when the engine confirms it', () => {
    const h = setup();
    h.engine().startUp('languages');
    h.video.fire('playing');
    h.controller.setAudioTrack(1);
    expect(h.engine().audioTrack).toBe(1);
    expect(h.state().currentAudioTrack).toBe(1);
    h.engine().emit(E.AUDIO_TRACK_SWITCHED, { id: 1 });
    expect(h.state().currentAudioTrack).toBe(1);
  });

  it('offers a subtitle track off, switches it on and off, and drops it when the engine clears its tracks', () => {
    const h = setup();
    h.engine().startUp('subtitles');
    expect(h.state()).toMatchObject({ subtitleTracks: [{ id: 0, name: 'Deutsch', lang: 'de' }], currentSubtitleTrack: -1 });
    h.controller.setSubtitleTrack(0);
    expect(h.state().currentSubtitleTrack).toBe(0);
    h.controller.setSubtitleTrack(-1);
    expect(h.state().currentSubtitleTrack).toBe(-1);
    h.engine().emit(E.SUBTITLE_TRACKS_CLEARED);
    expect(h.state()).toMatchObject({ subtitleTracks: [], currentSubtitleTrack: -1 });
  });
});

describe('a quality picked by hand stays', () => {
  // The fake's levels, lowest first: 0 is 240p ("216p" of the fake provider), 1 is 360p.
  it.each([
    {
      name: 'the lowest level, then Auto: Auto without a cap',
      before: (_h: Harness) => undefined,
      picks: [0, -1],
      level: -1,
      stalls: 0,
    },
    { name: 'the lowest level, then another: the other stays', before: (_h: Harness) => undefined, picks: [0, 1], level: 1, stalls: 0 },
    {
      name: 'a real stall, then a level: the level stays',
      before: (h: Harness) => {
        stall(h);
        h.video.fire('playing');
      },
      picks: [1],
      level: 1,
      stalls: 1,
    },
  ])('$name', ({ before, picks, level, stalls }) => {
    const h = setup();
    h.engine().startUp();
    h.video.fire('playing');
    vi.advanceTimersByTime(2_000);
    before(h);
    for (const pick of picks) {
      vi.advanceTimersByTime(2_000);
      h.video.readyState = 2;
      pickLevel(h, pick);
      expect(h.state()).toMatchObject({ status: 'buffering', isBuffering: true });
      vi.advanceTimersByTime(1_000);
      h.video.readyState = 4;
      h.video.fire('playing');
    }
    vi.advanceTimersByTime(switchGraceMs);
    expect(h.state()).toMatchObject({ status: 'playing', currentQualityLevel: level, health: { stallCount: stalls } });
    expect(h.engine()).toMatchObject({ autoLevelCapping: -1, autoLevelEnabled: level === -1 });
    expect(h.messages().filter((m) => m === 'Returned quality to Auto' || m.startsWith('Temporarily capped'))).toEqual([]);
  });

  it('lets no wait count while the engine empties the buffer ahead itself, but counts waits after trimming behind the playhead', () => {
    const h = setup();
    h.engine().startUp();
    h.video.fire('playing');
    h.video.currentTime = 40;
    vi.advanceTimersByTime(2_000);
    h.engine().emit(E.BUFFER_FLUSHING, { startOffset: 44, endOffset: Infinity, type: null });
    stall(h);
    h.video.fire('waiting');
    expect(h.state().health.stallCount).toBe(0);
    h.video.fire('playing');
    vi.advanceTimersByTime(switchGraceMs);
    h.engine().emit(E.BUFFER_FLUSHING, { startOffset: 0, endOffset: 10, type: null });
    h.video.fire('waiting');
    expect(h.state().health.stallCount).toBe(1);
  });

  it('lets the waits of a refilling buffer pass for the grace once playback resumed, and counts the next', () => {
    const h = setup();
    h.engine().startUp();
    h.video.fire('playing');
    vi.advanceTimersByTime(2_000);
    pickLevel(h, 1);
    vi.advanceTimersByTime(3_000);
    h.video.fire('playing');
    // A hole the new level's first segment left, or its next segment late: 6 s after the pick.
    vi.advanceTimersByTime(3_000);
    h.video.fire('waiting');
    expect(h.state()).toMatchObject({ status: 'buffering', health: { stallCount: 0 } });
    h.video.fire('playing');
    vi.advanceTimersByTime(switchGraceMs - 3_000);
    h.video.fire('waiting');
    expect(h.state().health.stallCount).toBe(1);
  });

  it('counts a switch that has not resumed by the end of the grace as a stall, with the ladder after it', () => {
    const h = setup();
    h.engine().startUp();
    h.video.fire('playing');
    vi.advanceTimersByTime(2_000);
    h.video.readyState = 1;
    pickLevel(h, 1);
    vi.advanceTimersByTime(switchGraceMs - 1);
    expect(h.state().health.stallCount).toBe(0);
    vi.advanceTimersByTime(1);
    expect(h.state()).toMatchObject({ status: 'buffering', health: { stallCount: 1 } });
    expect(h.entry('Playback stalled')?.detail).toBe('video waiting');
    vi.advanceTimersByTime(5_000);
    expect(h.count('Restarting HLS loading after stall')).toBe(1);
  });
});

describe('the first media question waits for the media framework', () => {
  /** A gate the test opens; until then the shell has not said the framework is ready. */
  function heldGate() {
    let ready = false;
    let open = () => undefined as void;
    const opened = new Promise<void>((resolve) => {
      open = () => {
        ready = true;
        resolve();
      };
    });
    return { gate: { isReady: () => ready, whenReady: () => opened }, open: async () => {
      open();
      await vi.advanceTimersByTimeAsync(0);
    } };
  }
  const asked = (h: Harness) =>
    (h.deps.engineSupported as ReturnType<typeof vi.fn>).mock.calls.length + h.video.canPlayType.mock.calls.length;

  it.each([
    ['a playlist', STREAM, (h: Harness) => h.engines.length === 1 && h.engine().calls.join() === 'loadSource ' + STREAM + ',attachMedia'],
    ['a direct stream', 'http://tv.example/live/bob/s3cret/101.ts', (h: Harness) => h.video.src.endsWith('101.ts')],
  ])('%s: nothing is asked of the engine or the element until the gate opens, then the load goes on', async (_name, url, started) => {
    const held = heldGate();
    const h = setup({ url, mediaFramework: held.gate });
    expect(asked(h)).toBe(0);
    expect(h.engines).toHaveLength(0);
    expect(h.video.src).toBe('');
    expect(h.video.play).not.toHaveBeenCalled();
    expect(h.state()).toMatchObject({ status: 'loading', isLoading: true, error: null, loadProgress: { percent: 5, label: 'Connecting to stream' } });
    await held.open();
    expect(started(h)).toBe(true);
    expect(h.state()).toMatchObject({ status: 'loading', isLoading: true, error: null });
  });

  it('the start limit counts from the gate opening: a long wait for the framework ends on no card', async () => {
    const held = heldGate();
    const h = setup({ mediaFramework: held.gate });
    await vi.advanceTimersByTimeAsync(startupLimitMs * 3);
    expect(h.state()).toMatchObject({ status: 'loading', isLoading: true, error: null });
    await held.open();
    vi.advanceTimersByTime(startupLimitMs - 1);
    expect(h.state()).toMatchObject({ status: 'loading', error: null });
    vi.advanceTimersByTime(1);
    expect(h.state().status).toBe('error');
    expect(h.entry('Stream did not start')?.detail).toBe('no picture within 15 s');
  });

  it('a load replaced or ended while it waits does nothing once the gate opens', async () => {
    const held = heldGate();
    const h = setup({ mediaFramework: held.gate });
    const other = 'http://tv.example/live/bob/s3cret/202.m3u8';
    h.controller.bind(other, h.video);
    await held.open();
    expect(h.engines).toHaveLength(1);
    expect(h.engine().calls).toEqual(['loadSource ' + other, 'attachMedia']);

    const later = heldGate();
    const ended = setup({ mediaFramework: later.gate });
    ended.unmount();
    await later.open();
    expect(ended.engines).toHaveLength(0);
    expect(ended.video.src).toBe('');
  });
});

describe('a start ends within its limit', () => {
  const DIRECT = 'http://tv.example/live/bob/s3cret/101.ts';

  it('a playlist server that never answers: after one wait for its head and a retry, the card at the limit', () => {
    const h = setup();
    h.engine().emit(E.MANIFEST_LOADING, { url: STREAM });
    vi.advanceTimersByTime(10_000);
    fatal(h, 'networkError', 'manifestLoadTimeOut');
    vi.advanceTimersByTime(startupLimitMs - 10_001);
    expect(h.state()).toMatchObject({ status: 'loading', isLoading: true, error: null });
    vi.advanceTimersByTime(1);
    expect(h.state()).toMatchObject({ status: 'error', isLoading: false, error: 'Stream unavailable - check your connection' });
    expect(h.engine().destroyed).toBe(true);
    expect(h.entry('Stream did not start')?.detail).toBe('no picture within 15 s');
    expect(h.state().health).toMatchObject({ retryCount: 1, bandwidthEstimate: null });
    expect(h.count('Retrying stream load')).toBe(1);
  });

  it('a direct stream whose server sends nothing: the card once no data came for 10 s, the element released', () => {
    const h = setup({ url: DIRECT });
    h.video.fire('loadstart');
    h.video.fire('waiting');
    vi.advanceTimersByTime(9_999);
    expect(h.state().isLoading).toBe(true);
    vi.advanceTimersByTime(1);
    expect(h.state()).toMatchObject({ status: 'error', error: 'Stream unavailable - check your connection' });
    expect(h.entry('No answer from the stream')?.detail).toBe('no data within 10 s');
    expect(h.video.src).toBe('');
    expect(h.video.load).toHaveBeenCalled();
  });

  it('a direct stream that sends data but no picture: a stall before the first frame counts, then the card', () => {
    const h = setup({ url: DIRECT });
    vi.advanceTimersByTime(1_000);
    h.video.fire('progress');
    h.video.fire('stalled');
    vi.advanceTimersByTime(startupLimitMs - 1_001);
    expect(h.state().isLoading).toBe(true);
    vi.advanceTimersByTime(1);
    expect(h.state()).toMatchObject({
      status: 'error',
      error: 'The stream did not start - no picture within 15 seconds',
      health: { stallCount: 1, lastError: 'The stream did not start - no picture within 15 seconds' },
    });
    expect(h.entry('Playback stalled')?.detail).toBe('video stalled');
  });

  it('names the last answer of the provider, such as segments that are not found', () => {
    const h = setup();
    h.engine().emit(E.MANIFEST_LOADED, { stats: { loaded: 900 } });
    for (let i = 0; i < 5; i++) {
      h.engine().emit(E.ERROR, { type: 'networkError', details: 'fragLoadError', fatal: false, response: { code: 404, text: 'Not Found' } });
      vi.advanceTimersByTime(2_000);
    }
    vi.advanceTimersByTime(startupLimitMs);
    expect(h.state().error).toBe('The stream was not found (HTTP 404)');
  });

  it('keeps the limit of the click over rebuilds before the first picture; Retry and a rebuild after playback get a fresh one', () => {
    const h = setup();
    vi.advanceTimersByTime(5_000);
    fatal(h, 'otherError', 'internalException');
    expect(h.engines).toHaveLength(2);
    vi.advanceTimersByTime(startupLimitMs - 5_001);
    expect(h.state().error).toBeNull();
    vi.advanceTimersByTime(1);
    expect(h.state().error).toBe('Stream unavailable - check your connection');

    h.controller.retry();
    vi.advanceTimersByTime(startupLimitMs - 1);
    expect(h.state().error).toBeNull();
    h.video.fire('playing');
    vi.advanceTimersByTime(60_000);
    expect(h.state().error).toBeNull();

    stall(h);
    vi.advanceTimersByTime(15_000);
    expect(h.entry('Rebuilding stream player')?.detail).toBe('Long playback stall');
    vi.advanceTimersByTime(startupLimitMs - 1);
    expect(h.state().error).toBeNull();
    vi.advanceTimersByTime(1);
    expect(h.state().error).toBe('Stream unavailable - check your connection');
  });
});

describe('a start on a starved machine', () => {
  it('counts the time the first media question held the page: the card at the limit of the click', () => {
    const h = setup();
    const held = createStreamPlayerController({
      ...h.deps,
      // Asking whether the engine can play set up the media stack on the page's thread for 12 s.
      engineSupported: () => {
        vi.setSystemTime(Date.now() + 12_000);
        return true;
      },
    });
    held.mount();
    held.bind(STREAM, new FakeVideo());
    vi.advanceTimersByTime(startupLimitMs - 12_001);
    expect(held.getState().error).toBeNull();
    vi.advanceTimersByTime(1);
    expect(held.getState()).toMatchObject({ status: 'error', error: 'Stream unavailable - check your connection' });
  });

  it('a clock that passed the limit while no timer ran ends the start at the next health sample', () => {
    const h = setup();
    // The page's clock went on while no timer ran (a long task): the next sample ends the start.
    vi.setSystemTime(Date.now() + startupLimitMs);
    expect(h.state().error).toBeNull();
    vi.advanceTimersByTime(1_000);
    expect(h.state()).toMatchObject({ status: 'error', error: 'Stream unavailable - check your connection' });
  });

  const seen: Array<[string, (h: Harness) => void, string]> = [
    [
      'segments arrived, a later one timed out',
      (h) => {
        h.engine().startUp();
        h.engine().emit(E.ERROR, { type: 'networkError', details: 'fragLoadTimeOut', fatal: false });
      },
      'The stream did not start - no picture within 15 seconds',
    ],
    [
      'segments arrived, a later one failed in the network',
      (h) => {
        h.engine().startUp();
        h.engine().emit(E.ERROR, { type: 'networkError', details: 'fragLoadError', fatal: false, response: { code: 0, text: 'Connection reset' } });
      },
      'The stream did not start - no picture within 15 seconds',
    ],
    [
      'segments arrived, a later one answered 404',
      (h) => {
        h.engine().startUp();
        h.engine().emit(E.ERROR, { type: 'networkError', details: 'fragLoadError', fatal: false, response: { code: 404, text: 'Not Found' } });
      },
      'The stream was not found (HTTP 404)',
    ],
    [
      'the playlist came, no segment and no failure',
      (h) => h.engine().emit(E.MANIFEST_LOADED, { stats: { loaded: 900 } }),
      'The stream did not start - no picture within 15 seconds',
    ],
    [
      'the playlist came, its segments timed out',
      (h) => {
        h.engine().emit(E.MANIFEST_LOADED, { stats: { loaded: 900 } });
        h.engine().emit(E.ERROR, { type: 'networkError', details: 'fragLoadTimeOut', fatal: false });
      },
      'Stream unavailable - check your connection',
    ],
    [
      'nothing came back',
      (h) => h.engine().emit(E.MANIFEST_LOADING, { url: STREAM }),
      'Stream unavailable - check your connection',
    ],
  ];

  it.each(seen)('at the limit the card says what was seen: %s', (_, happen, text) => {
    const h = setup();
    happen(h);
    vi.advanceTimersByTime(startupLimitMs);
    expect(h.state()).toMatchObject({ status: 'error', error: text });
  });

  it('a master playlist of too many variants ends the start at once, without retries', () => {
    const h = setup();
    fatal(h, 'networkError', 'manifestLoadError', { response: { code: 0, text: tooManyVariantsText } });
    expect(h.state()).toMatchObject({ status: 'error', isLoading: false, error: 'The stream playlist is too large (over 1000 variants)' });
    expect(h.engine().destroyed).toBe(true);
    vi.advanceTimersByTime(10_000);
    expect(h.engine().calls.filter((call) => call.startsWith('loadSource'))).toHaveLength(1);
    expect(h.count('Retrying stream load')).toBe(0);
  });
});

describe('the card names the cause', () => {
  it.each([
    [401, 'The provider refused the stream (HTTP 401)'],
    [403, 'The provider refused the stream (HTTP 403)'],
    [404, 'The stream was not found (HTTP 404)'],
    [500, "The provider's server failed (HTTP 500)"],
    [503, "The provider's server failed (HTTP 503)"],
    [0, 'Stream unavailable - check your connection'],
  ])('a playlist answered %i four times in a row: "%s"', (code, text) => {
    const h = setup();
    for (const delay of [1_000, 2_000, 4_000, 0]) {
      fatal(h, 'networkError', 'manifestLoadError', { response: { code, text: '' } });
      vi.advanceTimersByTime(delay);
    }
    expect(h.state()).toMatchObject({ status: 'error', error: text });
  });

  it.each([
    [{ kind: 'status', status: 403 } as const, 'The provider refused the stream (HTTP 403)'],
    [{ kind: 'status', status: 500 } as const, "The provider's server failed (HTTP 500)"],
    [{ kind: 'network' } as const, 'Stream unavailable - check your connection'],
    [{ kind: 'timeout' } as const, 'Stream unavailable - check your connection'],
    [null, 'Stream format is not supported'],
  ])('a direct stream the element cannot open: its server is asked, %o gives "%s"', async (cause, text) => {
    const h = setup({ url: 'http://tv.example/live/bob/s3cret/101.ts', probe: () => Promise.resolve(cause) });
    h.video.error = { code: 4 };
    h.video.fire('error');
    expect(h.state()).toMatchObject({ isLoading: true, error: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.probed).toEqual(['http://tv.example/live/bob/s3cret/101.ts']);
    expect(h.state()).toMatchObject({ status: 'error', isLoading: false, error: text, health: { lastError: text } });
    expect(h.video.src).toBe('');
  });

  it('shows the element\'s own text when its server has not answered by the limit', async () => {
    const h = setup({ url: 'http://tv.example/101.ts', probe: () => new Promise(() => undefined) });
    vi.advanceTimersByTime(1_000);
    h.video.fire('progress');
    h.video.error = { code: 2 };
    h.video.fire('error');
    await vi.advanceTimersByTimeAsync(startupLimitMs);
    expect(h.state().error).toBe('Network error while loading stream');
  });

  it('asks nothing for a decode error', () => {
    const h = setup({ url: 'http://tv.example/101.ts' });
    h.video.error = { code: 3 };
    h.video.fire('error');
    expect(h.probed).toEqual([]);
    expect(h.state().error).toBe('Stream decode error');
  });
});

describe('streams of a kind that cannot play here, and streams with their own User-Agent', () => {
  it.each([
    ['rtmp://media.example/live/ch', 'rtmp'],
    ['RTSP://cam.example:554/feed', 'rtsp'],
    ['udp://@239.0.0.1:1234', 'udp'],
    ['rtp://239.0.0.2:5004', 'rtp'],
    ['mms://media.example/ch', 'mms'],
  ])('%s: the card names the kind, nothing is requested', (url, scheme) => {
    const h = setup({ url });
    const text = 'This stream uses ' + scheme + '://, which Lumetra cannot play';
    expect(h.state()).toMatchObject({ status: 'error', isLoading: false, error: text, health: { lastError: text } });
    expect(h.engines).toHaveLength(0);
    expect(h.video.src).toBe('');
    vi.advanceTimersByTime(startupLimitMs * 2);
    expect(h.state().error).toBe(text);
    expect(h.probed).toEqual([]);
  });

  it('hands the stream\'s User-Agent to the engine configuration; another one loads again', () => {
    const configs: Array<[string, string | undefined]> = [];
    const controller = createStreamPlayerController({
      engineSupported: () => true,
      createEngine: (config) => new FakeEngine(config),
      playerConfig: (_settings, url, userAgent) => {
        configs.push([url, userAgent]);
        return {};
      },
      installSourceBufferPatch: () => () => undefined,
      warn: vi.fn(),
    });
    const video = new FakeVideo();
    controller.mount();
    controller.bind(STREAM, video, 'Box/2');
    controller.bind(STREAM, video, 'Box/2');
    controller.bind(STREAM, video, 'Box/3');
    expect(configs).toEqual([
      [STREAM, 'Box/2'],
      [STREAM, 'Box/3'],
    ]);
  });
});

describe('health, tracks and tear-down', () => {
  it('samples the engine once a second and shows counters at once', () => {
    const h = setup();
    // Before any segment loaded the engine's estimate is its configured guess, its latency a zero.
    h.engine().latency = 0;
    vi.advanceTimersByTime(1_000);
    expect(h.state().health).toMatchObject({ bandwidthEstimate: null, liveLatencySeconds: null, targetLatencySeconds: null });
    h.engine().latency = 12.5;
    h.engine().emit(E.FRAG_LOADED, { payload: new ArrayBuffer(10), frag: {} });
    h.video.fire('playing');
    h.engine().level = 2;
    stall(h);
    expect(h.state().health).toMatchObject({ stallCount: 1, status: 'loading', bandwidthEstimate: null });
    vi.advanceTimersByTime(1_000);
    expect(h.state().health).toMatchObject({
      status: 'buffering',
      currentLevel: 2,
      liveLatencySeconds: 12.5,
      targetLatencySeconds: 10,
      bandwidthEstimate: 3_200_000,
      updatedAt: START + 2_000,
    });
  });

  it('switches tracks and quality on the engine', () => {
    const h = setup();
    h.controller.setAudioTrack(1);
    h.controller.setSubtitleTrack(0);
    h.controller.setQualityLevel(3);
    expect(h.engine()).toMatchObject({ audioTrack: 1, subtitleTrack: 0, currentLevel: 3 });
    expect(h.state()).toMatchObject({ currentAudioTrack: 1, currentSubtitleTrack: 0, currentQualityLevel: 3 });
    expect(h.state().events[0]).toMatchObject({ level: 'info', message: 'Quality set to level 3' });
    expect(h.state().events[0].detail).toBeUndefined();
  });

  it('keeps the 60 newest events, numbered on across loads', () => {
    const h = setup();
    for (let i = 0; i < 70; i++) h.controller.setQualityLevel(i % 4);
    const events = h.state().events;
    expect(events).toHaveLength(60);
    expect(events[0].id).toBe(71);
    expect(events[59].id).toBe(12);
    h.controller.retry();
    expect(h.state().events[0]).toMatchObject({ id: 73, message: 'Loading stream', detail: 'recovery reload' });
    h.controller.bind('http://tv.example/other.m3u8', h.video);
    expect(h.state().events).toEqual([expect.objectContaining({ id: 74, message: 'Loading stream' })]);
  });

  it('ends the load when unmounted: engine, listeners, patch, source and pending checks', () => {
    const h = setup();
    const engine = h.engine();
    h.video.fire('playing');
    stall(h);
    h.unmount();
    expect(engine.destroyed).toBe(true);
    expect(h.video.listening.size).toBe(0);
    expect(h.patches.undone).toBe(1);
    expect(h.video.load).toHaveBeenCalled();
    vi.advanceTimersByTime(20_000);
    expect(engine.count('startLoad')).toBe(0);
    expect(h.engines).toHaveLength(1);
  });
});

describe('diagnosticsText', () => {
  it('reports a fresh load with n/a and none', () => {
    const controller = createStreamPlayerController({ createEngine: () => new FakeEngine({}) });
    expect(controller.diagnosticsText('Das Erste').split('\n')).toEqual([
      'Lumetra Stream Diagnostics',
      'Channel: Das Erste',
      'URL: ',
      'Mode: balanced',
      'Status: idle',
      'Buffer: 0.0s',
      'Live latency: n/a',
      'Target latency: n/a',
      'Quality level: -1',
      'Auto level cap: -1',
      'Bandwidth estimate: n/a',
      'Startup: n/a',
      'Stalls: 0',
      'Recoveries: 0',
      'Retries: 0',
      'Last error: none',
      '',
      'Recent events:',
    ]);
  });

  it('lists every event newest first and carries no password in any Xtream URL form', () => {
    const h = setup({ url: 'http://bob:s3cret@tv.example/live/bob/s3cret/101.m3u8?password=s3cret' });
    vi.advanceTimersByTime(250);
    fatal(h, 'networkError', 'fragLoadError', {
      error: {
        message:
          'error sending request for url (http://tv.example/live/bob/s3cret/7.ts) via http://tv.example/get.php?username=bob&password=s3cret',
      },
    });
    const text = h.controller.diagnosticsText('Channel 1');
    expect(text).not.toContain('s3cret');
    const lines = text.split('\n');
    expect(lines[2]).toBe('URL: http://%5Bredacted%5D:%5Bredacted%5D@tv.example/live/[user]/[password]/101.m3u8?password=%5Bredacted%5D');
    expect(lines.slice(18)).toEqual([
      '- 2025-01-31T20:15:07.373Z [recovery] Retrying stream load (1000ms)',
      expect.stringMatching(/^- 2025-01-31T20:15:07\.373Z \[error\] HLS fatal error \(fatal networkError: fragLoadError · error sending request for url \(http:\/\/tv\.example\/live\/\[user\]\/\[password\]\/7\.ts\)/),
      '- 2025-01-31T20:15:07.123Z [info] Loading stream (balanced)',
    ]);
    expect(lines[15]).toMatch(/^Last error: fatal networkError/);
  });
});

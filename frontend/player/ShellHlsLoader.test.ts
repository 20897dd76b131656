import Hls from 'hls.js/dist/hls.js';
import type { HlsConfig, LoaderCallbacks, LoaderConfiguration, LoaderContext } from 'hls.js/dist/hls.js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpRequestOptions, HttpResponse } from '../sources/types';
import { PlayerConfig } from './PlayerConfig';
import { contentTotal, headTimeoutMs, loadTimeoutMs, ShellHlsLoader, type LoaderDeps } from './ShellHlsLoader';
import { tooManyVariantsText } from './StreamFailure';

interface ResponseShape {
  status?: number;
  statusText?: string;
  url?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
}

// A shell response whose body arrives when `releaseBody` is called (at once unless held).
function shellResponse(shape: ResponseShape, hold = false) {
  let releaseBody!: () => void;
  const bodyReady = hold ? new Promise<void>((resolve) => (releaseBody = resolve)) : Promise.resolve();
  const bytes = typeof shape.body === 'string' ? new TextEncoder().encode(shape.body) : (shape.body ?? new Uint8Array());
  const cancel = vi.fn(() => Promise.resolve());
  const pull = vi.fn(async (controller: ReadableStreamDefaultController<Uint8Array>) => {
    await bodyReady;
    if (bytes.length > 0) controller.enqueue(bytes.slice());
    controller.close();
  });
  const status = shape.status ?? 200;
  const response = {
    status,
    statusText: shape.statusText ?? '',
    ok: status >= 200 && status <= 299,
    url: shape.url ?? '',
    headers: new Headers(shape.headers),
    body: new ReadableStream<Uint8Array>({ pull, cancel }, { highWaterMark: 0 }),
    bodyUsed: false,
    arrayBuffer: () => Promise.reject(new Error('read as a stream by the loader')),
    text: () => Promise.reject(new Error('read as a stream by the loader')),
    json: () => Promise.reject(new Error('read as a stream by the loader')),
    clone: (): HttpResponse => {
      throw new Error('not cloned by the loader');
    },
  } satisfies HttpResponse;
  return { response, cancel, pull, releaseBody: () => releaseBody() };
}

function harness() {
  const calls: Array<{ url: string; options: HttpRequestOptions }> = [];
  let answer: (response: HttpResponse) => void = () => undefined;
  let refuse: (failure: unknown) => void = () => undefined;
  let clock = 1000.25;
  const deps: LoaderDeps = {
    fetch: (url, options) => {
      calls.push({ url, options });
      return new Promise<HttpResponse>((resolve, reject) => {
        answer = resolve;
        refuse = reject;
      });
    },
    now: () => clock,
    setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  const loader = new ShellHlsLoader(undefined, deps);
  const order: string[] = [];
  const callbacks = {
    onSuccess: vi.fn(() => order.push('success')),
    onError: vi.fn(() => order.push('error')),
    onTimeout: vi.fn(() => order.push('timeout')),
    onAbort: vi.fn(() => order.push('abort')),
    onProgress: vi.fn(() => order.push('progress')),
  };
  return {
    loader,
    calls,
    callbacks,
    order,
    answer: (response: HttpResponse) => answer(response),
    refuse: (failure: unknown) => refuse(failure),
    advanceClock: (ms: number) => (clock += ms),
    start(context: Partial<LoaderContext> = {}, config: Partial<LoaderConfiguration> = {}) {
      const fullContext = { url: 'http://cdn.example/seg1.ts', responseType: 'arraybuffer', ...context } as LoaderContext;
      const fullConfig = { loadPolicy: { maxLoadTimeMs: 20_000 }, ...config } as LoaderConfiguration;
      loader.load(fullContext, fullConfig, callbacks as unknown as LoaderCallbacks<LoaderContext>);
      return fullContext;
    },
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('a master playlist of too many variants', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const master = (variants: number) =>
    '#EXTM3U\n' + Array.from({ length: variants }, (_, i) => `#EXT-X-STREAM-INF:BANDWIDTH=${i + 1}\nv${i}.m3u8`).join('\n') + '\n';

  it.each([
    ['the source\'s first playlist over the bound: an error, the engine never sees it', 'manifest', 1001, 'error'],
    ['the source\'s first playlist at the bound: handed over', 'manifest', 1000, 'success'],
    ['a media playlist is not looked at', 'level', 1001, 'success'],
  ])('%s', async (_, type, variants, outcome) => {
    const h = harness();
    h.start({ url: 'http://cdn.example/master.m3u8', responseType: 'text', type } as Partial<LoaderContext>);
    h.answer(shellResponse({ body: master(variants) }).response);
    await settle();
    expect(h.order).toEqual(outcome === 'error' ? ['error'] : ['progress', 'success']);
    if (outcome === 'error') {
      expect(h.callbacks.onError).toHaveBeenCalledWith({ code: 0, text: tooManyVariantsText }, expect.anything(), expect.anything(), expect.anything());
    }
  });
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('request', () => {
  it.each([
    ['a range end turns into an inclusive range', { rangeStart: 100, rangeEnd: 200 }, 'bytes=100-199'],
    ['a missing start reads as 0', { rangeEnd: 50 }, 'bytes=0-49'],
    ['an end of 0 means no range', { rangeStart: 100, rangeEnd: 0 }, undefined],
    ['no end means no range', { rangeStart: 100 }, undefined],
  ])('%s', (_name, range, header) => {
    const h = harness();
    h.start({ ...range, headers: { 'X-Given': '1' } });
    const { url, options } = h.calls[0];
    expect(url).toBe('http://cdn.example/seg1.ts');
    expect(options.method).toBe('GET');
    expect(options.signal).toBeInstanceOf(AbortSignal);
    expect(options.headers).toEqual(header ? { 'X-Given': '1', Range: header } : { 'X-Given': '1' });
  });

  it('is made once: a second start fails', () => {
    const h = harness();
    h.start();
    expect(() => h.start()).toThrow('Loader can only be used once.');
    expect(h.calls).toHaveLength(1);
  });
});

describe('outcomes', () => {
  it('hands the whole body to progress, then success, with totals and timing marks', async () => {
    const h = harness();
    const context = h.start();
    expect(h.loader.stats.loading.start).toBe(1000.25);
    h.advanceClock(40);
    const bytes = new Uint8Array([1, 2, 3, 4, 5]);
    h.answer(shellResponse({ body: bytes, url: 'http://edge.example/seg1.ts', headers: { age: '7' } }).response);
    await settle();

    expect(h.order).toEqual(['progress', 'success']);
    const [stats, progressContext, data] = h.callbacks.onProgress.mock.calls[0] as unknown as [unknown, unknown, ArrayBuffer];
    expect(progressContext).toBe(context);
    expect(new Uint8Array(data)).toEqual(bytes);
    expect(stats).toBe(h.loader.stats);
    const [response] = h.callbacks.onSuccess.mock.calls[0] as unknown as [{ url: string; data: ArrayBuffer; code: number }];
    expect(response.url).toBe('http://edge.example/seg1.ts');
    expect(response.code).toBe(200);
    expect(response.data).toBe(data);
    expect(h.loader.stats).toMatchObject({ loaded: 5, total: 5, aborted: false, retry: 0, chunkCount: 0 });
    expect(h.loader.stats.loading).toEqual({ start: 1000.25, first: 1040.25, end: 1040.25 });
    expect(h.loader.getCacheAge()).toBe(7);
    expect(h.loader.getResponseHeader('Age')).toBe('7');
    expect(h.loader.getResponseHeader('x-none')).toBeNull();
  });

  it.each([
    ['content-range wins over the body', { 'content-range': 'bytes 0-1023/5000', 'content-length': '10' }, 'x'.repeat(2000), 1024],
    ['content-length without a range', { 'content-length': '3000' }, 'x'.repeat(10), 3000],
    ['the body length without either', {}, 'x'.repeat(12), 12],
    ['a zero length counts as none', { 'content-length': '0' }, 'x'.repeat(12), 12],
  ])('total: %s', async (_name, headers, body, total) => {
    const h = harness();
    h.start({ responseType: 'text' });
    h.answer(shellResponse({ headers, body }).response);
    await settle();
    expect(h.loader.stats.total).toBe(total);
    expect(h.loader.stats.loaded).toBe(body.length);
  });

  it('reads text and JSON bodies as text, and reports the request URL without a final one', async () => {
    const h = harness();
    h.start({ responseType: 'json', url: 'http://cdn.example/steer.json' });
    h.answer(shellResponse({ body: '{ "VERSION" : 1 }' }).response);
    await settle();
    const [response] = h.callbacks.onSuccess.mock.calls[0] as unknown as [{ url: string; data: unknown }];
    expect(response).toMatchObject({ url: 'http://cdn.example/steer.json', data: '{"VERSION":1}' });
  });

  it('gives a failed status to the engine as an error without reading the body', async () => {
    const h = harness();
    const context = h.start();
    const { response, cancel, pull } = shellResponse({ status: 404 });
    h.answer(response);
    await settle();
    expect(h.order).toEqual(['error']);
    expect(h.callbacks.onError).toHaveBeenCalledWith({ code: 404, text: 'HTTP load failed' }, context, response, h.loader.stats);
    expect(pull).not.toHaveBeenCalled();
    expect(cancel).toHaveBeenCalled();
  });

  it('keeps a status text the server gives', async () => {
    const h = harness();
    h.start();
    h.answer(shellResponse({ status: 503, statusText: 'Service Unavailable' }).response);
    await settle();
    expect(h.callbacks.onError.mock.calls[0]).toContainEqual({ code: 503, text: 'Service Unavailable' });
  });

  it.each([
    ['the shell message', new Error('Connection refused (http://cdn.example/seg1.ts)'), 'Connection refused (http://cdn.example/seg1.ts)'],
    ['a fallback text for a failure without one', new Error(''), 'Native HTTP load failed'],
  ])('a transport failure reports %s with code 0', async (_name, failure, text) => {
    const h = harness();
    const context = h.start();
    h.refuse(failure);
    await settle();
    expect(h.callbacks.onError).toHaveBeenCalledWith({ code: 0, text }, context, failure, h.loader.stats);
  });
});

describe('bodies over the limits', () => {
  // A body of 1 MiB chunks that never ends.
  function endlessResponse() {
    const chunk = new Uint8Array(1024 * 1024);
    const cancel = vi.fn(() => Promise.resolve());
    const { response } = shellResponse({});
    return { response: { ...response, body: new ReadableStream<Uint8Array>({ pull: (c) => c.enqueue(chunk), cancel }, { highWaterMark: 0 }) }, cancel };
  }

  it.each([
    ['a playlist', { responseType: 'text' }, 'The stream playlist is too large (over 16 MiB)'],
    ['a segment', { frag: { sn: 7 } }, 'The stream segment is too large (over 64 MiB)'],
    ['an init segment', { frag: { sn: 'initSegment' } }, 'The stream init segment is too large (over 64 MiB)'],
  ])('%s is cut off at its limit and reported as too large, with code 0', async (_name, context, text) => {
    const h = harness();
    const started = h.start(context as unknown as Partial<LoaderContext>, { loadPolicy: { maxLoadTimeMs: Infinity } } as Partial<LoaderConfiguration>);
    const { response, cancel } = endlessResponse();
    h.answer(response);
    await vi.waitFor(() => expect(h.order).toEqual(['error']));
    expect(h.callbacks.onError).toHaveBeenCalledWith({ code: 0, text }, started, expect.anything(), h.loader.stats);
    expect(cancel).toHaveBeenCalled();
  });

  it('refuses a head that announces more than the limit before reading a byte', async () => {
    const h = harness();
    const started = h.start({ frag: { sn: 'initSegment' } } as unknown as Partial<LoaderContext>);
    const { response, pull, cancel } = shellResponse({ headers: { 'content-length': String(2 * 1024 ** 3) } });
    h.answer(response);
    await settle();
    expect(h.order).toEqual(['error']);
    expect(h.callbacks.onError).toHaveBeenCalledWith(
      { code: 0, text: 'The stream init segment is too large (over 64 MiB)' },
      started,
      expect.anything(),
      h.loader.stats,
    );
    expect(pull).not.toHaveBeenCalled();
    expect(cancel).toHaveBeenCalled();
  });
});

describe('time-out, abort and destroy', () => {
  it.each([
    ['the maximum load time', { loadPolicy: { maxLoadTimeMs: 8000 } }, 8000],
    ['the time-out when the policy has no finite one', { loadPolicy: { maxLoadTimeMs: Infinity }, timeout: 3000 }, 3000],
    ['20 s without either', { timeout: 0 }, 20_000],
  ])('times out after %s', (_name, config, ms) => {
    expect(loadTimeoutMs(config as Partial<LoaderConfiguration>)).toBe(ms);
  });

  it('reports one time-out and stays silent whatever the cancelled request does later', async () => {
    const h = harness();
    const context = h.start({}, { loadPolicy: { maxLoadTimeMs: 8000 } } as Partial<LoaderConfiguration>);
    await vi.advanceTimersByTimeAsync(7999);
    expect(h.order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.order).toEqual(['timeout']);
    expect(h.callbacks.onTimeout).toHaveBeenCalledWith(h.loader.stats, context, null);
    expect(h.loader.stats.aborted).toBe(true);
    expect(h.calls[0].options.signal?.aborted).toBe(true);
    h.refuse(new Error('Request cancelled'));
    await settle();
    h.loader.abort();
    expect(h.order).toEqual(['timeout']);
  });

  it.each([
    ['the time to the first byte', { loadPolicy: { maxTimeToFirstByteMs: 10_000, maxLoadTimeMs: 20_000 } }, 10_000],
    ['the whole load time when the head may take for ever', { loadPolicy: { maxTimeToFirstByteMs: Infinity, maxLoadTimeMs: 20_000 } }, 20_000],
    ['the whole load time when it is the shorter', { loadPolicy: { maxTimeToFirstByteMs: 30_000, maxLoadTimeMs: 20_000 } }, 20_000],
  ])('waits for the head at most %s', (_name, config, ms) => {
    expect(headTimeoutMs(config as Partial<LoaderConfiguration>)).toBe(ms);
  });

  it('gives up on a head that does not come within its limit, and gives a head that came the rest of the load time', async () => {
    const config = { loadPolicy: { maxTimeToFirstByteMs: 10_000, maxLoadTimeMs: 20_000 } } as Partial<LoaderConfiguration>;
    const silent = harness();
    silent.start({}, config);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(silent.order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(silent.order).toEqual(['timeout']);
    expect(silent.calls[0].options.signal?.aborted).toBe(true);

    const slow = harness();
    slow.start({}, config);
    await vi.advanceTimersByTimeAsync(6_000);
    slow.advanceClock(6_000);
    slow.answer(shellResponse({ body: 'late' }, true).response);
    await vi.advanceTimersByTimeAsync(13_999);
    expect(slow.order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(slow.order).toEqual(['timeout']);
  });

  it('times out while the body is still arriving and then ignores the body', async () => {
    const h = harness();
    h.start();
    const held = shellResponse({ body: 'late' }, true);
    h.answer(held.response);
    await vi.advanceTimersByTimeAsync(20_000);
    const [, , networkDetails] = h.callbacks.onTimeout.mock.calls[0] as unknown as [unknown, unknown, unknown];
    expect(networkDetails).toBe(held.response);
    held.releaseBody();
    await settle();
    expect(h.order).toEqual(['timeout']);
  });

  it('reports one abort before the response and nothing afterwards', async () => {
    const h = harness();
    const context = h.start();
    h.loader.abort();
    expect(h.callbacks.onAbort).toHaveBeenCalledWith(h.loader.stats, context, null);
    h.answer(shellResponse({ status: 500 }).response);
    await vi.advanceTimersByTimeAsync(30_000);
    h.loader.abort();
    expect(h.order).toEqual(['abort']);
  });

  it('stops silently on destroy, also while the body is read', async () => {
    const h = harness();
    h.start();
    const held = shellResponse({ body: 'abc' }, true);
    h.answer(held.response);
    await settle();
    h.loader.destroy();
    held.releaseBody();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.order).toEqual([]);
    expect(h.loader.context).toBeNull();
    expect(h.loader.getResponseHeader('age')).toBeNull();
  });

  it('leaves the statistics of a finished load unmarked when the engine destroys it afterwards', async () => {
    // The engine keeps these statistics as the segment's and ignores aborted ones for bandwidth.
    const h = harness();
    h.start();
    h.answer(shellResponse({ body: 'abc' }).response);
    await settle();
    h.loader.abort();
    h.loader.destroy();
    expect(h.loader.stats.aborted).toBe(false);
    expect(h.order).toEqual(['progress', 'success']);
  });
});

describe('contentTotal', () => {
  it.each([
    [{ 'content-range': 'BYTES   10-19/*' }, 10],
    [{ 'content-range': 'items 0-9/10', 'content-length': '77' }, 77],
    [{ 'content-length': 'abc' }, null],
    [{}, null],
  ])('%o gives %o', (headers, expected) => {
    expect(contentTotal(new Headers(headers))).toBe(expected);
  });
});

describe('with the real engine', () => {
  it('carries master playlist, media playlist and the first segment, whole and unaborted', async () => {
    vi.useRealTimers();
    const files: Record<string, BodyInit> = {
      'http://cdn.example/master.m3u8':
        '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow.m3u8\n',
      'http://cdn.example/low.m3u8':
        '#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\nseg0.ts\n#EXTINF:2.0,\nseg1.ts\n',
      'http://cdn.example/seg0.ts': new Uint8Array(188 * 4),
    };
    const requested: string[] = [];
    class TestLoader extends ShellHlsLoader {
      constructor(config: HlsConfig) {
        super(config, {
          fetch: async (url) => {
            requested.push(url);
            const body = files[url];
            return new Response(body ?? null, { status: body ? 200 : 404 }) as unknown as HttpResponse;
          },
        });
      }
    }
    const settings = { streamingMode: 'balanced', preferStability: true, showDiagnostics: false } as const;
    const engine = new Hls({ ...PlayerConfig(settings, 'http://cdn.example/master.m3u8'), loader: TestLoader });
    const loaded = new Promise<{ bytes: number; loaded: number; aborted: boolean }>((resolve) => {
      engine.on(Hls.Events.FRAG_LOADED, (_event, data) =>
        resolve({ bytes: data.payload.byteLength, loaded: data.frag.stats.loaded, aborted: data.frag.stats.aborted }),
      );
    });
    engine.loadSource('http://cdn.example/master.m3u8');
    try {
      expect(await loaded).toEqual({ bytes: 752, loaded: 752, aborted: false });
      expect(requested.slice(0, 3)).toEqual([
        'http://cdn.example/master.m3u8',
        'http://cdn.example/low.m3u8',
        'http://cdn.example/seg0.ts',
      ]);
    } finally {
      engine.destroy();
    }
  });
});

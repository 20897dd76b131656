import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpResponse } from '../sources/types';
import {
  answerText,
  causeText,
  engineFailureCause,
  listsTooManyVariants,
  maxStreamVariants,
  probeStream,
  tooManyVariantsText,
  type ProbeDeps,
} from './StreamFailure';

describe('answerText', () => {
  it.each([
    [401, 'The provider refused the stream (HTTP 401)'],
    [403, 'The provider refused the stream (HTTP 403)'],
    [429, 'The provider refused the stream (HTTP 429)'],
    [404, 'The stream was not found (HTTP 404)'],
    [410, 'The stream was not found (HTTP 410)'],
    [500, "The provider's server failed (HTTP 500)"],
    [503, "The provider's server failed (HTTP 503)"],
    [302, 'The provider answered HTTP 302'],
  ])('%i: %s', (status, text) => {
    expect(answerText(status)).toBe(text);
  });
});

describe('engineFailureCause', () => {
  it.each([
    [{ type: 'networkError', details: 'manifestLoadError', response: { code: 403, text: 'Forbidden' } }, { kind: 'status', status: 403 }],
    [{ type: 'networkError', details: 'fragLoadError', response: { code: 0, text: 'Connection refused' } }, { kind: 'network' }],
    [{ type: 'networkError', details: 'levelLoadError' }, { kind: 'network' }],
    [{ type: 'networkError', details: 'manifestLoadTimeOut' }, { kind: 'timeout' }],
    [{ type: 'networkError', details: 'fragLoadTimeOut', response: { code: 200 } }, { kind: 'timeout' }],
    [{ type: 'networkError', details: 'manifestParsingError' }, { kind: 'notPlaylist' }],
    [{ type: 'networkError', details: 'manifestLoadError', response: { code: 0, text: tooManyVariantsText } }, { kind: 'tooManyVariants' }],
    [{ type: 'mediaError', details: 'bufferStalledError' }, null],
    [{ type: 'networkError', details: 'aborted' }, null],
    // The loader's limits name what was too large.
    [
      { type: 'networkError', details: 'levelLoadError', response: { code: 0, text: 'The stream playlist is too large (over 16 MiB)' } },
      { kind: 'tooLarge', text: 'The stream playlist is too large (over 16 MiB)' },
    ],
    [
      { type: 'networkError', details: 'fragLoadError', response: { code: 0, text: 'The stream init segment is too large (over 64 MiB)' } },
      { kind: 'tooLarge', text: 'The stream init segment is too large (over 64 MiB)' },
    ],
    [{ type: 'networkError', details: 'fragLoadError', response: { code: 0, text: 'The answer is too large, they say' } }, { kind: 'network' }],
  ])('%o → %o', (data, cause) => {
    expect(engineFailureCause(data)).toEqual(cause);
  });

  it('says a body over a limit in the text of the limit, not as the connection', () => {
    const text = 'The stream init segment is too large (over 64 MiB)';
    expect(causeText({ kind: 'tooLarge', text })).toBe(text);
  });
});

describe('listsTooManyVariants', () => {
  const master = (variants: number, media = 0) =>
    ['#EXTM3U']
      .concat(Array.from({ length: media }, (_, i) => `#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",NAME="l${i}",URI="a${i}.m3u8"`))
      .concat(Array.from({ length: variants }, (_, i) => `#EXT-X-STREAM-INF:BANDWIDTH=${i + 1}\nv${i}.m3u8`))
      .join('\n');
  it.each([
    ['as many variants as are read', master(maxStreamVariants), false],
    ['one variant more', master(maxStreamVariants + 1), true],
    ['variants and renditions over the bound together', master(maxStreamVariants / 2, maxStreamVariants / 2 + 1), true],
    ['I-frame variants count too', master(maxStreamVariants) + '\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI="i.m3u8"', true],
    ['a media playlist of many segments', '#EXTM3U\n' + '#EXTINF:2,\ns.ts\n'.repeat(5000), false],
  ])('%s: %s', (_, text, over) => {
    expect(listsTooManyVariants(text)).toBe(over);
  });
});

describe('probeStream', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function deps(answer: (signal: AbortSignal) => Promise<HttpResponse>) {
    const seen: { url?: string; signal?: AbortSignal } = {};
    const probe: ProbeDeps = {
      fetch: (url, options) => {
        seen.url = url;
        seen.signal = options.signal ?? undefined;
        return answer(options.signal!);
      },
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    return { probe, seen };
  }

  const head = (status: number) => {
    const cancel = vi.fn(() => Promise.resolve());
    return { response: { status, body: { cancel } } as unknown as HttpResponse, cancel };
  };

  it.each([
    [200, null],
    [206, null],
    [404, { kind: 'status', status: 404 }],
    [503, { kind: 'status', status: 503 }],
  ])('reads the head only: %i gives %o', async (status, cause) => {
    const { response, cancel } = head(status);
    const { probe, seen } = deps(() => Promise.resolve(response));
    expect(await probeStream('http://tv.example/1.ts', 5_000, probe)).toEqual(cause);
    expect(seen.url).toBe('http://tv.example/1.ts');
    expect(cancel).toHaveBeenCalled();
    expect(seen.signal?.aborted).toBe(true);
  });

  it('a refused request is the network; a server that keeps silent is a time-out', async () => {
    expect(await probeStream('http://x/1.ts', 5_000, deps(() => Promise.reject(new Error('refused'))).probe)).toEqual({ kind: 'network' });
    const silent = deps((signal) => new Promise((_resolve, reject) => signal.addEventListener('abort', () => reject(new Error('aborted')))));
    const result = probeStream('http://x/1.ts', 5_000, silent.probe);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await result).toEqual({ kind: 'timeout' });
  });
});

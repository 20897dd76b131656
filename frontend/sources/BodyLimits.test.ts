import type { LoaderCallbacks, LoaderConfiguration, LoaderContext } from 'hls.js/dist/hls.js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Connection } from './ConnectionStore';
import type { HttpResponse } from './types';

const mocks = vi.hoisted(() => ({ httpGet: vi.fn(), writeGuideCache: vi.fn() }));
vi.mock('./ShellHttp', () => ({ httpGet: mocks.httpGet, shellFetch: mocks.httpGet, inShell: () => true }));
vi.mock('../xmltv/GuideCache', () => ({ writeGuideCache: mocks.writeGuideCache }));
vi.mock('./CredentialStore', () => ({ credentialStore: {} }));
// Small limits, so the loaders' own reads meet them without real gigabytes.
vi.mock('./BodyLimits', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./BodyLimits')>()),
  playlistMaxBytes: 4096,
  providerListMaxBytes: 4096,
  providerReplyMaxBytes: 4096,
  streamSegmentMaxBytes: 4096,
  streamPlaylistMaxBytes: 4096,
}));

import { readBytesLimited, readTextLimited, tooLargeText, tookTooLongText, withLoadLimit } from './BodyLimits';
import { ShellHlsLoader } from '../player/ShellHlsLoader';
import { loadChannels, loadGuide } from './SourceLoader';

type BodyForm = 'ok' | 'too large' | 'drip';

// A body as a stream: whole, endless in fast 1 KiB chunks, or a byte every 30 s for ever.
function body(form: BodyForm, text: string): { stream: ReadableStream<Uint8Array>; cancel: ReturnType<typeof vi.fn> } {
  const cancel = vi.fn();
  const bytes = new TextEncoder().encode(text);
  let sent = false;
  const stream = new ReadableStream<Uint8Array>(
    {
      pull: async (controller) => {
        if (form === 'ok') {
          if (!sent) controller.enqueue(bytes);
          else controller.close();
          sent = true;
        } else if (form === 'too large') {
          controller.enqueue(new Uint8Array(1024).fill(0x20));
        } else {
          await new Promise((resolve) => setTimeout(resolve, 30_000));
          controller.enqueue(new Uint8Array([0x20]));
        }
      },
      cancel,
    },
    { highWaterMark: 0 },
  );
  return { stream, cancel };
}

function answer(stream: ReadableStream<Uint8Array> | null, status = 200): HttpResponse {
  return new Response(stream, { status }) as unknown as HttpResponse;
}

function errorOf(promise: Promise<unknown>): Promise<string> {
  return promise.then(
    () => 'no failure',
    (failure: unknown) => (failure instanceof Error ? failure.message : String(failure)),
  );
}

const playlist = '#EXTM3U\n#EXTINF:-1,A\nhttp://s/a\n';
const account = JSON.stringify({ user_info: { auth: 1, status: 'Active' } });
const m3u: Connection = { id: 'm1', type: 'm3u', name: 'M3U', createdAt: 1, playlistUrl: 'http://lists.example/a.m3u', epgUrl: 'http://lists.example/epg.xml' };
const free: Connection = { id: 'f1', type: 'free', name: 'Free', createdAt: 1, countries: ['us'] };
const xtream: Connection = { id: 'x1', type: 'xtream', name: 'X', createdAt: 1, server: 'http://tv.example', username: 'bob', password: 'pw' };

// The hostile answer goes to the URL that `hostile` matches; every other URL gets its ordinary answer.
function provider(hostile: RegExp, form: BodyForm, hostileText: string) {
  const cancels: Array<ReturnType<typeof vi.fn>> = [];
  const signals: AbortSignal[] = [];
  mocks.httpGet.mockImplementation(async (url: string, options?: { signal?: AbortSignal }) => {
    if (hostile.test(url)) {
      const { stream, cancel } = body(form, hostileText);
      cancels.push(cancel);
      if (options?.signal) signals.push(options.signal);
      return answer(stream);
    }
    if (url.includes('get_live_categories')) return answer(body('ok', '[]').stream);
    if (url.includes('get_live_streams')) return answer(body('ok', '[{"stream_id":1,"name":"A"}]').stream);
    return answer(body('ok', account).stream);
  });
  return { cancels, signals };
}

beforeEach(() => {
  vi.useFakeTimers();
  mocks.httpGet.mockReset();
  mocks.writeGuideCache.mockReset().mockResolvedValue(undefined);
});
afterEach(() => vi.useRealTimers());

describe('reading a body under a limit', () => {
  it.each([
    ['exactly the limit', 4, 'abcd', null],
    ['one byte over', 3, 'abcd', 'The reply is too large (over 0 KiB)'],
  ])('%s', async (_name, limit, text, failure) => {
    const got = await errorOf(readTextLimited(answer(body('ok', text).stream), limit, 'reply'));
    expect(got).toBe(failure ?? 'no failure');
  });

  it('stops reading an endless body at the limit and drops the rest', async () => {
    const { stream, cancel } = body('too large', '');
    expect(await errorOf(readBytesLimited(answer(stream), 10 * 1024, 'stream segment'))).toBe(
      'The stream segment is too large (over 10 KiB)',
    );
    expect(cancel).toHaveBeenCalled();
  });

  it('decodes text split inside a character and drops a leading byte-order mark', async () => {
    const bytes = new TextEncoder().encode('\ufeffé€');
    const parts = [bytes.slice(0, 4), bytes.slice(4)];
    const stream = new ReadableStream<Uint8Array>({
      pull: (controller) => {
        const next = parts.shift();
        if (next) controller.enqueue(next);
        else controller.close();
      },
    });
    expect(await readTextLimited(answer(stream), 100, 'playlist')).toBe('é€');
  });

  it('texts name the size and the time in the units a user reads', () => {
    expect(tooLargeText('playlist', 512 * 1024 * 1024)).toBe('The playlist is too large (over 512 MiB)');
    expect(tookTooLongText('channel list', 10 * 60_000)).toBe('The channel list took too long (over 10 minutes)');
  });
});

describe('a load against its clock', () => {
  it('ends a load that ignores its signal at the limit, and cancels its requests', async () => {
    let seen: AbortSignal | undefined;
    const result = errorOf(withLoadLimit(60_000, 'playlist', (signal) => ((seen = signal), new Promise(() => undefined))));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await result).toBe('The playlist took too long (over 1 minute)');
    expect(seen?.aborted).toBe(true);
  });

  it('ends at once with the cancel of the caller', async () => {
    const outer = new AbortController();
    const result = errorOf(withLoadLimit(60_000, 'playlist', () => new Promise(() => undefined), outer.signal));
    outer.abort();
    expect(await result).toBe('Request cancelled');
  });
});

describe('every provider body is bounded in size and time', () => {
  // [load, the URL part that answers badly, form, what a good answer there says, the failure]
  const cases: Array<[string, () => Promise<unknown>, RegExp, BodyForm, string, string | null]> = [
    ['m3u playlist', () => loadChannels(m3u), /a\.m3u/, 'ok', playlist, null],
    ['m3u playlist', () => loadChannels(m3u), /a\.m3u/, 'too large', '', 'The playlist is too large (over 4 KiB)'],
    ['m3u playlist', () => loadChannels(m3u), /a\.m3u/, 'drip', '', 'The playlist took too long (over 10 minutes)'],
    ['free country', () => loadChannels(free), /us\.m3u/, 'ok', playlist, null],
    ['free country', () => loadChannels(free), /us\.m3u/, 'too large', '', 'US: The playlist is too large (over 4 KiB)'],
    ['free country', () => loadChannels(free), /us\.m3u/, 'drip', '', 'US: The playlist took too long (over 10 minutes)'],
    ['xtream account', () => loadChannels(xtream), /password=pw$/, 'too large', '', 'The account reply is too large (over 4 KiB)'],
    ['xtream categories', () => loadChannels(xtream), /get_live_categories/, 'too large', '', 'The category list is too large (over 4 KiB)'],
    ['xtream categories', () => loadChannels(xtream), /get_live_categories/, 'drip', '', 'The category list took too long (over 10 minutes)'],
    ['xtream streams', () => loadChannels(xtream), /get_live_streams/, 'ok', '[{"stream_id":1,"name":"A"}]', null],
    ['xtream streams', () => loadChannels(xtream), /get_live_streams/, 'too large', '', 'The channel list is too large (over 4 KiB)'],
    ['xtream streams', () => loadChannels(xtream), /get_live_streams/, 'drip', '', 'The channel list took too long (over 10 minutes)'],
    ['m3u guide', () => loadGuide(m3u), /epg\.xml/, 'drip', '', 'The guide took too long (over 30 minutes)'],
    ['xtream guide', () => loadGuide(xtream), /xmltv\.php/, 'drip', '', 'The guide took too long (over 30 minutes)'],
  ];

  it.each(cases.map(([name, ...rest]) => [name + ', ' + rest[2] + ' answer', ...rest] as const))('%s', async (_name, load, hostile, form, text, failure) => {
    const { cancels, signals } = provider(hostile, form, text);
    const result = errorOf(load());
    await vi.advanceTimersByTimeAsync(31 * 60_000);
    const got = await result;
    if (failure === null) expect(got).toBe('no failure');
    else expect(got).toContain(failure);
    // A bad body is never left open in the shell: read no further, or its request cancelled.
    if (form === 'too large') for (const cancel of cancels) expect(cancel).toHaveBeenCalled();
    if (form === 'drip') for (const signal of signals) expect(signal.aborted).toBe(true);
    if (form !== 'ok') expect(cancels.length).toBeGreaterThan(0);
  });
});

describe('stream bodies are bounded in size', () => {
  const loaderConfig = { loadPolicy: { maxLoadTimeMs: 20_000 } } as unknown as LoaderConfiguration;

  it.each([
    ['segment', 'arraybuffer', 'ok', null],
    ['segment', 'arraybuffer', 'too large', 'The stream segment is too large (over 4 KiB)'],
    ['playlist', 'text', 'ok', null],
    ['playlist', 'text', 'too large', 'The stream playlist is too large (over 4 KiB)'],
  ] as const)('%s, %s answer', async (_name, responseType, form, failure) => {
    const { stream, cancel } = body(form, '#EXTM3U\n');
    mocks.httpGet.mockResolvedValue(answer(stream));
    const outcome = new Promise<string>((resolve) => {
      const callbacks = {
        onSuccess: () => resolve('no failure'),
        onError: (error: { text: string }) => resolve(error.text),
        onTimeout: () => resolve('timeout'),
      } as unknown as LoaderCallbacks<LoaderContext>;
      new ShellHlsLoader().load({ url: 'http://cdn.example/x', responseType } as LoaderContext, loaderConfig, callbacks);
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(await outcome).toBe(failure ?? 'no failure');
    if (failure) expect(cancel).toHaveBeenCalled();
  });
});

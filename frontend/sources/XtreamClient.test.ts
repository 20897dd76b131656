import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpResponse, XtreamCredentials } from './types';

const { httpGet, writeGuideCache } = vi.hoisted(() => ({
  httpGet: vi.fn(),
  writeGuideCache: vi.fn(),
}));
vi.mock('./ShellHttp', () => ({ httpGet }));
vi.mock('../xmltv/GuideCache', () => ({ writeGuideCache }));

import {
  authProblem,
  authenticate,
  connectWithFailover,
  encodeCredential,
  errorText,
  liveStreamUrl,
  loadXtreamChannels,
  loadXtreamGuide,
  normalizeServer,
  playerApiUrl,
  readXtreamChannels,
  requestOptions,
  testServer,
  toXtreamChannels,
  xmltvUrl,
} from './XtreamClient';

const creds: XtreamCredentials = { server: 'main.example', username: 'bob', password: 'pw' };

function json(value: unknown, status = 200): Response {
  return new Response(JSON.stringify(value), { status });
}

function status(code: number): Response {
  return new Response('error page', { status: code });
}

const ok = () => json({ user_info: { auth: 1, status: 'Active' } });

/** Answers httpGet by the request URL; a route is a response maker or a failure text to reject with. */
function provider(route: (url: string) => Response | string) {
  httpGet.mockImplementation(async (url: string) => {
    const answer = route(url);
    if (typeof answer === 'string') throw new Error(answer);
    return answer;
  });
}

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  httpGet.mockReset();
  writeGuideCache.mockReset();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  warn.mockRestore();
});

describe('normalizeServer', () => {
  it.each([
    ['spaces, no scheme, port and endpoint with query', '  tv.example:8080/player_api.php?username=a&password=b  ', 'http://tv.example:8080'],
    ['portal before live', 'http://tv.example/portal/live/bob/pw/1.ts', 'http://tv.example/portal'],
    ['endpoint words in any case', 'tv.example/a/XMLTV.php', 'http://tv.example/a'],
    ['get.php', 'tv.example/get.php?type=m3u', 'http://tv.example'],
    ['movie', 'tv.example/movie/x', 'http://tv.example'],
    ['series', 'tv.example/p/series', 'http://tv.example/p'],
    ['timeshift', 'tv.example/timeshift/1/2', 'http://tv.example'],
    ['upper-case scheme and host, default port', 'HTTPS://TV.Example.COM:443/', 'https://tv.example.com'],
    ['other path left alone, trailing slashes dropped', 'http://tv.example/a/b///', 'http://tv.example/a/b'],
    ['fragment dropped', 'tv.example/x#top', 'http://tv.example/x'],
    ['no URL: cut at "?" and trailing slashes', 'exa mple.example//?a=1#b', 'http://exa mple.example'],
    ['no URL: cut at "#"', 'http://bad host/#x/', 'http://bad host'],
    ['blank', '   ', ''],
  ])('%s', (_name, input, expected) => {
    expect(normalizeServer(input)).toBe(expected);
  });
});

describe('provider addresses', () => {
  // Everything outside letters, digits and - _ . ~ is encoded: ")" and the like end URLs in texts.
  const odd = { server: 'tv.example/player_api.php', username: 'a b&c', password: "p@ss/!'()*~;#%+ é" };
  const pass = 'p%40ss%2F%21%27%28%29%2A~%3B%23%25%2B%20%C3%A9';
  it.each([
    [playerApiUrl, 'http://tv.example/player_api.php?username=a%20b%26c&password=' + pass],
    [xmltvUrl, 'http://tv.example/xmltv.php?username=a%20b%26c&password=' + pass],
    [(c: XtreamCredentials) => liveStreamUrl(c, 42), 'http://tv.example/live/a%20b%26c/' + pass + '/42.m3u8'],
  ])('%#', (build, expected) => {
    expect(build(odd)).toBe(expected);
  });

  // Each stream's URL as it was made one by one: the account's part is now made once per list.
  const perStream = (c: XtreamCredentials, id: unknown): string =>
    normalizeServer(c.server) + '/live/' + encodeCredential(c.username) + '/' + encodeCredential(c.password) + '/' + String(id) + '.m3u8';
  it.each([
    ['plain', { server: 'main.example', username: 'bob', password: 'pw' }],
    ['odd credentials, endpoint in the server', odd],
    ['port, portal, query and fragment', { server: ' HTTPS://TV.Example:8443/portal/live/x/y/1.ts?a=1#f ', username: '用户', password: '%2F%%' }],
    ['not a URL', { server: 'exa mple.example//?a=1', username: 'a/b', password: '?#&=' }],
    ['blank server', { server: '  ', username: '', password: ' ' }],
    ['IPv6 host, user information', { server: 'http://u:p@[::1]:80/a//b/', username: 'x\u0000y', password: '\ud83d\ude00' }],
  ])('every stream URL of a list as made one by one: %s', (_name, account) => {
    const ids = [1, 0, 2 ** 53 - 1, -3, '42', ' 7 ', 'a/b?c#d', 'é'];
    const { channels } = readXtreamChannels(ids.map((id) => ({ stream_id: id, name: 'N' })), [], account);
    expect(channels.map((c) => c.streamUrl)).toEqual(ids.map((id) => perStream(account, id)));
    expect(ids.map((id) => liveStreamUrl(account, id))).toEqual(ids.map((id) => perStream(account, id)));
  });

  it('encodes credentials so they read back whole', () => {
    const url = new URL(playerApiUrl(odd));
    expect(url.searchParams.get('password')).toBe(odd.password);
    expect(url.searchParams.get('username')).toBe(odd.username);
  });

  it.each([
    [' VLC/3 ', { headers: { 'User-Agent': 'VLC/3' } }],
    ['   ', undefined],
    [undefined, undefined],
  ])('requestOptions for user agent %j', (userAgent, expected) => {
    expect(requestOptions({ userAgent })).toEqual(expected);
  });
});

describe('authProblem', () => {
  it.each([
    [{ user_info: { auth: 0 } }, 'Invalid credentials'],
    [{ user_info: { auth: 0, message: 'Subscription expired' } }, 'Subscription expired'],
    [{ user_info: { auth: '0', message: '' } }, 'Invalid credentials'],
    [{ user_info: { auth: true } }, 'Invalid credentials'],
    [{ user_info: { auth: '1', status: 'Banned' } }, 'Account Banned'],
    [{ user_info: { status: 'Disabled' } }, 'Account Disabled'],
    [{ user_info: { auth: 1, status: 'ACTIVE' } }, undefined],
    [{ user_info: { auth: 1, status: '' } }, undefined],
    [{ user_info: { auth: null, status: null } }, undefined],
    [{ user_info: null }, undefined],
    [{ server_info: {} }, undefined],
    [null, undefined],
  ])('%j', (reply, expected) => {
    expect(authProblem(reply)).toBe(expected);
  });

  // Noon UTC, so the day is the same wherever the test runs.
  const ended = Date.UTC(2025, 0, 15, 12) / 1000;
  const endedDay = new Date(ended * 1000).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  it.each([
    ['expired, with its end and the provider\'s words', { auth: 1, status: 'Expired', exp_date: String(ended), message: 'Renew at tv.example' }, `Account Expired on ${endedDay}: Renew at tv.example`],
    ['expired, end as a number, no words', { auth: 1, status: 'Expired', exp_date: ended }, `Account Expired on ${endedDay}`],
    ['expired without a usable end', { auth: 1, status: 'Expired', exp_date: null, message: '' }, 'Account Expired'],
    ['refused because expired', { auth: 0, status: 'Expired', exp_date: String(ended) }, `Invalid credentials (Account Expired on ${endedDay})`],
    ['refused with words and a status', { auth: 0, status: 'Banned', message: 'Account suspended for sharing' }, 'Account suspended for sharing (Account Banned)'],
    ['banned with the provider\'s words', { auth: '1', status: 'Banned', message: 'Banned for sharing, write to help@tv.example' }, 'Account Banned: Banned for sharing, write to help@tv.example'],
    ['disabled, words that repeat the status', { auth: 1, status: 'Disabled', message: 'account disabled' }, 'Account Disabled'],
    ['wrong password: the provider\'s words alone', { auth: 0, message: 'Invalid username or password.' }, 'Invalid username or password.'],
    ['words on several lines, cut to one', { auth: 0, message: 'Wrong\n\tpassword ' + 'x'.repeat(400) }, 'Wrong password ' + 'x'.repeat(184) + '…'],
  ])('an account the provider refuses says why: %s', (_name, info, expected) => {
    expect(authProblem({ user_info: info })).toBe(expected);
  });
});

describe('errorText', () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  it.each([
    [new Error('boom'), 'boom'],
    [new Error(''), '{}'],
    ['refused', 'refused'],
    ['', 'Connection failed'],
    [{ code: 7 }, '{"code":7}'],
    [circular, '[object Object]'],
    [undefined, 'Connection failed'],
    [null, 'Connection failed'],
    [42, 'Connection failed'],
    [new Error('failed http://h/get.php?username=bob&password=pw'), 'failed http://h/get.php?username=%5Bredacted%5D&password=%5Bredacted%5D'],
  ])('%#', (value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});

describe('authenticate', () => {
  it('asks the player interface with the connection’s User-Agent; a reply without user_info passes', async () => {
    provider(() => json({ server_info: { url: 'x' } }));
    await expect(authenticate({ ...creds, userAgent: 'MyAgent' })).resolves.toEqual({ server_info: { url: 'x' } });
    expect(httpGet).toHaveBeenCalledWith('http://main.example/player_api.php?username=bob&password=pw', {
      headers: { 'User-Agent': 'MyAgent' },
      signal: expect.any(AbortSignal),
    });
  });

  it.each([
    ['bad status', () => status(401), 'Auth failed: 401'],
    ['refused account', () => json({ user_info: { auth: 0 } }), 'Invalid credentials'],
    ['not JSON', () => new Response('<html>'), /JSON/],
    ['transport failure, redacted', () => 'error sending request for url (http://main.example/bob/pw/x)', 'error sending request for url (http://main.example/[user]/[password]/x)'],
  ])('fails: %s', async (_name, answer, expected) => {
    provider(answer);
    await expect(authenticate(creds)).rejects.toThrow(expected);
  });

  it('cancels the body it does not read', async () => {
    const cancel = vi.fn();
    const body = new ReadableStream<Uint8Array>({ cancel });
    provider(() => new Response(body, { status: 503 }));
    await expect(authenticate(creds)).rejects.toThrow('Auth failed: 503');
    expect(cancel).toHaveBeenCalled();
  });
});

describe('testServer', () => {
  it('measures the latency to the response head, not the body', async () => {
    let clock = 1000;
    httpGet.mockImplementation(async (): Promise<Partial<HttpResponse>> => {
      clock = 1250.4;
      return {
        status: 200,
        ok: true,
        bodyUsed: false,
        body: new ReadableStream({
          pull(controller) {
            clock = 9000;
            controller.enqueue(new TextEncoder().encode(JSON.stringify({ user_info: { auth: 1 } })));
            controller.close();
          },
        }, { highWaterMark: 0 }),
      };
    });
    expect(await testServer(' tv.example/ ', 'bob', 'pw', undefined, () => clock)).toEqual({ online: true, latencyMs: 250 });
    expect(httpGet).toHaveBeenCalledWith('http://tv.example/player_api.php?username=bob&password=pw', {
      signal: expect.any(AbortSignal),
    });
  });

  it.each([
    ['bad status', () => status(503), 'HTTP 503'],
    ['no user_info', () => json({ server_info: {} }), 'Invalid response'],
    ['refused account', () => json({ user_info: { auth: 1, status: 'Expired' } }), 'Account Expired'],
    ['failure, redacted', () => 'timed out http://tv.example/player_api.php?username=bob&password=pw', 'timed out http://tv.example/player_api.php?username=%5Bredacted%5D&password=%5Bredacted%5D'],
  ])('offline: %s', async (_name, answer, error) => {
    provider(answer);
    expect(await testServer('tv.example', 'bob', 'pw')).toEqual({ online: false, error });
  });

  it('with a blank server asks relative to the page and reports the failure', async () => {
    provider(() => 'scheme lumetra not supported');
    expect(await testServer('  ', 'bob', 'pw', 'Agent')).toEqual({ online: false, error: 'scheme lumetra not supported' });
    expect(httpGet).toHaveBeenCalledWith('/player_api.php?username=bob&password=pw', {
      headers: { 'User-Agent': 'Agent' },
      signal: expect.any(AbortSignal),
    });
  });
});

describe('connectWithFailover', () => {
  const withFallback = { ...creds, server: 'http://bob:pw@main.example/', fallbackServers: ['backup.example/player_api.php', ''] };

  it.each([
    {
      name: 'primary 503, fallback answering',
      input: withFallback,
      answers: { 'http://bob:pw@main.example': () => status(503), 'http://backup.example': ok },
      lines: ['Trying primary server...', 'Trying fallback 1 server...', 'Connected via fallback 1 server'],
      server: 'http://backup.example',
      warnings: ['Server http://%5Bredacted%5D:%5Bredacted%5D@main.example (primary) failed: Auth failed: 503'],
    },
    {
      name: 'blank primary: the fallback is the primary',
      input: { ...creds, server: '  ', fallbackServers: ['backup.example'] },
      answers: { 'http://backup.example': ok },
      lines: ['Trying primary server...'],
      server: 'http://backup.example',
      warnings: [],
    },
  ])('$name', async ({ input, answers, lines, server, warnings }) => {
    let inFlight = 0;
    httpGet.mockImplementation(async (url: string) => {
      expect(++inFlight).toBe(1); // one candidate at a time
      await Promise.resolve();
      inFlight--;
      const base = Object.keys(answers).find((key) => url.startsWith(key + '/player_api.php'));
      return (answers as Record<string, () => Response>)[base!]();
    });
    const progress = vi.fn();
    const result = await connectWithFailover(input, progress);
    expect(progress.mock.calls.map(([line]) => line)).toEqual(lines);
    expect(result.activeCreds).toEqual({ ...input, server });
    expect(result.auth).toEqual({ user_info: { auth: 1, status: 'Active' } });
    expect(warn.mock.calls.map((call: unknown[]) => call[0])).toEqual(warnings);
  });

  it.each([
    ['both failing', withFallback, () => status(503), 'All 2 servers failed. Last error: Auth failed: 503'],
    ['last error redacted', creds, () => 'connect failed http://main.example/player_api.php?username=bob&password=pw', 'All 1 servers failed. Last error: connect failed http://main.example/player_api.php?username=%5Bredacted%5D&password=%5Bredacted%5D'],
    ['no candidate', { ...creds, server: ' ', fallbackServers: [' '] }, ok, 'All servers failed'],
  ])('fails: %s', async (_name, input, answer, expected) => {
    provider(answer);
    await expect(connectWithFailover(input)).rejects.toThrow(expected);
  });
});

describe('servers that accept and never answer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** Servers in `silent` hold every request until it is cancelled; the signal of each request is kept. */
  function silentServers(silent: string[], answer: () => Response = ok) {
    const signals: AbortSignal[] = [];
    httpGet.mockImplementation((url: string, options?: { signal?: AbortSignal }) => {
      if (options?.signal) signals.push(options.signal);
      if (!silent.some((base) => url.startsWith(base + '/'))) return Promise.resolve(answer());
      return new Promise((_resolve, reject) => {
        options?.signal?.addEventListener('abort', () => reject(new Error('Request canceled')));
      });
    });
    return signals;
  }

  const three = { ...creds, server: 'main.example', fallbackServers: ['one.example', 'two.example'] };

  it.each([
    {
      name: 'a silent primary: cancelled after 15 s, then the fallback',
      silent: ['http://main.example'],
      lines: ['Trying primary server...', 'Primary server did not answer in 15 s. Trying fallback 1 server...', 'Connected via fallback 1 server'],
      server: 'http://one.example',
      elapsed: 15_000,
    },
    {
      name: 'two silent servers, each with its own limit',
      silent: ['http://main.example', 'http://one.example'],
      lines: [
        'Trying primary server...',
        'Primary server did not answer in 15 s. Trying fallback 1 server...',
        'Fallback 1 server did not answer in 15 s. Trying fallback 2 server...',
        'Connected via fallback 2 server',
      ],
      server: 'http://two.example',
      elapsed: 30_000,
    },
  ])('$name', async ({ silent, lines, server, elapsed }) => {
    const signals = silentServers(silent);
    const progress = vi.fn();
    const started = Date.now();
    const result = connectWithFailover(three, progress);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(progress).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(elapsed);
    const { activeCreds } = await result;
    expect(activeCreds.server).toBe(server);
    expect(progress.mock.calls.map(([line]) => line)).toEqual(lines);
    expect(Date.now() - started).toBeLessThan(elapsed + 15_000);
    // Each silent request was cancelled; the one that answered was not.
    expect(signals.map((signal) => signal.aborted)).toEqual([...silent.map(() => true), false]);
    expect(warn.mock.calls.map((call: unknown[]) => call[0])).toEqual(
      silent.map((base, i) => 'Server ' + base + ' (' + (i === 0 ? 'primary' : 'fallback ' + i) + ') failed: No answer in 15 s'),
    );
  });

  it('every server silent: the load fails after one limit each, naming the time-out', async () => {
    silentServers(['http://main.example', 'http://one.example', 'http://two.example']);
    const progress = vi.fn();
    const result = connectWithFailover(three, progress);
    const settled = expect(result).rejects.toThrow('All 3 servers failed. Last error: No answer in 15 s');
    await vi.advanceTimersByTimeAsync(45_000);
    await settled;
    expect(progress.mock.calls.at(-1)).toEqual(['Fallback 2 server did not answer in 15 s']);
  });

  it('a server that sends its head and then holds the body is cut off too', async () => {
    httpGet.mockImplementation(async (_url: string, options: { signal: AbortSignal }) => ({
      status: 200,
      ok: true,
      bodyUsed: false,
      body: new ReadableStream({
        pull: (controller) =>
          new Promise<void>((resolve) =>
            options.signal.addEventListener('abort', () => {
              controller.error(new Error('Request cancelled'));
              resolve();
            }),
          ),
      }),
    }));
    const result = authenticate(creds);
    const settled = expect(result).rejects.toThrow('No answer in 15 s');
    await vi.advanceTimersByTimeAsync(15_000);
    await settled;
  });

  it('the limit ends the wait even when the request ignores its cancellation', async () => {
    httpGet.mockImplementation(() => new Promise(() => undefined));
    const result = testServer('main.example', 'bob', 'pw');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await result).toEqual({ online: false, error: 'No answer in 15 s' });
  });

  it('a server test row reads "No answer in 15 s"; an answer just in time is online', async () => {
    silentServers(['http://main.example']);
    const silent = testServer('main.example', 'bob', 'pw');
    const answering = testServer('one.example', 'bob', 'pw');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await silent).toEqual({ online: false, error: 'No answer in 15 s' });
    expect(await answering).toMatchObject({ online: true });
  });
});

describe('toXtreamChannels', () => {
  const active = { ...creds, server: 'http://backup.example' };
  const categories = [
    { category_id: '5', category_name: 'News' },
    { category_id: 6, category_name: 'Sport' },
  ];
  const url = (id: unknown) => `http://backup.example/live/bob/pw/${id}.m3u8`;

  it.each([
    [
      'all fields',
      { stream_id: 1, name: 'BBC One HD', stream_icon: 'http://i/1.png', epg_channel_id: 'bbc1.uk', category_id: '5', num: 3 },
      { id: 'xtream-1', name: 'BBC One HD', streamUrl: url(1), epgId: 'bbc1.uk', logo: 'http://i/1.png', group: 'News', number: 3 },
    ],
    [
      'number id against text id: no group; empty fields absent; null number stays',
      { stream_id: 2, name: 'X', stream_icon: '', epg_channel_id: '', category_id: 5, num: null },
      { id: 'xtream-2', name: 'X', streamUrl: url(2), number: null },
    ],
    [
      'number id against number id',
      { stream_id: '3', name: 'Y', category_id: 6, num: '9' },
      { id: 'xtream-3', name: 'Y', streamUrl: url(3), group: 'Sport', number: '9' },
    ],
  ])('%s', (_name, stream, expected) => {
    expect(toXtreamChannels([stream], categories, active)).toStrictEqual([expected]);
  });

  it('keeps reply order', () => {
    const streams = [3, 1, 2].map((id) => ({ stream_id: id, name: 'c' + id }));
    expect(toXtreamChannels(streams, [], active).map((c) => c.id)).toEqual(['xtream-3', 'xtream-1', 'xtream-2']);
  });
});

describe('loadXtreamChannels', () => {
  const input = { ...creds, userAgent: 'Agent', fallbackServers: ['backup.example'] };

  function lists(categories: () => Response, streams: () => Response) {
    provider((url) => {
      if (url.startsWith('http://main.example/')) return status(503);
      if (url.endsWith('&action=get_live_categories')) return categories();
      if (url.endsWith('&action=get_live_streams')) return streams();
      return ok();
    });
  }

  it('connects, loads both lists and builds channels on the server that answered', async () => {
    lists(
      () => json([{ category_id: '1', category_name: 'News' }]),
      () => json([{ stream_id: 10, name: 'A', category_id: '1' }, { stream_id: 11, name: 'B' }]),
    );
    const progress = vi.fn();
    const { data, activeCreds } = await loadXtreamChannels(input, progress);
    expect(progress.mock.calls.map(([line]) => line)).toEqual([
      'Authenticating...',
      'Trying primary server...',
      'Trying fallback 1 server...',
      'Connected via fallback 1 server',
      'Loading channels...',
      '2 channels loaded',
    ]);
    expect(activeCreds.server).toBe('http://backup.example');
    expect(data.channels.map((c) => [c.streamUrl, c.group])).toEqual([
      ['http://backup.example/live/bob/pw/10.m3u8', 'News'],
      ['http://backup.example/live/bob/pw/11.m3u8', undefined],
    ]);
    expect(data.programs).toEqual(new Map());
    expect(httpGet).toHaveBeenCalledWith(
      'http://backup.example/player_api.php?username=bob&password=pw&action=get_live_streams',
      { headers: { 'User-Agent': 'Agent' }, signal: expect.any(AbortSignal) },
    );
  });

  it.each([
    ['categories status', () => status(500), () => json([]), 'Failed to get categories: 500'],
    ['streams status', () => json([]), () => status(404), 'Failed to get streams: 404'],
    ['categories not a list', () => json({}), () => json([]), 'Invalid response'],
    ['streams not a list', () => json([]), () => json(null), 'Invalid response'],
  ])('fails: %s', async (_name, categories, streams, expected) => {
    lists(categories, streams);
    await expect(loadXtreamChannels(input)).rejects.toThrow(expected);
  });
});

describe('loadXtreamGuide', () => {
  const times = 'start="20240101120000 +0000" stop="20240101130000 +0000"';
  const xmltv = `<tv><programme channel="a" ${times}/><programme channel="b" ${times}/></tv>`;

  it('downloads from the credentials’ server, parses gzip or plain bodies, caches and reports', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const gzipped = await new Response(new Response(xmltv).body!.pipeThrough(new CompressionStream('gzip'))).arrayBuffer();
    for (const body of [xmltv, gzipped]) {
      httpGet.mockReset();
      writeGuideCache.mockReset();
      provider(() => new Response(body));
      writeGuideCache.mockResolvedValue(undefined);
      const progress = vi.fn();
      const guide = await loadXtreamGuide({ ...creds, userAgent: 'Agent' }, progress, 'conn-1');
      expect([...guide.keys()]).toEqual(['a', 'b']);
      expect(httpGet).toHaveBeenCalledWith('http://main.example/xmltv.php?username=bob&password=pw', {
        headers: { 'User-Agent': 'Agent' },
        signal: expect.any(AbortSignal),
      });
      expect(writeGuideCache).toHaveBeenCalledWith(expect.objectContaining({ keys: ['a', 'b'] }), 'conn-1', undefined, null, expect.any(Function));
      expect(progress.mock.calls.map(([line]) => line)).toEqual([
        'Downloading EPG data...',
        'Parsing EPG data...',
        'Caching guide data...',
        'EPG loaded: 2 channels with guide data',
      ]);
    }
  });

  it.each([
    ['an HTML page', '<html><body>Access denied</body></html>', /^The guide at http:\/\/main\.example\/xmltv\.php\?\S+ is not an XMLTV document$/],
    ['a guide without programmes', '<?xml version="1.0"?><tv></tv>', /^The guide has no programmes$/],
  ])('fails on %s with a text that holds no credential', async (_, body, text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    provider(() => new Response(body));
    const message = await loadXtreamGuide(creds, undefined, 'conn-1').catch((error: Error) => error.message);
    expect(message).toMatch(text);
    expect(message).not.toMatch(/password=pw|username=bob/);
    expect(writeGuideCache).not.toHaveBeenCalled();
  });

  it('fails on a bad status without parsing', async () => {
    provider(() => status(404));
    await expect(loadXtreamGuide(creds, undefined, 'conn-1')).rejects.toThrow('EPG download failed: 404');
    expect(writeGuideCache).not.toHaveBeenCalled();
  });
});

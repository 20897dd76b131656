import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FreeConnection, M3uConnection, XtreamConnection } from './ConnectionStore';

const mocks = vi.hoisted(() => ({
  httpGet: vi.fn(),
  writeGuideCache: vi.fn(),
  loadXtreamChannels: vi.fn(),
  loadXtreamGuide: vi.fn(),
  loadFreeChannelSet: vi.fn(),
  parseM3u: vi.fn(),
}));
vi.mock('./ShellHttp', () => ({ httpGet: mocks.httpGet }));
vi.mock('../xmltv/GuideCache', () => ({ writeGuideCache: mocks.writeGuideCache }));
vi.mock('./FreeChannelIndex', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./FreeChannelIndex')>()),
  loadFreeChannelSet: mocks.loadFreeChannelSet,
}));
vi.mock('./XtreamClient', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./XtreamClient')>()),
  loadXtreamChannels: mocks.loadXtreamChannels,
  loadXtreamGuide: mocks.loadXtreamGuide,
}));
vi.mock('./M3uParser', async (importOriginal) => {
  const real = await importOriginal<typeof import('./M3uParser')>();
  mocks.parseM3u.mockImplementation(real.parseM3u);
  return { ...real, parseM3u: mocks.parseM3u };
});
// The connection store's default instance talks to the shell; only its pure helpers are used here.
vi.mock('./CredentialStore', () => ({ credentialStore: {} }));

import { loadChannels, loadGuide } from './SourceLoader';

const xtream: XtreamConnection = {
  id: 'x1',
  type: 'xtream',
  name: 'My provider',
  createdAt: 1,
  server: 'http://primary.example',
  username: 'bob',
  password: 's3cret',
  fallbackServers: ['http://fallback.example'],
  userAgent: 'Box/1.0',
};
const m3u: M3uConnection = { id: 'm1', type: 'm3u', name: 'M3U Playlist', createdAt: 2, playlistUrl: 'http://lists.example/get.php?username=bob&password=s3cret' };
const free: FreeConnection = { id: 'f1', type: 'free', name: 'Free Channels', createdAt: 3, countries: ['de', 'us'] };

const playlistText = '#EXTM3U x-tvg-url="http://guide.example/epg.xml"\n#EXTINF:-1 tvg-id="a",A\nhttp://s/a\n#EXTINF:-1,B\nhttp://s/b\n';
const guide = new Map([['a', []], ['b', []]]);

function progressLines() {
  const lines: string[] = [];
  return { lines, progress: (line: string) => lines.push(line) };
}

beforeEach(() => {
  for (const mock of Object.values(mocks)) if (mock !== mocks.parseM3u) mock.mockReset();
  mocks.parseM3u.mockClear();
});

describe('loadChannels', () => {
  it('m3u: paints "Parsing playlist..." before the parse holds the thread, and the count before it returns', async () => {
    const frames: Array<() => void> = [];
    vi.stubGlobal('requestAnimationFrame', (run: () => void) => frames.push(run));
    try {
      mocks.httpGet.mockResolvedValue(new Response(playlistText));
      const { lines, progress } = progressLines();
      let returned = false;
      const loading = loadChannels(m3u, progress).then((result) => {
        returned = true;
        return result;
      });
      // Looked at well within the fallback for a page without frames.
      const soon = { interval: 2, timeout: 5000 };
      await vi.waitFor(() => expect(lines).toContain('Parsing playlist...'), soon);
      // Without a yield the parse would have run in the task that set the line.
      expect(mocks.parseM3u).not.toHaveBeenCalled();
      expect(frames).toHaveLength(1);
      frames.splice(0).forEach((run) => run());
      expect(mocks.parseM3u).not.toHaveBeenCalled();
      frames.splice(0).forEach((run) => run());
      await vi.waitFor(() => expect(lines).toContain('2 channels loaded'), soon);
      expect(mocks.parseM3u).toHaveBeenCalledTimes(1);
      expect(returned).toBe(false);
      frames.splice(0).forEach((run) => run());
      frames.splice(0).forEach((run) => run());
      expect((await loading).data.channels).toHaveLength(2);
      expect(lines).toEqual(['Downloading playlist...', 'Parsing playlist...', '2 channels loaded']);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('m3u: reports each step and fills the guide URL from the header', async () => {
    mocks.httpGet.mockResolvedValue(new Response(playlistText));
    const { lines, progress } = progressLines();
    const result = await loadChannels(m3u, progress);

    expect(mocks.httpGet).toHaveBeenCalledWith(m3u.playlistUrl, { signal: expect.any(AbortSignal) });
    expect(lines).toEqual(['Downloading playlist...', 'Parsing playlist...', '2 channels loaded']);
    expect(result.data.channels.map((channel) => channel.name)).toEqual(['A', 'B']);
    expect(result.partial).toBeUndefined();
    expect(result.data.programs.size).toBe(0);
    expect(result.activeConnection).toEqual({ ...m3u, epgUrl: 'http://guide.example/epg.xml' });
  });

  it('m3u: the channel count is written as every count is, thousands apart', async () => {
    const many = '#EXTM3U\n' + Array.from({ length: 1279 }, (_, i) => `#EXTINF:-1,C${i}\nhttp://s/${i}\n`).join('');
    mocks.httpGet.mockResolvedValue(new Response(many));
    const { lines, progress } = progressLines();
    await loadChannels(m3u, progress);
    expect(lines.at(-1)).toBe('1\u00a0279 channels loaded');
  });

  it.each([
    ['its own guide URL wins', 'http://own/epg.xml', playlistText, 'http://own/epg.xml'],
    ['an empty own URL takes the header one', '', playlistText, 'http://guide.example/epg.xml'],
    ['neither leaves it absent', '', '#EXTINF:-1,A\nhttp://s/a\n', undefined],
  ])('m3u: %s', async (_, own, text, expected) => {
    mocks.httpGet.mockResolvedValue(new Response(text));
    const { activeConnection } = await loadChannels({ ...m3u, epgUrl: own });
    expect((activeConnection as M3uConnection).epgUrl).toBe(expected);
    expect('epgUrl' in activeConnection).toBe(expected !== undefined);
  });

  it.each([
    ['the address it came from, after redirections', 'http://cdn.example/lists/a.m3u', 'http://cdn.example/lists/streams/1.m3u8'],
    ['the playlist URL when the answer names none', '', 'http://lists.example/streams/1.m3u8'],
  ])('m3u: a relative stream URL resolves against %s', async (_case, answeredFrom, streamUrl) => {
    const answer = new Response('#EXTM3U\n#EXTINF:-1,One\nstreams/1.m3u8|User-Agent=Box%2F2\n#EXTINF:-1,Two\n/live/2.m3u8\n');
    Object.defineProperty(answer, 'url', { value: answeredFrom });
    mocks.httpGet.mockResolvedValue(answer);
    const { data } = await loadChannels(m3u);
    expect(data.channels.map((channel) => [channel.streamUrl, channel.streamUserAgent])).toEqual([
      [streamUrl, 'Box/2'],
      [new URL('/live/2.m3u8', answeredFrom || m3u.playlistUrl).href, undefined],
    ]);
  });

  it('m3u: a status outside 200-299 fails with the status', async () => {
    mocks.httpGet.mockResolvedValue(new Response('gone', { status: 404 }));
    await expect(loadChannels(m3u)).rejects.toThrow(/^Failed to download playlist: 404$/);
  });

  it.each([
    ['an empty body', ''],
    ['a header only', '#EXTM3U x-tvg-url="http://guide.example/epg.xml"\n'],
    ['an HTML page', '<!DOCTYPE html><html><body>Not here</body></html>\n'],
    ['entries without a stream', '#EXTM3U\n#EXTINF:-1,A\n#EXTINF:-1,B\n'],
  ])('m3u: %s fails with "The playlist has no channels"', async (_, text) => {
    mocks.httpGet.mockResolvedValue(new Response(text));
    const { lines, progress } = progressLines();
    await expect(loadChannels(m3u, progress)).rejects.toThrow(/^The playlist has no channels$/);
    expect(lines).toEqual(['Downloading playlist...', 'Parsing playlist...']);
  });

  it('m3u: a network failure is passed on with the playlist URL redacted', async () => {
    mocks.httpGet.mockRejectedValue(new Error('Could not connect to ' + m3u.playlistUrl));
    const failure = await loadChannels(m3u).catch((error: Error) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toMatch(/^Could not connect to http:\/\/lists\.example\/get\.php\?/);
    expect((failure as Error).message).not.toContain('s3cret');
  });

  it('xtream: loads through the client and keeps the server that answered', async () => {
    const data = { channels: [{ id: 'xtream-1', name: 'One', streamUrl: 'http://fallback.example/live/bob/s3cret/1.m3u8' }], programs: new Map() };
    mocks.loadXtreamChannels.mockResolvedValue({ data, activeCreds: { server: 'http://fallback.example', username: 'bob', password: 's3cret' } });
    const progress = vi.fn();
    const result = await loadChannels(xtream, progress);

    expect(mocks.loadXtreamChannels).toHaveBeenCalledWith(
      { server: 'http://primary.example', username: 'bob', password: 's3cret', fallbackServers: ['http://fallback.example'], userAgent: 'Box/1.0' },
      progress,
      undefined,
    );
    expect(result.data).toBe(data);
    expect(result.activeConnection).toEqual({ ...xtream, server: 'http://fallback.example', fallbackServers: ['http://primary.example'] });
  });

  it('xtream: two failovers in a row keep every server the user entered, each once', async () => {
    const answeredBy = (server: string) =>
      mocks.loadXtreamChannels.mockResolvedValueOnce({
        data: { channels: [{ id: 'xtream-1', name: 'One', streamUrl: 'http://s/1' }], programs: new Map() },
        activeCreds: { server, username: 'bob', password: 's3cret' },
      });
    const entered: XtreamConnection = { ...xtream, fallbackServers: ['http://one.example', 'http://two.example'] };

    answeredBy('http://two.example');
    const first = (await loadChannels(entered)).activeConnection as XtreamConnection;
    expect([first.server, first.fallbackServers]).toEqual(['http://two.example', ['http://one.example', 'http://primary.example']]);

    answeredBy('http://one.example');
    const second = (await loadChannels(first)).activeConnection as XtreamConnection;
    expect(mocks.loadXtreamChannels.mock.calls[1][0]).toMatchObject({ server: 'http://two.example' });
    expect(second).toEqual({ ...entered, server: 'http://one.example', fallbackServers: ['http://two.example', 'http://primary.example'] });

    // The recovered primary is still a candidate: a later failover can reach it again.
    answeredBy('http://primary.example');
    const third = (await loadChannels(second)).activeConnection as XtreamConnection;
    expect([third.server, third.fallbackServers]).toEqual(['http://primary.example', ['http://two.example', 'http://one.example']]);
  });

  it('xtream: a failure naming the password in a stream path is redacted', async () => {
    mocks.loadXtreamChannels.mockRejectedValue(new Error('All 1 servers failed. Last error: reset by http://primary.example/live/bob/s3cret/1.ts'));
    const message = await loadChannels(xtream).catch((error: Error) => error.message);
    expect(message).toContain('All 1 servers failed. Last error: reset by http://primary.example/live/[user]/[password]/1.ts');
    expect(message).not.toContain('s3cret');
  });

  it('free: loads the countries in order and keeps the connection', async () => {
    const channels = [{ id: 'free-tabc', name: 'ARD', streamUrl: 'http://s/ard' }];
    mocks.loadFreeChannelSet.mockResolvedValue({ channels, failures: [] });
    const progress = vi.fn();
    const result = await loadChannels(free, progress);
    expect(mocks.loadFreeChannelSet).toHaveBeenCalledWith(['de', 'us'], progress, undefined);
    expect(result).toStrictEqual({ data: { channels, programs: new Map() }, activeConnection: free });
  });

  it('free: a country that failed makes the list partial and says which and why', async () => {
    mocks.loadFreeChannelSet.mockResolvedValue({
      channels: [{ id: 'free-tabc', name: 'ARD', streamUrl: 'http://s/ard' }],
      failures: [{ code: 'us', reason: 'HTTP 404' }, { code: 'zz', reason: 'No answer in 60 s' }],
    });
    const result = await loadChannels(free);
    expect(result.partial).toBe(true);
    expect(result.sourceProblem).toBe('Could not load United States (HTTP 404), ZZ (No answer in 60 s)');
  });

  it.each([
    ['xtream: a provider with no channels', xtream, 'The provider has no channels'],
    ['free: every country failed, each reason named', free, 'No channels could be loaded for the chosen countries (DE: HTTP 404; US: Could not connect)'],
    ['free: no country chosen', { ...free, countries: [] }, 'No channels could be loaded for the chosen countries'],
  ])('%s fails with why, not an empty guide', async (_case, connection, reason) => {
    mocks.loadXtreamChannels.mockResolvedValue({ data: { channels: [], programs: new Map() }, activeCreds: { server: 'http://primary.example', username: 'bob', password: 's3cret' } });
    mocks.loadFreeChannelSet.mockImplementation(async (codes: string[]) => ({
      channels: [],
      failures: codes.length > 0 ? [{ code: 'de', reason: 'HTTP 404' }, { code: 'us', reason: 'Could not connect' }] : [],
    }));
    await expect(loadChannels(connection)).rejects.toThrow(new Error(reason));
  });

  it('fails with a text for a kind it does not know', async () => {
    await expect(loadChannels({ ...free, type: 'dvb' } as unknown as FreeConnection)).rejects.toThrow('Unknown connection type: dvb');
  });
});

describe('loadGuide', () => {
  const withGuide: M3uConnection = { ...m3u, epgUrl: 'http://guide.example/epg.xml?token=abc' };

  const times = 'start="20240101120000 +0000" stop="20240101130000 +0000"';
  const xmltv = `<tv><programme channel="a" ${times}><title>A</title></programme><programme channel="b" ${times}/></tv>`;

  async function gzipped(text: string): Promise<ArrayBuffer> {
    const stream = new Response(text).body!.pipeThrough(new CompressionStream('gzip'));
    return new Response(stream).arrayBuffer();
  }

  it.each([
    ['a plain body', async () => xmltv],
    ['a gzip body', async () => gzipped(xmltv)],
  ])('m3u: downloads, parses and caches %s, reporting each step', async (_, body) => {
    mocks.httpGet.mockResolvedValue(new Response(await body()));
    let cached = false;
    mocks.writeGuideCache.mockImplementation(async () => {
      await Promise.resolve();
      cached = true;
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { lines, progress } = progressLines();

    const loaded = await loadGuide(withGuide, progress);
    expect([...loaded!.keys()]).toEqual(['a', 'b']);
    expect(loaded!.get('a')![0].title).toBe('A');
    expect(cached).toBe(true);
    expect(mocks.httpGet).toHaveBeenCalledWith(withGuide.epgUrl, { signal: expect.any(AbortSignal) });
    expect(mocks.writeGuideCache).toHaveBeenCalledWith(expect.objectContaining({ keys: ['a', 'b'] }), 'm1', undefined, null, expect.any(Function));
    expect(lines).toEqual(['Downloading EPG data...', 'Parsing EPG data...', 'Caching guide data...', 'EPG loaded: 2 channels with guide data']);
  });

  it.each([
    ['an HTML page', async () => '<!DOCTYPE html><html><body>Not found</body></html>', /^The guide at http:\/\/guide\.example\/epg\.xml\?token=\S+ is not an XMLTV document$/],
    ['a gzip HTML page', async () => gzipped('<html></html>'), /is not an XMLTV document$/],
    ['XMLTV without programmes', async () => '<tv><channel id="a"/></tv>', /^The guide has no programmes$/],
  ])('m3u: fails on %s with a redacted text and caches nothing', async (_, body, text) => {
    mocks.httpGet.mockResolvedValue(new Response(await body()));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const message = await loadGuide(withGuide).catch((error: Error) => error.message);
    expect(message).toMatch(text);
    expect(message).not.toContain('abc');
    expect(mocks.writeGuideCache).not.toHaveBeenCalled();
  });

  it.each([
    ['an m3u connection without guide URL', m3u],
    ['an m3u connection with an empty guide URL', { ...m3u, epgUrl: '' }],
    ['a free connection', free],
  ])('is null for %s', async (_, connection) => {
    await expect(loadGuide(connection)).resolves.toBeNull();
    expect(mocks.httpGet).not.toHaveBeenCalled();
  });

  it('m3u: a status outside 200-299 fails with the status and caches nothing', async () => {
    mocks.httpGet.mockResolvedValue(new Response('', { status: 502 }));
    await expect(loadGuide(withGuide)).rejects.toThrow(/^EPG download failed: 502$/);
    expect(mocks.writeGuideCache).not.toHaveBeenCalled();
  });

  it('m3u: of a list of guide URLs each is tried in turn and the first that loads is the guide', async () => {
    const listed: M3uConnection = { ...m3u, epgUrl: 'http://g1.example/a.xml,http://g2.example/b.xml,http://g3.example/c.xml' };
    mocks.httpGet.mockImplementation(async (url: string) =>
      url.startsWith('http://g1.') ? new Response('', { status: 404 }) : new Response(xmltv),
    );
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const loaded = await loadGuide(listed);
    expect([...loaded!.keys()]).toEqual(['a', 'b']);
    expect(mocks.httpGet.mock.calls.map(([url]) => url)).toEqual(['http://g1.example/a.xml', 'http://g2.example/b.xml']);
  });

  it('m3u: a list of guide URLs none of which loads says each one\'s failure', async () => {
    const listed: M3uConnection = { ...m3u, epgUrl: 'http://g1.example/a.xml, http://g2.example/b.xml' };
    mocks.httpGet.mockImplementation(async (url: string) =>
      url.startsWith('http://g1.') ? new Response('', { status: 404 }) : new Response('<html></html>'),
    );
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const message = await loadGuide(listed).catch((error: Error) => error.message);
    expect(message).toBe(
      'None of the 2 guide URLs could be loaded (http://g1.example/a.xml: EPG download failed: 404; ' +
        'http://g2.example/b.xml: The guide at http://g2.example/b.xml is not an XMLTV document)',
    );
    expect(mocks.writeGuideCache).not.toHaveBeenCalled();
  });

  it('m3u: a failure naming the guide URL is redacted', async () => {
    mocks.httpGet.mockRejectedValue(new Error('timed out: ' + withGuide.epgUrl));
    const message = await loadGuide(withGuide).catch((error: Error) => error.message);
    expect(message).toMatch(/^timed out: http:\/\/guide\.example\/epg\.xml\?token=/);
    expect(message).not.toContain('abc');
  });

  it('xtream: hands the credentials and the connection id to the client', async () => {
    mocks.loadXtreamGuide.mockResolvedValue(guide);
    const progress = vi.fn();
    await expect(loadGuide(xtream, progress)).resolves.toBe(guide);
    expect(mocks.loadXtreamGuide).toHaveBeenCalledWith(expect.objectContaining({ server: 'http://primary.example', password: 's3cret' }), progress, 'x1', undefined);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const { httpGet } = vi.hoisted(() => ({ httpGet: vi.fn() }));
vi.mock('./ShellHttp', () => ({ httpGet }));
vi.mock('./buildSettings', () => ({ freeIndexBaseUrl: 'http://127.0.0.1:9/index' }));

import { assignChannelIds } from './ChannelIds';
import { freeCountries, freeCountryPlaylistUrl, loadFreeChannels, loadFreeChannelSet } from './FreeChannelIndex';

const playlist = (...entries: Array<[string, string | undefined]>) =>
  '#EXTM3U\r\n' +
  entries
    .map(([name, group]) => `#EXTINF:-1 tvg-id="${name}.id"${group ? ` group-title="${group}"` : ''},${name}\r\nhttp://s/${name}\r\n`)
    .join('');

/** Answers by the country part of the URL: a playlist text, an HTTP status, or an Error to reject with. */
function index(byCode: Record<string, string | number | Error>) {
  httpGet.mockImplementation(async (url: string) => {
    const code = /\/countries\/([^/]+)\.m3u$/.exec(url)?.[1] ?? '';
    const answer = byCode[code] ?? 404;
    if (answer instanceof Error) throw answer;
    return typeof answer === 'number' ? new Response('nope', { status: answer }) : new Response(answer);
  });
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  httpGet.mockReset();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => warn.mockRestore());

describe('freeCountries', () => {
  it('lists the twenty countries in picker order with their flags', () => {
    expect(freeCountries.map((country) => country.code).join(' ')).toBe(
      'us gb ca de fr es it br mx in au jp kr ru tr ar nl pl pt se',
    );
    expect(freeCountries.find((country) => country.code === 'gb')).toEqual({ code: 'gb', name: 'United Kingdom', flag: '🇬🇧' });
    expect(freeCountries.find((country) => country.code === 'kr')?.flag).toBe('🇰🇷');
  });
});

describe('freeCountryPlaylistUrl', () => {
  it.each([
    ['us', 'http://base/countries/us.m3u'],
    ['gb', 'http://base/countries/uk.m3u'],
    ['de', 'http://base/countries/de.m3u'],
    ['../x', 'http://base/countries/..%2Fx.m3u'],
  ])('%s -> %s', (code, url) => {
    expect(freeCountryPlaylistUrl(code, 'http://base/')).toBe(url);
  });

  it('uses the built-in base by default', () => {
    expect(freeCountryPlaylistUrl('fr')).toBe('http://127.0.0.1:9/index/countries/fr.m3u');
  });
});

describe('loadFreeChannels', () => {
  it('numbers on across countries, skipping failed ones without using numbers', async () => {
    index({
      de: playlist(['ARD', 'General'], ['ZDF', undefined], ['Arte', 'Culture']),
      fr: 503,
      in: new Error('connect failed for http://u:secret@mirror/x?token=abc'),
      us: playlist(['CNN', 'News'], ['PBS', undefined]),
    });
    const progress = vi.fn();
    const { channels, failures } = await loadFreeChannelSet(['de', 'fr', 'in', 'us'], progress);

    expect(channels.map((channel) => [channel.number, channel.name, channel.group])).toEqual([
      [1, 'ARD', 'Germany: General'],
      [2, 'ZDF', 'Germany'],
      [3, 'Arte', 'Germany: Culture'],
      [4, 'CNN', 'United States: News'],
      [5, 'PBS', 'United States'],
    ]);
    // Content ids, made within each country: a failed country before it never moves them.
    const alone = await loadFreeChannels(['us']);
    expect(channels.slice(3).map((channel) => channel.id)).toEqual(alone.map((channel) => channel.id));
    expect(new Set(channels.map((channel) => channel.id)).size).toBe(5);
    for (const channel of channels) expect(channel.id).toMatch(/^free-t[0-9a-z]+$/);
    expect(channels[3]).toMatchObject({ epgId: 'CNN.id', streamUrl: 'http://s/CNN' });
    expect(progress.mock.calls.map(([line]) => line)).toEqual([
      'Fetching DE channels...',
      'DE: 3 channels',
      'Fetching FR channels...',
      'Fetching IN channels...',
      'Fetching US channels...',
      'US: 2 channels',
      '5 free channels loaded',
    ]);
    expect(warn.mock.calls).toEqual([
      ['Failed to fetch fr playlist: 503'],
      ['Error fetching in playlist:', expect.stringContaining('connect failed for http://')],
    ]);
    const errorLine = String(warn.mock.calls[1][1]);
    expect(errorLine).not.toContain('secret');
    expect(errorLine).not.toContain('abc');
    expect(failures).toEqual([
      { code: 'fr', reason: 'HTTP 503' },
      { code: 'in', reason: errorLine },
    ]);
  });

  it('asks for the United Kingdom as "uk" and names its groups from the table', async () => {
    index({ uk: playlist(['BBC', 'Public']) });
    const channels = await loadFreeChannels(['gb']);
    expect(httpGet).toHaveBeenCalledWith('http://127.0.0.1:9/index/countries/uk.m3u', { signal: expect.any(AbortSignal) });
    expect(channels.map((channel) => channel.group)).toEqual(['United Kingdom: Public']);
  });

  it('leaves the group as parsed for a code the table does not know', async () => {
    index({ zz: playlist(['Local', 'Misc'], ['Other', undefined]) });
    const channels = await loadFreeChannels(['zz']);
    expect(channels.map((channel) => channel.group)).toEqual(['Misc', undefined]);
  });

  it('returns an empty list when every country fails', async () => {
    index({ us: 500, de: new Error('offline') });
    const progress = vi.fn();
    await expect(loadFreeChannels(['us', 'de'], progress)).resolves.toEqual([]);
    expect(progress).toHaveBeenLastCalledWith('0 free channels loaded');
  });

  it("resolves a country's relative stream URLs against its playlist and keys their ids by what it wrote", async () => {
    const text = '#EXTM3U\n#EXTINF:-1,Rel\nlive/rel.m3u8|User-Agent=Box\n';
    index({ de: text });
    const [channel] = await loadFreeChannels(['de']);
    expect(channel.streamUrl).toBe('http://127.0.0.1:9/index/countries/live/rel.m3u8');
    expect(channel.streamUserAgent).toBe('Box');
    // The id a channel of the same playlist had when its URL was taken as written.
    const written = [{ ...channel, id: '', streamUrl: 'live/rel.m3u8' }];
    assignChannelIds(written, 'free-', 'de', new Set());
    expect(channel.id).toBe(written[0].id);
  });

  it('fetches one country at a time', async () => {
    const answers: Array<(response: Response) => void> = [];
    httpGet.mockImplementation(() => new Promise<Response>((resolve) => answers.push(resolve)));
    const load = loadFreeChannels(['us', 'de']);
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    // The second request must wait for the first playlist.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(httpGet).toHaveBeenCalledTimes(1);
    answers[0](new Response(playlist(['A', undefined])));
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1](new Response(playlist(['B', undefined])));
    expect((await load).map((channel) => channel.name)).toEqual(['A', 'B']);
  });
});

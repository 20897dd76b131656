// Stream lines and titles as real playlists write them, through every reader of playlists: the
// parser itself, the M3U connection's load and the free-channel index. Each reads the URL the
// server means, the User-Agent the line names, and the whole title.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const { httpGet } = vi.hoisted(() => ({ httpGet: vi.fn() }));
vi.mock('./ShellHttp', () => ({ httpGet }));
vi.mock('./buildSettings', () => ({ freeIndexBaseUrl: 'http://index.example/iptv' }));
vi.mock('./CredentialStore', () => ({ credentialStore: {} }));

import type { M3uConnection } from './ConnectionStore';
import { freeCountryPlaylistUrl, loadFreeChannels } from './FreeChannelIndex';
import { parseM3u } from './M3uParser';
import { loadChannels } from './SourceLoader';
import type { Channel } from './types';

interface Form {
  form: string;
  entry: string;
  line: string;
  /** The URL the line names, before it is resolved. */
  url: string;
  userAgent?: string;
  name: string;
}

const forms: Form[] = [
  { form: 'absolute URL', entry: '#EXTINF:-1,Plain', line: 'http://cdn.example/a.m3u8', url: 'http://cdn.example/a.m3u8', name: 'Plain' },
  { form: 'relative URL', entry: '#EXTINF:-1,Relative', line: 'streams/ch1.m3u8', url: 'streams/ch1.m3u8', name: 'Relative' },
  { form: 'URL from the root', entry: '#EXTINF:-1,Rooted', line: '/live/ch1.m3u8', url: '/live/ch1.m3u8', name: 'Rooted' },
  { form: 'URL a level up', entry: '#EXTINF:-1,Up', line: '../up/ch1.m3u8', url: '../up/ch1.m3u8', name: 'Up' },
  {
    form: 'User-Agent and Referer suffix',
    entry: '#EXTINF:-1,Agent',
    line: 'http://cdn.example/b.m3u8|User-Agent=Mozilla%2F5.0&Referer=http%3A%2F%2Fr.example%2F',
    url: 'http://cdn.example/b.m3u8',
    userAgent: 'Mozilla/5.0',
    name: 'Agent',
  },
  { form: 'relative URL with a suffix', entry: '#EXTINF:-1,Both', line: 'streams/c.m3u8|User-Agent=VLC/3.0.20', url: 'streams/c.m3u8', userAgent: 'VLC/3.0.20', name: 'Both' },
  { form: 'rtmp entry', entry: '#EXTINF:-1,Flash', line: 'rtmp://media.example/live/x', url: 'rtmp://media.example/live/x', name: 'Flash' },
  { form: 'title with commas', entry: '#EXTINF:-1 tvg-id="",News, Weather and Sport', line: 'http://cdn.example/n.m3u8', url: 'http://cdn.example/n.m3u8', name: 'News, Weather and Sport' },
  { form: 'commas in a value and the title', entry: '#EXTINF:-1 group-title="A, B",Talk, Live', line: 'http://cdn.example/t.m3u8', url: 'http://cdn.example/t.m3u8', name: 'Talk, Live' },
];

const playlistAddress = 'http://lists.example/my/list.m3u';
const m3u: M3uConnection = { id: 'm1', type: 'm3u', name: 'M3U Playlist', createdAt: 1, playlistUrl: playlistAddress };

/** Each reader's channels of the playlist text, and the address relative URLs resolve against. */
const readers: Array<[string, string, (text: string) => Promise<Channel[]>]> = [
  ['the parser', playlistAddress, async (text) => parseM3u(text, playlistAddress).channels],
  ['an M3U connection', playlistAddress, async () => (await loadChannels(m3u)).data.channels],
  ['the free-channel index', freeCountryPlaylistUrl('de'), async () => loadFreeChannels(['de'])],
];

let served = '';
beforeEach(() => {
  httpGet.mockReset();
  httpGet.mockImplementation(async () => new Response(served));
});

describe.each(readers)('%s', (_reader, address, read) => {
  it.each(forms)('$form', async ({ entry, line, url, userAgent, name }) => {
    served = ['#EXTM3U', entry, line, ''].join('\n');
    const [channel] = await read(served);
    expect(channel.streamUrl).toBe(/^[a-z][a-z0-9+.-]*:/i.test(url) ? url : new URL(url, address).href);
    expect(channel.streamUserAgent).toBe(userAgent);
    expect(channel.name).toBe(name);
  });
});

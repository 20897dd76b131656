import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { guideUrlList, m3uAttribute, parseM3u, readStreamLine } from './M3uParser';
import { realCorpus } from '../testing/realCorpus';

const lines = (...rows: string[]) => rows.join('\n');

describe('parseM3u', () => {
  it.each([
    {
      case: 'tvg-name wins over the title',
      text: lines('#EXTM3U', '#EXTINF:-1 tvg-name="A",News, Weather', 'http://a/1'),
      names: ['A'],
    },
    {
      case: 'without tvg-name the title is all the text after the first comma outside a value',
      text: lines('#EXTM3U', '#EXTINF:-1 tvg-id="x",News, Weather', 'http://a/1'),
      names: ['News, Weather'],
    },
    {
      case: 'an empty tvg-name falls back to the title',
      text: lines('#EXTINF:-1 tvg-name="",  Spaced title  ', 'http://a/1'),
      names: ['Spaced title'],
    },
    {
      case: 'neither tvg-name nor title: numbered name',
      text: lines('#EXTINF:-1 tvg-id="x"', 'http://a/1', '#EXTINF:-1,', 'http://a/2'),
      names: ['Channel 1', 'Channel 2'],
    },
  ])('$case', ({ text, names }) => {
    expect(parseM3u(text).channels.map((channel) => channel.name)).toEqual(names);
  });

  it('builds the whole record, leaving missing and empty attributes absent', () => {
    const text = lines(
      '#EXTM3U',
      '#EXTINF:-1 tvg-id="bbc1.uk" tvg-name="BBC One" tvg-logo="http://logo/bbc.png" group-title="UK",BBC One HD',
      '  http://stream/bbc1.m3u8  ',
      '#EXTINF:-1 tvg-id="" tvg-logo="" group-title="",Plain',
      'http://stream/plain',
    );
    expect(parseM3u(text).channels).toStrictEqual([
      {
        id: expect.stringMatching(/^m3u-t[0-9a-z]+$/),
        epgId: 'bbc1.uk',
        name: 'BBC One',
        logo: 'http://logo/bbc.png',
        group: 'UK',
        streamUrl: 'http://stream/bbc1.m3u8',
        number: 1,
      },
      { id: expect.stringMatching(/^m3u-u[0-9a-z]+$/), name: 'Plain', streamUrl: 'http://stream/plain', number: 2 },
    ]);
  });

  it('gives an entry followed by a second entry the next URL and loses the second', () => {
    const { channels } = parseM3u(
      lines('#EXTINF:-1,First', '#EXTINF:-1,Second', 'http://a/1', '#EXTINF:-1,Third', 'http://a/3'),
    );
    expect(channels.map((channel) => [channel.name, channel.streamUrl])).toEqual([
      ['First', 'http://a/1'],
      ['Third', 'http://a/3'],
    ]);
  });

  it('passes over comments and blank lines between an entry and its URL', () => {
    const { channels } = parseM3u(
      lines('#EXTINF:-1,One', '', '#EXTVLCOPT:http-user-agent=VLC', '   ', '#EXTGRP:News', 'http://a/1'),
    );
    expect(channels.map((channel) => channel.streamUrl)).toEqual(['http://a/1']);
  });

  it.each([
    ['at the very end', lines('#EXTINF:-1,One', 'http://a/1', '#EXTINF:-1,Dangling')],
    ['followed only by comments and blanks', lines('#EXTINF:-1,One', 'http://a/1', '#EXTINF:-1,Dangling', '#EXTVLCOPT:x', '', '')],
  ])('yields nothing for an entry %s', (_, text) => {
    expect(parseM3u(text).channels.map((channel) => channel.name)).toEqual(['One']);
  });

  it('keeps numbers contiguous past URL lines without an entry and entries without a URL', () => {
    const { channels } = parseM3u(
      lines('http://orphan/0', '#EXTINF:-1,A', 'http://a/1', '#EXTINF:-1,B', '#EXTINF:-1,C', 'http://a/2', '#EXTINF:-1,D', 'http://a/3'),
    );
    expect(channels.map((channel) => [channel.number, channel.name])).toEqual([
      [1, 'A'],
      [2, 'B'],
      [3, 'D'],
    ]);
  });

  it.each([
    ['a header with the guide URL', '#EXTM3U x-tvg-url="http://guide/epg.xml.gz"', 'http://guide/epg.xml.gz'],
    ['several guide URLs, used whole', '#EXTM3U x-tvg-url="http://a/1.xml,http://b/2.xml"', 'http://a/1.xml,http://b/2.xml'],
    ['CRLF after the header', '#EXTM3U x-tvg-url="http://guide/epg.xml"\r', 'http://guide/epg.xml'],
    ['an empty guide URL', '#EXTM3U x-tvg-url=""', undefined],
    ['a header without it', '#EXTM3U url-tvg="http://other"', undefined],
    ['a space before the header', ' #EXTM3U x-tvg-url="http://guide/epg.xml"', undefined],
    ['no header at all', '#EXTINF:-1 x-tvg-url="http://guide/epg.xml",A', undefined],
  ])('guide URL from %s', (_, header, epgUrl) => {
    const playlist = parseM3u(lines(header, '#EXTINF:-1,A', 'http://a/1'));
    expect(playlist.epgUrl).toBe(epgUrl);
    expect('epgUrl' in playlist).toBe(epgUrl !== undefined);
  });

  describe('line ends', () => {
    const lf = lines(
      '#EXTM3U x-tvg-url="http://g/epg.xml"',
      '#EXTINF:-1 tvg-id="a" group-title="G",A',
      'http://a/1',
      '',
      '#EXTINF:-1,B',
      'http://a/2',
      '',
    );
    it.each([
      ['CRLF', lf.replace(/\n/g, '\r\n')],
      ['CR only (old Mac)', lf.replace(/\n/g, '\r')],
      ['mixed CR, LF and CRLF', lf.replace(/\n/, '\r').replace(/\n/, '\r\n')],
    ])('reads %s playlists like LF ones', (_name, text) => {
      const playlist = parseM3u(text);
      expect(playlist).toStrictEqual(parseM3u(lf));
      expect(playlist.channels.map((channel) => channel.streamUrl)).toStrictEqual(['http://a/1', 'http://a/2']);
      expect(playlist.epgUrl).toBe('http://g/epg.xml');
    });
  });

  it('does not take an EXTINF written in other case or with a leading space as written', () => {
    // Lines are trimmed first, so a leading space counts; the tag itself must be as written.
    const { channels } = parseM3u(lines('#extinf:-1,Lower', 'http://a/0', '   #EXTINF:-1,Indented', 'http://a/1'));
    expect(channels.map((channel) => channel.name)).toEqual(['Indented']);
  });

  it('keeps a stream URL of many thousand characters whole', () => {
    const url = 'https://cdn.example/v1/master/' + 'x'.repeat(5_000) + '/playlist.m3u8?Signature=' + 'y'.repeat(3_000);
    const { channels } = parseM3u(lines('#EXTINF:-1 tvg-logo="http://l/1.png",Long', url, '#EXTINF:-1,Next', 'http://a/2'));
    expect(channels.map((channel) => channel.streamUrl)).toEqual([url, 'http://a/2']);
  });

  it('yields no channels and no error for text without usable entries', () => {
    expect(parseM3u('')).toStrictEqual({ channels: [], idUrls: new Map() });
    expect(parseM3u('<html>Not found</html>')).toStrictEqual({ channels: [], idUrls: new Map() });
  });
});

// Stream lines as playlists write them, read from the playlist's address. `id`: the id the entry had
// before these forms were read (an entry alone in its playlist), pinned so that no form moves one.
const playlistAddress = 'http://lists.example/live/list.m3u';
const streamLineCases: Array<{
  form: string;
  entry: string;
  line: string;
  streamUrl: string;
  userAgent?: string;
  name: string;
  id: string;
}> = [
  { form: 'absolute URL', entry: '#EXTINF:-1,Plain', line: 'http://lists.example/live/ch1.m3u8', streamUrl: 'http://lists.example/live/ch1.m3u8', name: 'Plain', id: 'm3u-u0i5r00y3w78l' },
  { form: 'relative URL', entry: '#EXTINF:-1,Relative', line: 'streams/ch1.m3u8', streamUrl: 'http://lists.example/live/streams/ch1.m3u8', name: 'Relative', id: 'm3u-u0895p1scl8lh' },
  { form: 'URL from the root', entry: '#EXTINF:-1,Rooted', line: '/live/ch2.m3u8', streamUrl: 'http://lists.example/live/ch2.m3u8', name: 'Rooted', id: 'm3u-u07l3z111wyxb' },
  { form: 'relative URL with a tvg-id', entry: '#EXTINF:-1 tvg-id="t.1",Tvg', line: 'streams/t.m3u8', streamUrl: 'http://lists.example/live/streams/t.m3u8', name: 'Tvg', id: 'm3u-t0f20o1fl12ic' },
  {
    form: 'header suffix: User-Agent kept, Referer dropped, id of the URL without it',
    entry: '#EXTINF:-1,Suffix',
    line: 'http://lists.example/live/ch3.m3u8|User-Agent=Mozilla%2F5.0%20(X11)&Referer=http://r.example/',
    streamUrl: 'http://lists.example/live/ch3.m3u8',
    userAgent: 'Mozilla/5.0 (X11)',
    name: 'Suffix',
    id: 'm3u-u10j3w0aki7kl',
  },
  { form: 'header suffix without User-Agent', entry: '#EXTINF:-1,Referer only', line: 'http://lists.example/live/ch3.m3u8|Referer=http://r.example/', streamUrl: 'http://lists.example/live/ch3.m3u8', name: 'Referer only', id: 'm3u-u10j3w0aki7kl' },
  { form: 'relative URL with a suffix', entry: '#EXTINF:-1,Both', line: 'streams/ch1.m3u8|user-agent=VLC/3.0', streamUrl: 'http://lists.example/live/streams/ch1.m3u8', userAgent: 'VLC/3.0', name: 'Both', id: 'm3u-u0895p1scl8lh' },
  { form: 'rtmp entry, kept as written', entry: '#EXTINF:-1,Flash', line: 'rtmp://media.example/live/ch', streamUrl: 'rtmp://media.example/live/ch', name: 'Flash', id: expect.stringMatching(/^m3u-u/) as unknown as string },
  { form: 'title with commas', entry: '#EXTINF:-1 tvg-id="",News, Weather and Sport', line: 'http://a/n', streamUrl: 'http://a/n', name: 'News, Weather and Sport', id: expect.stringMatching(/^m3u-u/) as unknown as string },
  { form: 'commas inside quoted values and the title', entry: '#EXTINF:-1 group-title="A, B" tvg-logo=\'http://l/x,y.png\',Talk, Live', line: 'http://a/t', streamUrl: 'http://a/t', name: 'Talk, Live', id: expect.stringMatching(/^m3u-u/) as unknown as string },
  { form: 'attributes after the duration\'s comma stay out of the title', entry: '#EXTINF:-1,tvg-id="" group-title="G, H",Late, Night', line: 'http://a/v', streamUrl: 'http://a/v', name: 'Late, Night', id: expect.stringMatching(/^m3u-u/) as unknown as string },
  { form: 'a value that never closes: the last comma', entry: '#EXTINF:-1 group-title="A, B,Title', line: 'http://a/u', streamUrl: 'http://a/u', name: 'Title', id: expect.stringMatching(/^m3u-u/) as unknown as string },
];

describe('stream lines as playlists write them', () => {
  it.each(streamLineCases)('$form', ({ entry, line, streamUrl, userAgent, name, id }) => {
    const [channel] = parseM3u(lines('#EXTM3U', entry, line), playlistAddress).channels;
    expect(channel.streamUrl).toBe(streamUrl);
    expect(channel.streamUserAgent).toBe(userAgent);
    expect(channel.name).toBe(name);
    expect(channel.id).toEqual(id);
  });

  it('without the playlist\'s address a relative URL stays as written', () => {
    expect(parseM3u(lines('#EXTINF:-1,R', 'streams/ch1.m3u8')).channels[0].streamUrl).toBe('streams/ch1.m3u8');
  });

  it('two entries that differ only in their suffix are told apart as copies of one URL', () => {
    const { channels } = parseM3u(lines('#EXTINF:-1,A', 'http://a/1|User-Agent=X', '#EXTINF:-1,A', 'http://a/1|User-Agent=Y'));
    expect(channels.map((channel) => channel.streamUserAgent)).toEqual(['X', 'Y']);
    expect(new Set(channels.map((channel) => channel.id)).size).toBe(2);
  });
});

describe('readStreamLine', () => {
  it.each([
    ['a bar that begins no header list stays in the URL', 'http://a/x|y', 'http://a/x|y', undefined],
    ['control characters leave the User-Agent', 'http://a/x|User-Agent=A%0AB', 'http://a/x', 'AB'],
    ['a value that does not decode is taken as written', 'http://a/x|User-Agent=100%', 'http://a/x', '100%'],
  ])('%s', (_case, line, url, userAgent) => {
    const read = readStreamLine(line);
    expect(read.url).toBe(url);
    expect(read.userAgent).toBe(userAgent);
  });
});

describe('guideUrlList', () => {
  it.each([
    [undefined, []],
    ['http://g/a.xml', ['http://g/a.xml']],
    ['http://g/a.xml,https://g/b.xml.gz', ['http://g/a.xml', 'https://g/b.xml.gz']],
    ['http://g/a.xml, http://g/b.xml , ', ['http://g/a.xml', 'http://g/b.xml']],
    ['http://g/epg.php?ids=1,2,3', ['http://g/epg.php?ids=1,2,3']],
  ])('%s', (value, urls) => {
    expect(guideUrlList(value)).toEqual(urls);
  });
});

const attributeCases: Array<[string, string, string, string | null]> = [
    ['double quotes', '#EXTINF:-1 tvg-id="abc",T', 'tvg-id', 'abc'],
    ['an empty value', '#EXTINF:-1 tvg-logo="",T', 'tvg-logo', ''],
    ['single quotes', "#EXTINF:-1 group-title='News',T", 'group-title', 'News'],
    ['the name in capitals', '#EXTINF:-1 TVG-ID="up",T', 'tvg-id', 'up'],
    ['mixed case on both sides', '#EXTINF:-1 Tvg-Name="Mixed",T', 'TVG-name', 'Mixed'],
    ['the first of two', '#EXTINF:-1 tvg-id="one" tvg-id="two",T', 'tvg-id', 'one'],
    ['double quotes before single even when later', "#EXTINF:-1 tvg-id='single' tvg-id=\"double\",T", 'tvg-id', 'double'],
    ['a value with spaces and commas', '#EXTINF:-1 tvg-name="News, Weather & Sport",T', 'tvg-name', 'News, Weather & Sport'],
    ['no word boundary', '#EXTINF:-1 x-tvg-id="prefixed",T', 'tvg-id', 'prefixed'],
    ['a name inside another value', '#EXTINF:-1 tvg-name="a tvg-id="b",T', 'tvg-id', 'b'],
    ['a quote that never closes', '#EXTINF:-1 tvg-id="open,T', 'tvg-id', null],
    ['an unclosed double quote and a single-quoted value', "#EXTINF:-1 tvg-id='s' tvg-id=\"open", 'tvg-id', 's'],
    ['space around "="', '#EXTINF:-1 tvg-id = "spaced",T', 'tvg-id', null],
    ['no quotes', '#EXTINF:-1 tvg-id=bare,T', 'tvg-id', null],
    ['a missing attribute', '#EXTINF:-1 tvg-name="x",T', 'tvg-id', null],
  ['non-ASCII values', '#EXTINF:-1 tvg-name="Первый канал 🇷🇺",T', 'tvg-name', 'Первый канал 🇷🇺'],
  ['one name ending another', '#EXTINF:-1 xtvg-logo="a" tvg-logo="b",T', 'tvg-logo', 'a'],
  ['a name at the very start', 'group-title="G",T', 'group-title', 'G'],
  ['an equals sign right at the start', '="x" tvg-id="y",T', 'tvg-id', 'y'],
];

describe('m3uAttribute', () => {
  it.each(attributeCases)('%s', (_, line, name, value) => {
    expect(m3uAttribute(line, name)).toBe(value);
  });
});

describe('entry attributes read by parseM3u', () => {
  const field = { 'tvg-id': 'epgId', 'tvg-logo': 'logo', 'group-title': 'group', 'tvg-name': 'name' } as const;
  const entryCases = attributeCases.filter(([, line, name]) => name.toLowerCase() in field && line.startsWith('#EXTINF:'));

  it.each(entryCases)('agree with m3uAttribute: %s', (_, line, name) => {
    const key = field[name.toLowerCase() as keyof typeof field];
    const [channel] = parseM3u(line + '\nhttp://stream/1').channels;
    const expected = m3uAttribute(line, name);
    if (key === 'name') expect(channel.name).toBe(expected || 'T');
    else expect(channel[key]).toBe(expected === '' ? undefined : (expected ?? undefined));
  });
});

// Public playlists, read in place (never copied into the repository).
const { dir: realDir, files: realFiles } = realCorpus('m3u', '.m3u');

// A plain reading of the attribute rules, to hold the parser's own scanner against.
function referenceAttribute(line: string, name: string): string | null {
  const escaped = name.replace(/[.*+?^${}()|[\]\\-]/g, '\\$&');
  for (const quote of ['"', "'"]) {
    const match = new RegExp(escaped + '=' + quote + '([^' + quote + ']*)' + quote, 'i').exec(line);
    if (match) return match[1];
  }
  return null;
}

describe.skipIf(realFiles.length === 0)('real playlists', () => {
  it.each(realFiles)('%s parses every entry that has a URL', (file) => {
    const text = readFileSync(join(realDir, file), 'utf8');
    const { channels } = parseM3u(text);
    const entries = text.split(/\r?\n/).filter((line) => line.trim().startsWith('#EXTINF:')).length;
    // These files pair every entry with one URL line.
    expect(channels.length).toBe(entries);
    channels.forEach((channel, i) => {
      expect(channel.number).toBe(i + 1);
      expect(channel.streamUrl).toMatch(/^(https?|rtmp|rtsp|udp|mms):\/\/\S+$/);
      expect(channel.name.trim()).not.toBe('');
    });
  });

  it.each(realFiles)('%s: attributes agree with a plain reading of the rules', (file) => {
    const entryLines = readFileSync(join(realDir, file), 'utf8')
      .split(/\r?\n/)
      .filter((line) => line.includes('#EXTINF:'));
    for (const line of entryLines) {
      for (const name of ['tvg-id', 'tvg-name', 'tvg-logo', 'group-title', 'user-agent', 'http-referrer']) {
        expect(m3uAttribute(line, name), `${name} in ${line}`).toBe(referenceAttribute(line, name));
      }
    }
  });

  it.each(realFiles)('%s: channels carry the attributes of their entry lines', (file) => {
    const text = readFileSync(join(realDir, file), 'utf8');
    const entryLines = text.split(/\r?\n/).map((line) => line.trim()).filter((line) => line.startsWith('#EXTINF:'));
    const absentIfEmpty = (value: string | null) => (value === null || value === '' ? undefined : value);
    parseM3u(text).channels.forEach((channel, i) => {
      const line = entryLines[i];
      expect(channel.epgId).toBe(absentIfEmpty(m3uAttribute(line, 'tvg-id')));
      expect(channel.logo).toBe(absentIfEmpty(m3uAttribute(line, 'tvg-logo')));
      expect(channel.group).toBe(absentIfEmpty(m3uAttribute(line, 'group-title')));
      const tvgName = absentIfEmpty(m3uAttribute(line, 'tvg-name'));
      const afterLastComma = line.slice(line.lastIndexOf(',') + 1).trim();
      if (tvgName !== undefined || channel.name === afterLastComma) {
        expect(channel.name).toBe(tvgName ?? afterLastComma);
        return;
      }
      // Only a title with commas of its own reads otherwise: whole, ending in what the last comma left.
      expect(line.endsWith(channel.name), line).toBe(true);
      expect(channel.name.slice(channel.name.lastIndexOf(',') + 1).trim(), line).toBe(afterLastComma);
    });
  });

  it.each(realFiles)('%s: read from its address, every stream URL and id is as read without one', (file) => {
    const text = readFileSync(join(realDir, file), 'utf8');
    const alone = parseM3u(text).channels;
    const fromServer = parseM3u(text, 'https://lists.example/country/' + file).channels;
    expect(fromServer.map((channel) => [channel.id, channel.streamUrl])).toEqual(alone.map((channel) => [channel.id, channel.streamUrl]));
  });

  it.skipIf(!realFiles.includes('uk.m3u'))('uk.m3u keeps its longest stream URL whole', () => {
    const text = readFileSync(join(realDir, 'uk.m3u'), 'utf8');
    const longest = text
      .split(/\r?\n/)
      .filter((line) => line !== '' && !line.startsWith('#'))
      .reduce((a, b) => (b.length > a.length ? b : a), '');
    expect(parseM3u(text).channels.some((channel) => channel.streamUrl === longest.trim())).toBe(true);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { redactText, setKnownCredentials, streamUrlRedacted } from './Redaction';

afterEach(() => setKnownCredentials(null));

describe('streamUrlRedacted', () => {
  it.each([
    ['stream path', 'http://tv.example:8080/live/bob/pw1/123.m3u8', 'http://tv.example:8080/live/[user]/[password]/123.m3u8'],
    ['only the first live stretch', 'http://h/live/a/b/live/c/d/1.ts', 'http://h/live/[user]/[password]/live/c/d/1.ts'],
    ['live without two pieces', 'http://h/live/1.m3u8', 'http://h/live/1.m3u8'],
    [
      'secret query names, any case',
      'http://h/s.m3u8?token=abc&apiKey=xyz&channel=5&Session_ID=9&AUTH=1',
      'http://h/s.m3u8?token=%5Bredacted%5D&apiKey=%5Bredacted%5D&channel=5&Session_ID=%5Bredacted%5D&AUTH=%5Bredacted%5D',
    ],
    [
      'player api query',
      'http://h/player_api.php?username=bob&password=pw&action=get_live_streams',
      'http://h/player_api.php?username=%5Bredacted%5D&password=%5Bredacted%5D&action=get_live_streams',
    ],
    ['every repeated secret parameter', 'http://h/x?token=1&token=2', 'http://h/x?token=%5Bredacted%5D&token=%5Bredacted%5D'],
    ['secret parameter without value', 'http://h/x?token&a=b', 'http://h/x?token=%5Bredacted%5D&a=b'],
    ['other parameters keep their text', 'http://h/x?q=a%20b&r=c+d&key=k', 'http://h/x?q=a%20b&r=c+d&key=%5Bredacted%5D'],
    ['user information', 'http://bob:secret@h/x', 'http://%5Bredacted%5D:%5Bredacted%5D@h/x'],
    ['password only', 'http://:secret@h/x', 'http://:%5Bredacted%5D@h/x'],
    ['written out by URL rules', 'HTTP://Example.COM:80', 'http://example.com/'],
    ['nothing secret', 'https://cdn.example/a/b.ts?channel=1#t', 'https://cdn.example/a/b.ts?channel=1#t'],
    ['movie path', 'http://h/movie/bob/pw/7.mkv', 'http://h/movie/[user]/[password]/7.mkv'],
    ['series path', 'http://h/series/bob/pw/8.mp4', 'http://h/series/[user]/[password]/8.mp4'],
    [
      'timeshift path',
      'http://h/timeshift/bob/pw/60/2024-01-01:10-00/9.ts',
      'http://h/timeshift/[user]/[password]/60/2024-01-01:10-00/9.ts',
    ],
  ])('%s', (_name, url, expected) => {
    expect(streamUrlRedacted(url)).toBe(expected);
  });

  it.each([
    ['plain text keeps all but the live stretch', 'not a url /live/a/b/c', 'not a url /live/[user]/[password]/c'],
    [
      'bad port: user information hidden in the raw text',
      'http://bob:pw@h:99999/live/bob/pw/1.ts',
      'http://[redacted]:[redacted]@h:99999/live/[user]/[password]/1.ts',
    ],
    ['bad port: user name alone', 'http://bob@h:99999/x', 'http://[redacted]@h:99999/x'],
    [
      'bad port: secret query values',
      'http://h:99999/get.php?username=bob&password=pw&type=m3u',
      'http://h:99999/get.php?username=[redacted]&password=[redacted]&type=m3u',
    ],
    ['relative player api address', '/player_api.php?username=bob&password=pw', '/player_api.php?username=[redacted]&password=[redacted]'],
    ['empty', '', ''],
    ['scheme alone', 'http://', 'http://'],
  ])('unparsable: %s', (_name, text, expected) => {
    expect(streamUrlRedacted(text)).toBe(expected);
  });

  describe('known credentials of the connection', () => {
    const known = { username: 'alice', password: 's3cret' };
    it.each([
      ['as path segments', 'http://h:8080/alice/s3cret/42', 'http://h:8080/[user]/[password]/42'],
      ['as query values under other names', 'http://h/play?u=alice&p=s3cret&id=alice2', 'http://h/play?u=%5Bredacted%5D&p=%5Bredacted%5D&id=alice2'],
      ['percent-encoded', 'http://h/x?p=s3%63ret', 'http://h/x?p=%5Bredacted%5D'],
      ['not inside other text', 'http://alice-s3cret.example/alice.m3u8?q=xs3cret', 'http://alice-s3cret.example/alice.m3u8?q=xs3cret'],
      ['unparsable URL', 'http://h:99999/alice/s3cret/42?x=alice', 'http://h:99999/[user]/[password]/42?x=[redacted]'],
    ])('%s', (_name, url, expected) => {
      expect(streamUrlRedacted(url, known)).toBe(expected);
    });

    it('comes from the module setter when not given', () => {
      setKnownCredentials(known);
      expect(streamUrlRedacted('http://h/alice/s3cret/1')).toBe('http://h/[user]/[password]/1');
      setKnownCredentials(null);
      expect(streamUrlRedacted('http://h/alice/s3cret/1')).toBe('http://h/alice/s3cret/1');
    });
  });

  it.each([
    'http://bob:pw@h/live/bob/pw/1.ts?token=x',
    'http://h:99999/get.php?username=bob&password=pw',
    'http://h/alice/s3cret/1?p=s3cret',
  ])('is stable when applied twice: %s', (url) => {
    const known = { username: 'alice', password: 's3cret' };
    const once = streamUrlRedacted(url, known);
    expect(streamUrlRedacted(once, known)).toBe(once);
  });
});

describe('redactText', () => {
  it.each([
    [
      'URL ends before ")"',
      'error sending request for url (http://h/player_api.php?username=bob&password=pw): connection refused',
      'error sending request for url (http://h/player_api.php?username=%5Bredacted%5D&password=%5Bredacted%5D): connection refused',
    ],
    [
      'several URLs, ending at white space and at the end',
      'from http://h/live/u/p/1.ts to https://x.example/y?token=t',
      'from http://h/live/[user]/[password]/1.ts to https://x.example/y?token=%5Bredacted%5D',
    ],
    ['no URL', 'Auth failed: 503', 'Auth failed: 503'],
  ])('%s', (_name, text, expected) => {
    expect(redactText(text)).toBe(expected);
  });

  it('touches known credentials only where they form a URL component', () => {
    const known = { username: '1', password: '2' };
    expect(redactText('HTTP 401', known)).toBe('HTTP 401');
    expect(redactText('Account 1 of 2', known)).toBe('Account 1 of 2');
    expect(redactText('load http://h/1/2/3.ts failed', known)).toBe('load http://h/[user]/[password]/3.ts failed');
  });
});

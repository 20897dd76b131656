import { afterEach, describe, expect, it } from 'vitest';
import { redactText, redactedError, setKnownCredentials, streamUrlRedacted } from './Redaction';
import { liveStreamUrl, playerApiUrl, xmltvUrl } from './XtreamClient';

afterEach(() => setKnownCredentials(null));

// Every character outside letters, digits and - _ . ~ as %XX, in the given hex case.
function encodeAll(text: string, lower = false): string {
  const out = encodeURIComponent(text).replace(/[!'()*]/g, (char) => '%' + char.charCodeAt(0).toString(16).toUpperCase());
  return lower ? out.replace(/%[0-9A-F]{2}/g, (escape) => escape.toLowerCase()) : out;
}

/** Every form in which a text may carry the password. */
export function passwordForms(password: string): string[] {
  const forms = [
    password,
    encodeURIComponent(password),
    encodeAll(password),
    encodeAll(password, true),
    encodeURIComponent(password).replace(/%20/g, '+'),
    new URLSearchParams({ p: password }).toString().slice(2),
    JSON.stringify(password).slice(1, -1),
  ];
  return [...new Set(forms)];
}

function expectNoPassword(text: string, password: string): void {
  for (const form of passwordForms(password)) expect(text, 'leaks the form ' + form).not.toContain(form);
}

// Each holds characters that end URLs, components or queries in a text.
const passwords = [
  'Tr0ub4dor)&3',
  'a(b)c(',
  'p&q#r%s+t',
  'x/y?z@w:v;u',
  'with space',
  ') (&#%+/?@:; é"\\',
];
const user = 'bob';
const creds = (password: string) => ({ server: 'http://tv.example:8080', username: user, password });

describe('a known password is hidden wherever a text carries it', () => {
  type Shape = [name: string, text: (password: string) => string, expected: string];
  const shapes: Shape[] = [
    [
      'account check URL in a shell failure',
      (pw) => 'error sending request for url (' + playerApiUrl(creds(pw)) + '): connection refused',
      'error sending request for url (http://tv.example:8080/player_api.php?username=%5Bredacted%5D&password=%5Bredacted%5D): connection refused',
    ],
    ['live stream URL', (pw) => 'URL: ' + liveStreamUrl(creds(pw), 7), 'URL: http://tv.example:8080/live/[user]/[password]/7.m3u8'],
    ['guide URL', (pw) => xmltvUrl(creds(pw)), 'http://tv.example:8080/xmltv.php?username=%5Bredacted%5D&password=%5Bredacted%5D'],
    [
      'written by encodeURIComponent, which leaves ( ) unencoded',
      (pw) => 'failed (http://h/player_api.php?username=bob&password=' + encodeURIComponent(pw) + ')',
      'failed (http://h/player_api.php?username=%5Bredacted%5D&password=%5Bredacted%5D)',
    ],
    [
      'lower-case hex under a name that is not secret',
      (pw) => 'http://h/play?x=' + encodeAll(pw, true) + '&id=1',
      'http://h/play?x=%5Bredacted%5D&id=1',
    ],
    ['"+" for space, as a form writes it', (pw) => 'http://h/a?q=' + new URLSearchParams({ p: pw }).toString().slice(2), 'http://h/a?q=%5Bredacted%5D'],
    ['raw in plain text', (pw) => 'wrong password ' + pw + ' for bob', 'wrong password [redacted] for bob'],
    ['raw inside a URL path', (pw) => 'http://h/live/bob/' + pw + '/1.ts', 'http://h/live/[user]/[password]/1.ts'],
    ['JSON-escaped', (pw) => JSON.stringify({ pass: pw }), '{"pass":"[redacted]"}'],
    [
      'encoded twice (a proxied URL)',
      (pw) => '/api/proxy?url=' + encodeURIComponent(playerApiUrl(creds(pw))),
      '/api/proxy?url=http%3A%2F%2Ftv.example%3A8080%2Fplayer_api.php%3Fusername%3Dbob%26password%3D[redacted]',
    ],
  ];
  describe.each(passwords)('password %j', (password) => {
    it.each(shapes)('%s', (_name, text, expected) => {
      const out = redactText(text(password), { username: user, password });
      expect(out).toBe(expected);
      expectNoPassword(out, password);
    });
  });
});

describe('every message the program writes, whatever the password', () => {
  // Short ones, ones that are words of a URL, ordinary ones, and one with characters that take URLs apart.
  const passwordsOfAllKinds = ['p', 'http', 'pass', 'user', 'xml', 'tv', 'live', 'hunter2', 'Tr0ub4dor)&3'];
  const account = (password: string) => ({ server: 'http://epg.example.tv:8080', username: 'someone', password });
  const apiUrl = 'http://epg.example.tv:8080/player_api.php?username=%5Bredacted%5D&password=%5Bredacted%5D';
  const guideUrl = 'http://epg.example.tv:8080/xmltv.php?username=%5Bredacted%5D&password=%5Bredacted%5D';
  const streamUrl = 'http://epg.example.tv:8080/live/[user]/[password]/12.m3u8';
  type Shape = [name: string, text: (password: string) => string, expected: string];
  const shapes: Shape[] = [
    [
      'refused connection (curl)',
      (pw) => 'error sending request for url (' + xmltvUrl(account(pw)) + "): Failed to connect to epg.example.tv port 8080 after 2 ms: Couldn't connect to server",
      'error sending request for url (' + guideUrl + "): Failed to connect to epg.example.tv port 8080 after 2 ms: Couldn't connect to server",
    ],
    [
      'unknown host (curl)',
      (pw) => 'error sending request for url (' + playerApiUrl(account(pw)) + '): Could not resolve host: epg.example.tv',
      'error sending request for url (' + apiUrl + '): Could not resolve host: epg.example.tv',
    ],
    [
      'stalled body',
      (pw) => 'error reading response body for url (' + liveStreamUrl(account(pw), 12) + '): Operation too slow. Less than 1 bytes received in the last 30 seconds',
      'error reading response body for url (' + streamUrl + '): Operation too slow. Less than 1 bytes received in the last 30 seconds',
    ],
    [
      'redirect loop',
      (pw) => 'error following redirect for url (' + playerApiUrl(account(pw)) + '&action=get_live_streams): too many redirects',
      'error following redirect for url (' + apiUrl + '&action=get_live_streams): too many redirects',
    ],
    ['scope refusal', (pw) => 'url not allowed on the configured scope: ' + xmltvUrl(account(pw)), 'url not allowed on the configured scope: ' + guideUrl],
    [
      'failover console line and its summary',
      (pw) =>
        'All 2 servers failed. Last error: Server http://epg.example.tv:8080 (primary) failed: error sending request for url (' +
        playerApiUrl(account(pw)) +
        '): Could not resolve host: epg.example.tv',
      'All 2 servers failed. Last error: Server http://epg.example.tv:8080 (primary) failed: error sending request for url (' +
        apiUrl +
        '): Could not resolve host: epg.example.tv',
    ],
    ['HTTP failures name no URL', () => 'Auth failed: 401 · EPG download failed: 404 · Failed to get streams: 503', 'Auth failed: 401 · EPG download failed: 404 · Failed to get streams: 503'],
    [
      'M3U playlist with user information and credentials in its query',
      (pw) => 'Failed to download playlist: error sending request for url (http://someone:' + encodeURIComponent(pw) + '@lists.example.tv/get.php?username=someone&password=' + encodeURIComponent(pw) + '&type=m3u_plus): timed out',
      'Failed to download playlist: error sending request for url (http://%5Bredacted%5D:%5Bredacted%5D@lists.example.tv/get.php?username=%5Bredacted%5D&password=%5Bredacted%5D&type=m3u_plus): timed out',
    ],
    [
      'diagnostics report with a segment of the short stream form and a redirected one',
      (pw) =>
        [
          'Lumetra Stream Diagnostics',
          'Channel: News',
          'URL: ' + liveStreamUrl(account(pw), 12),
          'Last error: fatal networkError: fragLoadError · error sending request for url (http://epg.example.tv:8080/someone/' + encodeURIComponent(pw) + '/12): refused',
          '- 2026-01-01T20:30:00.000Z [warn] Fragment failed (http://cdn.example.tv/hlsr/k9/someone/' + encodeURIComponent(pw) + '/12/seg-1.ts)',
        ].join('\n'),
      [
        'Lumetra Stream Diagnostics',
        'Channel: News',
        'URL: ' + streamUrl,
        'Last error: fatal networkError: fragLoadError · error sending request for url (http://epg.example.tv:8080/[user]/[password]/12): refused',
        '- 2026-01-01T20:30:00.000Z [warn] Fragment failed (http://cdn.example.tv/hlsr/k9/[user]/[password]/12/seg-1.ts)',
      ].join('\n'),
    ],
    [
      'console line with JSON',
      (pw) => '[HLS] level load failed {"url":"' + liveStreamUrl(account(pw), 12) + '","code":0}',
      '[HLS] level load failed {"url":"' + streamUrl + '","code":0}',
    ],
    ['the password in plain words', (pw) => 'Wrong password ' + pw + ' for someone', 'Wrong password [redacted] for someone'],
  ];
  describe.each(passwordsOfAllKinds)('password %j', (password) => {
    it.each(shapes)('%s', (_name, text, expected) => {
      const known = { username: 'someone', password };
      const once = redactText(text(password), known);
      expect(once).toBe(expected);
      // Failures are redacted again on their way up: a second pass changes nothing.
      expect(redactText(once, known)).toBe(once);
    });
  });
});

describe('credentials nobody told us about', () => {
  // M3U connections: the URL is all there is, written by some URL writer.
  type Shape = [name: string, text: (encoded: string) => string, expected: string];
  const shapes: Shape[] = [
    ['user information', (pw) => 'GET http://bob:' + pw + '@h/x failed', 'GET http://%5Bredacted%5D:%5Bredacted%5D@h/x failed'],
    ['upper-case scheme', (pw) => 'HTTP://bob:' + pw + '@H.example/x', 'HTTP://%5Bredacted%5D:%5Bredacted%5D@H.example/x'],
    ['opaque form without //', (pw) => 'http:bob:' + pw + '@h/x', 'http:%5Bredacted%5D:%5Bredacted%5D@h/x'],
    ['Xtream short stream form', (pw) => 'URL: http://h:8080/bob/' + pw + '/123.ts', 'URL: http://h:8080/[user]/[password]/123.ts'],
    ['short stream form without extension', (pw) => 'http://h/bob/' + pw + '/9', 'http://h/[user]/[password]/9'],
    ['below a short-form stream', (pw) => 'http://h/bob/' + pw + '/9/seg/lo/5.ts', 'http://h/[user]/[password]/9/seg/lo/5.ts'],
    ['query name u, p', (pw) => 'http://h/play?u=bob&p=' + pw + '&id=1', 'http://h/play?u=%5Bredacted%5D&p=%5Bredacted%5D&id=1'],
    ['query name pw, pwd', (pw) => 'http://h/a?pw=' + pw + '&pwd=' + pw, 'http://h/a?pw=%5Bredacted%5D&pwd=%5Bredacted%5D'],
    ['query name sig', (pw) => 'https://cdn.h/s.ts?Sig=' + pw, 'https://cdn.h/s.ts?Sig=%5Bredacted%5D'],
    ['secret and signature as parts', (pw) => 'http://h/a?client_secret=' + pw + '&X-Signature=' + pw, 'http://h/a?client_secret=%5Bredacted%5D&X-Signature=%5Bredacted%5D'],
    ['";" as a separator', (pw) => 'http://h/a?id=1;password=' + pw + ';b=2', 'http://h/a?id=1;password=%5Bredacted%5D;b=2'],
    ['fragment', (pw) => 'https://h/cb#access_token=' + pw + '&state=s', 'https://h/cb#access_token=%5Bredacted%5D&state=s'],
    ['unparsable URL', (pw) => 'http://h:99999/get.php?username=bob&password=' + pw, 'http://h:99999/get.php?username=[redacted]&password=[redacted]'],
    [
      'written by encodeURIComponent, ")" left raw, in parentheses',
      () => '(http://h/live/bob/' + encodeURIComponent(passwords[0]) + '/1.ts): refused',
      '(http://h/live/[user]/[password]/1.ts): refused',
    ],
    ['next to JSON punctuation', (pw) => '{"url":"http://h/x?token=' + pw + '"}', '{"url":"http://h/x?token=%5Bredacted%5D"}'],
  ];
  describe.each(passwords)('password %j', (password) => {
    it.each(shapes)('%s', (_name, text, expected) => {
      const written = encodeAll(password);
      const out = redactText(text(written));
      expect(out).toBe(expected);
      expectNoPassword(out, password);
    });
  });
});

describe('redaction changes only credential characters', () => {
  it.each([
    ['JSON around a URL', '{"u":"http://h/x?channel=1"}', '{"u":"http://h/x?channel=1"}'],
    ['markup around a URL', '<a href="http://h/x">http://h/x</a>', '<a href="http://h/x">http://h/x</a>'],
    ['a URL in parentheses, with its own', 'see (http://h/a_(b)/c.ts) now', 'see (http://h/a_(b)/c.ts) now'],
    ['case and default port as written', 'HTTP://Example.COM:80', 'HTTP://Example.COM:80'],
    ['other parameters keep their text', 'http://h/x?q=a%20b&r=c+d&key=k', 'http://h/x?q=a%20b&r=c+d&key=%5Bredacted%5D'],
    ['names that only contain a short secret name', 'http://h/x?url=a&type=m3u&signal=5&up=1', 'http://h/x?url=a&type=m3u&signal=5&up=1'],
    ['a secret name without a value', 'http://h/x?token&a=b', 'http://h/x?token&a=b'],
    ['a fragment that is no parameter', 'https://cdn.example/a/b.ts?channel=1#t', 'https://cdn.example/a/b.ts?channel=1#t'],
    ['a scheme inside a word', 'xhttp:bob:pw@h', 'xhttp:bob:pw@h'],
    ['no URL', 'Auth failed: 503', 'Auth failed: 503'],
    ['two-folder path that is not numeric', 'http://h/a/b/c.ts', 'http://h/a/b/c.ts'],
  ])('%s', (_name, text, expected) => {
    expect(redactText(text)).toBe(expected);
  });
});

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
    ['every repeated secret parameter', 'http://h/x?token=1&token=2', 'http://h/x?token=%5Bredacted%5D&token=%5Bredacted%5D'],
    ['user information', 'http://bob:secret@h/x', 'http://%5Bredacted%5D:%5Bredacted%5D@h/x'],
    ['password only', 'http://:secret@h/x', 'http://:%5Bredacted%5D@h/x'],
    ['movie path', 'http://h/movie/bob/pw/7.mkv', 'http://h/movie/[user]/[password]/7.mkv'],
    ['series path', 'http://h/series/bob/pw/8.mp4', 'http://h/series/[user]/[password]/8.mp4'],
    ['timeshift path', 'http://h/timeshift/bob/pw/60/2024-01-01:10-00/9.ts', 'http://h/timeshift/[user]/[password]/60/2024-01-01:10-00/9.ts'],
    ['backslashes as a URL parser reads them', 'http:\\\\bob:pw@h\\x', 'http:\\\\%5Bredacted%5D:%5Bredacted%5D@h\\x'],
  ])('%s', (_name, url, expected) => {
    expect(streamUrlRedacted(url)).toBe(expected);
  });

  it.each([
    ['plain text keeps all but the live stretch', 'not a url /live/a/b/c', 'not a url /live/[user]/[password]/c'],
    ['bad port: user information', 'http://bob:pw@h:99999/live/bob/pw/1.ts', 'http://[redacted]:[redacted]@h:99999/live/[user]/[password]/1.ts'],
    ['bad port: user name alone', 'http://bob@h:99999/x', 'http://[redacted]@h:99999/x'],
    ['relative player api address', '/player_api.php?username=bob&password=pw', '/player_api.php?username=[redacted]&password=[redacted]'],
    ['empty', '', ''],
    ['scheme alone', 'http://', 'http://'],
  ])('unparsable: %s', (_name, text, expected) => {
    expect(streamUrlRedacted(text)).toBe(expected);
  });

  describe('known credentials of the connection', () => {
    const known = { username: 'alice', password: 's3cret' };
    it.each([
      ['as path segments', 'http://h:8080/alice/s3cret/x/42', 'http://h:8080/[user]/[password]/x/42'],
      ['as query values under other names', 'http://h/play?a=alice&b=s3cret&id=alice2', 'http://h/play?a=%5Bredacted%5D&b=%5Bredacted%5D&id=alice2'],
      ['percent-encoded', 'http://h/x?v=s3%63ret', 'http://h/x?v=%5Bredacted%5D'],
      ['user name only as a whole component', 'http://alice.example/alice.m3u8?q=xalice', 'http://alice.example/alice.m3u8?q=xalice'],
      [
        'password as a whole token of a value, not inside a word, host or path word',
        'http://alice-s3cret.example/s3cret-hd.m3u8?q=xs3cret&r=s3cret.1',
        'http://alice-s3cret.example/s3cret-hd.m3u8?q=xs3cret&r=[redacted].1',
      ],
      ['unparsable URL', 'http://h:99999/alice/s3cret/42?x=alice', 'http://h:99999/[user]/[password]/42?x=[redacted]'],
    ])('%s', (_name, url, expected) => {
      expect(streamUrlRedacted(url, known)).toBe(expected);
    });

    it('comes from the module setter when not given', () => {
      setKnownCredentials(known);
      expect(streamUrlRedacted('http://h/a/alice/s3cret/x')).toBe('http://h/a/[user]/[password]/x');
      setKnownCredentials(null);
      expect(streamUrlRedacted('http://h/a/alice/s3cret/x')).toBe('http://h/a/alice/s3cret/x');
    });
  });

  it.each([
    'http://bob:pw@h/live/bob/pw/1.ts?token=x',
    'http://h:99999/get.php?username=bob&password=pw',
    'http://h/alice/s3cret/1?p=s3cret',
    'http://h/x?password=' + encodeAll(') (&#%+'),
  ])('is stable when applied twice: %s', (url) => {
    const known = { username: 'alice', password: 's3cret' };
    const once = streamUrlRedacted(url, known);
    expect(streamUrlRedacted(once, known)).toBe(once);
  });
});

describe('known credentials in plain text', () => {
  it('hides the password anywhere, the user name only where it forms a URL component', () => {
    const known = { username: '1', password: 'hunter2' };
    expect(redactText('HTTP 401', known)).toBe('HTTP 401');
    expect(redactText('Account 1: hunter2 refused', known)).toBe('Account 1: [redacted] refused');
    expect(redactText('load http://h/1/x/y.ts failed', known)).toBe('load http://h/[user]/x/y.ts failed');
  });

  it.each([
    ['p', 'Invalid response', 'Invalid response'],
    ['pass', 'Wrong password', 'Wrong password'],
    ['on', 'Could not connect', 'Could not connect'],
    ['on', 'on: refused (on)', '[redacted]: refused ([redacted])'],
    ['p', 'user p, password p.', 'user [redacted], password [redacted].'],
    ['p', '{"password":"p","pp":"pp"}', '{"password":"[redacted]","pp":"pp"}'],
    // Escapes beside it stand for one character each: "=" and "&" bound it, "A" (%41) does not.
    ['p', 'url=h%3Fpassword%3Dp%26x%3D1 and %41p', 'url=h%3Fpassword%3D[redacted]%26x%3D1 and %41p'],
    ['p', '"line\\np"', '"line\\n[redacted]"'],
    ['p4ss', 'élan p4ssé or €p4ss', 'élan p4ssé or €[redacted]'],
    ['-x-', 'a-x-b', 'a[redacted]b'],
  ])('a short known password %j outside URLs only as a whole token: %j', (password, text, expected) => {
    expect(redactText(text, { username: 'bob', password })).toBe(expected);
  });

  it('inside a URL the known password is hidden in every form, as before', () => {
    expect(redactText('GET http://h/a?pass=on&x=on#on refused: on', { password: 'on' })).toBe(
      'GET http://h/a?pass=%5Bredacted%5D&x=%5Bredacted%5D#[redacted] refused: [redacted]',
    );
  });

  it('leaves text alone without known credentials', () => {
    expect(redactText('hunter2 and bob')).toBe('hunter2 and bob');
  });
});

describe('redactedError', () => {
  const url = 'http://h/live/bob/hunter2/1.ts';
  it.each([
    ['an Error', new Error('refused ' + url), 'refused http://h/live/[user]/[password]/1.ts'],
    ['a string', 'refused ' + url, 'refused http://h/live/[user]/[password]/1.ts'],
    ['any other value', { toString: (): string => 'odd hunter2' }, 'odd [redacted]'],
  ])('takes the text of %s and redacts it', (_name, failure, expected) => {
    setKnownCredentials({ username: 'bob', password: 'hunter2' });
    const error = redactedError(failure);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(expected);
  });

  it('uses the credentials it is given over the active ones', () => {
    setKnownCredentials({ username: 'bob', password: 'hunter2' });
    expect(redactedError('wrong s3cret, not hunter2', { password: 's3cret' }).message).toBe('wrong [redacted], not hunter2');
  });
});

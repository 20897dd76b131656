import { describe, expect, it } from 'vitest';
import { cleanUserAgent } from './UserAgent';

describe('cleanUserAgent', () => {
  it.each([
    ['plain text stays', 'VLC/3.0.18 LibVLC/3.0.18', 'VLC/3.0.18 LibVLC/3.0.18'],
    ['surrounding blanks go', '  Lumetra  ', 'Lumetra'],
    ['a pasted line break goes', 'Mozilla/5.0\r\n', 'Mozilla/5.0'],
    ['control characters inside go', 'Smart\u0000TV\tPlayer\u001b/1', 'SmartTVPlayer/1'],
    ['delete and C1 controls go', 'A\u007fB\u0085C\u009fD', 'ABCD'],
    ['blanks left by removed controls are trimmed', '\n  Kodi/20 \u0007', 'Kodi/20'],
    ['non-ASCII letters stay', 'Lecteur-é/2', 'Lecteur-é/2'],
    ['only controls and blanks is none', ' \t\r\n ', ''],
    ['empty is none', '', ''],
  ])('%s', (_name, input, expected) => {
    expect(cleanUserAgent(input)).toBe(expected);
  });

  it.each([null, undefined])('%s is none', (input) => {
    expect(cleanUserAgent(input)).toBe('');
  });
});

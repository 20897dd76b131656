import { describe, expect, it } from 'vitest';
import {
  cleanName,
  detectQualityTags,
  displayName,
  groupDisplayName,
  nameAndTags,
  qualityTagStripPattern,
  qualityTagTable,
  replaceStyledCharacters,
  smartTitleCase,
  sourceTagWords,
  stripQualityTags,
  tagClassToken,
} from './ChannelNameCleaner';
import { realPlaylistNames } from '../store/testFixtures';
import { styledCharacterMap } from './StyledCharacterMap';

describe('displayName and nameAndTags', () => {
  it.each([
    ['ᴜᴋ: ʙʙᴄ ᴏɴᴇ ʜᴅ', 'BBC One', ['HD']],
    ['US: CNN HD', 'CNN', ['HD']],
    ['UK | SKY SPORTS MAIN EVENT FHD', 'SKY Sports Main Event', ['FHD']],
    ['Movies 4K UHD HDR10', 'Movies', ['4K', 'HDR10']],
    ['BBC ONE HD/FHD', 'BBC One', ['FHD']],
    ['Discovery Channel | HEVC |', 'Discovery Channel', ['HEVC']],
    ['Sky Sports: Golf', 'Sky Sports: Golf', []],
    ['NEWS 24/7', 'News 24/7', []],
    ['ESPN2 HD', 'Espn2', ['HD']],
    ['HD', 'HD', ['HD']],
    ['Ⓑⓑⓒ', 'B', []],
    ['ⓑ', 'ⓑ', []],
    // Tags inside a prefix still count; the prefix itself is cut.
    ['AR VIP: beIN Sports 1 HD', 'beIN Sports 1', ['HD', 'VIP']],
    ['US: NEWS: CNN', 'CNN', []],
    ['FR - TF1 HD', 'TF1', ['HD']],
    // Not a source prefix (a digit), but the marker goes and leaves the colon.
    ['4K: Nature', ': Nature', ['4K']],
    ['Arte HDR', 'Arte', ['HDR']],
    // The marker ends before a "+" that no word follows.
    ['Arte HDR10+ Dolby Vision', 'Arte +', ['HDR10', 'Dolby']],
    ['Film H.265 60fps', 'Film', ['H.265', '60fps']],
    ['Film 25fps', 'Film', []],
    // Only one space may stand between a rate and "fps".
    ['Film 25  fps', 'Film 25 fps', []],
    ['Cinema Ultra Raw', 'Cinema', ['Ultra RAW']],
    ['Boxing Pay-Per-View', 'Boxing', ['PPV']],
    ['Cine Multi-Sub Dual Audio', 'Cine', ['Multi-Sub', 'Dual Audio']],
    ['HDTV', 'HDTV', []],
    ['A&E HD', 'A&E', ['HD']],
    ['THE A&E CHANNEL', 'The A&E Channel', []],
    ['ᴴᴰ Sky', 'Sky', ['HD']],
    ['Sky Cinema™', 'Sky Cinema', []],
    ['  | : CNN', 'CNN', []],
    ['Cable News ||', 'Cable News', []],
    // A word before a bar that is no country or source tag stays.
    ['CNN ||', 'CNN', []],
    ['', '', []],
  ])('%j shows %j with tags %j', (raw, name, tags) => {
    expect(displayName(raw)).toBe(name);
    expect(nameAndTags(raw)).toEqual({ name, tags });
  });

  it('answers repeated calls from the memo with the same object', () => {
    expect(nameAndTags('BBC ONE HD')).toBe(nameAndTags('BBC ONE HD'));
  });
});

describe('source prefixes', () => {
  it.each([
    // Real names that an earlier rule cut to fragments: a hyphen joined to the next word, and words
    // that are no country, region or source tag, stay.
    ['KDFW-DT1 (1080p)', 'KDFW-DT1 (1080p)'],
    ['WNBC-DT1 (1080p)', 'WNBC-DT1 (1080p)'],
    ['ARD-alpha (720p)', 'ARD-alpha (720p)'],
    ['RFD-TV (720p)', 'RFD-TV (720p)'],
    ['NTD TV Asia-Pacific', 'NTD TV Asia-Pacific'],
    ['Star Trek: Voyager', 'Star Trek: Voyager'],
    ['CSI: Miami', 'CSI: Miami'],
    ['Yu-Gi-Oh!', 'Yu-Gi-Oh!'],
    ['Al-Fady TV', 'Al-Fady TV'],
    ['UK SKY: Sports', 'UK SKY: Sports'],
    ['us: cnn', 'us: cnn'],
    ['FR -TF1 Séries', 'FR -TF1 Séries'],
    // Country codes of two and three letters, region prefixes and source tags, one after another.
    ['USA: CNN', 'CNN'],
    ['DE: ARD-alpha', 'ARD-alpha'],
    ['EXYU: RTS Svet', 'RTS Svet'],
    ['UK- BBC Two', 'BBC Two'],
    ['US | PPV: Fight Night', 'Fight Night'],
    ['AR VIP: US: NEWS | Al Jazeera', 'Al Jazeera'],
  ])('%j shows %j', (raw, name) => {
    expect(cleanName(raw)).toBe(name);
  });
});

describe('bidirectional controls', () => {
  it.each([
    ['Sport \u202egnp.exe\u202c', 'Sport gnp.exe'],
    ['\u2066CNN\u2069 HD', 'CNN'],
    ['\u202aa\u202bb\u202dc\u2067d\u2068e', 'abcde'],
    // Nothing else left: the raw name, still without them.
    ['\u202eHD', 'HD'],
    ['\u202e', ''],
  ])('%j shows %j', (raw, name) => {
    expect(cleanName(raw)).toBe(name);
  });

  it('leaves the other format characters alone', () => {
    expect(cleanName('a\u200db\u2060c')).toBe('a\u200db\u2060c');
  });
});

// Every name, tvg-name and group title of the public playlists.
describe.skipIf(realPlaylistNames().length === 0)('names of the real playlists', () => {
  const words = (text: string) => text.toLowerCase().match(/[a-z0-9]+/g) ?? [];
  // Words of quality markers, which the cleaner takes out wherever they stand.
  const markerWord = /^(?:8k|4k|uhd|fhd|hd|sd|raw|hevc|h|264|265|hdr|hdr10|dolby|atmos|ppv|vip|\d+fps)$/;
  // What a name must never be reduced to: a tag or a sub-channel token alone.
  const fragment = /^(?:(?:DT|LD|CD|LP|TV)\d*|HD|FHD|UHD|SD|4K|8K|VIP|PPV)$/i;

  it('keeps every name whole: only a source prefix, quality markers and styling go', () => {
    const cut: string[] = [];
    for (const raw of realPlaylistNames()) {
      const name = cleanName(raw);
      const plain = replaceStyledCharacters(raw);
      if (raw.trim() !== '' && name.trim() === '') cut.push(`${raw} -> empty`);
      if (fragment.test(name) && !fragment.test(plain.trim())) cut.push(`${raw} -> ${name}`);
      // The words of a prefix: leading tags before a separator.
      const prefix = /^(?:[A-Z]{2,4}\s*[:|\-]?\s*)*/.exec(plain)![0];
      const prefixWords = new Set(words(prefix).filter((word) => sourceTagWords.has(word.toUpperCase())));
      const kept = new Set(words(name));
      const lost = words(plain).filter((word) => !kept.has(word) && !markerWord.test(word) && !prefixWords.has(word));
      if (lost.length > 0) cut.push(`${raw} -> ${name} (lost ${lost.join(', ')})`);
    }
    expect(cut).toEqual([]);
  });
});

describe('cleanName steps', () => {
  it.each([
    // A trailing separator run only goes when it is last; the one before a space stays.
    ['Cable |/ ', 'Cable |/'],
    ['Cable //', 'Cable'],
    // Runs of whitespace (of any kind) collapse; a single tab stays.
    ['Foo\u00a0\u3000Bar', 'Foo Bar'],
    ['Foo\tBar', 'Foo\tBar'],
    // Five code units in capitals are title-cased, four are not.
    ['ABCD', 'ABCD'],
    ['AB CD', 'Ab Cd'],
    // Non-ASCII letters never match the ASCII patterns.
    ['ÜS: Foo', 'ÜS: Foo'],
    ['Foo ＨＤ', 'Foo ＨＤ'],
  ])('%j -> %j', (raw, name) => {
    expect(cleanName(raw)).toBe(name);
  });
});

describe('smartTitleCase', () => {
  it.each([
    ['SPORTS', 'Sports'],
    ['(US)', '(us)'],
    ['24/7', '24/7'],
    ['BBC   ONE', 'BBC   One'],
    ['ESPN2', 'Espn2'],
    ['c-span x', 'C-SPAN X'],
    ['e! tv', 'E! TV'],
    ['ROCKY IV', 'Rocky IV'],
    ['ßAB', 'SSab'],
  ])('%j -> %j', (text, result) => {
    expect(smartTitleCase(text)).toBe(result);
  });
});

describe('detectQualityTags', () => {
  it.each([
    ['8K UHD HD', ['8K']],
    ['UHD HD', ['UHD']],
    ['FHD HD SD', ['FHD', 'SD']],
    ['Ultra RAW RAW', ['Ultra RAW']],
    ['RAW', ['RAW']],
    ['HDR10 HDR', ['HDR10']],
    ['hevc h264 H265', ['HEVC', 'H.265', 'H.264']],
    ['50 fps 30fps 60fps', ['60fps', '50fps', '30fps']],
    ['120fps', []],
    ['Dolby Atmos', ['Dolby', 'Atmos']],
    ['PPV VIP', ['PPV', 'VIP']],
    ['SHD', []],
    ['HD_', []],
  ])('%j -> %j', (text, tags) => {
    expect(detectQualityTags(text)).toEqual(tags);
  });
});

describe('groupDisplayName', () => {
  it.each([
    ['UK | Sports HD', 'Sports'],
    ['UK |', ''],
    ['SPORTS EVENTS', 'Sports Events'],
    ['US| News | Local', 'News | Local'],
    ['US: Kids', 'Kids'],
    // Nothing left after cleaning: the raw part after the bar.
    ['UK | HD', ' HD'],
  ])('%j -> %j', (group, name) => {
    expect(groupDisplayName(group)).toBe(name);
  });
});

describe('styledCharacterMap', () => {
  it('holds 188 single code units mapped to one to three ASCII characters', () => {
    expect(styledCharacterMap.size).toBe(188);
    for (const [ch, plain] of styledCharacterMap) {
      expect(ch.length).toBe(1);
      expect(plain).toMatch(/^[\x21-\x7e]{1,3}$/);
    }
  });

  it.each([
    ['\u1D2C', 'A'], ['\u1D43', 'a'], ['\u1D2D', 'AE'], ['\u1D9E', 'eth'], ['\u1DA6', 'i'],
    ['\u0299', 'B'], ['\uA7AF', 'Q'], ['\u00B9', '1'], ['\u207D', '('], ['\u2071', 'i'],
    ['\u2089', '9'], ['\u2468', '9'], ['\u24CF', 'Z'], ['\u02E4', '?'], ['\uAB5D', 'l'],
  ])('%j -> %j', (ch, plain) => {
    expect(styledCharacterMap.get(ch)).toBe(plain);
  });
});

it.each([
  ['H.265', 'h265'],
  ['Ultra RAW', 'ultraraw'],
  ['Multi-Sub', 'multisub'],
  ['Dual Audio', 'dualaudio'],
  ['4K', '4k'],
])('tag %j has class token %j', (tag, token) => {
  expect(tagClassToken(tag)).toBe(token);
});

// stripQualityTags must give exactly what the pattern gives, without its cubic backtracking.
describe('stripQualityTags', () => {
  const byPattern = (text: string) => text.replace(qualityTagStripPattern, ' ');

  const tricky = [
    'HD', ' HD ', 'CNN HD', 'CNN  /  HD  |  ', 'CNN /|/ HD', 'CNN / / HD', 'CNN | / | HD', 'A|HD|B',
    'HDR', 'HDR10', 'HDR10+', 'HDR10+ x', 'HDR10+x', 'HDRx', 'XHD', 'HD_', '_HD', 'HD1', 'SD.',
    'Dolby', 'Dolby  ', 'Dolby  Vision', 'Dolby Visionx', 'Dolby  x', 'Dolby  -', 'Dolbyx',
    'Ultra Raw', 'Ultra   RAW', 'Ultra Rawx', 'Ultra  x', 'UltraRaw', 'Multi-Sub', 'Multi Sub',
    'Multi--Sub', 'Dual-Audio', 'DualAudio', 'Pay Per View', 'Pay.Per.View', 'Pay\nPer View',
    'PPV1', 'VIP!', 'H.264', 'H264', 'H..264', 'h.265 hevc', '25fps', '25 fps', '25  fps',
    '120fps', 'x25fps', '25fpsx', '1 2fps', '4K', '8k 4k', '4K:', '4KHD', 'UHD/FHD', 'FHD/',
    '/HD/', '||HD||', 'x ||HD|| y', 'HD HD HD', 'HDHD', 'CNN\u00a0HD\u3000', 'CNN\u2028HD',
    'CNN\ufeff|\ufeffHD', 'É HD', 'ÉHD', 'HDÉ', 'BBC One HD/FHD', 'Discovery Channel | HEVC |',
    'Movies 4K UHD HDR10', '  ', '', '/', '| |', 'A   B', 'RAW RAW', 'raw', 'Vip', 'sd hd fhd',
  ];

  // Short random texts over the pieces that matter, so the pattern itself stays quick on them.
  function randomNames(count: number): string[] {
    const pieces = [
      ' ', '  ', '\t', '\u00a0', '/', '|', 'HD', 'HDR', '10', '+', 'Dolby', 'Vision', 'Ultra', 'Raw',
      'fps', '25', '6', 'x', 'É', '-', '.', 'Pay', 'Per', 'View', 'Multi', 'Sub', 'H', '265', '_',
    ];
    let seed = 12345;
    const next = () => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return seed >>> 8;
    };
    return Array.from({ length: count }, () => {
      let text = '';
      for (let n = next() % 9; n >= 0; n--) text += pieces[next() % pieces.length];
      return text;
    });
  }

  // A tag the table reports must also leave the display name, in either case.
  it.each(qualityTagTable.map(({ pattern, tag }) => [tag, pattern] as const))('strips the tag %j', (tag, pattern) => {
    expect(pattern.test(tag)).toBe(true);
    expect([stripQualityTags(`Film ${tag}`), stripQualityTags(`Film ${tag.toLowerCase()} x`)]).toEqual(['Film ', 'Film x']);
  });

  it('agrees with the pattern on tricky, real and random names', () => {
    const names = [...tricky, ...realPlaylistNames(), ...randomNames(20000)];
    const differences = names.filter((name) => stripQualityTags(name) !== byPattern(name));
    expect(differences).toEqual([]);
  });

  // The pattern would take minutes on these; the expected results follow from its meaning.
  it.each([
    ['spaces then a word', ' '.repeat(100000) + 'x', ' '.repeat(100000) + 'x'],
    ['spaces around a marker', ' '.repeat(50000) + 'HD' + ' '.repeat(50000) + 'x', ' x'],
    ['separators and spaces', 'A' + ' /'.repeat(50000) + ' HD', 'A' + ' /'.repeat(49999) + ' '],
    ['a marker with long inner spaces', 'Dolby' + ' '.repeat(100000) + '-', ' -'],
    ['long digit runs', '1'.repeat(100000) + ' fpsx 9 fps', '1'.repeat(100000) + ' fpsx '],
  ])('handles %s', (_label, text, result) => {
    expect(stripQualityTags(text)).toBe(result);
  });

  it.each([
    ['a long run of spaces', 'CNN' + ' '.repeat(200000) + 'News', 'CNN News'],
    // A trailing-separator pattern would backtrack quadratically on this run.
    ['a long run of slashes', 'News' + '/'.repeat(200000) + ' x', 'News' + '/'.repeat(200000) + ' x'],
    ['many prefixes', 'US: '.repeat(50000) + 'CNN', 'CNN'],
  ])('cleans a name with %s', (_label, raw, name) => {
    expect(displayName(raw)).toBe(name);
  });
});

// Turns noisy provider channel names and group titles into display names and quality tags.
// Channel records keep the raw name; every view that shows a name goes through here.
//
// A source prefix goes only where it is one, so that a name is never cut to a fragment: one or
// more tag words of two to four capital ASCII letters, white space between them, then ":", "|", or
// a "-" with white space after it, with the white space around it. Each word must be a tag: a
// country code of ISO 3166 (two or three letters), UK or EU, a prefix of the region table, or one
// of the source tags VIP, PPV, NEWS and the quality markers spelt in letters. Prefixes go one after
// another ("US: NEWS: CNN" is "CNN"). So "KDFW-DT1", "ARD-alpha" and "Yu-Gi-Oh!" keep their hyphen
// (joined to the next word), and "CSI: Miami", "Star Trek: Voyager", "Sky Sports: Golf" and
// "4K: Nature" their first words.
//
// Regular expressions here are deliberately non-Unicode (no `u` flag): `\s`, `\b`, `\d` and
// case-insensitive matching then behave exactly as the cleaning rules expect (ASCII word
// characters, ASCII-only case folding, UTF-16 code units).

import { regionTable } from '../store/RegionCatalog';
import { styledCharacterMap } from './StyledCharacterMap';

export interface NameAndTags {
  readonly name: string;
  readonly tags: readonly string[];
}

/** Unicode blocks of decorative letters and symbols; what is left of them after mapping is dropped. */
export const styledRanges: ReadonlyArray<readonly [number, number]> = [
  [0x02b0, 0x02ff],
  [0x1d00, 0x1dbf],
  [0x2070, 0x209f],
  [0x2100, 0x214f],
  [0x2460, 0x24ff],
  [0xa720, 0xa7ff],
];

export const leadingSeparatorPattern = /^[\s:\-|]+/;

/** Quality markers, one alternative each: the strip pattern and the cleaner's scan are made from it. */
const qualityMarkers: readonly string[] = [
  '8K', '4K', 'UHD', 'FHD', 'HD', 'SD', 'Ultra\\s*Raw', 'RAW', 'HEVC', 'H\\.?265', 'H\\.?264', 'HDR(?:10\\+?)?',
  'Dolby\\s*(?:Audio|Atmos|Vision|Digital)?', 'Atmos', 'Multi[\\s-]?Sub', 'Dual[\\s-]?Audio', 'PPV', 'Pay.Per.View',
  'VIP', '\\d+\\s?fps',
];
const qualityMarkerSource = qualityMarkers.join('|');

/**
 * One quality marker with the separators around it, as a global pattern. Kept as the reference
 * meaning of `stripQualityTags`; do not run it on untrusted text: a long run of whitespace makes
 * it backtrack cubically.
 */
export const qualityTagStripPattern = new RegExp(`\\s*[/|]*\\s*\\b(?:${qualityMarkerSource})\\b\\s*[/|]*`, 'gi');

// The marker alone, anchored where it is applied. Its own backtracking stays within the marker.
const qualityMarkerAt = new RegExp(`(?:${qualityMarkerSource})\\b`, 'iy');

/** What a source prefix looks like ("US:", "UK |", "FR - ", "AR VIP:"), anchored where it is applied. */
const sourcePrefixAt = /(?:[A-Z]{2,4}\s+)*[A-Z]{2,4}\s*(?:[:|]|-(?=\s))\s*/y;

// ISO 3166-1 codes, two and three letters.
const countryCodes =
  'AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ ' +
  'CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO ' +
  'FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE ' +
  'JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO ' +
  'MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW ' +
  'PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM ' +
  'TN TO TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW ' +
  'ABW AFG AGO AIA ALA ALB AND ARE ARG ARM ASM ATA ATF ATG AUS AUT AZE BDI BEL BEN BES BFA BGD BGR BHR BHS BIH BLM ' +
  'BLR BLZ BMU BOL BRA BRB BRN BTN BVT BWA CAF CAN CCK CHE CHL CHN CIV CMR COD COG COK COL COM CPV CRI CUB CUW CXR ' +
  'CYM CYP CZE DEU DJI DMA DNK DOM DZA ECU EGY ERI ESH ESP EST ETH FIN FJI FLK FRA FRO FSM GAB GBR GEO GGY GHA GIB ' +
  'GIN GLP GMB GNB GNQ GRC GRD GRL GTM GUF GUM GUY HKG HMD HND HRV HTI HUN IDN IMN IND IOT IRL IRN IRQ ISL ISR ITA ' +
  'JAM JEY JOR JPN KAZ KEN KGZ KHM KIR KNA KOR KWT LAO LBN LBR LBY LCA LIE LKA LSO LTU LUX LVA MAC MAF MAR MCO MDA ' +
  'MDG MDV MEX MHL MKD MLI MLT MMR MNE MNG MNP MOZ MRT MSR MTQ MUS MWI MYS MYT NAM NCL NER NFK NGA NIC NIU NLD NOR ' +
  'NPL NRU NZL OMN PAK PAN PCN PER PHL PLW PNG POL PRI PRK PRT PRY PSE PYF QAT REU ROU RUS RWA SAU SDN SEN SGP SGS ' +
  'SHN SJM SLB SLE SLV SMR SOM SPM SRB SSD STP SUR SVK SVN SWE SWZ SXM SYC SYR TCA TCD TGO THA TJK TKL TKM TLS TON ' +
  'TTO TUN TUR TUV TWN TZA UGA UKR UMI URY USA UZB VAT VCT VEN VGB VIR VNM VUT WLF WSM YEM ZAF ZMB ZWE';

/** The words a source prefix is made of. */
export const sourceTagWords: ReadonlySet<string> = new Set([
  ...countryCodes.split(' '),
  'UK',
  'EU',
  ...regionTable.flatMap((region) => region.prefixes),
  'VIP',
  'PPV',
  'NEWS',
  'UHD',
  'FHD',
  'HD',
  'SD',
  'RAW',
  'HEVC',
]);

/** Searched in this order; the tag list comes out in the same order. */
export const qualityTagTable: ReadonlyArray<{ readonly pattern: RegExp; readonly tag: string }> = [
  { pattern: /\b8K\b/i, tag: '8K' },
  { pattern: /\b4K\b/i, tag: '4K' },
  { pattern: /\bUHD\b/i, tag: 'UHD' },
  { pattern: /\bFHD\b/i, tag: 'FHD' },
  { pattern: /\bHD\b/i, tag: 'HD' },
  { pattern: /\bSD\b/i, tag: 'SD' },
  { pattern: /\bUltra\s*Raw\b/i, tag: 'Ultra RAW' },
  { pattern: /\bRAW\b/i, tag: 'RAW' },
  { pattern: /\bHEVC\b/i, tag: 'HEVC' },
  { pattern: /\bH\.?265\b/i, tag: 'H.265' },
  { pattern: /\bH\.?264\b/i, tag: 'H.264' },
  { pattern: /\b60\s?fps\b/i, tag: '60fps' },
  { pattern: /\b50\s?fps\b/i, tag: '50fps' },
  { pattern: /\b30\s?fps\b/i, tag: '30fps' },
  { pattern: /\bHDR10\+?\b/i, tag: 'HDR10' },
  { pattern: /\bHDR\b/i, tag: 'HDR' },
  { pattern: /\bDolby\s*(?:Audio|Atmos|Vision|Digital)?\b/i, tag: 'Dolby' },
  { pattern: /\bAtmos\b/i, tag: 'Atmos' },
  { pattern: /\bMulti[\s-]?Sub\b/i, tag: 'Multi-Sub' },
  { pattern: /\bDual[\s-]?Audio\b/i, tag: 'Dual Audio' },
  { pattern: /\b(?:PPV|Pay.Per.View)\b/i, tag: 'PPV' },
  { pattern: /\bVIP\b/i, tag: 'VIP' },
];

// A tag is left out when a better one of the same kind is already in (each earlier in the table).
const suppressedBy: ReadonlyMap<string, readonly string[]> = new Map([
  ['HD', ['FHD', 'UHD', '4K', '8K']],
  ['UHD', ['4K', '8K']],
  ['RAW', ['Ultra RAW']],
  ['HDR', ['HDR10']],
]);

/** Words that stay in capitals when a shouted name is title-cased. */
export const keepUpperWords: ReadonlySet<string> = new Set([
  'HD', 'FHD', 'UHD', 'SD', 'TV', 'BBC', 'CNN', 'ESPN', 'HBO', 'FOX', 'NBC', 'CBS', 'ABC', 'NFL',
  'NBA', 'NHL', 'MLB', 'UFC', 'WWE', 'PPV', 'USA', 'TBS', 'TNT', 'AMC', 'FX', 'MTV', 'VH1', 'BET',
  'OWN', 'TLC', 'HGTV', 'DIY', 'GSN', 'TSN', 'CTV', 'CBC', 'ITV', 'SKY', 'BT', 'RTL', 'ZDF', 'ARD',
  'RAI', 'TF1', 'M6', 'RTP', 'TVE', 'NHK', 'PBS', 'NPR', 'C-SPAN', 'CSPAN', 'MSNBC', 'CNBC', 'HLN',
  'OAN', 'SEC', 'ACC', 'PAC', 'BTN', 'YES', 'SNY', 'NESN', 'MSG', 'A&E', 'E!', 'ID', 'WE', 'UP',
  'CMT', 'GAC', 'RFD', 'II', 'III', 'IV', 'VI', 'VII', 'VIII', 'IX', 'XI', 'XII',
]);

/**
 * Bidirectional embeddings, overrides and isolates: kept, they show a name in another order than
 * it is written ("Sport \u202egnp.exe\u202c" as "Sport exe.png").
 */
export const bidiControlRanges: ReadonlyArray<readonly [number, number]> = [
  [0x202a, 0x202e],
  [0x2066, 0x2069],
];

// Code unit -> replacement; '' for a character of a styled range that has no replacement, and for
// a bidirectional control.
const styledByCode: Map<number, string> = (() => {
  const table = new Map<number, string>();
  for (const [from, to] of [...styledRanges, ...bidiControlRanges]) {
    for (let code = from; code <= to; code++) table.set(code, '');
  }
  for (const [ch, plain] of styledCharacterMap) table.set(ch.charCodeAt(0), plain);
  return table;
})();

const firstStyledCode = Math.min(...styledByCode.keys());

function isWhitespace(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0xa0) return false;
  return (
    c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

function isWordChar(c: number): boolean {
  return (
    (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f
  );
}

const SLASH = 0x2f;
const BAR = 0x7c;

function isSeparator(c: number): boolean {
  return c === SLASH || c === BAR;
}

/**
 * Steps one and two of cleaning: styled characters replaced, the rest of the styled blocks and the
 * bidirectional controls removed.
 */
export function replaceStyledCharacters(text: string): string {
  let out = '';
  let last = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < firstStyledCode) continue;
    const plain = styledByCode.get(c);
    if (plain === undefined) continue;
    out += text.slice(last, i) + plain;
    last = i + 1;
  }
  return last === 0 ? text : out + text.slice(last);
}

// First characters of the markers (a digit for `\d`, a letter in either case), so that the
// pattern runs only where a marker can start.
const markerStart = new Uint8Array(128);
for (const marker of qualityMarkers) {
  const first = marker.startsWith('\\d') ? '0123456789' : marker[0];
  if (!/^[A-Za-z0-9]+$/.test(first)) throw new Error(`quality marker starts with a pattern: ${marker}`);
  for (const ch of first.toLowerCase() + first.toUpperCase()) markerStart[ch.charCodeAt(0)] = 1;
}

function qualityMarkerEnd(text: string, at: number): number {
  const c = text.charCodeAt(at);
  if (c >= 128 || markerStart[c] === 0) return -1;
  qualityMarkerAt.lastIndex = at;
  return qualityMarkerAt.test(text) ? qualityMarkerAt.lastIndex : -1;
}

/**
 * Gives exactly `text.replace(qualityTagStripPattern, ' ')` in linear time.
 *
 * Every marker begins with a word character, so a match starting at p can only put its marker at
 * the end r of the run of whitespace, "/" and "|" that begins at p, and only when text[p..r) has
 * the shape whitespace*, separators*, whitespace*. Whether and where the match ends depends on r
 * alone; the pattern's many ways of splitting the run (the cubic part) all meet there.
 */
export function stripQualityTags(text: string): string {
  const n = text.length;
  let out = '';
  let last = 0;
  let p = 0;
  while (p < n) {
    const c = text.charCodeAt(p);
    let start = -1;
    let markerEnd = -1;
    if (isWhitespace(c) || isSeparator(c)) {
      let r = p;
      while (r < n && (isWhitespace(text.charCodeAt(r)) || isSeparator(text.charCodeAt(r)))) r++;
      markerEnd = r < n ? qualityMarkerEnd(text, r) : -1;
      if (markerEnd < 0) {
        // No start inside the run, nor at r itself, can match.
        p = r + 1;
        continue;
      }
      // The earliest start at or after p whose piece of the run fits the shape.
      start = r;
      while (start > p && isWhitespace(text.charCodeAt(start - 1))) start--;
      while (start > p && isSeparator(text.charCodeAt(start - 1))) start--;
      while (start > p && isWhitespace(text.charCodeAt(start - 1))) start--;
    } else if (isWordChar(c) && (p === 0 || !isWordChar(text.charCodeAt(p - 1)))) {
      markerEnd = qualityMarkerEnd(text, p);
      if (markerEnd >= 0) start = p;
    }
    if (start < 0) {
      p++;
      continue;
    }
    let e = markerEnd;
    while (e < n && isWhitespace(text.charCodeAt(e))) e++;
    while (e < n && isSeparator(text.charCodeAt(e))) e++;
    out += text.slice(last, start) + ' ';
    last = e;
    p = e;
  }
  return last === 0 ? text : out + text.slice(last);
}

function isSourcePrefix(prefix: string): boolean {
  for (const word of prefix.match(/[A-Z]+/g) ?? []) if (!sourceTagWords.has(word)) return false;
  return true;
}

function removeSourcePrefixes(text: string): string {
  // Anchored and without look-behind, so matching on at an offset is removing and matching again.
  let offset = 0;
  for (;;) {
    sourcePrefixAt.lastIndex = offset;
    const found = sourcePrefixAt.exec(text);
    if (found === null || !isSourcePrefix(found[0])) break;
    offset = sourcePrefixAt.lastIndex;
  }
  return offset === 0 ? text : text.slice(offset);
}

function removeTrailingSeparators(text: string): string {
  let end = text.length;
  while (end > 0 && isSeparator(text.charCodeAt(end - 1))) end--;
  return end === text.length ? text : text.slice(0, end);
}

/** Title-cases each whitespace-separated word, keeping known acronyms and single letters in capitals. */
export function smartTitleCase(text: string): string {
  const parts = text.split(/(\s+)/);
  for (let i = 0; i < parts.length; i += 2) {
    const word = parts[i];
    if (word === '') continue;
    const upper = word.toUpperCase();
    if (keepUpperWords.has(upper) || word.length === 1) parts[i] = upper;
    else parts[i] = word[0].toUpperCase() + word.slice(1).toLowerCase();
  }
  return parts.join('');
}

const bidiControls = new RegExp(
  '[' + bidiControlRanges.map((range) => range.map((code) => '\\u' + code.toString(16)).join('-')).join('') + ']',
  'g',
);

function withoutBidiControls(text: string): string {
  return text.replace(bidiControls, '');
}

/** The display form of a raw name; the raw name itself (less bidirectional controls) when nothing would be left. */
export function cleanName(raw: string): string {
  let text = replaceStyledCharacters(raw);
  text = removeSourcePrefixes(text);
  text = text.replace(leadingSeparatorPattern, '');
  text = stripQualityTags(text);
  text = removeTrailingSeparators(text);
  text = text.replace(/\s{2,}/g, ' ').trim();
  if (text.length > 4 && text === text.toUpperCase()) text = smartTitleCase(text);
  return text === '' ? withoutBidiControls(raw) : text;
}

/** Quality tags found in the text, in table order, each once, lesser forms left out. */
export function detectQualityTags(text: string): string[] {
  const tags: string[] = [];
  for (const { pattern, tag } of qualityTagTable) {
    if (!pattern.test(text) || tags.includes(tag)) continue;
    const betters = suppressedBy.get(tag);
    if (betters !== undefined && betters.some((better) => tags.includes(better))) continue;
    tags.push(tag);
  }
  return tags;
}

// Page-lifetime memo tables, keyed by the exact input text.
const displayNames = new Map<string, string>();
const namesAndTags = new Map<string, NameAndTags>();
const groupDisplayNames = new Map<string, string>();

export function displayName(raw: string): string {
  let name = displayNames.get(raw);
  if (name === undefined) {
    name = cleanName(raw);
    displayNames.set(raw, name);
  }
  return name;
}

/** Display name and tags; tags are read before prefixes are cut, so "AR VIP: ..." counts VIP. */
export function nameAndTags(raw: string): NameAndTags {
  let entry = namesAndTags.get(raw);
  if (entry === undefined) {
    const tags = Object.freeze(detectQualityTags(replaceStyledCharacters(raw)));
    entry = Object.freeze({ name: displayName(raw), tags });
    namesAndTags.set(raw, entry);
  }
  return entry;
}

/** The cleaned part after the first "|" of a group title, or the whole title without one. */
export function groupDisplayName(raw: string): string {
  let name = groupDisplayNames.get(raw);
  if (name === undefined) {
    const bar = raw.indexOf('|');
    name = cleanName(bar < 0 ? raw : raw.slice(bar + 1));
    groupDisplayNames.set(raw, name);
  }
  return name;
}

/** The class suffix for a tag pill: "channel-tag-" + this (H.265 -> h265, Dual Audio -> dualaudio). */
export function tagClassToken(tag: string): string {
  return tag.toLowerCase().replace(/[^a-z0-9]/g, '');
}

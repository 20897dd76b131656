// M3uParser: (EXT)M3U playlists into channels. Real playlists run to hundreds of thousands of
// entries, so the walk moves through the text with indexOf and never builds a list of all lines.

import { assignChannelIds } from './ChannelIds';
import type { Channel } from './types';
import { cleanUserAgent } from './UserAgent';

export interface M3uPlaylist {
  channels: Channel[];
  /** The header's x-tvg-url as written (it may list several URLs, see `guideUrlList`); absent when missing or empty. */
  epgUrl?: string;
  /**
   * Entry number → the URL its id was made from, for the entries whose stream URL differs from it
   * (a relative URL resolved, a header suffix cut off). Ids made again from the channels use it.
   */
  idUrls: ReadonlyMap<number, string>;
}

const EXTINF = '#EXTINF:';
const HEADER = '#EXTM3U';
type Quote = '"' | "'";

function lowerAscii(code: number): number {
  return code >= 65 && code <= 90 ? code | 0x20 : code;
}

/** Whether `name` (lower case) ends right before `end` in the line, ASCII letters in any case. */
function nameEndsAt(line: string, end: number, name: string): boolean {
  const start = end - name.length;
  if (start < 0) return false;
  // From the end: the names differ mostly in their last letters.
  for (let k = name.length - 1; k >= 0; k--) {
    if (lowerAscii(line.charCodeAt(start + k)) !== name.charCodeAt(k)) return false;
  }
  return true;
}

// Every place where the name is followed by "=" and the quote counts, inside another attribute's
// value too, as a plain text search would find it.
function quotedValue(line: string, name: string, quote: Quote): string | null {
  const marker = '=' + quote;
  for (let at = line.indexOf(marker); at >= 0; at = line.indexOf(marker, at + 1)) {
    if (!nameEndsAt(line, at, name)) continue;
    const close = line.indexOf(quote, at + 2);
    // Without a closing quote here there is none further on either.
    return close < 0 ? null : line.slice(at + 2, close);
  }
  return null;
}

/**
 * The value of the attribute `name` in the line: double quotes first, then single quotes; null when
 * neither form is there. The name matches anywhere in the line, its ASCII letters in any case.
 */
export function m3uAttribute(line: string, name: string): string | null {
  const lower = name.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());
  return quotedValue(line, lower, '"') ?? quotedValue(line, lower, "'");
}

/** The four attributes of an entry line; null while not found. Reused from entry to entry. */
interface EntryAttributes {
  epgId: string | null;
  tvgName: string | null;
  logo: string | null;
  group: string | null;
  missing: number;
}

/**
 * `m3uAttribute` for the four entry attributes at once, in one pass per quote. This runs once per entry
 * of playlists with hundreds of thousands of them, so the candidates are told apart by the letter
 * before "=" first: tvg-i(d), tvg-nam(e) and group-titl(e), tvg-log(o).
 */
function scanEntry(line: string, found: EntryAttributes, quote: Quote): void {
  const marker = '=' + quote;
  let at = line.indexOf(marker);
  while (at >= 0) {
    const last = line.charCodeAt(at - 1) | 0x20;
    let slot = 0;
    if (last === 0x64 /* d */) {
      if (found.epgId === null && nameEndsAt(line, at, 'tvg-id')) slot = 1;
    } else if (last === 0x65 /* e */) {
      if (found.tvgName === null && nameEndsAt(line, at, 'tvg-name')) slot = 2;
      else if (found.group === null && nameEndsAt(line, at, 'group-title')) slot = 4;
    } else if (last === 0x6f /* o */) {
      if (found.logo === null && nameEndsAt(line, at, 'tvg-logo')) slot = 3;
    }
    if (slot !== 0) {
      const close = line.indexOf(quote, at + 2);
      if (close < 0) return;
      const value = line.slice(at + 2, close);
      if (slot === 1) found.epgId = value;
      else if (slot === 2) found.tvgName = value;
      else if (slot === 3) found.logo = value;
      else found.group = value;
      if (--found.missing === 0) return;
    }
    at = line.indexOf(marker, at + 1);
  }
}

function readEntryAttributes(line: string, found: EntryAttributes): void {
  found.epgId = found.tvgName = found.logo = found.group = null;
  found.missing = 4;
  scanEntry(line, found, '"');
  if (found.missing > 0) scanEntry(line, found, "'");
}

function nonEmpty(value: string | null): string | undefined {
  return value === null || value === '' ? undefined : value;
}

/** White space as String.prototype.trim removes it. */
function isSpace(code: number): boolean {
  if (code <= 32) return code === 32 || (code >= 9 && code <= 13);
  if (code < 0xa0) return false;
  return (
    code === 0xa0 || code === 0x1680 || (code >= 0x2000 && code <= 0x200a) || code === 0x2028 ||
    code === 0x2029 || code === 0x202f || code === 0x205f || code === 0x3000 || code === 0xfeff
  );
}

// Lines end at "\r\n", "\n" or a lone "\r" (old Mac files).
function firstLine(text: string): string {
  const end = text.search(/[\r\n]/);
  return end < 0 ? text : text.slice(0, end);
}

/**
 * Where the title begins: at the first comma after the line's last quoted attribute value (a value
 * opens with a quote right after "="), so a title keeps its own commas, a value's commas cut nothing,
 * and attributes written after the duration's comma stay out of the title. A value that never
 * closes leaves the last comma, as a line without a readable value always had.
 */
function titleComma(entry: string): number {
  let from = EXTINF.length;
  for (let at = entry.indexOf('=', from); at >= 0; at = entry.indexOf('=', at + 1)) {
    const quote = entry.charCodeAt(at + 1);
    if (quote !== 34 && quote !== 39) continue;
    const close = entry.indexOf(quote === 34 ? '"' : "'", at + 2);
    if (close < 0) return entry.lastIndexOf(',');
    from = close + 1;
    at = close;
  }
  return entry.indexOf(',', from);
}

/** The entry's title, else a numbered name. */
function titleOf(entry: string, i: number): string {
  const comma = titleComma(entry);
  const title = comma < 0 ? '' : entry.slice(comma + 1).trim();
  return title !== '' ? title : 'Channel ' + (i + 1);
}

/**
 * The header's guide URL as a list: real playlists name several, separated by commas. A comma splits
 * only where the next URL begins, so a comma inside one URL's query keeps it whole.
 */
export function guideUrlList(value: string | undefined): string[] {
  if (value === undefined) return [];
  return value
    .split(/,(?=\s*https?:\/\/)/i)
    .map((url) => url.replace(/^[\s,]+|[\s,]+$/g, ''))
    .filter((url) => url !== '');
}

/** Whether the text starts with a URL scheme and its colon. */
function hasScheme(text: string): boolean {
  const colon = text.indexOf(':');
  if (colon < 1) return false;
  for (let k = 0; k < colon; k++) {
    const code = text.charCodeAt(k) | 0x20;
    const letter = code >= 0x61 && code <= 0x7a;
    if (k === 0 ? !letter : !(letter || (code >= 0x30 && code <= 0x39) || code === 0x2b || code === 0x2d || code === 0x2e)) {
      return false;
    }
  }
  return true;
}

// The suffix players read as request headers: "|Name=value&Name=value", values percent-encoded.
const HEADER_SUFFIX = /^[A-Za-z0-9-]+=/;

function decodedValue(value: string): string {
  try {
    return decodeURIComponent(value);
  } catch {
    return value;
  }
}

/** What a URL line says: the URL without its header suffix, and the suffix's User-Agent. */
export interface StreamLine {
  /** The URL as written, the suffix cut off: what the channel's id is made from. */
  written: string;
  /** The URL requested: `written`, resolved against the playlist's URL when relative. */
  url: string;
  userAgent?: string;
}

/**
 * A URL line read as the players that write such playlists read it. Of the suffix's headers only
 * User-Agent is kept: the shell sets or refuses the others (Referer, Cookie, Origin, ...) itself.
 */
export function readStreamLine(line: string, playlistUrl?: string): StreamLine {
  let written = line;
  let userAgent: string | undefined;
  const bar = line.indexOf('|');
  if (bar > 0 && HEADER_SUFFIX.test(line.slice(bar + 1))) {
    written = line.slice(0, bar).trim();
    for (const pair of line.slice(bar + 1).split('&')) {
      const equals = pair.indexOf('=');
      if (equals <= 0 || pair.slice(0, equals).trim().toLowerCase() !== 'user-agent') continue;
      const agent = cleanUserAgent(decodedValue(pair.slice(equals + 1)));
      if (agent !== '') userAgent = agent;
    }
  }
  let url = written;
  if (playlistUrl !== undefined && !hasScheme(written)) {
    try {
      url = new URL(written, playlistUrl).href;
    } catch {
      // A base that is no URL leaves the line as written; its request then says why.
    }
  }
  const read: StreamLine = { written, url };
  if (userAgent !== undefined) read.userAgent = userAgent;
  return read;
}

/**
 * The playlist's channels in order, numbered from 1, with their content ids, and the guide URL its
 * header names. Relative stream URLs are resolved against `playlistUrl`, where the playlist was read.
 */
export function parseM3u(text: string, playlistUrl?: string): M3uPlaylist {
  const channels: Channel[] = [];
  const idUrls = new Map<number, string>();
  const playlist: M3uPlaylist = { channels, idUrls };

  const header = firstLine(text);
  if (header.startsWith(HEADER)) {
    const epgUrl = nonEmpty(m3uAttribute(header, 'x-tvg-url'));
    if (epgUrl !== undefined) playlist.epgUrl = epgUrl;
  }

  const found: EntryAttributes = { epgId: null, tvgName: null, logo: null, group: null, missing: 4 };
  const length = text.length;
  // The line of the entry waiting for its URL, or null between entries.
  let entry: string | null = null;
  let start = 0;
  // The next "\n" and "\r" at or after start; each is searched again only once passed, so a file
  // without one of them is not scanned to its end for every line.
  let nextLf = -1;
  let nextCr = -1;
  while (start <= length) {
    if (nextLf >= 0 && nextLf < start) nextLf = -1;
    if (nextLf < 0) nextLf = text.indexOf('\n', start);
    if (nextLf < 0) nextLf = length;
    if (nextCr >= 0 && nextCr < start) nextCr = -1;
    if (nextCr < 0) nextCr = text.indexOf('\r', start);
    if (nextCr < 0) nextCr = length;
    const end = Math.min(nextLf, nextCr);
    // The trimmed line is text[first, last); only entry and URL lines are cut out of the text.
    let first = start;
    let last = end;
    start = text.charCodeAt(end) === 13 && text.charCodeAt(end + 1) === 10 ? end + 2 : end + 1;
    while (first < last && isSpace(text.charCodeAt(first))) first++;
    while (last > first && isSpace(text.charCodeAt(last - 1))) last--;

    if (entry === null) {
      if (text.startsWith(EXTINF, first)) entry = text.slice(first, last);
      continue;
    }
    // Comment lines (a further #EXTINF: among them) and blank lines between an entry and its URL.
    if (first === last || text.charCodeAt(first) === 35 /* # */) continue;
    let line = text.slice(first, last);
    let userAgent: string | undefined;
    const i = channels.length;
    // Most lines are absolute URLs without a suffix: those are taken as written.
    if (line.indexOf('|') >= 0 || !hasScheme(line)) {
      const read = readStreamLine(line, playlistUrl);
      if (read.url !== line) idUrls.set(i, read.written);
      line = read.url;
      userAgent = read.userAgent;
    }

    readEntryAttributes(entry, found);
    const epgId = nonEmpty(found.epgId);
    const tvgName = nonEmpty(found.tvgName);
    const logo = nonEmpty(found.logo);
    const group = nonEmpty(found.group);
    const channel: Channel = {
      id: '',
      name: tvgName ?? titleOf(entry, i),
      streamUrl: line,
      number: i + 1,
    };
    if (epgId !== undefined) channel.epgId = epgId;
    if (logo !== undefined) channel.logo = logo;
    if (group !== undefined) channel.group = group;
    if (userAgent !== undefined) channel.streamUserAgent = userAgent;
    channels.push(channel);
    entry = null;
  }
  assignChannelIds(channels, 'm3u-', '', undefined, idUrls);
  return playlist;
}

// M3uParser: (EXT)M3U playlists into channels. Real playlists run to hundreds of thousands of
// entries, so the walk moves through the text with indexOf and never builds a list of all lines.

import { assignChannelIds } from './ChannelIds';
import type { Channel } from './types';

export interface M3uPlaylist {
  channels: Channel[];
  /** The header's x-tvg-url, used whole; absent when missing or empty. */
  epgUrl?: string;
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

/** The text after the entry line's last comma, else a numbered name. */
function titleOf(entry: string, i: number): string {
  const comma = entry.lastIndexOf(',');
  const title = comma < 0 ? '' : entry.slice(comma + 1).trim();
  return title !== '' ? title : 'Channel ' + (i + 1);
}

/** The playlist's channels in order, numbered from 1, with their content ids, and the guide URL its header names. */
export function parseM3u(text: string): M3uPlaylist {
  const channels: Channel[] = [];
  const playlist: M3uPlaylist = { channels };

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
    const line = text.slice(first, last);

    const i = channels.length;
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
    channels.push(channel);
    entry = null;
  }
  assignChannelIds(channels, 'm3u-');
  return playlist;
}

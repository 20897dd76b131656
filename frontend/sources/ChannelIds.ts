// Ids of playlist channels, made from what identifies an entry rather than from its place in the
// playlist: favourites, recently watched channels, reminders, follows and notices are kept by channel
// id, and must stay on their channel while the provider inserts, removes and reorders entries.
//
// An entry is known by its tvg-id when it has one, else by its stream URL (within a scope: the free
// channel's country). Entries that share that key are told apart by the next one (the stream URL, then
// name and group), all of them alike: which of them comes first never decides which gets which id.
// Only copies, equal in every key, are numbered in playlist order ("-2", "-3", ...). An entry whose key
// starts or stops being shared with another entry (a second regional variant added, or one of two
// removed) gets another id: its records then match nothing and are kept, never moved to another channel.
//
// The id is the prefix, "t" (known by tvg-id) or "u" (by URL), and a 53-bit hash of the keys in base 36.
// So it holds only [a-z0-9-] wherever it goes (storage, attributes, selectors, file names), never
// carries a stream URL or a credential inside one, and never looks like the older "m3u-<position>".

import type { Channel } from './types';

// The hash: two 32-bit lanes multiplied per code unit, mixed at the end (53 bits). Each lane runs on
// its own in locals: kept in shared variables, values past 31 bits would be boxed at every unit.
function feed(lane: number, multiplier: number, part: string): number {
  // Each part goes in after its length, so no two lists of parts feed the same units.
  lane = Math.imul(lane ^ (part.length + 0x10000), multiplier);
  for (let i = 0; i < part.length; i++) lane = Math.imul(lane ^ part.charCodeAt(i), multiplier);
  return lane;
}

function digest(laneA: number, laneB: number): number {
  let a = Math.imul(laneA ^ (laneA >>> 16), 2246822507);
  a ^= Math.imul(laneB ^ (laneB >>> 13), 3266489909);
  let b = Math.imul(laneB ^ (laneB >>> 16), 2246822507);
  b ^= Math.imul(a ^ (a >>> 13), 3266489909);
  return 4294967296 * (b & 0x1fffff) + (a >>> 0);
}

// In base 36, in two parts below 31 bits: Number.prototype.toString(36) is several times slower on
// larger numbers.
function idOf(prefix: string, letter: string, hash: number): string {
  const high = Math.floor(hash / 134217728);
  return prefix + letter + high.toString(36) + (hash - high * 134217728).toString(36).padStart(6, '0');
}

function knownByTvgId(channel: Channel): channel is Channel & { epgId: string } {
  return channel.epgId !== undefined && channel.epgId !== '';
}

// Keys in order: the tvg-id, the stream URL, name and group; without a tvg-id the URL comes first.
const deepest = (channel: Channel) => (knownByTvgId(channel) ? 3 : 2);

// One lane over the entry's first `depth` keys.
function keyLane(lane: number, multiplier: number, channel: Channel, scope: string, depth: number): number {
  lane = feed(lane, multiplier, scope);
  let next = 1;
  if (knownByTvgId(channel)) {
    lane = feed(lane, multiplier, 't');
    lane = feed(lane, multiplier, channel.epgId);
    next = 2;
  } else {
    lane = feed(lane, multiplier, 'u');
  }
  if (depth >= next) lane = feed(lane, multiplier, channel.streamUrl);
  if (depth > next) {
    lane = feed(lane, multiplier, channel.name);
    lane = feed(lane, multiplier, channel.group ?? '');
  }
  return lane;
}

/** The hash of the entry's first `depth` keys. */
function keyHash(channel: Channel, scope: string, depth: number): number {
  return digest(keyLane(0xdeadbeef | 0, 2654435761, channel, scope, depth), keyLane(0x41c6ce57, 1597334677, channel, scope, depth));
}

/**
 * The entries of `among` whose hash another of them has too. An open-addressed table of entry
 * numbers: lists of hundreds of thousands of entries, almost all of them alone, pass through here.
 */
function sharingAHash(among: readonly number[], hashes: Float64Array): number[] {
  let size = 2;
  while (size < among.length * 2) size *= 2;
  const slots = new Int32Array(size).fill(-1);
  const marked = new Uint8Array(hashes.length);
  const found: number[] = [];
  const mark = (i: number) => {
    if (marked[i] === 0) found.push(i);
    marked[i] = 1;
  };
  for (const i of among) {
    const hash = hashes[i];
    let slot = hash % size;
    for (;;) {
      const holder = slots[slot];
      if (holder < 0) {
        slots[slot] = i;
        break;
      }
      if (hashes[holder] === hash) {
        mark(holder);
        mark(i);
        break;
      }
      slot = (slot + 1) % size;
    }
  }
  return found;
}

/**
 * Gives each channel of the list its content id, in place: the hash of the fewest keys that single it
 * out from every entry that is not a copy of it. `scope` is part of every key (a free channel's
 * country); `taken` holds the ids already given in the same connection and grows.
 */
export function assignChannelIds(channels: Channel[], prefix: string, scope = '', taken?: Set<string>): void {
  const n = channels.length;
  const hashes = new Float64Array(n);
  // The entries still sharing their key with an entry that is not a copy, at the current depth.
  const all: number[] = [];
  for (let i = 0; i < n; i++) all.push(i);
  let open = all;
  for (let depth = 1; open.length > 0 && depth <= 3; depth++) {
    for (const i of open) hashes[i] = keyHash(channels[i], scope, depth);
    const shared = new Map<number, number[]>();
    for (const i of sharingAHash(open, hashes)) {
      const members = shared.get(hashes[i]);
      if (members === undefined) shared.set(hashes[i], [i]);
      else members.push(i);
    }
    open = [];
    const full = (i: number) => keyHash(channels[i], scope, deepest(channels[i]));
    for (const members of shared.values()) {
      // Copies keep the hash they share, so a copy added or removed leaves the others' ids alone.
      const first = full(members[0]);
      if (members.every((i) => full(i) === first)) continue;
      for (const i of members) open.push(i);
    }
  }
  // Only copies (and, once in a blue moon, two keys of one hash) need numbers; with ids of other
  // lists to keep clear of, every id is checked.
  const check = new Uint8Array(n);
  if (taken !== undefined) check.fill(1);
  else for (const i of sharingAHash(all, hashes)) check[i] = 1;
  const given = taken ?? new Set<string>();
  for (let i = 0; i < n; i++) {
    const channel = channels[i];
    const base = idOf(prefix, knownByTvgId(channel) ? 't' : 'u', hashes[i]);
    if (check[i] === 0) {
      channel.id = base;
      continue;
    }
    let id = base;
    for (let copy = 2; given.has(id); copy++) id = base + '-' + copy;
    given.add(id);
    channel.id = id;
  }
}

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

// The running hash: two 32-bit lanes multiplied per code unit, mixed at the end (53 bits).
let laneA = 0;
let laneB = 0;

function begin(): void {
  laneA = 0xdeadbeef | 0;
  laneB = 0x41c6ce57;
}

function feedUnit(unit: number): void {
  laneA = Math.imul(laneA ^ unit, 2654435761);
  laneB = Math.imul(laneB ^ unit, 1597334677);
}

// Each part goes in after its length, so no two lists of parts feed the same units.
function feed(part: string): void {
  feedUnit(part.length + 0x10000);
  for (let i = 0; i < part.length; i++) feedUnit(part.charCodeAt(i));
}

function digest(): number {
  let a = Math.imul(laneA ^ (laneA >>> 16), 2246822507);
  a ^= Math.imul(laneB ^ (laneB >>> 13), 3266489909);
  let b = Math.imul(laneB ^ (laneB >>> 16), 2246822507);
  b ^= Math.imul(a ^ (a >>> 13), 3266489909);
  return 4294967296 * (b & 0x1fffff) + (a >>> 0);
}

function knownByTvgId(channel: Channel): channel is Channel & { epgId: string } {
  return channel.epgId !== undefined && channel.epgId !== '';
}

// Keys in order: the tvg-id, the stream URL, name and group; without a tvg-id the URL comes first.
const deepest = (channel: Channel) => (knownByTvgId(channel) ? 3 : 2);

/** The hash of the entry's first `depth` keys. */
function keyHash(channel: Channel, scope: string, depth: number): number {
  begin();
  feed(scope);
  let next = 1;
  if (knownByTvgId(channel)) {
    feed('t');
    feed(channel.epgId);
    next = 2;
  } else {
    feed('u');
  }
  if (depth >= next) feed(channel.streamUrl);
  if (depth > next) {
    feed(channel.name);
    feed(channel.group ?? '');
  }
  return digest();
}

/**
 * Gives each channel of the list its content id, in place: the hash of the fewest keys that single it
 * out from every entry that is not a copy of it. `scope` is part of every key (a free channel's
 * country); `taken` holds the ids already given in the same connection and grows.
 */
export function assignChannelIds(channels: Channel[], prefix: string, scope = '', taken: Set<string> = new Set()): void {
  const n = channels.length;
  const hashes = new Float64Array(n);
  // The entries still sharing their key with an entry that is not a copy, at the current depth.
  let open: number[] = [];
  for (let i = 0; i < n; i++) open.push(i);
  for (let depth = 1; open.length > 0 && depth <= 3; depth++) {
    // Hash -> the entry that has it, or -1 once a second one has it too.
    const holder = new Map<number, number>();
    for (const i of open) {
      const hash = keyHash(channels[i], scope, depth);
      hashes[i] = hash;
      const first = holder.get(hash);
      if (first === undefined) holder.set(hash, i);
      else if (first >= 0) holder.set(hash, -1);
    }
    const shared = new Map<number, number[]>();
    for (const i of open) {
      if (holder.get(hashes[i]) !== -1) continue;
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
  for (let i = 0; i < n; i++) {
    const channel = channels[i];
    const base = prefix + (knownByTvgId(channel) ? 't' : 'u') + hashes[i].toString(36);
    let id = base;
    for (let copy = 2; taken.has(id); copy++) id = base + '-' + copy;
    taken.add(id);
    channel.id = id;
  }
}

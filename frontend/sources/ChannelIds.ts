// Ids of playlist channels, made from what identifies an entry rather than from its place in the
// playlist: favourites, recently watched channels, reminders, follows and notices are kept by channel
// id, and must stay on their channel while the provider inserts, removes and reorders entries.
//
// An entry is known by its tvg-id when it has one, else by its stream URL as the playlist wrote it
// (a relative URL unresolved, a header suffix cut off; within a scope: the free channel's country). Entries that share that key are told apart by the next one (the stream URL, then
// name and group), all of them alike: which of them comes first never decides which gets which id.
// Only copies, equal in every key, are numbered in playlist order ("-2", "-3", ...). An entry whose key
// starts or stops being shared with another entry (a second regional variant added, or one of two
// removed) gets another id: its records then match nothing and are kept, never moved to another channel.
//
// The id is the prefix, "t" (known by tvg-id) or "u" (by URL), and a 53-bit hash of the keys in twelve
// base-36 digits. So it holds only [a-z0-9-] wherever it goes (storage, attributes, selectors, file
// names), never carries a stream URL or a credential inside one, and never looks like the older
// "m3u-<position>".

import type { Channel } from './types';

// The hash: two 32-bit lanes multiplied per code unit, mixed at the end (53 bits). The lanes live in
// an Int32Array between parts: in plain variables, values past 31 bits would be boxed at every store.
const lanes = new Int32Array(2);

function feed(part: string): void {
  let a = lanes[0];
  let b = lanes[1];
  // Each part goes in after its length, so no two lists of parts feed the same units.
  let unit = part.length + 0x10000;
  a = Math.imul(a ^ unit, 2654435761);
  b = Math.imul(b ^ unit, 1597334677);
  for (let i = 0; i < part.length; i++) {
    unit = part.charCodeAt(i);
    a = Math.imul(a ^ unit, 2654435761);
    b = Math.imul(b ^ unit, 1597334677);
  }
  lanes[0] = a;
  lanes[1] = b;
}

function digest(): number {
  const laneA = lanes[0];
  const laneB = lanes[1];
  let a = Math.imul(laneA ^ (laneA >>> 16), 2246822507);
  a ^= Math.imul(laneB ^ (laneB >>> 13), 3266489909);
  let b = Math.imul(laneB ^ (laneB >>> 16), 2246822507);
  b ^= Math.imul(a ^ (a >>> 13), 3266489909);
  return 4294967296 * (b & 0x1fffff) + (a >>> 0);
}

// A base-36 digit's character code.
function digitCode(value: number, place: number): number {
  const digit = Math.floor(value / place) % 36;
  return digit < 10 ? 48 + digit : 87 + digit;
}

// Twelve base-36 digits, five for the upper 21 bits and seven for the lower 32, made as one string
// without pieces: Number.prototype.toString(36) and joined pieces cost several times more over a
// list of hundreds of thousands.
function hashText(hash: number): string {
  const high = Math.floor(hash / 4294967296);
  const low = hash - high * 4294967296;
  return String.fromCharCode(
    digitCode(high, 1679616), digitCode(high, 46656), digitCode(high, 1296), digitCode(high, 36), digitCode(high, 1),
    digitCode(low, 2176782336), digitCode(low, 60466176), digitCode(low, 1679616), digitCode(low, 46656),
    digitCode(low, 1296), digitCode(low, 36), digitCode(low, 1),
  );
}

function knownByTvgId(channel: Channel): channel is Channel & { epgId: string } {
  return channel.epgId !== undefined && channel.epgId !== '';
}

// Keys in order: the tvg-id, the stream URL, name and group; without a tvg-id the URL comes first.
const deepest = (channel: Channel) => (knownByTvgId(channel) ? 3 : 2);

/** The hash of the entry's first `depth` keys; `url` stands for its stream URL. */
function keyHash(channel: Channel, url: string, scope: string, depth: number): number {
  lanes[0] = 0xdeadbeef | 0;
  lanes[1] = 0x41c6ce57;
  feed(scope);
  let next = 1;
  if (knownByTvgId(channel)) {
    feed('t');
    feed(channel.epgId);
    next = 2;
  } else {
    feed('u');
  }
  if (depth >= next) feed(url);
  if (depth > next) {
    feed(channel.name);
    feed(channel.group ?? '');
  }
  return digest();
}

/**
 * The first entry with each hash: an open-addressed table of entry numbers, since lists of hundreds
 * of thousands of entries, almost all of them alone, pass through here.
 */
class FirstHolders {
  private readonly slots: Int32Array;
  private readonly mask: number;

  constructor(
    private readonly hashes: Float64Array,
    count: number,
  ) {
    let size = 2;
    while (size < count * 2) size *= 2;
    this.slots = new Int32Array(size).fill(-1);
    this.mask = size - 1;
  }

  /** The entry that came first with entry i's hash: i itself when none did (it is kept then). */
  holderOf(i: number): number {
    const hash = this.hashes[i];
    for (let slot = this.slotOf(hash); ; slot = (slot + 1) & this.mask) {
      const holder = this.slots[slot];
      if (holder < 0) {
        this.slots[slot] = i;
        return i;
      }
      if (this.hashes[holder] === hash) return holder;
    }
  }

  /** An entry kept with this hash, or -1. */
  find(hash: number): number {
    for (let slot = this.slotOf(hash); ; slot = (slot + 1) & this.mask) {
      const holder = this.slots[slot];
      if (holder < 0 || this.hashes[holder] === hash) return holder;
    }
  }

  // The low bits of the hash (below 2^53, so the remainder is exact).
  private slotOf(hash: number): number {
    return (hash % 4294967296) & this.mask;
  }
}

/** Groups of the entries that share a hash, each in playlist order; `among` null: all `count`. */
function sharedGroups(holders: FirstHolders, among: readonly number[] | null, count: number): number[][] {
  const groups = new Map<number, number[]>();
  for (let k = 0; k < count; k++) {
    const i = among === null ? k : among[k];
    const holder = holders.holderOf(i);
    if (holder === i) continue;
    const group = groups.get(holder);
    if (group === undefined) groups.set(holder, [holder, i]);
    else group.push(i);
  }
  return [...groups.values()];
}

/**
 * Gives each channel of the list its content id, in place: the hash of the fewest keys that single it
 * out from every entry that is not a copy of it. `scope` is part of every key (a free channel's
 * country); `taken` holds the ids already given in the same connection and grows; `idUrls` gives the
 * URL to key an entry by where it is not its stream URL (see `M3uPlaylist.idUrls`).
 */
export function assignChannelIds(
  channels: Channel[],
  prefix: string,
  scope = '',
  taken?: Set<string>,
  idUrls?: ReadonlyMap<number, string>,
): void {
  const n = channels.length;
  // The URL an id is made from: as the playlist wrote it, where the stream URL was made from it.
  const written = idUrls !== undefined && idUrls.size > 0 ? idUrls : null;
  const urlOf = (i: number): string => (written === null ? channels[i].streamUrl : (written.get(i) ?? channels[i].streamUrl));
  const hashes = new Float64Array(n);
  for (let i = 0; i < n; i++) hashes[i] = keyHash(channels[i], urlOf(i), scope, 1);
  const firstOfHash = new FirstHolders(hashes, n);
  let shared = sharedGroups(firstOfHash, null, n);
  // The entries whose id is checked against those given and numbered when it is taken: copies, and
  // the few told apart by a deeper key; with ids of other lists to keep clear of, all of them.
  const numbered = new Uint8Array(n);
  if (taken !== undefined) numbered.fill(1);
  const full = (i: number) => keyHash(channels[i], urlOf(i), scope, deepest(channels[i]));
  for (let depth = 2; shared.length > 0 && depth <= 3; depth++) {
    const open: number[] = [];
    for (const members of shared) {
      for (const i of members) numbered[i] = 1;
      // Copies keep the hash they share, so a copy added or removed leaves the others' ids alone.
      const first = full(members[0]);
      if (!members.every((i) => full(i) === first)) for (const i of members) open.push(i);
    }
    for (const i of open) hashes[i] = keyHash(channels[i], urlOf(i), scope, depth);
    // A deeper key's hash may, once in a blue moon, be one an entry alone at the first key has.
    for (const i of open) {
      const other = firstOfHash.find(hashes[i]);
      if (other >= 0) numbered[other] = 1;
    }
    shared = sharedGroups(new FirstHolders(hashes, open.length), open, open.length);
  }
  const given = taken ?? new Set<string>();
  // The last number given to each base, so that many copies are numbered in one pass.
  const lastCopy = new Map<string, number>();
  const byTvgId = prefix + 't';
  const byUrl = prefix + 'u';
  for (let i = 0; i < n; i++) {
    const channel = channels[i];
    const base = (knownByTvgId(channel) ? byTvgId : byUrl) + hashText(hashes[i]);
    if (numbered[i] === 0) {
      channel.id = base;
      continue;
    }
    let copy = lastCopy.get(base) ?? 1;
    let id = copy === 1 ? base : base + '-' + copy;
    while (given.has(id)) id = base + '-' + ++copy;
    lastCopy.set(base, copy);
    given.add(id);
    channel.id = id;
  }
}

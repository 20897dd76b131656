// Decides which channels the guide shows and in which order, and where the focus starts.

import { replaceStyledCharacters } from '../guide/ChannelNameCleaner';
import type { Channel, Program } from '../records/types';
import { recentList } from './RecentlyWatched';

export type ProgramLists = ReadonlyMap<string, readonly Program[]>;

/** The fields the filter and the store name alike. */
interface FilterSwitchesAndLookups {
  regionCategoryMap: ReadonlyMap<string, readonly string[]>;
  favorites: ReadonlySet<string>;
  showFavoritesOnly: boolean;
  showRecentOnly: boolean;
  showWithGuideOnly: boolean;
  showHDOnly: boolean;
  searchQuery: string;
  programsByChannel: ProgramLists;
}

export interface FilterParams extends FilterSwitchesAndLookups {
  channels: readonly Channel[];
  region: string | null;
  category: string | null;
}

/** The store fields the filter reads. */
export interface FilterSource extends FilterSwitchesAndLookups {
  allChannels: readonly Channel[];
  selectedRegion: string | null;
  selectedCategory: string | null;
}

export interface InitialFocus {
  focusedChannelIndex: number;
  focusedProgramId: string | null;
}

/** The one join between channels and guide data: the epgId when it is a non-empty text, else the id. */
export function guideKey(channel: Channel): string {
  return typeof channel.epgId === 'string' && channel.epgId !== '' ? channel.epgId : channel.id;
}

export const hdTagSet: ReadonlySet<string> = new Set(['HD', 'FHD', 'UHD', '4K', '8K']);

// The tag table's rows for the HD tags. A tag of hdTagSet is in a name's tags exactly when one of
// /\b(?:8K|4K|UHD|FHD|HD)\b/i matches the name with its styled letters made plain: only HD and UHD
// are ever suppressed, and only by another tag of the set. So the HD test needs neither the
// cleaned name nor the other rows. It is a scan of the character codes rather than that pattern:
// it runs on every name of a large list, and most names hold no letter to replace.
function isWordCode(c: number): boolean {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
}

// ASCII letters folded to lower case; anything else unchanged.
function foldedAt(text: string, i: number): number {
  const c = text.charCodeAt(i);
  return c >= 65 && c <= 90 ? c + 32 : c;
}

/** Whether one of 8K, 4K, UHD, FHD or HD stands as a whole word in plain (unstyled) text. */
function hasHdWord(text: string): boolean {
  const n = text.length;
  let wordBefore = false;
  for (let i = 0; i < n; i++) {
    const c = foldedAt(text, i);
    if (!wordBefore) {
      let end = -1;
      if (c === 0x68 /* h */) {
        if (foldedAt(text, i + 1) === 0x64 /* d */) end = i + 2;
      } else if (c === 0x75 /* u */ || c === 0x66 /* f */) {
        if (foldedAt(text, i + 1) === 0x68 && foldedAt(text, i + 2) === 0x64) end = i + 3;
      } else if (c === 0x34 /* 4 */ || c === 0x38 /* 8 */) {
        if (foldedAt(text, i + 1) === 0x6b /* k */) end = i + 2;
      }
      if (end !== -1 && (end >= n || !isWordCode(text.charCodeAt(end)))) return true;
    }
    wordBefore = isWordCode(c);
  }
  return false;
}

function nameIsHd(name: string): boolean {
  for (let i = 0; i < name.length; i++) {
    // Styled letters are all outside ASCII: a name without any needs no replacing.
    if (name.charCodeAt(i) >= 128) return hasHdWord(replaceStyledCharacters(name));
  }
  return hasHdWord(name);
}

// Facts per channel list, by position, so that a filter change or a search keystroke over a large
// list reads typed arrays and prepared texts instead of hashing every name and id. What each fact
// was taken from (name, id, guide key, group) is kept beside it; a position whose channel now
// differs in one of those is taken again by the next filter call that reads it.
//
// Positions below `taken` have their inputs, lower-cased name, HD flag and group number. Positions
// below `indexed` are also in the id and guide-key indexes (chains of positions per value), which
// let a favourites set, the recent list or a guide map be met by looking up its own entries
// instead of every channel. The search texts hold the lower-cased names of a run of positions
// joined by a separator, so a search is a few indexOf calls over a run instead of one per name.
// The indexes and texts are only used once they cover the whole list.
const searchRun = 4096;
const searchSeparator = '\u0000';
const NONE = -1;

// Value -> first position of a chain, in dictionary objects rather than a Map: their look-ups
// with texts met before compare interned keys by identity, about twice as fast over a large list.
// Spread over many small ones by a hash of a few characters, so that none grows large: growing one
// of 200 000 entries re-hashes it in a single pause of tens of milliseconds.
type Index = Array<Record<string, number>>;
const indexShards = 256;

function newIndex(): Index {
  return Array.from({ length: indexShards }, () => Object.create(null) as Record<string, number>);
}

function shardOf(index: Index, value: string): Record<string, number> {
  const n = value.length;
  // The length and three characters: cheap, and enough to spread ids and keys that count up.
  const h = n === 0 ? 0 : n * 0x9e3 + value.charCodeAt(n - 1) * 0x3b + value.charCodeAt(n >> 1) * 0x1f5 + value.charCodeAt((n * 3) >> 2);
  return index[(h ^ (h >>> 8)) & (indexShards - 1)];
}

function firstAt(index: Index, value: string): number {
  return shardOf(index, value)[value] ?? NONE;
}

interface SearchText {
  text: string;
  // Offset of each name in `text`, and one past the end.
  starts: Int32Array;
}

interface ListFacts {
  size: number;
  names: string[];
  ids: string[];
  keys: string[];
  groups: Array<string | undefined>;
  taken: number;
  lower: string[];
  hd: Uint8Array;
  // Number of the group in `groupNumbers`; NONE for a channel without one.
  group: Int32Array;
  groupNumbers: Map<string, number>;
  indexed: number;
  idFirst: Index;
  idNext: Int32Array;
  keyFirst: Index;
  keyNext: Int32Array;
  // Set once an id or key is not a text: the indexes would mix it up with its text form.
  untextual: boolean;
  // One per run of positions; null until built or after a name in it changed.
  texts: Array<SearchText | null>;
  textsBuilt: number;
  favoritesOf: ReadonlySet<string> | null;
  favorite: Uint8Array;
  guideOf: ProgramLists | null;
  guide: Uint8Array;
  // Ids and guide keys taken again since the list was first taken.
  changes: number;
  // Positions kept by the call in progress; reused so a change allocates only its result.
  kept: Int32Array;
}

const factsByList = new WeakMap<readonly Channel[], ListFacts>();

function newFacts(size: number): ListFacts {
  return {
    size,
    // Empty until the idle slices give them their size, one a step (see `warmStep`); a filter
    // call that comes first grows them in position order.
    names: [],
    ids: [],
    keys: [],
    groups: [],
    taken: 0,
    lower: [],
    hd: new Uint8Array(size),
    group: new Int32Array(size),
    groupNumbers: new Map(),
    indexed: 0,
    idFirst: newIndex(),
    idNext: new Int32Array(size),
    keyFirst: newIndex(),
    keyNext: new Int32Array(size),
    untextual: false,
    texts: new Array<SearchText | null>(Math.ceil(size / searchRun)).fill(null),
    textsBuilt: 0,
    favoritesOf: null,
    favorite: new Uint8Array(size),
    guideOf: null,
    guide: new Uint8Array(size),
    changes: 0,
    kept: new Int32Array(size),
  };
}

function listFactsOf(channels: readonly Channel[]): ListFacts {
  let facts = factsByList.get(channels);
  if (facts === undefined || facts.size !== channels.length) {
    facts = newFacts(channels.length);
    factsByList.set(channels, facts);
  }
  return facts;
}

function hasGuide(key: string, programsByChannel: ProgramLists): boolean {
  return (programsByChannel.get(key)?.length ?? 0) > 0;
}

function groupNumber(facts: ListFacts, group: string | undefined): number {
  if (group === undefined) return NONE;
  let number = facts.groupNumbers.get(group);
  if (number === undefined) {
    number = facts.groupNumbers.size;
    facts.groupNumbers.set(group, number);
  }
  return number;
}

function takeAt(facts: ListFacts, i: number, channel: Channel): void {
  takeName(facts, i, channel.name);
  facts.ids[i] = channel.id;
  facts.keys[i] = guideKey(channel);
  takeGroup(facts, i, channel.group);
}

function takeName(facts: ListFacts, i: number, name: string): void {
  facts.names[i] = name;
  facts.lower[i] = name.toLowerCase();
  facts.hd[i] = nameIsHd(name) ? 1 : 0;
}

function takeGroup(facts: ListFacts, i: number, group: string | undefined): void {
  facts.groups[i] = group;
  facts.group[i] = groupNumber(facts, group);
}

// Values that are not texts stay out: a list holding one never uses its indexes.
function link(index: Index, next: Int32Array, value: string, i: number): void {
  if (typeof value !== 'string') return;
  const first = shardOf(index, value);
  next[i] = first[value] ?? NONE;
  first[value] = i;
}

function unlink(index: Index, next: Int32Array, value: string, i: number): void {
  if (typeof value !== 'string') return;
  const first = shardOf(index, value);
  let at: number | undefined = first[value];
  if (at === i) {
    if (next[i] === NONE) delete first[value];
    else first[value] = next[i];
    return;
  }
  while (at !== undefined && at !== NONE) {
    if (next[at] === i) {
      next[at] = next[i];
      return;
    }
    at = next[at];
  }
}

function buildText(facts: ListFacts, run: number): void {
  const from = run * searchRun;
  const to = Math.min(facts.size, from + searchRun);
  const starts = new Int32Array(to - from + 1);
  let offset = 0;
  for (let i = from; i < to; i++) {
    starts[i - from] = offset;
    offset += facts.lower[i].length + 1;
  }
  starts[to - from] = offset;
  facts.texts[run] = { text: facts.lower.slice(from, to).join(searchSeparator), starts };
  facts.textsBuilt++;
}

/** Takes the facts of positions [taken, to). */
function takeUpTo(facts: ListFacts, list: readonly Channel[], to: number): void {
  for (let i = facts.taken; i < to; i++) takeAt(facts, i, list[i]);
  facts.taken = Math.max(facts.taken, to);
}

function indexUpTo(facts: ListFacts, to: number): void {
  for (let i = facts.indexed; i < to; i++) {
    if (typeof facts.ids[i] !== 'string' || typeof facts.keys[i] !== 'string') facts.untextual = true;
    link(facts.idFirst, facts.idNext, facts.ids[i], i);
    link(facts.keyFirst, facts.keyNext, facts.keys[i], i);
  }
  facts.indexed = Math.max(facts.indexed, to);
}

// What a filter call reads of each channel, so that it checks only those for changes.
const NAME = 1;
const ID = 2;
const KEY = 4;
const GROUP = 8;

/**
 * Takes again, of the facts it reads (`read`), those of every taken position whose channel now
 * differs from what they were taken from; then takes the positions not yet taken.
 */
function syncFacts(facts: ListFacts, list: readonly Channel[], read: number): void {
  const { names, ids, keys, groups } = facts;
  const byName = (read & NAME) !== 0;
  const byId = (read & ID) !== 0;
  const byKey = (read & KEY) !== 0;
  const byGroup = (read & GROUP) !== 0;
  for (let i = 0; i < facts.taken; i++) {
    const channel = list[i];
    if (byName && channel.name !== names[i]) {
      takeName(facts, i, channel.name);
      const run = Math.floor(i / searchRun);
      if (facts.texts[run] !== null) {
        facts.texts[run] = null;
        facts.textsBuilt--;
      }
    }
    if (byId && channel.id !== ids[i]) {
      if (i < facts.indexed) unlink(facts.idFirst, facts.idNext, ids[i], i);
      ids[i] = channel.id;
      facts.changes++;
      if (typeof channel.id !== 'string') facts.untextual = true;
      if (i < facts.indexed) link(facts.idFirst, facts.idNext, ids[i], i);
      if (facts.favoritesOf !== null) facts.favorite[i] = facts.favoritesOf.has(ids[i]) ? 1 : 0;
    }
    if (byKey) {
      const key = guideKey(channel);
      if (key !== keys[i]) {
        if (i < facts.indexed) unlink(facts.keyFirst, facts.keyNext, keys[i], i);
        keys[i] = key;
        facts.changes++;
        if (typeof key !== 'string') facts.untextual = true;
        if (i < facts.indexed) link(facts.keyFirst, facts.keyNext, key, i);
        if (facts.guideOf !== null) facts.guide[i] = hasGuide(key, facts.guideOf) ? 1 : 0;
      }
    }
    if (byGroup && channel.group !== groups[i]) takeGroup(facts, i, channel.group);
  }
  takeUpTo(facts, list, facts.size);
}

function indexComplete(facts: ListFacts): boolean {
  return facts.indexed === facts.size && !facts.untextual;
}

function takeFavorites(facts: ListFacts, favorites: ReadonlySet<string>): void {
  if (facts.favoritesOf === favorites) return;
  const { favorite, ids, size } = facts;
  if (indexComplete(facts) && favorites.size < size) {
    favorite.fill(0);
    for (const id of favorites) {
      if (typeof id !== 'string') continue;
      for (let at = firstAt(facts.idFirst, id); at !== NONE; at = facts.idNext[at]) favorite[at] = 1;
    }
  } else {
    for (let i = 0; i < size; i++) favorite[i] = favorites.has(ids[i]) ? 1 : 0;
  }
  facts.favoritesOf = favorites;
}

/** Marks in `guide` the positions of the map entry's key when it has programmes. */
function markGuide(facts: ListFacts, guide: Uint8Array, key: string, programs: readonly Program[] | undefined): void {
  if ((programs?.length ?? 0) === 0 || typeof key !== 'string') return;
  for (let at = firstAt(facts.keyFirst, key); at !== NONE; at = facts.keyNext[at]) guide[at] = 1;
}

function takeGuide(facts: ListFacts, programsByChannel: ProgramLists): void {
  if (facts.guideOf === programsByChannel) return;
  const { guide, keys, size } = facts;
  if (indexComplete(facts) && programsByChannel.size < size) {
    guide.fill(0);
    programsByChannel.forEach((programs, key) => markGuide(facts, guide, key, programs));
  } else {
    for (let i = 0; i < size; i++) guide[i] = hasGuide(keys[i], programsByChannel) ? 1 : 0;
  }
  facts.guideOf = programsByChannel;
}

/** Positions whose lower-cased name holds `query`, ascending, into `out`; their count. */
function searchTexts(facts: ListFacts, query: string, out: Int32Array): number {
  let count = 0;
  for (let run = 0; run < facts.texts.length; run++) {
    if (facts.texts[run] === null) buildText(facts, run);
    const { text, starts } = facts.texts[run]!;
    const base = run * searchRun;
    let name = 0;
    let at = text.indexOf(query);
    while (at !== -1) {
      while (starts[name + 1] <= at) name++;
      out[count++] = base + name;
      at = text.indexOf(query, starts[name + 1]);
    }
  }
  return count;
}

// A list's facts are taken while the page is idle, in short slices, once the list first reaches
// the filter (the store hands over every new list at once): the first filter change or search
// then finds them ready instead of lower-casing, testing and hashing every channel itself. Then
// the favourite and guide flags are taken for the latest favourites set and guide map the filter
// was called with, so turning those filters on finds them ready too. A change that comes sooner
// takes what is still missing on its own.
const sliceMs = 4;
const sliceStep = 256;
interface FlagFill {
  of: ReadonlySet<string> | ProgramLists;
  next: number;
  into: Uint8Array;
  // The facts' count of changed ids and keys when the fill began: a change starts it again.
  changes: number;
  // A guide map's entries met through the key index, when that is the shorter way.
  entries: Iterator<[string, readonly Program[]]> | null;
}
interface WarmJob {
  list: readonly Channel[];
  // Set up by the first slice, so that handing a list over allocates nothing.
  facts: ListFacts | null;
  favorites: ReadonlySet<string>;
  programsByChannel: ProgramLists;
  fill: FlagFill | null;
}
const warmQueue: WarmJob[] = [];
const settledWaiters: Array<() => void> = [];
let warmScheduled = false;

/** One slice-sized part of taking a job's flags for `of`. */
function fillStep(job: WarmJob, facts: ListFacts, of: ReadonlySet<string> | ProgramLists, favorites: boolean): void {
  let fill = job.fill;
  if (fill === null || fill.of !== of || fill.changes !== facts.changes) {
    const map = of as ProgramLists;
    const byIndex = !favorites && indexComplete(facts) && map.size < facts.size;
    fill = job.fill = {
      of,
      next: 0,
      into: new Uint8Array(facts.size),
      changes: facts.changes,
      entries: byIndex ? map.entries() : null,
    };
  }
  const { into, next } = fill;
  if (fill.entries !== null) {
    // Also makes the map's keys known texts, so a later map sharing them is met faster.
    for (let k = 0; k < 4 * sliceStep; k++) {
      const entry = fill.entries.next();
      if (entry.done === true) {
        facts.guide = into;
        facts.guideOf = of as ProgramLists;
        job.fill = null;
        return;
      }
      markGuide(facts, into, entry.value[0], entry.value[1]);
    }
    return;
  }
  const end = Math.min(facts.size, next + 4 * sliceStep);
  if (favorites) {
    const set = of as ReadonlySet<string>;
    for (let i = next; i < end; i++) into[i] = set.has(facts.ids[i]) ? 1 : 0;
  } else {
    const map = of as ProgramLists;
    for (let i = next; i < end; i++) into[i] = hasGuide(facts.keys[i], map) ? 1 : 0;
  }
  fill.next = end;
  if (end < facts.size) return;
  if (favorites) {
    facts.favorite = into;
    facts.favoritesOf = of as ReadonlySet<string>;
  } else {
    facts.guide = into;
    facts.guideOf = of as ProgramLists;
  }
  job.fill = null;
}

// Growing these lists as positions are taken copies all five at once at each growth, a pause of
// tens of milliseconds at the larger sizes: before the first position they are sized instead.
function sizeOneList(facts: ListFacts): boolean {
  const { size } = facts;
  if (facts.names.length === 0) facts.names = new Array<string>(size);
  else if (facts.ids.length === 0) facts.ids = new Array<string>(size);
  else if (facts.keys.length === 0) facts.keys = new Array<string>(size);
  else if (facts.groups.length === 0) facts.groups = new Array<string | undefined>(size);
  else if (facts.lower.length === 0) facts.lower = new Array<string>(size);
  else return false;
  return true;
}

/** One step of a job's work; false once there is none left. */
function warmStep(job: WarmJob): boolean {
  const { list } = job;
  if (job.facts === null) {
    job.facts = listFactsOf(list);
    return true;
  }
  const facts = job.facts;
  if (facts.size !== list.length || factsByList.get(list) !== facts) return false;
  if (facts.taken === 0 && sizeOneList(facts)) return true;
  if (facts.taken < facts.size) {
    takeUpTo(facts, list, Math.min(facts.size, facts.taken + sliceStep));
  } else if (facts.indexed < facts.size) {
    indexUpTo(facts, Math.min(facts.size, facts.indexed + sliceStep));
  } else if (facts.textsBuilt < facts.texts.length) {
    buildText(facts, facts.texts.indexOf(null));
  } else if (facts.favoritesOf !== job.favorites) {
    fillStep(job, facts, job.favorites, true);
  } else if (facts.guideOf !== job.programsByChannel) {
    fillStep(job, facts, job.programsByChannel, false);
  } else {
    return false;
  }
  return true;
}

function warmSlice(): void {
  warmScheduled = false;
  const deadline = performance.now() + sliceMs;
  while (warmQueue.length > 0) {
    if (!warmStep(warmQueue[0])) warmQueue.shift();
    else if (performance.now() >= deadline) break;
  }
  if (warmQueue.length > 0) scheduleWarmSlice();
  else settledWaiters.splice(0).forEach((resolve) => resolve());
}

function scheduleWarmSlice(): void {
  if (warmScheduled) return;
  warmScheduled = true;
  setTimeout(warmSlice, 0);
}

function warmUp(list: readonly Channel[], favorites: ReadonlySet<string>, programsByChannel: ProgramLists): void {
  if (list.length === 0) return;
  let job = warmQueue.find((queued) => queued.list === list);
  if (job === undefined) {
    const facts = factsByList.get(list) ?? null;
    if (facts !== null) {
      // An older list waits for nothing but its own flags, and never holds up a newer one.
      if (warmQueue.length > 0 || (facts.favoritesOf === favorites && facts.guideOf === programsByChannel)) return;
    } else {
      // A newer list replaces the one still being warmed: the store shows one list at a time.
      warmQueue.length = 0;
    }
    job = { list, facts, favorites, programsByChannel, fill: null };
    warmQueue.push(job);
  }
  job.favorites = favorites;
  job.programsByChannel = programsByChannel;
  scheduleWarmSlice();
}

/** Resolves once the facts of every list handed to the filter so far have been taken. */
export function filterFactsSettled(): Promise<void> {
  if (warmQueue.length === 0) return Promise.resolve();
  return new Promise((resolve) => settledWaiters.push(resolve));
}
/** Unique non-empty group titles in UTF-16 code-unit order (not locale order). */
export function sortedGroups(channels: readonly Channel[]): string[] {
  const groups = new Set<string>();
  for (const channel of channels) {
    if (channel.group) groups.add(channel.group);
  }
  return [...groups].sort();
}

/**
 * Runs the filter steps in their order: favourites, recently watched (which also orders the list,
 * newest first), with guide, HD, search on the raw name, then region or category. Every step but
 * the recent ordering only drops channels, so they are applied together in one pass and the
 * ordering comes last; the result is the same.
 */
export function filterChannels(params: FilterParams): Channel[] {
  const list = params.channels;
  const { favorites, programsByChannel } = params;
  const favoritesOnly = params.showFavoritesOnly;
  const withGuideOnly = params.showWithGuideOnly;
  const hdOnly = params.showHDOnly;

  let recentRank: Map<string, number> | null = null;
  if (params.showRecentOnly) {
    recentRank = new Map();
    for (const entry of recentList()) {
      if (!recentRank.has(entry.channelId)) recentRank.set(entry.channelId, recentRank.size);
    }
  }

  const query = params.searchQuery === '' ? null : params.searchQuery.toLowerCase();

  // A category only counts together with a region; a region unknown to the map filters nothing.
  let category: string | null = null;
  let regionGroups: readonly string[] | null = null;
  if (params.region !== null) {
    if (params.category !== null) category = params.category;
    else regionGroups = params.regionCategoryMap.get(params.region) ?? null;
  }

  warmUp(list, favorites, programsByChannel);
  if (
    !favoritesOnly && recentRank === null && !withGuideOnly && !hdOnly && query === null &&
    category === null && regionGroups === null
  ) {
    return list.slice();
  }

  const facts = listFactsOf(list);
  syncFacts(
    facts,
    list,
    (hdOnly || query !== null ? NAME : 0) | (favoritesOnly || recentRank !== null ? ID : 0) |
      (withGuideOnly ? KEY : 0) | (category !== null || regionGroups !== null ? GROUP : 0),
  );
  if (favoritesOnly) takeFavorites(facts, favorites);
  // Flags for a guide map not met before cost a look-up per channel or per map entry: when the
  // other steps keep fewer channels than that, only those are looked up, after them.
  const guideLater = withGuideOnly && facts.guideOf !== programsByChannel;

  // The group test as one number per group: the category's, or a mark per group of the region.
  let categoryNumber = NONE;
  let regionMark: Uint8Array | null = null;
  if (category !== null) {
    categoryNumber = facts.groupNumbers.get(category) ?? NONE;
    // No channel is in a group nobody has.
    if (categoryNumber === NONE) return [];
  } else if (regionGroups !== null) {
    regionMark = new Uint8Array(facts.groupNumbers.size);
    for (const group of regionGroups) {
      const number = facts.groupNumbers.get(group);
      if (number !== undefined) regionMark[number] = 1;
    }
  }

  // The candidates, in the result's order: the recent channels by rank (each id's positions in
  // list order), else the search's finds, else every position.
  const kept = facts.kept;
  let candidates: Int32Array | null = null;
  let count = facts.size;
  let searched = false;
  if (recentRank !== null && indexComplete(facts)) {
    count = 0;
    const first: number[] = [];
    for (const id of recentRank.keys()) {
      first.length = 0;
      if (typeof id !== 'string') continue;
      for (let at = firstAt(facts.idFirst, id); at !== NONE; at = facts.idNext[at]) first.push(at);
      first.sort((a, b) => a - b);
      for (const at of first) kept[count++] = at;
    }
    candidates = kept;
  } else if (
    query !== null && recentRank === null && indexComplete(facts) && !query.includes(searchSeparator)
  ) {
    count = searchTexts(facts, query, kept);
    candidates = kept;
    searched = true;
  }

  const { favorite, guide, hd, lower, group, ids, keys } = facts;
  let keptCount = 0;
  for (let c = 0; c < count; c++) {
    const i = candidates === null ? c : candidates[c];
    if (favoritesOnly && favorite[i] === 0) continue;
    if (recentRank !== null && candidates === null && !recentRank.has(ids[i])) continue;
    if (withGuideOnly && !guideLater && guide[i] === 0) continue;
    if (hdOnly && hd[i] === 0) continue;
    if (query !== null && !searched && !lower[i].includes(query)) continue;
    if (category !== null && group[i] !== categoryNumber) continue;
    if (regionMark !== null && (group[i] === NONE || regionMark[group[i]] === 0)) continue;
    // Never past the candidate being read: the candidates may live in the same array.
    kept[keptCount++] = i;
  }

  if (guideLater) {
    const lookUpKept = keptCount < Math.min(programsByChannel.size, facts.size);
    if (!lookUpKept) takeGuide(facts, programsByChannel);
    let stillKept = 0;
    for (let k = 0; k < keptCount; k++) {
      const i = kept[k];
      if (lookUpKept ? hasGuide(keys[i], programsByChannel) : guide[i] === 1) kept[stillKept++] = i;
    }
    keptCount = stillKept;
  }

  if (recentRank !== null && candidates === null) {
    const rank = recentRank;
    const byRank = Array.from(kept.subarray(0, keptCount));
    byRank.sort((a, b) => rank.get(ids[a])! - rank.get(ids[b])! || a - b);
    kept.set(byRank);
  }
  const result = new Array<Channel>(keptCount);
  for (let k = 0; k < keptCount; k++) result[k] = list[kept[k]];
  return result;
}

/** Row 0 and its programme on air at `now`, else its first programme; nothing for an empty list. */
export function initialFocus(channels: readonly Channel[], programsByChannel: ProgramLists, now: number): InitialFocus {
  if (channels.length === 0) return { focusedChannelIndex: -1, focusedProgramId: null };
  const programs = programsByChannel.get(guideKey(channels[0])) ?? [];
  const onAir = programs.find((program) => program.startTime <= now && now < program.endTime);
  return { focusedChannelIndex: 0, focusedProgramId: (onAir ?? programs[0])?.id ?? null };
}

/** The filter input for the store's current state, with the changed values laid over it. */
export function filterParamsOf(state: FilterSource, overrides: Partial<FilterParams> = {}): FilterParams {
  return {
    channels: state.allChannels,
    region: state.selectedRegion,
    category: state.selectedCategory,
    regionCategoryMap: state.regionCategoryMap,
    favorites: state.favorites,
    showFavoritesOnly: state.showFavoritesOnly,
    showRecentOnly: state.showRecentOnly,
    showWithGuideOnly: state.showWithGuideOnly,
    showHDOnly: state.showHDOnly,
    searchQuery: state.searchQuery,
    programsByChannel: state.programsByChannel,
    ...overrides,
  };
}

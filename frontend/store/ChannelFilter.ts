// Decides which channels the guide shows and in which order, and where the focus starts.

import { replaceStyledCharacters } from '../guide/ChannelNameCleaner';
import type { Channel, Program } from '../guide/types';
import { recentList } from './RecentlyWatched';

export type ProgramLists = ReadonlyMap<string, readonly Program[]>;

export interface FilterParams {
  channels: readonly Channel[];
  region: string | null;
  category: string | null;
  regionCategoryMap: ReadonlyMap<string, readonly string[]>;
  favorites: ReadonlySet<string>;
  showFavoritesOnly: boolean;
  showRecentOnly: boolean;
  showWithGuideOnly: boolean;
  showHDOnly: boolean;
  searchQuery: string;
  programsByChannel: ProgramLists;
}

/** The store fields the filter reads. */
export interface FilterSource {
  allChannels: readonly Channel[];
  selectedRegion: string | null;
  selectedCategory: string | null;
  regionCategoryMap: ReadonlyMap<string, readonly string[]>;
  favorites: ReadonlySet<string>;
  showFavoritesOnly: boolean;
  showRecentOnly: boolean;
  showWithGuideOnly: boolean;
  showHDOnly: boolean;
  searchQuery: string;
  programsByChannel: ProgramLists;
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

// By raw name, for the page's lifetime.
const hdByName = new Map<string, boolean>();

/** Whether `nameAndTags` of the channel's raw name has a tag of hdTagSet. */
export function isHdChannel(channel: Channel): boolean {
  let hd = hdByName.get(channel.name);
  if (hd === undefined) {
    hd = nameIsHd(channel.name);
    hdByName.set(channel.name, hd);
  }
  return hd;
}

// Facts per channel list, by position, so that a search keystroke or a filter change over a
// large list reads arrays instead of hashing every name and id: lower-cased names, HD flags, and
// favourite and guide flags for the favourites set and guide map they were taken from (the store
// replaces those, never changes them, so a new object means new flags). A position is redone when
// its record or name differs from the one the facts were taken from.
const UNKNOWN = 0;
const NO = 1;
const YES = 2;

interface ListFacts {
  records: Channel[];
  names: string[];
  lower: Array<string | undefined>;
  hd: Uint8Array;
  favoritesOf: ReadonlySet<string> | null;
  favorite: Uint8Array;
  guideOf: ProgramLists | null;
  guide: Uint8Array;
}

const factsByList = new WeakMap<readonly Channel[], ListFacts>();

function listFactsOf(channels: readonly Channel[]): ListFacts {
  let facts = factsByList.get(channels);
  if (facts === undefined || facts.records.length !== channels.length) {
    // No name yet: each position takes its name (and drops its flags) when it is first met, so
    // setting the facts up costs no pass over the channels.
    facts = {
      records: channels.slice(),
      names: new Array<string>(channels.length).fill(''),
      lower: new Array<string | undefined>(channels.length).fill(undefined),
      hd: new Uint8Array(channels.length),
      favoritesOf: null,
      favorite: new Uint8Array(channels.length),
      guideOf: null,
      guide: new Uint8Array(channels.length),
    };
    factsByList.set(channels, facts);
  }
  return facts;
}

function refreshFacts(facts: ListFacts, i: number, channel: Channel): void {
  if (facts.records[i] === channel && facts.names[i] === channel.name) return;
  facts.records[i] = channel;
  facts.names[i] = channel.name;
  facts.lower[i] = undefined;
  facts.hd[i] = UNKNOWN;
  facts.favorite[i] = UNKNOWN;
  facts.guide[i] = UNKNOWN;
}

function hasGuide(channel: Channel, programsByChannel: ProgramLists): boolean {
  return (programsByChannel.get(guideKey(channel))?.length ?? 0) > 0;
}

// A list's facts are taken while the page is idle, in short slices, once the list first reaches
// the filter (the store hands over every new list at once): the first filter change or search
// then finds them ready instead of lower-casing, testing and hashing every channel itself. A
// change that comes sooner takes what is still missing on its own.
const sliceMs = 4;
interface WarmJob {
  list: readonly Channel[];
  next: number;
  // The sets the list came with; the flags are taken for them unless a filter call came first.
  favorites: ReadonlySet<string>;
  programsByChannel: ProgramLists;
}
const warmQueue: WarmJob[] = [];
const settledWaiters: Array<() => void> = [];
let warmScheduled = false;

function factsReadyAt(facts: ListFacts, i: number, channel: Channel): void {
  refreshFacts(facts, i, channel);
  if (facts.lower[i] === undefined) facts.lower[i] = channel.name.toLowerCase();
  if (facts.hd[i] === UNKNOWN) facts.hd[i] = nameIsHd(channel.name) ? YES : NO;
  const favorites = facts.favoritesOf;
  if (favorites !== null && facts.favorite[i] === UNKNOWN) facts.favorite[i] = favorites.has(channel.id) ? YES : NO;
  const guide = facts.guideOf;
  if (guide !== null && facts.guide[i] === UNKNOWN) facts.guide[i] = hasGuide(channel, guide) ? YES : NO;
}

function warmSlice(): void {
  warmScheduled = false;
  const deadline = performance.now() + sliceMs;
  while (warmQueue.length > 0) {
    const job = warmQueue[0];
    let facts = factsByList.get(job.list);
    if (facts === undefined) {
      facts = listFactsOf(job.list);
      facts.favoritesOf = job.favorites;
      facts.guideOf = job.programsByChannel;
      if (performance.now() >= deadline) break;
    }
    const list = job.list;
    const end = list.length;
    let i = job.next;
    while (i < end) {
      factsReadyAt(facts, i, list[i]);
      i++;
      if ((i & 255) === 0 && performance.now() >= deadline) break;
    }
    job.next = i;
    if (i >= end) warmQueue.shift();
    else break;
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
  if (list.length === 0 || factsByList.has(list) || warmQueue.some((job) => job.list === list)) return;
  // A newer list replaces the one still being warmed: the store shows one list at a time.
  warmQueue.length = 0;
  warmQueue.push({ list, next: 0, favorites, programsByChannel });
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
  let regionGroups: Set<string> | null = null;
  if (params.region !== null) {
    if (params.category !== null) category = params.category;
    else {
      const groups = params.regionCategoryMap.get(params.region);
      if (groups !== undefined) regionGroups = new Set(groups);
    }
  }

  if (
    !favoritesOnly && recentRank === null && !withGuideOnly && !hdOnly && query === null &&
    category === null && regionGroups === null
  ) {
    warmUp(params.channels, favorites, programsByChannel);
    return params.channels.slice();
  }

  const list = params.channels;
  warmUp(list, favorites, programsByChannel);
  const facts = favoritesOnly || withGuideOnly || hdOnly || query !== null ? listFactsOf(list) : null;
  if (facts !== null && favoritesOnly && facts.favoritesOf !== favorites) {
    facts.favorite.fill(UNKNOWN);
    facts.favoritesOf = favorites;
  }
  if (facts !== null && withGuideOnly && facts.guideOf !== programsByChannel) {
    facts.guide.fill(UNKNOWN);
    facts.guideOf = programsByChannel;
  }

  const kept: Channel[] = [];
  for (let i = 0; i < list.length; i++) {
    const channel = list[i];
    if (facts !== null) refreshFacts(facts, i, channel);
    if (favoritesOnly) {
      let favorite = facts!.favorite[i];
      if (favorite === UNKNOWN) facts!.favorite[i] = favorite = favorites.has(channel.id) ? YES : NO;
      if (favorite !== YES) continue;
    }
    if (recentRank !== null && !recentRank.has(channel.id)) continue;
    if (withGuideOnly) {
      let guide = facts!.guide[i];
      if (guide === UNKNOWN) facts!.guide[i] = guide = hasGuide(channel, programsByChannel) ? YES : NO;
      if (guide !== YES) continue;
    }
    if (hdOnly) {
      let hd = facts!.hd[i];
      // The list's own flags are the memo here: filling the name map for a whole large list
      // would cost several times the test itself.
      if (hd === UNKNOWN) facts!.hd[i] = hd = nameIsHd(channel.name) ? YES : NO;
      if (hd !== YES) continue;
    }
    if (query !== null) {
      let lower = facts!.lower[i];
      if (lower === undefined) facts!.lower[i] = lower = channel.name.toLowerCase();
      if (!lower.includes(query)) continue;
    }
    if (category !== null && channel.group !== category) continue;
    if (regionGroups !== null && !(channel.group !== undefined && regionGroups.has(channel.group))) continue;
    kept.push(channel);
  }

  if (recentRank !== null) {
    const rank = recentRank;
    kept.sort((a, b) => rank.get(a.id)! - rank.get(b.id)!);
  }
  return kept;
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

// The favourites file: what an export writes and how an import matches it against the channel list.
// The format is the one other installations read, so its key order and layout are fixed.

import type { Channel } from '../../records/types';

/**
 * The largest favourites file an import reads: the whole text is parsed at once on the page. Every
 * channel of a 600 000-channel list exported is about 70 MB; every channel of the largest playlist the
 * program loads (512 MiB, some two million channels) a little over 200 MB.
 */
export const favoritesFileMaxBytes = 256 * 1024 * 1024;

export const favoritesFileTooLargeText = 'The file is too large to be a favorites file';

export interface FavoritesExportEntry {
  id: string;
  name: string;
  group: string | null;
  number: number | string | null;
}

export interface FavoritesExportFile {
  version: 1;
  exportedAt: string;
  favorites: FavoritesExportEntry[];
}

function exportedNumber(number: Channel['number']): number | string | null {
  if (number === null || number === undefined) return null;
  return Number(number) === 0 ? null : number;
}

/** The favourite channels of the list, in list order; ids with no channel in the list are left out. */
export function buildFavoritesExport(allChannels: readonly Channel[], favorites: ReadonlySet<string>, now: number): FavoritesExportFile {
  return {
    version: 1,
    exportedAt: new Date(now).toISOString(),
    favorites: allChannels
      .filter((channel) => favorites.has(channel.id))
      .map((channel) => ({
        id: channel.id,
        name: channel.name,
        group: channel.group ? channel.group : null,
        number: exportedNumber(channel.number),
      })),
  };
}

export function favoritesFileText(file: FavoritesExportFile): string {
  return JSON.stringify(file, null, 2);
}

export function favoritesFileName(now: number): string {
  return 'lumetra-favorites-' + new Date(now).toISOString().slice(0, 10) + '.json';
}

export type ImportOutcome =
  | { kind: 'noFavorites' }
  | { kind: 'noMatch'; entryCount: number }
  | { kind: 'matched'; entryCount: number; matchedEntries: number; matchedIds: string[] };

/**
 * Matches a favourites file against the channel list, entry by entry: by id; an entry whose id names
 * no channel here (a file of another playlist) by name, ignoring case, and among channels of that
 * name by group when some have the entry's group. An entry matches when it names at least one
 * channel (a name may name several, and two entries the same one). Throws on text that is not JSON,
 * on the JSON value null and on an entry whose name is not text.
 */
export function matchFavoritesFile(text: string, allChannels: readonly Channel[]): ImportOutcome {
  const parsed: unknown = JSON.parse(text);
  if (parsed === null) throw new Error('the file holds null');
  const entries = (parsed as { favorites?: unknown }).favorites;
  if (!Array.isArray(entries)) return { kind: 'noFavorites' };
  const ids = new Set<unknown>();
  const byName = new Map<string, Channel[]>();
  for (const channel of allChannels) {
    ids.add(channel.id);
    const name = String(channel.name).toLowerCase();
    const list = byName.get(name);
    if (list) list.push(channel);
    else byName.set(name, [channel]);
  }
  const lowerGroup = (group: unknown) => (typeof group === 'string' ? group.toLowerCase() : '');
  const matched = new Set<string>();
  let matchedEntries = 0;
  for (const entry of entries as unknown[]) {
    if (entry === null || entry === undefined) throw new Error('an empty favorites entry');
    const { id, name, group } = entry as { id?: unknown; name?: unknown; group?: unknown };
    if (name && typeof name !== 'string') throw new Error('a favorites entry whose name is not text');
    let hits: string[] = [];
    if (id && ids.has(id)) {
      hits = [id as string];
    } else if (name) {
      const named = byName.get((name as string).toLowerCase()) ?? [];
      const wanted = lowerGroup(group);
      const inGroup = wanted === '' ? [] : named.filter((channel) => lowerGroup(channel.group) === wanted);
      hits = (inGroup.length > 0 ? inGroup : named).map((channel) => channel.id);
    }
    if (hits.length > 0) matchedEntries++;
    for (const hit of hits) matched.add(hit);
  }
  if (matchedEntries === 0) return { kind: 'noMatch', entryCount: entries.length };
  const matchedIds = allChannels.filter((channel) => matched.has(channel.id)).map((channel) => channel.id);
  return { kind: 'matched', entryCount: entries.length, matchedEntries, matchedIds };
}

// Which channels quick tune offers for a typed text, and in which order. Matching is plain
// substring comparison on the lower-cased raw name: the typed text is never turned into a pattern.

import type { Channel } from '../records/types';
import type { RecentEntry } from '../store/RecentlyWatched';

export const quickTuneResultLimit = 10;
/** Matches that are neither favourites nor recently watched are taken only up to this many. */
export const quickTuneOtherCap = 5 * quickTuneResultLimit;

export const exactScore = 300;
export const prefixScore = 200;
export const substringScore = 100;
export const recentBonus = 200;
export const favoriteBonus = 150;

export interface QuickTuneInput {
  /** The candidates, in the order that breaks ties. */
  channels: readonly Channel[];
  favorites: ReadonlySet<string>;
  /** Newest first. */
  recentList: readonly RecentEntry[];
  recentSet: ReadonlySet<string>;
  query: string;
}

/** Whether quick tune shows the recently watched list rather than matches. */
export function isEmptyQuery(query: string): boolean {
  return query.trim() === '';
}

/**
 * The score of a raw channel name for a lower-cased query, or null when the name does not contain it.
 * The query is compared as typed, spaces included.
 */
export function quickTuneScore(rawName: string, lowerQuery: string, isRecent: boolean, isFavorite: boolean): number | null {
  const name = rawName.toLowerCase();
  if (!name.includes(lowerQuery)) return null;
  let score = name === lowerQuery ? exactScore : name.startsWith(lowerQuery) ? prefixScore : substringScore;
  if (isRecent) score += recentBonus;
  if (isFavorite) score += favoriteBonus;
  return score;
}

function recentChannels(channels: readonly Channel[], recent: readonly RecentEntry[]): Channel[] {
  const byId = new Map<string, Channel>();
  for (const channel of channels) if (!byId.has(channel.id)) byId.set(channel.id, channel);
  const out: Channel[] = [];
  for (const entry of recent) {
    const channel = byId.get(entry.channelId);
    if (channel === undefined) continue;
    out.push(channel);
    if (out.length === quickTuneResultLimit) break;
  }
  return out;
}

export function quickTuneResults(input: QuickTuneInput): Channel[] {
  const { channels, favorites, recentSet, query } = input;
  if (isEmptyQuery(query)) return recentChannels(channels, input.recentList);

  const q = query.toLowerCase();
  const candidates: Array<{ channel: Channel; score: number }> = [];
  const taken = new Set<number>();

  // Favourites and recently watched channels always compete, wherever they stand in the list.
  channels.forEach((channel, index) => {
    const isRecent = recentSet.has(channel.id);
    const isFavorite = favorites.has(channel.id);
    if (!isRecent && !isFavorite) return;
    const score = quickTuneScore(channel.name, q, isRecent, isFavorite);
    if (score === null) return;
    candidates.push({ channel, score });
    taken.add(index);
  });

  // The rest only until the cap, so a short query over a long list stays cheap.
  let others = 0;
  for (let index = 0; index < channels.length && others < quickTuneOtherCap; index++) {
    if (taken.has(index)) continue;
    const channel = channels[index];
    const score = quickTuneScore(channel.name, q, false, false);
    if (score === null) continue;
    candidates.push({ channel, score });
    others++;
  }

  // Array sort is stable: equal scores keep the candidate order.
  candidates.sort((a, b) => b.score - a.score);
  return candidates.slice(0, quickTuneResultLimit).map((candidate) => candidate.channel);
}

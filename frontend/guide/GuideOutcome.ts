// What a load got, in the words the wizard and the guide's status line use: how many channels,
// how many of them the guide covers, and why a guide that was given covers none.
import type { ConnectionType } from '../sources/ConnectionStore';
import { guideKey, type ProgramLists } from '../store/ChannelFilter';
import { guideWindowEnd, guideWindowStart, overlapsRange } from './GuideGeometry';
import type { Channel } from '../records/types';
import { countText } from '../xmltv/Progress';

/** "1 channel", "1 279 channels": the count in the one form every count is written in. */
export function channelCountText(count: number): string {
  return countText(count) + (count === 1 ? ' channel' : ' channels');
}

/** The channels the Guide filter would keep: those with at least one programme under their guide key. */
export function channelsWithGuide(channels: readonly Channel[], programs: ProgramLists): number {
  if (programs.size === 0) return 0;
  let covered = 0;
  for (const channel of channels) {
    if ((programs.get(guideKey(channel))?.length ?? 0) > 0) covered += 1;
  }
  return covered;
}

/** "887 channels, 0 with guide data". */
export function guideCoverageText(channelCount: number, withGuide: number): string {
  return channelCountText(channelCount) + ', ' + countText(withGuide) + ' with guide data';
}

/** Said when a guide was loaded and matched none of the channels. */
export function guideMatchedNoneText(type: ConnectionType): string {
  return type === 'xtream'
    ? "The guide matched none of the provider's channels (epg_channel_id)"
    : "The guide matched none of the playlist's channels (tvg-id)";
}

/** Whether any programme of the guide falls inside the grid's window around `now`. */
export function guideReachesWindow(programs: ProgramLists, now: number): boolean {
  const from = guideWindowStart(now);
  const to = guideWindowEnd(now);
  for (const list of programs.values()) {
    if (overlapsRange(list, from, to)) return true;
  }
  return false;
}

/** Said when every programme of the guide lies outside the grid's window (an old file). */
export const guideOutsideWindowText = 'The guide has no programmes from 6 hours ago to a day ahead';

/**
 * What a loaded guide lacks, or null when it serves: it matched no channel, or none of its
 * programmes falls inside the grid's window.
 */
export function guideProblemText(
  type: ConnectionType,
  channels: readonly Channel[],
  programs: ProgramLists,
  now: number,
): string | null {
  if (channelsWithGuide(channels, programs) === 0) return guideMatchedNoneText(type);
  if (!guideReachesWindow(programs, now)) return guideOutsideWindowText;
  return null;
}

// Collects parsed programmes into per-channel lists; both guide parsers share it, so the
// record, the drop rule, the grouping and the ordering are the same whichever parser ran.

import type { GuidePairs, Program, ProgramsByChannel } from '../records/types';

export const noTitle = 'No Title';

/**
 * A programme is read only with a channel and a readable start. One without a readable stop
 * (endTime 0) is read too: it ends where its channel's next programme starts (resolveEnds).
 */
export function keepsProgramme(channel: string, startTime: number): boolean {
  return channel !== '' && startTime !== 0;
}

/**
 * Gives each programme of one channel's list (sorted by start) that has no end (0) the start of
 * the next programme that starts after it; one with none is left out. Returns how many were left
 * out; the list is changed in place.
 */
export function resolveEnds(list: Program[]): number {
  let nextStart = 0;
  let dropped = 0;
  for (let i = list.length - 1; i >= 0; i--) {
    const p = list[i];
    if (p.endTime === 0) {
      if (nextStart === 0) dropped++;
      else p.endTime = nextStart;
    }
    if (i > 0 && list[i - 1].startTime < p.startTime) nextStart = p.startTime;
  }
  if (dropped > 0) {
    let at = 0;
    for (const p of list) if (p.endTime !== 0) list[at++] = p;
    list.length = at;
  }
  return dropped;
}

function byStart(a: Program, b: Program): number {
  return a.startTime - b.startTime;
}

function isSortedByStart(list: Program[]): boolean {
  for (let i = 1; i < list.length; i++) {
    if (list[i - 1].startTime > list[i].startTime) return false;
  }
  return true;
}

// Start times repeat across channels (whole minutes in a window of days), and turning a
// 13-digit number into text is the dearest step of building a record: remember the texts.
const maxRememberedStarts = 1 << 16;

export class GuideBuilder {
  private readonly startTexts = new Map<number, string>();

  private readonly byChannel: ProgramsByChannel = new Map();
  // Guides usually list one channel's programmes together: skip the map lookup for those.
  private lastChannel = '';
  private lastList: Program[] = [];
  // Channels with a programme that has no end yet.
  private readonly open = new Set<string>();
  /** Programmes left out: no channel, no readable start, or no end even from the next programme. */
  dropped = 0;

  /**
   * Adds one programme in document order. An empty or missing title becomes "No Title", an
   * empty or missing description is left out; the category is kept exactly as given.
   */
  add(
    channel: string,
    startTime: number,
    endTime: number,
    title: string | undefined,
    description: string | undefined,
    category: string | undefined,
  ): void {
    if (!keepsProgramme(channel, startTime)) {
      this.dropped++;
      return;
    }
    if (endTime === 0) this.open.add(channel);
    let startText = this.startTexts.get(startTime);
    if (startText === undefined) {
      if (this.startTexts.size >= maxRememberedStarts) this.startTexts.clear();
      startText = String(startTime);
      this.startTexts.set(startTime, startText);
    }
    const programme: Program = {
      id: channel + '-' + startText,
      channelId: channel,
      title: title ? title : noTitle,
      startTime,
      endTime,
    };
    if (description) programme.description = description;
    if (category !== undefined) programme.category = category;
    if (channel === this.lastChannel) {
      this.lastList.push(programme);
      return;
    }
    let list = this.byChannel.get(channel);
    if (list) list.push(programme);
    else this.byChannel.set(channel, (list = [programme]));
    this.lastChannel = channel;
    this.lastList = list;
  }

  /** The guide with every list sorted by start; the sort is stable. */
  map(): ProgramsByChannel {
    for (const list of this.byChannel.values()) {
      if (!isSortedByStart(list)) list.sort(byStart);
    }
    for (const channel of this.open) {
      const list = this.byChannel.get(channel)!;
      this.dropped += resolveEnds(list);
      if (list.length === 0) this.byChannel.delete(channel);
    }
    this.open.clear();
    return this.byChannel;
  }

  pairs(): GuidePairs {
    return Array.from(this.map());
  }
}

// Collects parsed programmes into per-channel lists; both guide parsers share it, so the
// record, the drop rule, the grouping and the ordering are the same whichever parser ran.

import type { GuidePairs, Program, ProgramsByChannel } from '../records/types';

export const noTitle = 'No Title';

/** A programme is kept only with a channel and two readable times. */
export function keepsProgramme(channel: string, startTime: number, endTime: number): boolean {
  return channel !== '' && startTime !== 0 && endTime !== 0;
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
    if (!keepsProgramme(channel, startTime, endTime)) return;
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
    return this.byChannel;
  }

  pairs(): GuidePairs {
    return Array.from(this.map());
  }
}

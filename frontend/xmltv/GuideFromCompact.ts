// Turns the compact guide into the page's programme records a slice at a time, yielding to the
// page between slices, so a guide of a million programmes never holds the page's thread long.

import type { CompactGuide } from './GuideCompact';
import type { Program, ProgramsByChannel } from '../records/types';
import { decodeUtf8 } from './Utf8Text';

/**
 * One programme record, every field set in one literal: the engine then sizes the object for all of
 * them at once, where fields added afterwards would take a second allocation each.
 */
export function programmeRecord(
  id: string,
  channelId: string,
  title: string,
  startTime: number,
  endTime: number,
  description: string | undefined,
  category: string | undefined,
): Program {
  if (description !== undefined) {
    if (category !== undefined) return { id, channelId, title, startTime, endTime, description, category };
    return { id, channelId, title, startTime, endTime, description };
  }
  if (category !== undefined) return { id, channelId, title, startTime, endTime, category };
  return { id, channelId, title, startTime, endTime };
}

/** Lets the page paint; resolves when the next slice may run. */
export type Yield = () => Promise<void>;

/** How long one slice of building may hold the page's thread, in milliseconds. */
export const sliceBudgetMs = 8;

export interface BuildDeps {
  yieldToPage: Yield;
  now: () => number;
}

// A message to ourselves returns to the event loop without the 4 ms that nested timers are held to.
function messageYield(): Yield | null {
  if (typeof MessageChannel === 'undefined') return null;
  const channel = new MessageChannel();
  const waiting: Array<() => void> = [];
  channel.port1.onmessage = () => waiting.shift()?.();
  // Node would otherwise stay alive for the open port.
  (channel.port1 as unknown as { unref?: () => void }).unref?.();
  return () =>
    new Promise((resolve) => {
      waiting.push(resolve);
      channel.port2.postMessage(0);
    });
}

export const defaultBuildDeps: BuildDeps = {
  yieldToPage: messageYield() ?? (() => new Promise((resolve) => setTimeout(resolve, 0))),
  now: () => performance.now(),
};

/**
 * Builds the guide map from its compact form in slices of about `sliceBudgetMs`, yielding to the
 * page between them, so a guide of a million programmes never holds the page's thread long.
 */
export async function guideFromCompact(
  guide: CompactGuide,
  deps: BuildDeps = defaultBuildDeps,
  onBuilt?: (built: number, of: number) => void,
): Promise<ProgramsByChannel> {
  const texts: string[] = new Array(guide.textEnds.length + 1);
  texts[0] = '';
  let deadline = deps.now() + sliceBudgetMs;
  const due = (): boolean => deps.now() >= deadline;
  const pause = async (): Promise<void> => {
    await deps.yieldToPage();
    deadline = deps.now() + sliceBudgetMs;
  };

  let first = 0;
  let byteStart = 0;
  for (let piece = 0; piece < guide.pieceEnds.length; piece++) {
    const last = guide.pieceEnds[piece];
    const byteEnd = guide.pieceByteEnds[piece];
    const whole = decodeUtf8(guide.text.subarray(byteStart, byteEnd));
    const base = first === 0 ? 0 : guide.textEnds[first - 1];
    let at = 0;
    for (let i = first; i < last; i++) {
      const end = guide.textEnds[i] - base;
      texts[i + 1] = whole.slice(at, end);
      at = end;
    }
    first = last;
    byteStart = byteEnd;
    if (due()) await pause();
  }

  const map: ProgramsByChannel = new Map();
  const startTexts = new Map<number, string>();
  const total = guide.starts.length;
  let p = 0;
  for (let k = 0; k < guide.keys.length; k++) {
    const key = guide.keys[k];
    const count = guide.counts[k];
    const list: Program[] = new Array(count);
    for (let i = 0; i < count; i++, p++) {
      const startTime = guide.starts[p];
      let startText = startTexts.get(startTime);
      if (startText === undefined) {
        if (startTexts.size >= 1 << 16) startTexts.clear();
        startText = String(startTime);
        startTexts.set(startTime, startText);
      }
      const desc = guide.descs[p];
      const category = guide.categories[p];
      list[i] = programmeRecord(
        key + '-' + startText,
        key,
        texts[guide.titles[p]],
        startTime,
        guide.ends[p],
        desc !== 0 ? texts[desc] : undefined,
        category !== 0 ? texts[category] : undefined,
      );
      if ((p & 1023) === 0 && due()) {
        onBuilt?.(p, total);
        await pause();
      }
    }
    map.set(key, list);
  }
  return map;
}

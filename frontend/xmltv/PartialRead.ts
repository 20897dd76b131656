// The mark of a guide whose reading ended before the document's end, and the words said of it. The
// reader and the cache set it; the wizard and the session read it. Also the count of programmes
// a freshly read guide left out, which the wizard says.
import type { ProgramsByChannel } from '../records/types';
import { programmesText } from './Progress';

/** Said of a guide whose reading ended before the document's end, with how far it got and why. */
export function partialGuideText(programmes: number, reason: string): string {
  return 'The guide was read only in part (' + programmesText(programmes) + '): ' + reason;
}

// Guides that were read only in part, with what to tell the user; the map itself stays a plain guide.
const partialGuides = new WeakMap<ProgramsByChannel, string>();

/** What to tell the user of a loaded guide that was read only in part, or null for a whole one. */
export function partialReadOf(guide: ProgramsByChannel): string | null {
  return partialGuides.get(guide) ?? null;
}

/** Marks a loaded guide as read only in part. */
export function markPartialRead(guide: ProgramsByChannel, text: string): void {
  partialGuides.set(guide, text);
}

// Programmes a freshly read guide left out (no channel, no readable start, no end).
const droppedProgrammes = new WeakMap<ProgramsByChannel, number>();

/** Programmes the reading of this guide left out; 0 when none, or when it was not just read. */
export function droppedOf(guide: ProgramsByChannel): number {
  return droppedProgrammes.get(guide) ?? 0;
}

/** Marks a loaded guide with the number of programmes its reading left out. */
export function markDropped(guide: ProgramsByChannel, count: number): void {
  droppedProgrammes.set(guide, count);
}

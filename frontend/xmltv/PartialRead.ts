// The mark of a guide whose reading ended before the document's end, and the words said of it. The
// reader and the cache set it; the wizard and the session read it.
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

// Progress lines of long loads: counts that move while the work goes on, and a frame for the page
// to paint a line before a long step on its thread starts.

import type { ProgressReporter } from '../records/types';

/** A line that moves is set at most this often, in milliseconds. */
export const progressIntervalMs = 250;

/** How long a hidden page, which paints no frames, waits for one, in milliseconds. */
export const paintFallbackMs = 100;
/** How long a shown page waits for its frames: on a busy machine they come far apart. */
export const shownPaintFallbackMs = 1000;

export interface PaintDeps {
  requestAnimationFrame: ((run: () => void) => unknown) | undefined;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
  hidden: () => boolean;
}

export const defaultPaintDeps: PaintDeps = {
  get requestAnimationFrame() {
    return typeof requestAnimationFrame === 'function' ? (run: () => void) => requestAnimationFrame(run) : undefined;
  },
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
};

/**
 * Resolves once the page has had a frame painted with what was just set: the view may render the
 * line only after the next frame has begun, so the frame after that is the one that shows it; a
 * frame callback runs before its paint, so the task it queues runs after it. A hidden page, which
 * paints no frames, goes on after `paintFallbackMs`, a shown one after `shownPaintFallbackMs` at the
 * most; without frames at all, after one task.
 */
export function nextPaint(deps: PaintDeps = defaultPaintDeps): Promise<void> {
  return new Promise((resolve) => {
    const frame = deps.requestAnimationFrame;
    if (!frame) {
      deps.setTimeout(resolve, 0);
      return;
    }
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      deps.clearTimeout(fallback);
      resolve();
    };
    const fallback = deps.setTimeout(finish, deps.hidden() ? paintFallbackMs : shownPaintFallbackMs);
    frame(() => frame(() => deps.setTimeout(finish, 0)));
  });
}

/** Sets the line, and lets the page paint it before the caller goes on with work that holds the thread. */
export async function reportPainted(progress: ProgressReporter | undefined, text: string, deps: PaintDeps = defaultPaintDeps): Promise<void> {
  if (!progress) return;
  progress(text);
  await nextPaint(deps);
}

const groupSeparator = '\u00a0';

/** A count with its thousands apart: 1 200 000 (the spaces do not break). */
export function countText(n: number): string {
  const digits = String(Math.max(0, Math.floor(n)));
  let out = '';
  for (let i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += groupSeparator;
    out += digits[i];
  }
  return out;
}

/**
 * A size for a progress line, in decimal units: whole kilobytes below a megabyte, tenths of a
 * megabyte below 100 MB (so a slow body still moves the line), whole megabytes above.
 */
export function sizeText(bytes: number): string {
  if (bytes < 1_000_000) return Math.floor(bytes / 1000) + ' KB';
  if (bytes < 100_000_000) return (Math.floor(bytes / 100_000) / 10).toFixed(1) + ' MB';
  return countText(Math.floor(bytes / 1_000_000)) + ' MB';
}

/** "120 MB of 303 MB", or "120 MB" when the whole size is unknown. */
export function bytesOfText(read: number, total: number | null): string {
  return total !== null && total > 0 ? sizeText(read) + ' of ' + sizeText(total) : sizeText(read);
}

export function programmesText(n: number): string {
  return countText(n) + (n === 1 ? ' programme' : ' programmes');
}

/** The guide body's length from its response head, when the server says it. */
export function contentLength(headers: Headers | undefined): number | null {
  const text = headers?.get('content-length');
  if (text === null || text === undefined || !/^\s*\d+\s*$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

/**
 * Passes lines on at most every `progressIntervalMs`: a line offered sooner is dropped, unless it is
 * forced (the line of a new step, which must not be lost).
 */
export class ProgressThrottle {
  private last: number;
  private shown: string | null = null;

  /** The first moving line comes `intervalMs` after the start: short work shows none. */
  constructor(
    private readonly progress: ProgressReporter | undefined,
    private readonly now: () => number = () => performance.now(),
    private readonly intervalMs = progressIntervalMs,
  ) {
    this.last = now();
  }

  offer(text: string, force = false): void {
    if (!this.progress || text === this.shown) return;
    const now = this.now();
    if (!force && now - this.last < this.intervalMs) return;
    this.last = now;
    this.shown = text;
    this.progress(text);
  }
}

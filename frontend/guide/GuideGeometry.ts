// Time <-> pixel mapping of the guide, its 30-hour window, time slots and visible slices.
import type { Program } from '../records/types';
import { formatTime } from './TimeFormat';

export const pixelsPerMinute = 4;
export const channelColumnWidth = 200;
export const timeHeaderHeight = 40;

const MINUTE = 60_000;
const SIX_HOURS = 21_600_000;
const DAY = 86_400_000;
const THREE_HOURS = 10_800_000;
const HALF_HOUR = 30 * MINUTE;

function hourStart(t: number): number {
  const d = new Date(t);
  d.setMinutes(0, 0, 0);
  return d.getTime();
}

/** Start of t's local hour minus six hours; fixed durations, so a DST change inside does not move it. */
export function guideWindowStart(t: number): number {
  return hourStart(t) - SIX_HOURS;
}

export function guideWindowEnd(t: number): number {
  return hourStart(t) + DAY;
}

export function timeToX(t: number, windowStart: number): number {
  return ((t - windowStart) / MINUTE) * pixelsPerMinute;
}

export function xToTime(x: number, windowStart: number): number {
  return windowStart + (x / pixelsPerMinute) * MINUTE;
}

export function programWidth(p: Pick<Program, 'startTime' | 'endTime'>): number {
  return ((p.endTime - p.startTime) / MINUTE) * pixelsPerMinute;
}

export function programOffset(p: Pick<Program, 'startTime'>, windowStart: number): number {
  return timeToX(p.startTime, windowStart);
}

export interface TimeSlot {
  time: number;
  label: string;
}

export function timeSlots(from: number, to: number, step = HALF_HOUR): TimeSlot[] {
  const slots: TimeSlot[] = [];
  for (let time = from; time <= to; time += step) slots.push({ time, label: formatTime(time) });
  return slots;
}

// Running maximum of end times per row, by row identity: the store replaces rows, never changes them.
const endMaxByRow = new WeakMap<readonly Program[], Float64Array>();

function runningEndMax(row: readonly Program[]): Float64Array {
  let max = endMaxByRow.get(row);
  if (max === undefined || max.length !== row.length) {
    max = new Float64Array(row.length);
    let high = -Infinity;
    for (let i = 0; i < row.length; i++) {
      if (row[i].endTime > high) high = row[i].endTime;
      max[i] = high;
    }
    endMaxByRow.set(row, max);
  }
  return max;
}

// Every programme before this index ends at or before `from`.
function firstEndingAfter(row: readonly Program[], from: number): number {
  const endMax = runningEndMax(row);
  let lo = 0;
  let hi = row.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (endMax[mid] > from) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * The programmes of a start-sorted row that overlap [from, to). Real guides overlap, so an end
 * does not rise with its start: the search runs on the running maximum of the ends, and a long
 * programme that started early is still found under the short ones after it.
 */
export function visiblePrograms(row: Program[], from: number, to: number): Program[] {
  if (row.length === 0) return row;
  const lo = firstEndingAfter(row, from);
  const out: Program[] = [];
  for (let i = lo; i < row.length && row[i].startTime < to; i++) {
    if (row[i].endTime > from) out.push(row[i]);
  }
  return out;
}

/** Whether any programme of a start-sorted row overlaps [from, to). */
export function overlapsRange(row: readonly Program[], from: number, to: number): boolean {
  // The programme at the found index is the one whose end raised the maximum past `from`.
  const i = firstEndingAfter(row, from);
  return i < row.length && row[i].startTime < to;
}

export function timeRangeLabel(start: number, end: number): string {
  return `${formatTime(start)} - ${formatTime(end)}`;
}

export function programProgress(p: Pick<Program, 'startTime' | 'endTime'>, t: number): number {
  if (t <= p.startTime) return 0;
  if (t >= p.endTime) return 100;
  return ((t - p.startTime) / (p.endTime - p.startTime)) * 100;
}

export interface VisibleRange {
  startTime: number;
  endTime: number;
}

export interface ScrollBox {
  scrollLeft: number;
  scrollTop: number;
  clientWidth: number;
  clientHeight: number;
}

/**
 * The visible time range kept in a reference, so scrolling causes no render by itself.
 * `container` and `windowStart` are read at each update, so the latest render's values apply.
 */
export function visibleRangeTracker(
  container: () => ScrollBox | null | undefined,
  windowStart: () => number,
): { visibleRangeRef: { current: VisibleRange }; updateVisibleRange: () => void } {
  const start = windowStart();
  const visibleRangeRef = { current: { startTime: start, endTime: start + THREE_HOURS } };
  const updateVisibleRange = () => {
    const box = container();
    if (!box) return;
    const ws = windowStart();
    visibleRangeRef.current = {
      startTime: xToTime(box.scrollLeft, ws),
      endTime: xToTime(box.scrollLeft + box.clientWidth - channelColumnWidth, ws),
    };
  };
  return { visibleRangeRef, updateVisibleRange };
}

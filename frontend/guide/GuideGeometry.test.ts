import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  guideWindowEnd,
  guideWindowStart,
  overlapsRange,
  programProgress,
  timeRangeLabel,
  timeSlots,
  timeToX,
  visiblePrograms,
  visibleRangeTracker,
  xToTime,
} from './GuideGeometry';
import { applyDensityClass, currentDensity, loadDensity, rowHeight, setDensity } from './DensitySetting';
import { formatTime } from './TimeFormat';
import type { Program } from '../records/types';

const local = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const prog = (start: number, end: number, id = String(start)): Program => ({
  id,
  channelId: 'c',
  title: id,
  startTime: start,
  endTime: end,
});

describe('guide window and slots', () => {
  it.each([
    [local(2026, 6, 10, 14, 25), local(2026, 6, 10, 8), local(2026, 6, 11, 14)],
    [local(2026, 6, 10, 15, 0), local(2026, 6, 10, 9), local(2026, 6, 11, 15)],
  ])('window for %s', (t, start, end) => {
    expect(guideWindowStart(t)).toBe(start);
    expect(guideWindowEnd(t)).toBe(end);
  });

  it('is 30 hours of fixed duration across a daylight-saving change', () => {
    // The test runs in a zone with daylight saving (see vite.config.ts): clocks go forward at 2:00 on 29 March 2026.
    const t = local(2026, 3, 29, 1, 30);
    expect(guideWindowEnd(t) - guideWindowStart(t)).toBe(30 * 3_600_000);
    const slots = timeSlots(guideWindowStart(t), guideWindowEnd(t));
    expect(slots).toHaveLength(61);
    expect(slots[60].time).toBe(guideWindowEnd(t));
    // Around the jump the labels skip an hour of wall time but keep half-hour steps.
    const labels = slots.map((s) => s.label);
    const i = labels.indexOf('1:30 AM');
    expect(labels.slice(i, i + 2)).toEqual(['1:30 AM', '3:00 AM']);
  });

  it('maps time to pixels at 4 px a minute and back', () => {
    const ws = local(2026, 6, 10, 8);
    expect(timeToX(ws + 90 * 60_000, ws)).toBe(360);
    expect(xToTime(360, ws)).toBe(ws + 90 * 60_000);
  });

  it.each([
    [local(2026, 6, 10, 0, 5), '12:05 AM'],
    [local(2026, 6, 10, 12, 0), '12:00 PM'],
    [local(2026, 6, 10, 9, 7), '9:07 AM'],
    [local(2026, 6, 10, 23, 59), '11:59 PM'],
  ])('formats %s as %s with a plain space', (t, label) => {
    expect(formatTime(t)).toBe(label);
  });

  it('labels a range', () => {
    expect(timeRangeLabel(local(2026, 6, 10, 9), local(2026, 6, 10, 10, 30))).toBe('9:00 AM - 10:30 AM');
  });
});

describe('visiblePrograms', () => {
  const row = [prog(0, 10), prog(10, 20), prog(20, 30), prog(30, 40)];
  it.each([
    [10, 20, ['10']],
    [5, 25, ['0', '10', '20']],
    [40, 50, []],
    [-10, 0, []],
    [0, 40, ['0', '10', '20', '30']],
  ])('[%s, %s)', (from, to, ids) => {
    expect(visiblePrograms(row, from, to).map((p) => p.id)).toEqual(ids);
  });
  it('returns an empty row unchanged', () => {
    const empty: Program[] = [];
    expect(visiblePrograms(empty, 0, 10)).toBe(empty);
  });

  // Real guides overlap: a long programme with short ones starting inside it.
  const overlapping = [prog(0, 400, 'A'), prog(100, 200, 'B'), prog(200, 300, 'C'), prog(300, 500, 'D')];
  it.each([
    [250, 350, ['A', 'C', 'D']],
    [150, 160, ['A', 'B']],
    [390, 410, ['A', 'D']],
    [450, 460, ['D']],
    [500, 600, []],
    [-50, 50, ['A']],
  ])('finds a long programme under the short ones after it over [%s, %s)', (from, to, ids) => {
    expect(visiblePrograms(overlapping, from, to).map((p) => p.id)).toEqual(ids);
  });

  it('finds a long programme whatever the row it sits in', () => {
    const row = [prog(0, 10_000, 'long')];
    for (let t = 10; t < 5_000; t += 10) row.push(prog(t, t + 10));
    expect(visiblePrograms(row, 9_000, 9_100).map((p) => p.id)).toEqual(['long']);
  });
});

describe('overlapsRange', () => {
  const row = [prog(0, 400, 'A'), prog(100, 200, 'B'), prog(600, 700, 'C')];
  it.each([
    [250, 350, true],
    [400, 600, false],
    [650, 1000, true],
    [700, 800, false],
    [-100, 0, false],
  ])('[%s, %s) -> %s', (from, to, overlaps) => {
    expect(overlapsRange(row, from, to)).toBe(overlaps);
  });
  it('is false for an empty row', () => {
    expect(overlapsRange([], 0, 10)).toBe(false);
  });
});

describe('programProgress', () => {
  it.each([
    [0, 0],
    [-5, 0],
    [50, 50],
    [100, 100],
    [150, 100],
  ])('at %s is %s', (t, pct) => {
    expect(programProgress(prog(0, 100), t)).toBe(pct);
  });
});

describe('visibleRangeTracker', () => {
  it('starts with three hours and follows the container', () => {
    let box: { scrollLeft: number; scrollTop: number; clientWidth: number; clientHeight: number } | null = null;
    const { visibleRangeRef, updateVisibleRange } = visibleRangeTracker(() => box, () => 0);
    expect(visibleRangeRef.current).toEqual({ startTime: 0, endTime: 10_800_000 });
    updateVisibleRange();
    expect(visibleRangeRef.current.endTime).toBe(10_800_000);
    box = { scrollLeft: 240, scrollTop: 0, clientWidth: 1400, clientHeight: 600 };
    updateVisibleRange();
    expect(visibleRangeRef.current).toEqual({ startTime: 60 * 60_000, endTime: 360 * 60_000 });
  });
});

describe('density', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => localStorage.clear());
  it.each([
    [null, 'comfortable', 60],
    ['compact', 'compact', 40],
    ['spacious', 'spacious', 80],
    ['huge', 'comfortable', 60],
    ['"compact"', 'comfortable', 60],
  ])('stored %s gives %s', (stored, density, height) => {
    applyDensityClass('comfortable');
    setDensity('comfortable');
    if (stored === null) localStorage.removeItem('lumetra-density');
    else localStorage.setItem('lumetra-density', stored);
    document.documentElement.className = 'density-spacious density-compact other';
    loadDensity();
    expect(currentDensity()).toBe(density);
    expect(rowHeight()).toBe(height);
    const classes = [...document.documentElement.classList].filter((c) => c.startsWith('density-'));
    expect(classes).toEqual([`density-${density}`]);
    expect(document.documentElement.classList.contains('other')).toBe(true);
  });
  it('stores plain text', () => {
    setDensity('compact');
    expect(localStorage.getItem('lumetra-density')).toBe('compact');
  });
});

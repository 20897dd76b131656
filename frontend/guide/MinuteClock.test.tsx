import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { untilNextTick, useMinuteClock } from './MinuteClock';

const MINUTE = 60_000;
const start = Date.UTC(2025, 0, 31, 23, 25, 49, 500);
let seen: number[] = [];

function Probe({ period }: { period?: number }) {
  const now = useMinuteClock(period);
  seen.push(now);
  return null;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(start);
  seen = [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('useMinuteClock', () => {
  it('reads the time at mount, then on every whole minute', () => {
    render(<Probe />);
    expect(seen.at(-1)).toBe(start);
    act(() => vi.advanceTimersByTime(10_499));
    expect(seen.at(-1)).toBe(start);
    act(() => vi.advanceTimersByTime(1));
    expect(seen.at(-1)).toBe(Date.UTC(2025, 0, 31, 23, 26));
    act(() => vi.advanceTimersByTime(3 * MINUTE));
    expect(new Set(seen.map((t) => t % MINUTE))).toEqual(new Set([start % MINUTE, 0]));
    expect(seen.at(-1)).toBe(Date.UTC(2025, 0, 31, 23, 29));
  });

  it('stops at unmount', () => {
    const { unmount } = render(<Probe />);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    [0, MINUTE, MINUTE],
    [1, MINUTE, MINUTE - 1],
    [MINUTE - 1, MINUTE, 1],
    [45_000, 30_000, 15_000],
  ])('untilNextTick(%i, %i) is %i', (now, period, wanted) => {
    expect(untilNextTick(now, period)).toBe(wanted);
  });
});

// The current time, refreshed on every boundary of its period (the whole minute by default), so
// what the guide shows as "now" is never more than a few milliseconds late. A clock read only every
// period from its mount would run up to a whole period behind.
import { useEffect, useState } from 'react';

/** Milliseconds from `now` to the next multiple of `period` counted from the epoch. */
export function untilNextTick(now: number, period: number): number {
  return period - (((now % period) + period) % period);
}

export function useMinuteClock(period = 60_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    // Each tick aims at the next boundary afresh: no drift, and a late timer catches up.
    const next = (t: number) => setTimeout(tick, untilNextTick(t, period));
    const tick = () => {
      const t = Date.now();
      setNow(t);
      timer = next(t);
    };
    let timer = next(Date.now());
    return () => clearTimeout(timer);
  }, [period]);
  return now;
}

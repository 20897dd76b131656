import { act } from '@testing-library/react';
import type { TimeoutTimers } from '../store/PageTimers';

/** Timeouts a test fires by hand, so a component's delays can be read and run without a clock. */
export function fakeTimeouts() {
  const pending = new Map<number, { run: () => void; ms: number }>();
  let next = 1;
  const timers: TimeoutTimers = {
    setTimeout(run, ms) {
      pending.set(next, { run, ms });
      return next++;
    },
    clearTimeout(handle) {
      pending.delete(handle as number);
    },
  };
  return {
    timers,
    delays: () => [...pending.values()].map((t) => t.ms),
    runAll() {
      const due = [...pending.values()];
      pending.clear();
      act(() => due.forEach((t) => t.run()));
    },
  };
}

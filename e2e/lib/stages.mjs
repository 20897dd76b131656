// A walk as stage tests sharing one window: once a stage breaks, the later ones are skipped naming it
// instead of failing on its leftovers, and the broken stage leaves a screenshot.
import { test } from 'node:test';

/** Returns `stage(name, fn)`; `harness()` gives the walk's harness when a stage runs. */
export function stagedWalk(harness) {
  let broken = null;
  return function stage(name, fn) {
    test(name, async (t) => {
      if (broken) return t.skip(`needs the stage "${broken}"`);
      try {
        await fn(t);
      } catch (error) {
        broken = name;
        await harness().screenshot(`failed-${name.slice(0, 40)}`).catch(() => {});
        throw error;
      }
    });
  };
}

// A wait in a test is a limit for what never comes, not a measure of speed: on a machine whose
// cores are all busy, what takes 50 ms alone can take longer than vi.waitFor's own 1 s.
import { vi } from 'vitest';

const waitFor = vi.waitFor;
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? { timeout: Math.max(options, 30_000) } : { timeout: 30_000, ...options })) as typeof vi.waitFor;

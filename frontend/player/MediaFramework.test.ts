import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMediaFrameworkGate, mediaFrameworkWaitMs, type MediaFrameworkDeps } from './MediaFramework';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function gate(ask: MediaFrameworkDeps['ask']) {
  const warn = vi.fn();
  const deps = vi.fn(() => ({ ask, setTimeout: (run: () => void, ms: number) => setTimeout(run, ms), warn }));
  return { gate: createMediaFrameworkGate(deps), warn, deps };
}

describe('the media framework gate', () => {
  it('outside the shell it is ready at once and asks nothing', async () => {
    const { gate: g } = gate(null);
    expect(g.isReady()).toBe(true);
    await expect(g.whenReady()).resolves.toBeUndefined();
  });

  it('asks the shell once, on first use, and opens when the shell answers', async () => {
    let answer = (_value: unknown) => undefined as void;
    const ask = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const { gate: g, deps } = gate(ask);
    expect(deps).not.toHaveBeenCalled();
    g.prepare();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(g.isReady()).toBe(false);
    expect(g.isReady()).toBe(false);
    const opened = vi.fn();
    void g.whenReady().then(opened);
    await vi.advanceTimersByTimeAsync(mediaFrameworkWaitMs - 1);
    expect(opened).not.toHaveBeenCalled();
    answer(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(opened).toHaveBeenCalledTimes(1);
    expect(g.isReady()).toBe(true);
    expect(ask).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the shell refuses or fails', () => Promise.reject(new Error('The media framework did not start: no plugins')), 0, '[Player] The media framework did not start: no plugins'],
    ['the shell never answers', () => new Promise(() => undefined), mediaFrameworkWaitMs, '[Player] The shell has not said the media framework is ready after 60 s; playing anyway'],
  ])('when %s the gate opens all the same, with a warning', async (_name, ask, after, warning) => {
    const { gate: g, warn } = gate(ask);
    g.prepare();
    // The time limit is the play's: asking early starts none.
    await vi.advanceTimersByTimeAsync(mediaFrameworkWaitMs * 2);
    if (after > 0) expect(g.isReady()).toBe(false);
    const opened = vi.fn();
    void g.whenReady().then(opened);
    await vi.advanceTimersByTimeAsync(Math.max(0, after - 1));
    if (after > 0) expect(opened).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(opened).toHaveBeenCalledTimes(1);
    expect(g.isReady()).toBe(true);
    expect(warn).toHaveBeenCalledWith(warning);
  });
});

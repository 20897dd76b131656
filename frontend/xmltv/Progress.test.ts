import { describe, expect, it, vi } from 'vitest';
import {
  bytesOfText,
  contentLength,
  countText,
  nextPaint,
  paintFallbackMs,
  shownPaintFallbackMs,
  programmesText,
  progressIntervalMs,
  ProgressThrottle,
  reportPainted,
  type PaintDeps,
} from './Progress';

const nb = '\u00a0';

describe('progress texts', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, `1${nb}000`],
    [1_200_000, `1${nb}200${nb}000`],
    [12_345_678, `12${nb}345${nb}678`],
  ])('count %d reads %s', (n, text) => {
    expect(countText(n)).toBe(text);
  });

  it.each([
    [0, null, '0 KB'],
    [999_999, null, '999 KB'],
    [120_400_000, 303_000_000, '120 MB of 303 MB'],
    [5_000, 6_190_000, '5 KB of 6.1 MB'],
    [1_000_000, 99_999_999, '1.0 MB of 99.9 MB'],
    [99_999_999, 100_000_000, '99.9 MB of 100 MB'],
    [1_234_000_000, null, `1${nb}234 MB`],
    [1_000, 0, '1 KB'],
  ])('%d bytes of %s read %s', (read, total, text) => {
    expect(bytesOfText(read, total)).toBe(text);
  });

  it('says programme for one and programmes for more', () => {
    expect(programmesText(1)).toBe('1 programme');
    expect(programmesText(1_200_000)).toBe(`1${nb}200${nb}000 programmes`);
  });

  it.each([
    ['303000000', 303_000_000],
    [' 12 ', 12],
    ['0', null],
    ['-5', null],
    ['12abc', null],
    ['99999999999999999999', null],
    [null, null],
  ])('content length %s is %s', (header, length) => {
    const headers = new Headers(header === null ? {} : { 'Content-Length': header });
    expect(contentLength(headers)).toBe(length);
  });
});

describe('ProgressThrottle', () => {
  it('passes a moving line on at most every interval, a forced one at once, and never the same line twice', () => {
    let now = 1000;
    const lines: string[] = [];
    const throttle = new ProgressThrottle((line) => lines.push(line), () => now);
    throttle.offer('a');
    now += progressIntervalMs - 1;
    throttle.offer('b');
    expect(lines).toEqual([]);
    now += 1;
    throttle.offer('c');
    now += 100;
    throttle.offer('d');
    throttle.offer('step', true);
    throttle.offer('step', true);
    now += progressIntervalMs;
    throttle.offer('e');
    expect(lines).toEqual(['c', 'step', 'e']);
  });

  it('does nothing without a reporter', () => {
    expect(() => new ProgressThrottle(undefined).offer('a', true)).not.toThrow();
  });
});

/** Frames and timers run by hand. */
function fakePage({ frames = true, hidden = false } = {}) {
  const frameQueue: Array<() => void> = [];
  const timers = new Map<number, { run: () => void; ms: number }>();
  let next = 1;
  const deps: PaintDeps = {
    requestAnimationFrame: frames ? (run) => frameQueue.push(run) : undefined,
    setTimeout: (run, ms) => {
      timers.set(next, { run, ms });
      return next++;
    },
    clearTimeout: (timer) => timers.delete(timer as number),
    hidden: () => hidden,
  };
  const runTimers = (ms: number) => {
    for (const [id, timer] of [...timers]) {
      if (timer.ms > ms) continue;
      timers.delete(id);
      timer.run();
    }
  };
  return { deps, frameQueue, timers, runTimers, frame: () => frameQueue.splice(0).forEach((run) => run()) };
}

const settled = async (promise: Promise<void>) => {
  let done = false;
  void promise.then(() => (done = true));
  for (let i = 0; i < 5; i++) await Promise.resolve();
  return done;
};

describe('nextPaint', () => {
  it('resolves in a task after the second frame, not in a frame itself', async () => {
    const page = fakePage();
    const painted = nextPaint(page.deps);
    page.runTimers(0);
    expect(await settled(painted)).toBe(false);
    page.frame();
    page.runTimers(0);
    expect(await settled(painted)).toBe(false);
    page.frame();
    expect(await settled(painted)).toBe(false);
    page.runTimers(0);
    expect(await settled(painted)).toBe(true);
    expect(page.timers.size).toBe(0);
  });

  // A hidden page paints no frames; a shown one on a busy machine paints them late, and its line must
  // still get one.
  it.each([
    { page: 'hidden', hidden: true, waits: paintFallbackMs },
    { page: 'shown', hidden: false, waits: shownPaintFallbackMs },
  ])('a $page page whose frames do not come goes on after $waits ms', async ({ hidden, waits }) => {
    const page = fakePage({ hidden });
    const painted = nextPaint(page.deps);
    page.runTimers(waits - 1);
    expect(await settled(painted)).toBe(false);
    page.runTimers(waits);
    expect(await settled(painted)).toBe(true);
  });

  it('takes one task where there are no frames at all', async () => {
    const page = fakePage({ frames: false });
    const painted = nextPaint(page.deps);
    page.runTimers(0);
    expect(await settled(painted)).toBe(true);
  });
});

describe('reportPainted', () => {
  it('sets the line before it waits for the frame, and waits for nothing without a reporter', async () => {
    const page = fakePage();
    const progress = vi.fn();
    const painted = reportPainted(progress, 'Parsing playlist...', page.deps);
    expect(progress).toHaveBeenCalledWith('Parsing playlist...');
    expect(await settled(painted)).toBe(false);
    page.frame();
    page.frame();
    page.runTimers(0);
    expect(await settled(painted)).toBe(true);
    expect(await settled(reportPainted(undefined, 'x', page.deps))).toBe(true);
    expect(page.frameQueue).toEqual([]);
  });
});

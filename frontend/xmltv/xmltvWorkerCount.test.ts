// @vitest-environment node
import { afterEach, expect, it, vi } from 'vitest';
import { progressIntervalMs } from './Progress';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const times = 'start="20240101120000 +0000" stop="20240101130000 +0000"';
const one = (i: number) => `<programme channel="c${i % 9}" ${times}><title>T${i}</title><desc>${'d'.repeat(150)}</desc></programme>`;
const guideBytes = (count: number) => new TextEncoder().encode('<tv>' + Array.from({ length: count }, (_, i) => one(i)).join('') + '</tv>');

/**
 * A fresh worker on a clock of its own: feeds `bytes` in chunks of `chunkBytes`, the clock moving
 * `stepMs` after each, and gives the counts it told with the clock's time.
 */
async function countsTold(bytes: Uint8Array, chunkBytes: number, stepMs: number): Promise<Array<{ at: number; programmes: number }>> {
  let clock = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  const told: Array<{ at: number; programmes: number }> = [];
  vi.stubGlobal('postMessage', (message: { programmes?: number }) => {
    if (message.programmes !== undefined) told.push({ at: clock, programmes: message.programmes });
  });
  vi.stubGlobal('onmessage', null);
  vi.resetModules();
  await import('./xmltvWorker');
  const onmessage = (globalThis as unknown as { onmessage: (event: { data: unknown }) => void }).onmessage;
  for (let at = 0; at < bytes.length; at += chunkBytes) {
    onmessage({ data: { chunk: bytes.slice(at, at + chunkBytes) } });
    clock += stepMs;
  }
  return told;
}

it('tells the programmes read so far while the body arrives, at most once an interval', async () => {
  const told = await countsTold(guideBytes(20_000), 64 * 1024, 100);
  expect(told.length).toBeGreaterThanOrEqual(3);
  for (let i = 1; i < told.length; i++) {
    expect(told[i].at - told[i - 1].at).toBeGreaterThanOrEqual(progressIntervalMs);
    expect(told[i].programmes).toBeGreaterThan(told[i - 1].programmes);
  }
  expect(told[told.length - 1].programmes).toBeLessThanOrEqual(20_000);
});

it.each([
  { what: '27 KB/s in chunks of 700 bytes', chunkBytes: 700, stepMs: 26 },
  { what: '4 KB/s in chunks of 100 bytes', chunkBytes: 100, stepMs: 25 },
  { what: '27 KB/s in one chunk of 27 KB a second', chunkBytes: 27_000, stepMs: 1000 },
])('a slow body moves the count at least once a second while its bytes arrive: $what', async ({ chunkBytes, stepMs }) => {
  // About 300 KB: far less than the window the reader gathers before a read of its own.
  const bytes = guideBytes(1200);
  const told = await countsTold(bytes, chunkBytes, stepMs);
  const arrivalMs = Math.ceil(bytes.length / chunkBytes) * stepMs;
  expect(told.length).toBeGreaterThan(0);
  // The first programme ends in the first 300 bytes; its count comes within a second of them.
  expect(told[0].at).toBeLessThanOrEqual(Math.ceil(300 / chunkBytes) * stepMs + 1000);
  for (let i = 1; i < told.length; i++) {
    expect(told[i].at - told[i - 1].at).toBeLessThanOrEqual(1000);
    expect(told[i].programmes).toBeGreaterThan(told[i - 1].programmes);
  }
  // Right to the end of the arrival, not only at its start.
  expect(arrivalMs - told[told.length - 1].at).toBeLessThanOrEqual(1000);
});

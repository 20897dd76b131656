// @vitest-environment node
import { afterEach, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it('tells the bytes it takes every few seconds through a long stretch without programmes', async () => {
  let clock = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  const told: Array<{ at: number; programmes: number; bytes: number }> = [];
  vi.stubGlobal('postMessage', (message: { programmes?: number; bytes?: number }) => {
    if (message.bytes !== undefined) told.push({ at: clock, programmes: message.programmes ?? -1, bytes: message.bytes });
  });
  vi.stubGlobal('onmessage', null);
  await import('./xmltvWorker');
  const onmessage = (globalThis as unknown as { onmessage: (event: { data: unknown }) => void }).onmessage;
  // Channels only, for a minute of reading: not one programme.
  const channel = (i: number) => `<channel id="c${i}"><display-name>Channel ${i}</display-name></channel>`;
  const bytes = new TextEncoder().encode('<tv>' + Array.from({ length: 6_000 }, (_, i) => channel(i)).join(''));
  const chunk = 4 * 1024;
  let sent = 0;
  for (let at = 0; at < bytes.length; at += chunk) {
    clock += 1_000;
    const piece = bytes.slice(at, at + chunk);
    sent += piece.length;
    onmessage({ data: { chunk: piece } });
  }
  expect(clock).toBeGreaterThan(60_000);
  expect(told.length).toBeGreaterThanOrEqual(10);
  expect(told.every((t) => t.programmes === 0)).toBe(true);
  for (let i = 1; i < told.length; i++) {
    expect(told[i].at - told[i - 1].at).toBeLessThanOrEqual(6_000);
    expect(told[i].bytes).toBeGreaterThan(told[i - 1].bytes);
  }
  expect(told.at(-1)!.bytes).toBeGreaterThan(sent - 6 * chunk);
});

// @vitest-environment node
import { afterEach, expect, it, vi } from 'vitest';
import { progressIntervalMs } from './Progress';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it('tells the programmes read so far while the body arrives, at most once an interval', async () => {
  let clock = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  const told: Array<{ at: number; programmes: number }> = [];
  vi.stubGlobal('postMessage', (message: { programmes?: number }) => {
    if (message.programmes !== undefined) told.push({ at: clock, programmes: message.programmes });
  });
  vi.stubGlobal('onmessage', null);
  await import('./xmltvWorker');
  const onmessage = (globalThis as unknown as { onmessage: (event: { data: unknown }) => void }).onmessage;
  const times = 'start="20240101120000 +0000" stop="20240101130000 +0000"';
  const one = (i: number) => `<programme channel="c${i % 9}" ${times}><title>T${i}</title><desc>${'d'.repeat(150)}</desc></programme>`;
  const bytes = new TextEncoder().encode('<tv>' + Array.from({ length: 20_000 }, (_, i) => one(i)).join('') + '</tv>');
  const chunk = 64 * 1024;
  for (let at = 0; at < bytes.length; at += chunk) {
    onmessage({ data: { chunk: bytes.slice(at, at + chunk) } });
    clock += 100;
  }
  expect(told.length).toBeGreaterThanOrEqual(3);
  for (let i = 1; i < told.length; i++) {
    expect(told[i].at - told[i - 1].at).toBeGreaterThanOrEqual(progressIntervalMs);
    expect(told[i].programmes).toBeGreaterThan(told[i - 1].programmes);
  }
  expect(told[told.length - 1].programmes).toBeLessThanOrEqual(20_000);
});

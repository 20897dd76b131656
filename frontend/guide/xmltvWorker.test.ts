// @vitest-environment node
import { afterEach, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.unstubAllGlobals();
});

it('answers one document text with its guide pairs', async () => {
  const postMessage = vi.fn();
  vi.stubGlobal('postMessage', postMessage);
  vi.stubGlobal('onmessage', null);
  await import('./xmltvWorker');
  const onmessage = (globalThis as unknown as { onmessage: (event: { data: unknown }) => void }).onmessage;
  onmessage({
    data: '<tv><programme channel="c1" start="20240101120000" stop="20240101130000"><title>T</title></programme></tv>',
  });
  const start = Date.UTC(2024, 0, 1, 12);
  expect(postMessage).toHaveBeenCalledWith([
    ['c1', [{ id: `c1-${start}`, channelId: 'c1', title: 'T', startTime: start, endTime: start + 3_600_000 }]],
  ]);
});

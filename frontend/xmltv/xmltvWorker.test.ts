// @vitest-environment node
import { afterEach, expect, it, vi } from 'vitest';
import type { CompactBatch, CompactGuide } from './GuideCompact';
import { guideFromCompact } from './GuideFromCompact';

afterEach(() => {
  vi.unstubAllGlobals();
});

it('takes the body in chunks, sends its batches and answers with the compact guide, buffers handed over', async () => {
  const postMessage = vi.fn();
  vi.stubGlobal('postMessage', postMessage);
  vi.stubGlobal('onmessage', null);
  await import('./xmltvWorker');
  const onmessage = (globalThis as unknown as { onmessage: (event: { data: unknown }) => void }).onmessage;
  const bytes = new TextEncoder().encode(
    '<tv><programme channel="c1" start="20240101120000" stop="20240101130000"><title>T</title></programme></tv>',
  );
  onmessage({ data: { chunk: bytes.slice(0, 10) } });
  onmessage({ data: { chunk: bytes.slice(10) } });
  onmessage({ data: { end: true } });
  await vi.waitFor(() => expect(postMessage).toHaveBeenCalledTimes(2));
  // The programmes not yet sent go out as a batch just before the answer.
  const [message, batchTransfer] = postMessage.mock.calls[0] as [{ batch: CompactBatch }, ArrayBuffer[]];
  expect(message.batch.keys).toEqual(['c1']);
  expect(batchTransfer).toContain(message.batch.starts.buffer);
  expect(batchTransfer).toContain(message.batch.text.buffer);
  const [answer, transfer] = postMessage.mock.calls[1] as [{ xmltv: boolean; guide: CompactGuide }, ArrayBuffer[]];
  expect(answer.xmltv).toBe(true);
  expect(transfer).toContain(answer.guide.starts.buffer);
  expect(transfer).toContain(answer.guide.text.buffer);
  const start = Date.UTC(2024, 0, 1, 12);
  expect(await guideFromCompact(answer.guide)).toEqual(
    new Map([['c1', [{ id: `c1-${start}`, channelId: 'c1', title: 'T', startTime: start, endTime: start + 3_600_000 }]]]),
  );
});

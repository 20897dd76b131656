// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { compactBuffers, guideFromCompact } from './GuideCompact';
import { GuideJob } from './GuideJob';
import {
  defaultGuideParserDeps,
  guideTimeoutText,
  guideWorkerFailedText,
  guideWorkerTimeoutMs,
  copyPieceBytes,
  parseGuideBody,
  readGuide,
  type GuideParserDeps,
  type GuideWorker,
} from './GuideParser';
import { parseXmltvDocument } from './XmltvScanner';

const times = 'start="20240101120000 +0000" stop="20240101130000 +0000"';
const xmltv =
  '<?xml version="1.0"?><tv>' +
  `<programme channel="b" ${times}><title>Café &amp; Co</title><desc>Новости</desc><category>News</category></programme>` +
  `<programme channel="a" ${times}><title></title></programme>` +
  `<programme channel="b" start="20240101100000 +0000" stop="20240101110000 +0000"><title>Earlier</title></programme>` +
  '</tv>';
const url = 'http://guide.example/epg.xml';

function bytesOf(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

async function gzip(bytes: Uint8Array): Promise<Uint8Array> {
  const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/** A body arriving in chunks of these sizes (the rest in one). */
function streamOf(bytes: Uint8Array, sizes: number[] = []): ReadableStream<Uint8Array> {
  const chunks: Uint8Array[] = [];
  let at = 0;
  for (const size of sizes) {
    chunks.push(bytes.slice(at, at + size));
    at += size;
  }
  if (at < bytes.length) chunks.push(bytes.slice(at));
  return new ReadableStream({
    pull(controller) {
      const next = chunks.shift();
      if (next) controller.enqueue(next);
      else controller.close();
    },
  });
}

// Buffers the shell's extension has pinned: the web view cannot hand them over without a copy.
const pinned = new WeakSet<ArrayBuffer>();

/** A body whose chunks all sit in pinned buffers, as the shell's replies do. */
function pinnedStreamOf(bytes: Uint8Array, size: number): ReadableStream<Uint8Array> {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      // A byte beyond the chunk, as the shell's trailer leaves one.
      const buffer = new ArrayBuffer(Math.min(size, bytes.length - at) + 1);
      pinned.add(buffer);
      const chunk = new Uint8Array(buffer, 0, buffer.byteLength - 1);
      chunk.set(bytes.subarray(at, at + chunk.length));
      at += chunk.length;
      controller.enqueue(chunk);
    },
  });
}

/**
 * Runs the real job the way the worker does, on a structured clone of each message (handed-over
 * buffers are detached); records what was posted and handed over. A pinned buffer handed over is
 * refused, or copied, as `pinnedTransfer` says.
 */
class JobWorker implements GuideWorker {
  onmessage: ((event: MessageEvent<unknown>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  posted: unknown[] = [];
  transferred: Transferable[] = [];
  /** Bytes of every chunk message as the worker got it. */
  chunkSizes: number[] = [];
  terminated = false;
  silent = false;
  pinnedTransfer: 'refused' | 'copied' = 'refused';
  job = new GuideJob();
  private toldFinished = false;

  /** Sizes of the pinned buffers it was asked to take over. */
  pinnedAsked: number[] = [];

  postMessage(sent: unknown, transfer: Transferable[] = []): void {
    const held = transfer.filter((item) => pinned.has(item as ArrayBuffer));
    this.pinnedAsked.push(...held.map((buffer) => (buffer as ArrayBuffer).byteLength));
    if (held.length > 0 && this.pinnedTransfer === 'refused') throw new DOMException('pinned', 'DataCloneError');
    const handed = transfer.filter((item) => !held.includes(item));
    const message = structuredClone(sent, { transfer: handed });
    this.posted.push(message);
    this.transferred.push(...handed);
    const { chunk, end, cut } = message as { chunk?: Uint8Array; end?: boolean; cut?: string };
    if (chunk) this.chunkSizes.push(chunk.length);
    if (chunk) {
      this.job.push(chunk);
      if (this.job.finished && !this.toldFinished) {
        this.toldFinished = true;
        this.onmessage?.({ data: { finished: true } } as MessageEvent<unknown>);
      }
    }
    if (end && !this.silent) {
      void this.job.end(cut).then((result) => {
        if (result.xmltv) compactBuffers(result.guide);
        this.onmessage?.({ data: result } as MessageEvent<unknown>);
      });
    }
  }
  terminate(): void {
    this.terminated = true;
  }
}

/** A worker that takes the whole body and never answers, so the test answers for it. */
function silentWorker(): JobWorker {
  const worker = new JobWorker();
  worker.silent = true;
  return worker;
}

function setup(make: () => GuideWorker = () => new JobWorker()) {
  const workers: GuideWorker[] = [];
  const warn = vi.fn();
  const deps: GuideParserDeps = {
    ...defaultGuideParserDeps,
    createWorker: () => {
      const worker = make();
      workers.push(worker);
      return worker;
    },
    warn,
  };
  return { workers, warn, deps };
}

async function guideOf(body: Parameters<typeof parseGuideBody>[0], deps: GuideParserDeps) {
  return guideFromCompact((await readGuide(body, url, deps)).guide);
}

const expected = new Map(parseXmltvDocument(xmltv));

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('parseGuideBody', () => {
  it.each([
    ['plain bytes in one piece', async () => bytesOf(xmltv)],
    ['plain bytes in chunks that split characters', async () => streamOf(bytesOf(xmltv), [1, 1, 60, 3, 7])],
    ['gzip bytes in one piece', async () => gzip(bytesOf(xmltv))],
    ['gzip bytes whose magic is split over two chunks', async () => streamOf(await gzip(bytesOf(xmltv)), [1, 5, 20])],
    ['a UTF-8 byte order mark', async () => bytesOf('\uFEFF' + xmltv)],
  ])('reads %s into the same guide as the scanner', async (_, body) => {
    const { workers, deps } = setup();
    // Strictly: a field a programme lacks is absent, not undefined.
    expect(await guideOf(await body(), deps)).toStrictEqual(expected);
    const worker = workers[0] as JobWorker;
    expect(worker.terminated).toBe(true);
    // Every chunk's buffer was handed over, not copied.
    const chunks = worker.posted.filter((m) => (m as { chunk?: unknown }).chunk);
    expect(worker.transferred).toHaveLength(chunks.length);
    expect(worker.posted.at(-1)).toEqual({ end: true });
  });

  it.each([
    ['an HTML page', '<!DOCTYPE html>\n<html><head><title>Login</title></head><body>Sign in</body></html>'],
    ['a JSON error', '{"user_info":{"auth":0}}'],
    ['an empty body', ''],
  ])('fails on %s with the text naming the URL', async (_, text) => {
    const { deps } = setup();
    await expect(readGuide(bytesOf(text), url, deps)).rejects.toThrow(`The guide at ${url} is not an XMLTV document`);
  });

  it('fails on a gzip body holding HTML as not XMLTV, and on an XMLTV document without programmes', async () => {
    const { deps } = setup();
    await expect(readGuide(await gzip(bytesOf('<html></html>')), url, deps)).rejects.toThrow('is not an XMLTV document');
    await expect(readGuide(bytesOf('<tv><channel id="a"/></tv>'), url, deps)).rejects.toThrow('The guide has no programmes');
  });

  it('gives the partial guide of an entity bomb and never hands it to the page parser', async () => {
    vi.stubGlobal('DOMParser', function () {
      throw new Error('the page parser must not run');
    });
    let doctype = '<!DOCTYPE tv [<!ENTITY l0 "lol">';
    for (let i = 1; i <= 9; i++) doctype += `<!ENTITY l${i} "${`&l${i - 1};`.repeat(10)}">`;
    const bomb =
      `${doctype}]><tv><programme channel="a" ${times}><title>kept</title></programme>` +
      `<programme channel="b" ${times}><title>&l9;</title></programme></tv>`;
    const { deps } = setup();
    const guide = await guideOf(bytesOf(bomb), deps);
    expect([...guide.keys()]).toEqual(['a']);
    const { deps: again } = setup();
    await expect(readGuide(bytesOf(`${doctype}]><tv><programme channel="b" ${times}><title>&l9;</title></programme></tv>`), url, again)).rejects.toThrow(
      'The guide has no programmes',
    );
  });

  it('fails with a text on a worker error, without parsing on the page', async () => {
    vi.stubGlobal('DOMParser', undefined);
    const { workers, deps } = setup(silentWorker);
    const parse = parseGuideBody(bytesOf(xmltv), deps);
    await vi.waitFor(() => expect((workers[0] as JobWorker).posted.at(-1)).toEqual({ end: true }));
    workers[0].onerror?.({ message: 'out of memory' } as ErrorEvent);
    await expect(parse).rejects.toThrow(guideWorkerFailedText + ': out of memory');
    expect((workers[0] as JobWorker).terminated).toBe(true);
  });

  it('fails on an answer that is no guide', async () => {
    const { workers, deps } = setup(silentWorker);
    const parse = parseGuideBody(bytesOf(xmltv), deps);
    await vi.waitFor(() => expect((workers[0] as JobWorker).posted.at(-1)).toEqual({ end: true }));
    workers[0].onmessage?.({ data: [['a', []]] } as MessageEvent<unknown>);
    await expect(parse).rejects.toThrow(guideWorkerFailedText);
  });

  it('ends a worker silent for a minute after the last byte and fails with a text', async () => {
    vi.useFakeTimers();
    const { workers, warn, deps } = setup(silentWorker);
    let chunkGate!: () => void;
    const gate = new Promise<void>((resolve) => (chunkGate = resolve));
    let sent = false;
    const body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        if (sent) return controller.close();
        await gate;
        sent = true;
        controller.enqueue(bytesOf(xmltv));
      },
    });
    let outcome: unknown;
    parseGuideBody(body, deps).catch((failure: unknown) => (outcome = failure));
    // A slow download is no silent worker: the minute starts at the last byte.
    await vi.advanceTimersByTimeAsync(guideWorkerTimeoutMs * 2);
    expect(workers[0] && (workers[0] as JobWorker).terminated).toBe(false);
    chunkGate();
    await vi.advanceTimersByTimeAsync(guideWorkerTimeoutMs - 1);
    expect(outcome).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect((workers[0] as JobWorker).terminated).toBe(true);
    expect(outcome).toEqual(new Error(guideTimeoutText));
    expect(warn).not.toHaveBeenCalled();
  });

  it('parses on the page, with the same limits, only when no worker can be started', async () => {
    const { warn, deps } = setup(() => {
      throw new TypeError('Worker is not defined');
    });
    expect(await guideOf(await gzip(bytesOf(xmltv)), deps)).toEqual(expected);
    expect(warn).toHaveBeenCalledWith('Web Worker could not be started, parsing the guide on the page:', expect.any(TypeError));
  });

  // Programmes enough for a body of several copy pieces.
  const large = (() => {
    let text = '<?xml version="1.0"?><tv>';
    for (let i = 0; text.length < 2.5 * copyPieceBytes; i++) {
      const start = 20240101000000 + (i % 24) * 10000;
      text += `<programme channel="c${i >> 5}" start="${start} +0000" stop="${start + 5000} +0000"><title>Título ${i}</title><desc>${'x'.repeat(i % 90)}</desc></programme>`;
    }
    return bytesOf(text + '</tv>');
  })();

  it.each([
    ['large chunks to a web view that refuses to hand a pinned buffer over', 'refused' as const, 2 * copyPieceBytes + 100],
    ['large chunks to a web view that copies a pinned buffer handed over', 'copied' as const, 2 * copyPieceBytes + 100],
    ['small chunks to a web view that refuses to hand a pinned buffer over', 'refused' as const, copyPieceBytes >> 2],
    ['small chunks to a web view that copies a pinned buffer handed over', 'copied' as const, copyPieceBytes >> 2],
  ])('sends the body whole in pinned %s', async (_, pinnedTransfer, size) => {
    const { workers, deps } = setup(() => Object.assign(new JobWorker(), { pinnedTransfer }));
    const guide = await guideOf(pinnedStreamOf(large, size), deps);
    expect(guide).toEqual(new Map(parseXmltvDocument(new TextDecoder().decode(large))));
    const worker = workers[0] as JobWorker;
    expect(worker.chunkSizes.reduce((sum, n) => sum + n, 0)).toBe(large.length);
    // Large ones go in pieces copied on the page, each handed over without a further copy: the web
    // view is never asked to copy megabytes at once.
    expect(worker.chunkSizes.every((n) => n <= copyPieceBytes)).toBe(true);
    expect(worker.pinnedAsked.every((n) => n <= copyPieceBytes + 1)).toBe(true);
    for (const buffer of worker.transferred) expect((buffer as ArrayBuffer).byteLength).toBe(0);
  });

  it('goes on copying a large body in a page that paints no frames (hidden)', async () => {
    const asked: unknown[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: unknown) => asked.push(callback));
    // Every piece seems to take long, so each one waits for a frame.
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += 20));
    const { deps } = setup();
    const guide = await guideOf(pinnedStreamOf(large, 2 * copyPieceBytes + 100), deps);
    expect(guide).toEqual(new Map(parseXmltvDocument(new TextDecoder().decode(large))));
    expect(asked.length).toBeGreaterThan(0);
  });

  it('cancels the body when the worker fails while it arrives', async () => {
    const { workers, deps } = setup();
    let cancelled = false;
    let pulls = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulls++;
        if (pulls === 2) workers[0].onerror?.({ message: 'crashed' } as ErrorEvent);
        controller.enqueue(bytesOf('<tv>'));
      },
      cancel() {
        cancelled = true;
      },
    });
    await expect(parseGuideBody(body, deps)).rejects.toThrow('crashed');
    expect(cancelled).toBe(true);
  });
});

// @vitest-environment node
import { deflateSync as zlibDeflate, gzipSync, gzipSync as zlibGzip, type ZlibOptions } from 'node:zlib';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { joinBytes } from './Bytes';
import { compactBuffers } from './GuideCompact';
import { guideFromCompact } from './GuideFromCompact';
import { compressedGuideText, GuideJob } from './GuideJob';
import {
  defaultGuideParserDeps,
  GuideStalledError,
  guideTimeoutText,
  guideWorkerFailedText,
  guideWorkerTimeoutMs,
  copyPieceBytes,
  parseGuideBody,
  readGuide,
  type GuideParserDeps,
  type GuideWorker,
} from './GuideParser';
import { countText, programmesText } from './Progress';
import { parseXmltvDocument } from './XmltvStream';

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
      void this.job.end(cut).then(
        (result) => {
          if (result.xmltv) compactBuffers(result.guide);
          this.onmessage?.({ data: result } as MessageEvent<unknown>);
        },
        (failure: Error) => this.onmessage?.({ data: { error: failure.message } } as MessageEvent<unknown>),
      );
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
    expect(outcome).toBeInstanceOf(GuideStalledError);
    expect((outcome as Error).message).toBe(guideTimeoutText);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('the worker limit counts time without progress', () => {
  // Each says the worker came further; the slowed worker sends one every 40 s.
  const words: Array<[string, (worker: JobWorker, step: number) => unknown]> = [
    ['programmes found', (worker, step) => ({ programmes: worker.job.programmes + step })],
    ['bytes taken without a programme', (_, step) => ({ programmes: 0, bytes: 1000 * step })],
    ['a batch', () => ({ batch: {} })],
  ];

  it.each(words)('keeps waiting on a worker slowed on purpose that tells %s, for five minutes', async (_, word) => {
    vi.useFakeTimers();
    const { workers, deps } = setup(silentWorker);
    let outcome: unknown;
    parseGuideBody(bytesOf(xmltv), { ...deps, now: () => Date.now() }).then(
      (result) => (outcome = result),
      (failure: unknown) => (outcome = failure),
    );
    await vi.waitFor(() => expect((workers[0] as JobWorker).posted.at(-1)).toEqual({ end: true }));
    const worker = workers[0] as JobWorker;
    for (let step = 1; step <= 8; step++) {
      await vi.advanceTimersByTimeAsync(40_000);
      worker.onmessage?.({ data: word(worker, step) } as MessageEvent<unknown>);
    }
    expect(outcome).toBeUndefined();
    expect(worker.terminated).toBe(false);
    worker.onmessage?.({ data: await worker.job.end() } as MessageEvent<unknown>);
    await vi.advanceTimersByTimeAsync(0);
    const result = outcome as Awaited<ReturnType<typeof parseGuideBody>>;
    if (!result.xmltv) throw new Error('no guide: ' + String(outcome));
    expect(await guideFromCompact(result.guide)).toEqual(expected);
  });

  it('measures against the clock when its timer fires: moved meanwhile, it waits on; late, it still ends', async () => {
    let clock = 0;
    const timers: Array<{ run: () => void; ms: number; cleared: boolean }> = [];
    const { workers, deps } = setup(silentWorker);
    const fire = (at: number) => {
      clock = at;
      const next = timers.find((t) => !t.cleared);
      if (!next) throw new Error('no timer armed');
      next.cleared = true;
      next.run();
    };
    let outcome: unknown;
    parseGuideBody(bytesOf(xmltv), {
      ...deps,
      now: () => clock,
      setTimeout: (run, ms) => {
        const timer = { run, ms, cleared: false };
        timers.push(timer);
        return timer;
      },
      clearTimeout: (timer) => void ((timer as { cleared: boolean }).cleared = true),
    }).catch((failure: unknown) => (outcome = failure));
    await vi.waitFor(() => expect(timers.length).toBe(1));
    const worker = workers[0] as JobWorker;
    clock = 50_000;
    worker.onmessage?.({ data: { programmes: 2, bytes: 10 } } as MessageEvent<unknown>);
    fire(60_000);
    // Ten seconds without progress so far: the rest of the minute is waited for.
    expect(timers.map((t) => t.ms)).toEqual([guideWorkerTimeoutMs, 50_000]);
    expect(worker.terminated).toBe(false);
    // The page was held up far past that timer's time: the parse ends when it fires at last.
    fire(400_000);
    expect(worker.terminated).toBe(true);
    await vi.waitFor(() => expect(outcome).toBeInstanceOf(GuideStalledError));
    expect(timers.filter((t) => !t.cleared)).toEqual([]);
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

  it('copies the pieces of a large chunk one after another while within the budget', async () => {
    const frames: unknown[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: unknown) => frames.push(callback));
    // Time stands still, so the budget is never spent: a page that paints all the time would lose a
    // whole frame at every pause between pieces.
    vi.spyOn(performance, 'now').mockReturnValue(1_000_000);
    const { workers, deps } = setup();
    const paused = vi.fn(() => Promise.resolve());
    const guide = await guideOf(pinnedStreamOf(large, 3 * copyPieceBytes + 100), { ...deps, yieldToPage: paused });
    expect(guide).toEqual(new Map(parseXmltvDocument(new TextDecoder().decode(large))));
    expect((workers[0] as JobWorker).chunkSizes.every((n) => n <= copyPieceBytes)).toBe(true);
    expect(paused).not.toHaveBeenCalled();
    expect(frames).toHaveLength(0);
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

describe('guides as servers send them', () => {
  const programme = (channel: string, title: string, extra = '') => `<programme channel="${channel}" ${times}>${extra}<title>${title}</title><desc>${title} - ${channel}</desc></programme>`;
  // Texts that differ between the encodings below, a channel id with an accent among them.
  const body = (extra = '') =>
    programme('télé.fr', 'Café crème', extra) + programme('b', 'Été à Paris', extra) + programme('b', '€5 “quoted” – Œuvre', extra);
  const document = (encoding: string | null, extra = '') =>
    `<?xml version="1.0"${encoding === null ? '' : ` encoding="${encoding}"`}?>\n<tv>${body(extra)}</tv>\n`;
  const wanted = new Map(parseXmltvDocument(document(null)));

  // One byte a character, spelled out here: Node's own decoder reads windows-1252 as ISO-8859-1.
  const cp1252 = '€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ';
  const highs: Record<string, string> = {
    'windows-1252': cp1252,
    'iso-8859-1': cp1252,
    'iso-8859-15': Array.from({ length: 32 }, (_, i) => String.fromCharCode(0x80 + i)).join(''),
  };
  function singleByte(text: string, label: string): Uint8Array {
    const table = new Map<string, number>();
    for (let b = 0; b < 0xa0; b++) table.set(b < 0x80 ? String.fromCharCode(b) : highs[label][b - 0x80], b);
    for (let b = 0xa0; b < 256; b++) table.set(String.fromCharCode(b), b);
    if (label === 'iso-8859-15') {
      for (const [b, c] of [[0xa4, '€'], [0xa6, 'Š'], [0xa8, 'š'], [0xb4, 'Ž'], [0xb8, 'ž'], [0xbc, 'Œ'], [0xbd, 'œ'], [0xbe, 'Ÿ']] as const) {
        table.delete(String.fromCharCode(b));
        table.set(c, b);
      }
    }
    return Uint8Array.from(text, (c) => {
      const b = table.get(c);
      if (b === undefined) throw new Error(`${c} has no byte in ${label}`);
      return b;
    });
  }
  function utf16(text: string, littleEndian: boolean): Uint8Array {
    const out = new Uint8Array(2 + text.length * 2);
    const view = new DataView(out.buffer);
    view.setUint16(0, 0xfeff, littleEndian);
    for (let i = 0; i < text.length; i++) view.setUint16(2 + 2 * i, text.charCodeAt(i), littleEndian);
    return out;
  }
  const asWritten = (s: string) => s;
  const latin9 = (s: string) => s.replaceAll('€5 “quoted” – Œuvre', '€5 "quoted" - Œuvre');

  // Each document read the usual way and, with a comment in every programme, step by step: both
  // give the guide the same document gives in UTF-8.
  it.each([
    ['UTF-8 declared', (extra: string) => bytesOf(document('UTF-8', extra)), (s: string) => s],
    ['windows-1252', (extra: string) => singleByte(document('windows-1252', extra), 'windows-1252'), asWritten],
    ['ISO-8859-15', (extra: string) => singleByte(latin9(document('ISO-8859-15', extra)), 'iso-8859-15'), latin9],
    // As the web reads it: the bytes 0x80 to 0x9F as windows-1252 has them.
    ['ISO-8859-1', (extra: string) => singleByte(document('ISO-8859-1', extra), 'iso-8859-1'), asWritten],
    ['UTF-16 little-endian with its mark', (extra: string) => utf16(document('UTF-16', extra), true), (s: string) => s],
    ['UTF-16 big-endian with its mark', (extra: string) => utf16(document('UTF-16', extra), false), (s: string) => s],
    ['windows-1252 gzipped in two members', (extra: string) => {
      const bytes = singleByte(document('windows-1252', extra), 'windows-1252');
      return joinBytes(gzipSync(bytes.subarray(0, 100)), gzipSync(bytes.subarray(100)));
    }, asWritten],
  ])('reads %s as the document declares, in one go and step by step', async (_, encode, texts) => {
    const expectedGuide = new Map(parseXmltvDocument(texts(document(null))));
    for (const extra of ['', '<!-- c -->']) {
      for (const sizes of [[], [1, 2, 3, 50, 7]]) {
        const { deps } = setup();
        const { guide, partial } = await readGuide(streamOf(encode(extra), sizes), url, deps);
        expect(partial).toBeNull();
        expect(await guideFromCompact(guide)).toEqual(expectedGuide);
      }
    }
    if (texts === asWritten) expect(expectedGuide).toEqual(wanted);
  });

  it('fails a guide in an encoding that cannot be read, naming it', async () => {
    const { deps } = setup();
    await expect(readGuide(bytesOf(document('EBCDIC-FR')), url, deps)).rejects.toThrow(
      guideWorkerFailedText + ': its encoding "EBCDIC-FR" cannot be read',
    );
  });

  const manyBytes = (() => {
    let text = '<?xml version="1.0"?><tv>';
    for (let i = 0; i < 3000; i++) {
      const start = 20240101000000 + (i % 24) * 10000;
      text += `<programme channel="c${i % 7}" start="${start} +0000" stop="${start + 5000} +0000"><title>T${i}</title><desc>${'d'.repeat(i % 300)}</desc></programme>`;
    }
    return bytesOf(text + '</tv>');
  })();
  // Bodies are handed over to the worker: each case gets its own copy.
  const copy = () => manyBytes.slice();
  const total = 3000;

  it('reads every member of a gzip body, however its chunks fall', async () => {
    const packed = joinBytes(gzipSync(manyBytes.subarray(0, 40_000)), gzipSync(manyBytes.subarray(40_000, 41_000)), gzipSync(manyBytes.subarray(41_000)));
    for (const sizes of [[], [3, 9000, 1, 40_000]]) {
      const { deps } = setup();
      const { guide, partial } = await readGuide(streamOf(packed, sizes), url, deps);
      expect(partial).toBeNull();
      expect(guide.starts.length).toBe(total);
    }
  });

  it.each([
    ['a gzip body cut short', () => {
      const packed = gzipSync(manyBytes);
      return streamOf(packed.subarray(0, packed.length >> 1));
    }, 'the compressed guide ends early, but every programme up to its end was read'],
    ['a plain body that stops inside the guide', () => streamOf(manyBytes.subarray(0, manyBytes.length >> 1)), 'the document ends early'],
    ['a body that breaks off', () => {
      let sent = false;
      return new ReadableStream<Uint8Array>({
        pull(controller) {
          if (sent) return controller.error(new Error('error reading response body: connection reset'));
          sent = true;
          controller.enqueue(manyBytes.slice(0, manyBytes.length >> 1));
        },
      });
    }, 'the download broke off (error reading response body: connection reset)'],
    ['a guide broken half way', () => {
      const bytes = copy();
      const at = bytes.indexOf(60, bytes.length >> 1);
      return streamOf(joinBytes(bytes.subarray(0, at), bytesOf('<title>x</desc>'), bytes.subarray(at)));
    }, /^its XML is broken at byte [\d\u00a0]+ \(mismatched end tag\)$/],
  ])('keeps what was read of %s and says how far it got', async (_, make, reason) => {
    const { deps } = setup();
    const { guide, partial } = await readGuide(make(), url, deps);
    const count = guide.starts.length;
    expect(count).toBeGreaterThan(total / 4);
    expect(count).toBeLessThan(total);
    const prefix = `The guide was read only in part (${programmesText(count)}): `;
    expect(partial!.startsWith(prefix)).toBe(true);
    if (typeof reason === 'string') expect(partial!.slice(prefix.length)).toBe(reason);
    else expect(partial!.slice(prefix.length)).toMatch(reason);
  });

  it('stops reading a body once the guide has ended, and a cancelled body fails', async () => {
    let pulls = 0;
    let cancelled = false;
    const endless = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulls++;
        controller.enqueue(pulls === 1 ? copy() : new Uint8Array(2 << 20).fill(32));
      },
      cancel() {
        cancelled = true;
      },
    });
    const { deps } = setup();
    const { guide, partial } = await readGuide(endless, url, deps);
    expect(guide.starts.length).toBe(total);
    expect(partial).toBeNull();
    expect(cancelled).toBe(true);
    expect(pulls).toBeLessThan(5);

    const aborted = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(copy().slice(0, 1000));
        controller.error(new Error('Request cancelled'));
      },
    });
    await expect(readGuide(aborted, url, setup().deps)).rejects.toThrow('Request cancelled');
  });

  it('reads a guide only up to its size limit, and says so', async () => {
    const job = new GuideJob(undefined, undefined, 4096, manyBytes.length >> 1);
    job.push(gzipSync(manyBytes));
    const result = await job.end();
    if (!result.xmltv) throw new Error('not read as XMLTV');
    expect(result.partial).toBe(`it is larger than ${countText(manyBytes.length >> 1)} bytes once decompressed`);
    expect(result.guide.starts.length).toBeGreaterThan(total / 4);
    expect(result.guide.starts.length).toBeLessThan(total);
  });
});


describe('loadGuideBody', () => {
  /** The job worker, telling its count after every chunk as the real one does (without its clock). */
  class CountingWorker extends JobWorker {
    // A small window: programmes are read while the body still arrives.
    override job = new GuideJob(undefined, undefined, 4096);

    override postMessage(sent: unknown, transfer: Transferable[] = []): void {
      super.postMessage(sent, transfer);
      if ((sent as { chunk?: unknown }).chunk) this.onmessage?.({ data: { programmes: this.job.programmes } } as MessageEvent<unknown>);
    }
  }

  const many = (n: number) =>
    '<tv>' +
    Array.from({ length: n }, (_, i) => `<programme channel="c${i % 7}" ${times}><title>T${i}</title><desc>${'d'.repeat(200)}</desc></programme>`).join('') +
    '</tv>';

  it('says the bytes read of the length and the programmes so far while the body arrives, then each step', async () => {
    const { loadGuideBody } = await import('./GuideParser');
    // Every reading of the clock is well past the last: each count may be shown.
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += 1000));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const bytes = bytesOf(many(400));
    const { deps } = setup(() => new CountingWorker());
    const lines: string[] = [];
    const guide = await loadGuideBody(streamOf(bytes, [30_000, 30_000, 30_000]), url, 'c', (line) => lines.push(line), bytes.length, deps);
    expect(guide.size).toBe(7);

    const parsing = lines.findIndex((line) => line.startsWith('Parsing EPG data...'));
    const arriving = lines.slice(0, parsing);
    expect(arriving.length).toBeGreaterThanOrEqual(3);
    const pattern = /^Downloading EPG data\.\.\. (\d+) KB of (\d+) KB(?: — (\d+) programmes)?$/;
    let before = { read: 0, programmes: 0 };
    for (const line of arriving) {
      const [, read, of, programmes = '0'] = pattern.exec(line) ?? expect.fail(line);
      expect(Number(of)).toBe(Math.floor(bytes.length / 1000));
      expect(Number(read)).toBeGreaterThanOrEqual(before.read);
      expect(Number(programmes)).toBeGreaterThanOrEqual(before.programmes);
      before = { read: Number(read), programmes: Number(programmes) };
    }
    expect(before.read).toBe(Math.floor(bytes.length / 1000));
    expect(before.programmes).toBeGreaterThan(0);
    expect(lines[parsing]).toMatch(/^Parsing EPG data\.\.\. \d+ programmes$/);
    expect(lines.slice(parsing + 1)).toEqual(['Caching guide data...', 'EPG loaded: 7 channels with guide data']);
  });

  it('shows no count for a body read within the interval', async () => {
    const { loadGuideBody } = await import('./GuideParser');
    vi.spyOn(performance, 'now').mockReturnValue(5);
    const bytes = bytesOf(many(50));
    const { deps } = setup(() => new CountingWorker());
    const lines: string[] = [];
    await loadGuideBody(streamOf(bytes, [2_000, 2_000]), url, 'c', (line) => lines.push(line), null, deps);
    expect(lines[0]).toMatch(/^Parsing EPG data\.\.\./);
    expect(lines.slice(1)).toEqual(['Caching guide data...', 'EPG loaded: 7 channels with guide data']);
  });
});

describe('every form a guide is written in', () => {
  const stamp = (hour: number) => `202401011${hour}0000`;
  const whole = (count: number, extra = '') => {
    let text = '<?xml version="1.0"?><tv>';
    for (let i = 0; i < count; i++) text += `<programme channel="c${i % 5}" start="${20240101000000 + (i % 24) * 10000} +0000" stop="${20240101003000 + (i % 24) * 10000} +0000"><title>T${i}${extra}</title></programme>`;
    return bytesOf(text + '</tv>');
  };
  const fourHundred = whole(400);
  const endsEarly = 'the compressed guide ends early, but every programme up to its end was read';
  const damaged = 'the compressed guide is damaged (its data does not match its checksum)';
  const partly = (count: number, reason: string) => `The guide was read only in part (${count} programmes): ${reason}`;

  // Copies out of Node's shared pool: a body's buffer is handed over whole to the worker.
  const gzipSync = (bytes: Uint8Array, options?: ZlibOptions) => new Uint8Array(zlibGzip(bytes, options));
  const deflateSync = (bytes: Uint8Array, options?: ZlibOptions) => new Uint8Array(zlibDeflate(bytes, options));
  /** gzip with the bytes of the text stored as they are, so that a changed byte still unpacks. */
  const stored = (bytes: Uint8Array) => gzipSync(bytes, { level: 0 });
  function changedAt(bytes: Uint8Array, at: number): Uint8Array {
    const copy = bytes.slice();
    copy[at] ^= 1;
    return copy;
  }

  // Read through the worker's job, in one piece and in small chunks: the programmes read, what is
  // said of a guide read in part, and the programmes that could not be read.
  it.each([
    ['a whole gzip', () => gzipSync(fourHundred), 400, null],
    ['a gzip whose trailer is missing', () => gzipSync(fourHundred).subarray(0, -8), 400, partly(400, endsEarly)],
    ['a gzip cut in its checksum', () => gzipSync(fourHundred).subarray(0, -6), 400, partly(400, endsEarly)],
    ['a gzip whose checksum is wrong', () => { const g = gzipSync(fourHundred); return changedAt(g, g.length - 8); }, 400, partly(400, damaged)],
    ['a gzip whose length is wrong', () => { const g = gzipSync(fourHundred); return changedAt(g, g.length - 2); }, 400, partly(400, 'the compressed guide is damaged (wrong length)')],
    ['a gzip whose data is damaged inside a title', () => { const g = stored(fourHundred); return changedAt(g, g.indexOf(0x54, 200)); }, 400, partly(400, damaged)],
    ['a gzip whose first member is damaged, then a whole one', () => {
      const first = stored(fourHundred.subarray(0, 10_000));
      return joinBytes(changedAt(first, first.length - 100), gzipSync(fourHundred.subarray(10_000)));
    }, null, /^The guide was read only in part \(\d+ programmes\): the compressed guide is damaged \(its data does not match its checksum\)$/],
  ])('reads %s', async (_, make, count, said) => {
    for (const sizes of [[], [1, 1, 1, 1, 1, 1, 5, 700, 3]]) {
      const { deps } = setup();
      const { guide, partial } = await readGuide(streamOf(make(), sizes), url, deps);
      if (count !== null) expect(guide.starts.length).toBe(count);
      else expect(guide.starts.length).toBeLessThan(400);
      if (said instanceof RegExp) expect(partial).toMatch(said);
      else expect(partial).toBe(said);
    }
  });

  it.each([
    ['a guide read as it streams', 4096],
    ['a guide read in one window', undefined],
  ])('checks the last member of %s to its trailer, also after the guide has ended', async (_, window) => {
    // Cut: the reader waits for the rest of the member. Damaged: known once its trailer came.
    for (const [bytes, said, known] of [
      [gzipSync(fourHundred).subarray(0, -8), endsEarly, false],
      [changedAt(gzipSync(fourHundred), gzipSync(fourHundred).length - 6), damaged, true],
    ] as const) {
      const job = new GuideJob(undefined, undefined, window);
      for (let at = 0; at < bytes.length; at += 512) job.push(bytes.slice(at, at + 512));
      expect(job.finished).toBe(known);
      const result = await job.end();
      if (!result.xmltv) throw new Error('not read as XMLTV');
      expect(result.guide.starts.length).toBe(400);
      expect(result.partial).toBe(said);
    }
  });

  it.each([
    ['xz', () => joinBytes(Uint8Array.of(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x04, 0xe6, 0xd6, 0xb4, 0x46), fourHundred)],
    ['bzip2', () => joinBytes(bytesOf('BZh91AY&SY'), fourHundred)],
    ['zip', () => joinBytes(Uint8Array.of(0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00), fourHundred)],
    ['zlib', () => deflateSync(fourHundred)],
    ['zlib at its best compression', () => deflateSync(fourHundred, { level: 9 })],
  ])('says a guide compressed with %s cannot be read, naming the compression', async (name, make) => {
    for (const sizes of [[], [1, 1, 1, 1, 1, 1]]) {
      const { deps } = setup();
      await expect(readGuide(streamOf(make(), sizes), url, deps)).rejects.toThrow(new Error(compressedGuideText(name.split(' ')[0] as 'xz')));
    }
    expect(compressedGuideText('xz')).toBe('The guide is compressed with xz, which Lumetra cannot read');
  });

  function utf32(text: string, littleEndian: boolean, mark: boolean): Uint8Array {
    const points = Array.from(text, (c) => c.codePointAt(0)!);
    if (mark) points.unshift(0xfeff);
    const out = new Uint8Array(points.length * 4);
    const view = new DataView(out.buffer);
    points.forEach((point, i) => view.setUint32(4 * i, point, littleEndian));
    return out;
  }

  it.each([
    ['UTF-32 little-endian with its mark', () => utf32(new TextDecoder().decode(fourHundred), true, true), 'UTF-32LE'],
    ['UTF-32 big-endian with its mark', () => utf32(new TextDecoder().decode(fourHundred), false, true), 'UTF-32BE'],
    ['UTF-32 little-endian without a mark', () => utf32(new TextDecoder().decode(fourHundred), true, false), 'UTF-32LE'],
    ['UTF-32 declared', () => bytesOf('<?xml version="1.0" encoding="UTF-32"?><tv></tv>'), 'UTF-32'],
  ])('says %s is an encoding that cannot be read', async (_, make, label) => {
    const { deps } = setup();
    await expect(readGuide(make(), url, deps)).rejects.toThrow(new Error(`${guideWorkerFailedText}: its encoding "${label}" cannot be read`));
  });

  const latin10 = () => Uint8Array.from('<?xml version="1.0" encoding="ISO-8859-16"?><tv><programme channel="ro" start="20240101120000" stop="20240101130000"><title>\xaastiri</title></programme></tv>', (c) => c.charCodeAt(0));

  it('says an encoding is unreadable when its decoder yields nothing, as the web view\'s does for ISO-8859-16', async () => {
    const Real = TextDecoder;
    // WebKit makes a decoder for the label that turns every byte into nothing.
    vi.stubGlobal(
      'TextDecoder',
      class {
        readonly encoding: string;
        private readonly real: TextDecoder | null;
        constructor(label: string, options?: TextDecoderOptions) {
          this.real = label.toLowerCase() === 'iso-8859-16' ? null : new Real(label, options);
          this.encoding = this.real?.encoding ?? 'iso-8859-16';
        }
        decode(input?: AllowSharedBufferSource, options?: TextDecodeOptions): string {
          return this.real === null ? '' : this.real.decode(input, options);
        }
      },
    );
    for (const sizes of [[], [3, 4, 5, 6, 7, 8, 9]]) {
      const { deps } = setup();
      await expect(readGuide(streamOf(latin10(), sizes), url, deps)).rejects.toThrow(new Error(`${guideWorkerFailedText}: its encoding "ISO-8859-16" cannot be read`));
    }
  });

  it.each([
    ['no stop, across channels', `<programme channel="a" start="${stamp(2)}"/><programme channel="b" start="${stamp(2)}"/><programme channel="a" start="${stamp(3)}" stop="${stamp(4)}"/><programme channel="b" start="${stamp(5)}"/>`, 1, { a: 2, b: 1 }],
    ['no channel, no start, no end', `<programme start="${stamp(2)}" stop="${stamp(3)}"/><programme channel="a" start="x" stop="${stamp(3)}"><title>t</title></programme><programme channel="a" start="${stamp(2)}"/>`, 3, {}],
    ['times of every precision', `<programme channel="a" start="2024010112" stop="202401011230"/><programme channel="a" start="20240101 +0100" stop="20240101"/>`, 0, { a: 2 }],
  ])('counts the programmes that could not be read: %s', async (_, body, dropped, perChannel) => {
    const { deps } = setup();
    const text = `<?xml version="1.0"?><tv>${body}<programme channel="z" start="${stamp(1)}" stop="${stamp(2)}"/></tv>`;
    const read = await readGuide(bytesOf(text), url, deps);
    expect(read.dropped).toBe(dropped);
    const guide = await guideFromCompact(read.guide);
    expect(Object.fromEntries([...guide].filter(([key]) => key !== 'z').map(([key, list]) => [key, list.length]))).toEqual(perChannel);
    // The page-thread reader reads the same.
    expect(guide).toEqual(new Map(parseXmltvDocument(text)));
  });
});

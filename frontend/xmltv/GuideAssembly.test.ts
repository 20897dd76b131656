// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { GuideAssembly } from './GuideAssembly';
import type { CompactBatch } from './GuideCompact';
import { guideFromCompact, sliceBudgetMs, type BuildDeps } from './GuideFromCompact';
import { GuideJob } from './GuideJob';
import {
  defaultGuideParserDeps,
  GuideStalledError,
  guideStalledReason,
  guideTimeoutText,
  guideWorkerTimeoutMs,
  loadGuideBody,
  parseGuideBody,
  type GuideParserDeps,
  type GuideWorker,
} from './GuideParser';
import { partialReadOf } from './PartialRead';
import type { ProgramsByChannel } from '../records/types';

function at(hour: number, minute = 0): string {
  return `2024010${1 + Math.floor(hour / 24)}${String(hour % 24).padStart(2, '0')}${String(minute).padStart(2, '0')}00 +0000`;
}

function prog(channel: string, hour: number, title: string, extra = ''): string {
  return `<programme channel="${channel}" start="${at(hour)}" stop="${at(hour + 1)}"><title>${title}</title>${extra}</programme>`;
}

/** A programme without stop. */
function open(channel: string, hour: number, title: string): string {
  return `<programme channel="${channel}" start="${at(hour)}"><title>${title}</title></programme>`;
}

function tv(body: string, doctype = ''): string {
  return `<?xml version="1.0"?>${doctype}<tv>${body}</tv>`;
}

function bomb(): string {
  let doctype = '<!DOCTYPE tv [<!ENTITY l0 "lol">';
  for (let i = 1; i <= 9; i++) doctype += `<!ENTITY l${i} "${`&l${i - 1};`.repeat(10)}">`;
  return doctype + ']>';
}

const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const utf8 = (text: string) => new TextEncoder().encode(text);

async function gzip(bytes: Uint8Array): Promise<Uint8Array> {
  const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function chunksOf(bytes: Uint8Array, size: number): Uint8Array[] {
  const chunks: Uint8Array[] = [];
  for (let i = 0; i < bytes.length; i += size) chunks.push(bytes.slice(i, i + size));
  return chunks;
}

function streamOf(bytes: Uint8Array, size: number): ReadableStream<Uint8Array> {
  const chunks = chunksOf(bytes, size);
  return new ReadableStream({
    pull(controller) {
      const next = chunks.shift();
      if (next) controller.enqueue(next);
      else controller.close();
    },
  });
}

/** A clock that makes every slice due at once, so every pause point is taken. */
function eagerDeps(): BuildDeps & { yields: number } {
  let t = 0;
  const deps = {
    yields: 0,
    now: () => (t += 2 * sliceBudgetMs),
    yieldToPage: async () => {
      deps.yields++;
    },
  };
  return deps;
}

const many = Array.from({ length: 2100 }, (_, i) => prog('c' + (i % 3), Math.floor(i / 3) % 40, 't' + (i % 50))).join('');

const documents: Array<[string, () => Promise<Uint8Array>]> = [
  ['in order', async () => utf8(tv(prog('a', 1, 'A1') + prog('a', 2, 'A2') + prog('b', 1, 'B1', '<desc>D</desc>') + prog('b', 3, 'B3')))],
  ['out of order within a key', async () => utf8(tv(prog('b', 5, 'late') + prog('b', 2, 'early') + prog('a', 1, 'A') + prog('b', 3, 'mid')))],
  ['interleaved keys', async () => utf8(tv(prog('a', 1, 'x') + prog('b', 1, 'y') + prog('a', 2, 'x') + prog('c', 0, 'z') + prog('b', 2, 'y')))],
  [
    'duplicates and equal starts keep document order',
    async () => utf8(tv(prog('a', 2, 'one') + prog('a', 2, 'one') + prog('a', 1, 'zero') + prog('a', 2, 'two', '<category>News</category>'))),
  ],
  ['many programmes over several keys', async () => utf8(tv(many))],
  [
    'texts of every kind: entities, non-Latin, a leading byte-order mark, empty titles',
    async () => utf8(tv(prog('a', 1, 'Café &amp; Co', '<desc>Новости 📺</desc>') + prog('a', 2, '&#xFEFF;BOM') + prog('b', 1, '') + prog('b', 2, 'Café &amp; Co'))),
  ],
  ['Latin-1 bytes read as the decoder reads them', async () => latin1(tv(prog('a', 1, 'Caf\xe9') + prog('a', 2, 'Caf\xe9') + prog('b', 1, 'ok')))],
  ['programmes without times are left out', async () => utf8(tv('<programme channel="a"><title>none</title></programme>' + prog('a', 1, 'kept')))],
  ['a fault half-way keeps what came before', async () => utf8(tv(prog('a', 1, 'first') + prog('b', 1, 'second') + prog('a', 2, '&x;') + prog('a', 3, 'after'), '<!DOCTYPE tv [<!ENTITY x "&y;"><!ENTITY y "&x;">]>'))],
  ['an entity past the limits', async () => utf8(tv(prog('a', 1, 'kept') + prog('b', 2, 'also') + prog('b', 1, '&l9;'), bomb()))],
  ['broken markup half-way', async () => utf8(tv(prog('a', 2, 'one') + prog('a', 1, 'two') + '<programme channel="a" start="' + at(3) + '"><title>x</tit'))],
  [
    'programmes without stop across interleaved keys, out of order',
    async () =>
      utf8(
        tv(
          open('a', 1, 'a1') + prog('b', 1, 'b1') + open('a', 3, 'a3') + open('b', 2, 'b2') + prog('a', 2, 'a2') + open('b', 4, 'last of b') + prog('b', 3, 'b3') + open('c', 1, 'only of c') + prog('d', 1, 'd1'),
        ),
      ),
  ],
  ['gzip', async () => gzip(utf8(tv(prog('b', 3, 'B3') + prog('a', 1, 'A') + prog('b', 1, 'B1') + many)))],
];

/** The document fed in chunks through the job with its batches built as they come. */
async function assemble(bytes: Uint8Array, chunk: number, batchSize: number) {
  const deps = eagerDeps();
  const assembly = new GuideAssembly(deps);
  const batches: CompactBatch[] = [];
  const job = new GuideJob((batch) => {
    batches.push(batch);
    // As the page gets it: a copy, in another realm's arrays.
    assembly.add(structuredClone(batch));
  }, batchSize, chunk);
  for (const piece of chunksOf(bytes, chunk)) job.push(piece);
  const result = await job.end();
  return { assembly, batches, result, deps };
}

describe('the guide built from batches', () => {
  for (const [name, make] of documents) {
    it(`equals the whole guide's map: ${name}`, async () => {
      const bytes = await make();
      for (const [chunk, batchSize] of [
        [7, 1],
        [64, 3],
        [bytes.length, 8192],
      ]) {
        const { assembly, batches, result } = await assemble(bytes, chunk, batchSize);
        if (!result.xmltv) throw new Error('not read as XMLTV');
        const expected = await guideFromCompact(result.guide);
        const built = await assembly.finish(result.guide);
        expect(built).toEqual(expected);
        expect([...built.keys()]).toEqual([...expected.keys()]);
        // Built from the batches, not again from the whole guide.
        expect(assembly.built).toBe(result.guide.starts.length);
        if (batchSize === 1 && result.guide.starts.length > 100) expect(batches.length).toBeGreaterThan(10);
      }
    });
  }

  it('yields to the page between slices while it builds', async () => {
    const { assembly, result, deps } = await assemble(utf8(tv(many)), 100, 500);
    if (!result.xmltv) throw new Error('not read as XMLTV');
    await assembly.finish(result.guide);
    expect(deps.yields).toBeGreaterThan(1);
  });

  it('falls back to the whole guide when a batch is missing, damaged or out of sequence', async () => {
    const bytes = utf8(tv(prog('a', 2, 'x') + prog('b', 1, 'y') + prog('a', 1, 'z') + prog('c', 1, 'w')));
    const { batches, result } = await assemble(bytes, 5, 1);
    if (!result.xmltv) throw new Error('not read as XMLTV');
    const expected = await guideFromCompact(result.guide);
    const damaged = { ...batches[1], titles: Uint32Array.of(99) };
    const cases: Array<[string, unknown[]]> = [
      ['one left out', [batches[0], ...batches.slice(2)]],
      ['two swapped', [batches[1], batches[0], ...batches.slice(2)]],
      ['a text index past the table', [batches[0], damaged, ...batches.slice(2)]],
      ['not a batch', [batches[0], { form: 'compact-batch-1' }, ...batches.slice(1)]],
      ['the last one missing', batches.slice(0, -1)],
    ];
    for (const [name, sent] of cases) {
      const assembly = new GuideAssembly(eagerDeps());
      for (const batch of sent) assembly.add(structuredClone(batch));
      expect(await assembly.finish(result.guide), name).toEqual(expected);
    }
  });

  it('sends no batch for a document that is not XMLTV, and keeps none once dropped', async () => {
    const html = await assemble(utf8('<html>' + prog('a', 1, 'x') + prog('a', 2, 'y') + '</html>'), 8, 1);
    expect(html.result.xmltv).toBe(false);
    expect(html.batches).toEqual([]);

    const { batches } = await assemble(utf8(tv(many)), 500, 100);
    const assembly = new GuideAssembly(eagerDeps());
    assembly.add(batches[0]);
    assembly.drop();
    for (const batch of batches.slice(1)) assembly.add(batch);
    const other = await assemble(utf8(tv(prog('z', 1, 'only'))), 100, 8192);
    if (!other.result.xmltv) throw new Error('not read as XMLTV');
    expect([...(await assembly.finish(other.result.guide)).keys()]).toEqual(['z']);
  });
});

/** A worker running the real job, posting its batches as the worker script does. */
class BatchingWorker implements GuideWorker {
  onmessage: ((event: MessageEvent<unknown>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  failAfterBatches = false;
  /** Sends its batches, never the answer. */
  silent = false;
  private readonly job = new GuideJob((batch) => this.reply({ batch }), 1, 1);

  private reply(data: unknown): void {
    this.onmessage?.({ data: structuredClone(data) } as MessageEvent<unknown>);
  }

  postMessage(message: unknown): void {
    const { chunk, end } = message as { chunk?: Uint8Array; end?: boolean };
    if (chunk) this.job.push(chunk);
    if (!end) return;
    if (this.failAfterBatches) {
      this.onerror?.({ message: 'out of memory' } as ErrorEvent);
      return;
    }
    void this.job.end().then((result) => {
      if (!this.silent) this.reply(result);
    });
  }
  terminate(): void {}
}

describe('the batches kept where no whole guide comes', () => {
  it('ends a programme without stop at its channel\'s next start, and leaves out a last one', async () => {
    const doc = tv(open('a', 2, 'A2') + prog('b', 1, 'B1') + open('a', 1, 'A1') + open('b', 3, 'B3') + open('a', 4, 'A4'));
    const { assembly } = await assemble(utf8(doc), 64, 2);
    const map = await assembly.finishRead();
    const hour = 3_600_000;
    const base = Date.UTC(2024, 0, 1);
    const shape = (list: ReadonlyArray<{ title: string; startTime: number; endTime: number }>) =>
      list.map((p) => [p.title, (p.startTime - base) / hour, (p.endTime - base) / hour]);
    expect(shape(map!.get('a')!)).toEqual([
      ['A1', 1, 2],
      ['A2', 2, 4],
    ]);
    expect(shape(map!.get('b')!)).toEqual([['B1', 1, 2]]);
    expect(assembly.built).toBe(3);
  });
});

describe('batches through the page-side parse', () => {
  const body = utf8(tv(prog('b', 2, 'B2') + prog('a', 1, 'A1') + prog('b', 1, 'B1')));
  const url = 'http://guide.example/epg.xml';
  const deps = (worker: GuideWorker): GuideParserDeps => ({ ...defaultGuideParserDeps, createWorker: () => worker, warn: () => undefined });

  it('hands each batch over before the answer, which stays the whole guide', async () => {
    const assembly = new GuideAssembly(eagerDeps());
    let batches = 0;
    const result = await parseGuideBody(streamOf(body, 40), deps(new BatchingWorker()), (batch) => {
      batches++;
      assembly.add(batch);
    });
    if (!result.xmltv) throw new Error('not read as XMLTV');
    expect(batches).toBeGreaterThan(1);
    expect(await assembly.finish(result.guide)).toEqual(await guideFromCompact(result.guide));
  });

  it('fails as before when the worker fails after its batches', async () => {
    const worker = new BatchingWorker();
    worker.failAfterBatches = true;
    let batches = 0;
    await expect(parseGuideBody(streamOf(body, 40), deps(worker), () => batches++)).rejects.toThrow('The guide could not be read: out of memory');
    expect(batches).toBeGreaterThan(1);
  });

  it('gives up a worker that sends batches but never answers a minute after its last word, and fails with a text', async () => {
    vi.useFakeTimers();
    try {
      const worker = new BatchingWorker();
      worker.silent = true;
      let batches = 0;
      let outcome: unknown;
      parseGuideBody(streamOf(body, 40), { ...deps(worker), now: () => Date.now() }, () => batches++).catch((failure: unknown) => (outcome = failure));
      await vi.advanceTimersByTimeAsync(guideWorkerTimeoutMs - 1);
      expect(batches).toBeGreaterThan(1);
      expect(outcome).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
      expect(outcome).toBeInstanceOf(GuideStalledError);
      expect((outcome as Error).message).toBe(guideTimeoutText);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the batches of a worker that stood still as a guide read in part, never dropped', async () => {
    vi.useFakeTimers();
    try {
      const worker = new BatchingWorker();
      worker.silent = true;
      const lines: string[] = [];
      let outcome: unknown;
      loadGuideBody(streamOf(body, 40), url, 'stalled', (line) => lines.push(line), body.length, { ...deps(worker), now: () => Date.now() }).then(
        (guide) => (outcome = guide),
        (failure: unknown) => (outcome = failure),
      );
      await vi.advanceTimersByTimeAsync(guideWorkerTimeoutMs + 5_000);
      if (!(outcome instanceof Map)) throw new Error('no guide: ' + String(outcome));
      const guide = outcome as ProgramsByChannel;
      // The three programmes, each in a batch of its own, as the page had built them.
      expect([...guide.keys()]).toEqual(['b', 'a']);
      expect(guide.get('b')!.map((p) => p.title)).toEqual(['B1', 'B2']);
      expect(partialReadOf(guide)).toBe('The guide was read only in part (3 programmes): ' + guideStalledReason);
      expect(lines.at(-1)).toBe('EPG loaded: 2 channels with guide data');
      // Its compact form went with the worker: the cache keeps what it had.
      expect(lines).not.toContain('Caching guide data...');
    } finally {
      vi.useRealTimers();
    }
  });

  it('builds the whole guide at the end on the page, where no worker sends batches', async () => {
    const result = await parseGuideBody(body, {
      ...defaultGuideParserDeps,
      createWorker: () => {
        throw new Error('no workers here');
      },
      warn: () => undefined,
    });
    if (!result.xmltv) throw new Error('not read as XMLTV');
    const assembly = new GuideAssembly(eagerDeps());
    expect(await assembly.finish(result.guide)).toEqual(await guideFromCompact(result.guide));
  });
});

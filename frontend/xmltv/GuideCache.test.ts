// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it, vi } from 'vitest';
import {
  deleteGuideCache,
  guideCacheTtlMs,
  loadCachedGuide,
  readGuideCache,
  writeGuideCache,
  type GuideCacheDeps,
} from './GuideCache';
import { compactFromMap } from './GuideCompact';
import { guidePartBytes, packGuide, partCount, partGuide, unpartGuide } from './CompactPacking';
import { partialGuideText, partialReadOf } from './PartialRead';
import type { Program, ProgramsByChannel } from '../records/types';

function programme(channelId: string, startTime: number, extra: Partial<Program> = {}): Program {
  return { id: `${channelId}-${startTime}`, channelId, title: 'T', startTime, endTime: startTime + 1000, ...extra };
}

const guide: ProgramsByChannel = new Map([
  ['10', [programme('10', 5, { description: 'd', category: '' })]],
  ['2', [programme('2', 1), programme('2', 1)]],
]);

function setup(start = 1_700_000_000_000) {
  const clock = { now: start };
  const factory = new IDBFactory();
  const deps: GuideCacheDeps = { indexedDB: () => factory, now: () => clock.now };
  return { clock, factory, deps };
}

function rawRecord(factory: IDBFactory, key: IDBValidKey): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const open = factory.open('lumetra-epg-cache');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const get = db.transaction('epg').objectStore('epg').get(key);
      get.onsuccess = () => {
        db.close();
        resolve(get.result);
      };
    };
  });
}

type Raw = { key: string; timestamp: number; data: Record<string, unknown> };

/** A guide of more than one part: long distinct texts. */
function bigGuide(): ProgramsByChannel {
  const list = Array.from({ length: 40 }, (_, i) => programme('big', i + 1, { title: String(i).padStart(3, '0').repeat(40_000) }));
  return new Map([['big', list]]);
}

function deleteRaw(factory: IDBFactory, key: IDBValidKey): Promise<void> {
  return new Promise<void>((resolve) => {
    const open = factory.open('lumetra-epg-cache', 1);
    open.onsuccess = () => {
      const tx = open.result.transaction('epg', 'readwrite');
      tx.objectStore('epg').delete(key);
      tx.oncomplete = () => {
        open.result.close();
        resolve();
      };
    };
  });
}

describe('GuideCache', () => {
  it('gives back what was written, keys in order, one record per connection', async () => {
    const { clock, factory, deps } = setup();
    expect(await readGuideCache('conn-1', deps)).toBeNull();
    await writeGuideCache(new Map([['old', []]]), 'conn-1', deps);
    clock.now += 10;
    await writeGuideCache(guide, 'conn-1', deps);
    await writeGuideCache(new Map([['other', []]]), 'conn-2', deps);

    const read = await readGuideCache('conn-1', deps);
    expect(read).toEqual(guide);
    expect([...read!.keys()]).toEqual(['10', '2']);
    expect(await rawRecord(factory, 'programs-conn-1')).toMatchObject({
      key: 'programs-conn-1',
      timestamp: clock.now,
      data: { form: 'compact-parts-1', keys: ['10', '2'] },
    });
    expect([...(await readGuideCache('conn-2', deps))!.keys()]).toEqual(['other']);
  });

  it.each([
    ['exactly 6 hours old', guideCacheTtlMs, true],
    ['a millisecond older than 6 hours', guideCacheTtlMs + 1, false],
    ['written a moment ago', 0, true],
    ['from the future (clock set back)', -guideCacheTtlMs * 10, true],
  ])('a record %s is fresh: %s', async (_, age, fresh) => {
    const { clock, deps } = setup();
    await writeGuideCache(guide, 'c', deps);
    clock.now += age;
    expect(await readGuideCache('c', deps)).toEqual(fresh ? guide : null);
  });

  it('leaves a stale record in place', async () => {
    const { clock, factory, deps } = setup();
    await writeGuideCache(guide, 'c', deps);
    clock.now += guideCacheTtlMs + 1;
    expect(await readGuideCache('c', deps)).toBeNull();
    expect(await rawRecord(factory, 'programs-c')).toMatchObject({ key: 'programs-c' });
  });

  it('misses and ignores writes when the database cannot be used', async () => {
    const broken: GuideCacheDeps = {
      indexedDB: () => {
        throw new Error('no database');
      },
      now: () => 0,
    };
    const absent: GuideCacheDeps = { indexedDB: () => undefined as unknown as IDBFactory, now: () => 0 };
    for (const deps of [broken, absent]) {
      await expect(writeGuideCache(guide, 'c', deps)).resolves.toBeUndefined();
      expect(await readGuideCache('c', deps)).toBeNull();
    }
  });

  it('misses when the database exists in a newer version', async () => {
    const { factory, deps } = setup();
    await new Promise<void>((resolve) => {
      const open = factory.open('lumetra-epg-cache', 2);
      open.onsuccess = () => {
        open.result.close();
        resolve();
      };
    });
    await writeGuideCache(guide, 'c', deps);
    expect(await readGuideCache('c', deps)).toBeNull();
  });

  it('misses on a record that is not a guide', async () => {
    const { factory, deps } = setup();
    await writeGuideCache(guide, 'c', deps);
    await new Promise<void>((resolve) => {
      const open = factory.open('lumetra-epg-cache', 1);
      open.onsuccess = () => {
        const tx = open.result.transaction('epg', 'readwrite');
        tx.objectStore('epg').put({ key: 'programs-c', timestamp: 'yesterday', data: [] });
        tx.oncomplete = () => {
          open.result.close();
          resolve();
        };
      };
    });
    expect(await readGuideCache('c', deps)).toBeNull();
  });

  it('ignores a guide that cannot be stored', async () => {
    const { deps } = setup();
    const unstorable = new Map([['c', 42 as unknown as Program[]]]);
    await expect(writeGuideCache(unstorable, 'c', deps)).resolves.toBeUndefined();
    expect(await readGuideCache('c', deps)).toBeNull();
  });

  function putRaw(factory: IDBFactory, record: unknown): Promise<void> {
    return new Promise<void>((resolve) => {
      const open = factory.open('lumetra-epg-cache', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('epg', { keyPath: 'key' });
      open.onsuccess = () => {
        const tx = open.result.transaction('epg', 'readwrite');
        tx.objectStore('epg').put(record);
        tx.oncomplete = () => {
          open.result.close();
          resolve();
        };
      };
    });
  }

  it('reads a record of the older form (pairs) once and rewrites it compact, keeping its age', async () => {
    const { clock, factory, deps } = setup();
    const written = clock.now - 1000;
    await putRaw(factory, { key: 'programs-c', timestamp: written, data: [...guide] });
    expect(await readGuideCache('c', deps)).toEqual(guide);
    expect(await rawRecord(factory, 'programs-c')).toMatchObject({ timestamp: written, data: { form: 'compact-parts-1' } });
    expect(await readGuideCache('c', deps)).toEqual(guide);
  });

  it('reads a record of the one-Blob form once and rewrites it in parts, keeping its age', async () => {
    const { clock, factory, deps } = setup();
    const written = clock.now - 1000;
    await putRaw(factory, { key: 'programs-c', timestamp: written, data: packGuide(compactFromMap(guide)) });
    expect(await readGuideCache('c', deps)).toEqual(guide);
    expect(await rawRecord(factory, 'programs-c')).toMatchObject({ timestamp: written, data: { form: 'compact-parts-1' } });
    expect(await readGuideCache('c', deps)).toEqual(guide);
  });

  const cut = partialGuideText(3, 'the compressed guide ends early');

  it.each([
    ['a guide read whole: no note, as records of older builds', null],
    ['a guide read only in part: its note', cut],
  ])('keeps with the record %s', async (_, note) => {
    const { factory, deps } = setup();
    await writeGuideCache(guide, 'c', deps, note);
    expect('partial' in ((await rawRecord(factory, 'programs-c')) as object)).toBe(note !== null);
    const read = await readGuideCache('c', deps);
    expect(read).toEqual(guide);
    expect(partialReadOf(read!)).toBe(note);
    // A whole guide written over a partial one leaves no note behind.
    await writeGuideCache(guide, 'c', deps, note === null ? cut : null);
    expect(partialReadOf((await readGuideCache('c', deps))!)).toBe(note === null ? cut : null);
  });

  it.each([
    ['a field it does not know, beside the note', { partial: cut, seenAt: [1, 2] }, cut],
    ['a null note', { partial: null }, null],
    ['a note in a form it cannot read', { partial: { programmes: 3 } }, 'missed'],
  ])('reads a record of a newer build with %s', async (_, fields, expected) => {
    const { factory, deps } = setup();
    await writeGuideCache(guide, 'c', deps);
    await putRaw(factory, { ...((await rawRecord(factory, 'programs-c')) as Raw), ...fields });
    const read = await readGuideCache('c', deps);
    if (expected === 'missed') expect(read).toBeNull();
    else expect(partialReadOf(read!)).toBe(expected);
  });

  it.each([
    ['a one-Blob record whose bytes are cut short', (record: Raw) => ({ ...record, data: { ...packGuide(compactFromMap(guide)), blob: new Blob([new Uint8Array(3)]) } })],
    ['a record whose lengths do not add up', (record: Raw) => ({ ...record, data: { ...record.data, lengths: [1, 1, 5, 1, 1, 1, 1, 1, 1, 1] } })],
    ['a record of an unknown form', (record: Raw) => ({ ...record, data: { ...record.data, form: 'compact-9' } })],
  ])('misses on %s', async (_, damage) => {
    const { factory, deps } = setup();
    await writeGuideCache(guide, 'c', deps);
    const record = (await rawRecord(factory, 'programs-c')) as Raw;
    await putRaw(factory, damage(record));
    expect(await readGuideCache('c', deps)).toBeNull();
  });

  it.each([
    ['missing', () => undefined],
    ['cut short', (data: ArrayBuffer) => ({ key: ['programs-c', 1], data: data.slice(1) })],
    ['not bytes', () => ({ key: ['programs-c', 1], data: 'bytes' })],
  ])('misses on a record whose part is %s, and a later write mends it', async (_, damage) => {
    const { factory, deps } = setup();
    const big = bigGuide();
    await writeGuideCache(big, 'c', deps);
    const part = (await rawRecord(factory, ['programs-c', 1])) as { data: ArrayBuffer };
    const replaced = damage(part.data);
    if (replaced === undefined) await deleteRaw(factory, ['programs-c', 1]);
    else await putRaw(factory, replaced);
    expect(await readGuideCache('c', deps)).toBeNull();
    await writeGuideCache(big, 'c', deps);
    expect(await readGuideCache('c', deps)).toEqual(big);
  });

  it('reads back a guide of more parts than are asked for at once, each in its place', async () => {
    const { factory, deps } = setup();
    // Every title its own, so parts read back out of order would show.
    const list = Array.from({ length: 40 }, (_, i) => programme('many', i + 1, { title: String(i).padStart(4, '0').repeat(160_000) }));
    const many: ProgramsByChannel = new Map([['many', list]]);
    await writeGuideCache(many, 'c', deps);
    expect(await rawRecord(factory, ['programs-c', 5])).toBeDefined();
    expect(await readGuideCache('c', deps)).toEqual(many);
  });

  it('leaves no parts behind when a smaller guide replaces a larger one, or the record is removed', async () => {
    const { factory, deps } = setup();
    await writeGuideCache(bigGuide(), 'c', deps);
    expect(await rawRecord(factory, ['programs-c', 1])).toBeDefined();
    await writeGuideCache(guide, 'c', deps);
    expect(await readGuideCache('c', deps)).toEqual(guide);
    expect(await rawRecord(factory, ['programs-c', 1])).toBeUndefined();
    await writeGuideCache(bigGuide(), 'c2', deps);
    await deleteGuideCache('c2', deps);
    expect(await rawRecord(factory, ['programs-c2', 0])).toBeUndefined();
  });

  it('keeps every text through the compact form, also across the pieces it is decoded in', async () => {
    const { deps } = setup();
    const long = 'Ω€😀 '.repeat(120_000);
    const big: ProgramsByChannel = new Map([
      ['é', [programme('é', 1, { title: long, description: 'ニュース' }), programme('é', 2, { title: 'Čas', category: 'Новости' })]],
      ['empty', []],
      ['x', Array.from({ length: 600 }, (_, i) => programme('x', i + 1, { title: 't' + (i % 7), description: 'Ω€ '.repeat(i) || undefined }))],
    ]);
    for (const list of big.values()) for (const p of list) if (p.description === undefined) delete p.description;
    await writeGuideCache(big, 'c', deps);
    expect(await readGuideCache('c', deps)).toEqual(big);
  });

  it('reports its progress while loading the cached guide', async () => {
    const { deps } = setup();
    const lines: string[] = [];
    expect(await loadCachedGuide((line) => lines.push(line), 'c', deps)).toBeNull();
    expect(lines).toEqual(['Loading cached guide...']);

    await writeGuideCache(guide, 'c', deps);
    lines.length = 0;
    expect(await loadCachedGuide((line) => lines.push(line), 'c', deps)).toEqual(guide);
    expect(lines).toEqual(['Loading cached guide...', 'Loaded 2 channels from cache']);
    expect(await loadCachedGuide(undefined, 'c', deps)).toEqual(guide);
  });
});

describe('progress of a large cached guide', () => {
  it('says the bytes read of the record, then the programmes built, then the count', async () => {
    const { deps } = setup();
    const big = bigGuide();
    big.set('many', Array.from({ length: 3000 }, (_, i) => programme('many', i)));
    await writeGuideCache(big, 'c', deps);
    let tick = 0;
    const slow: GuideCacheDeps = { ...deps, build: { yieldToPage: () => Promise.resolve(), now: () => (tick += 10) } };
    // Each reading of the page's clock is past the interval: every step may be shown.
    let clock = 0;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => (clock += 1000));
    const lines: string[] = [];
    try {
      expect((await loadCachedGuide((line) => lines.push(line), 'c', slow))?.size).toBe(2);
    } finally {
      now.mockRestore();
    }
    const nb = '\u00a0';
    expect(lines[0]).toBe('Loading cached guide...');
    expect(lines.at(-1)).toBe('Loaded 2 channels from cache');
    const middle = lines.slice(1, -1);
    const read = middle.filter((line) => / MB of [\d.]+ MB$/.test(line));
    const built = middle.filter((line) => / programmes$/.test(line));
    // Two parts: the first of 4 MiB, the second the rest.
    expect(read).toEqual(['Loading cached guide... 4.1 MB of 4.8 MB', 'Loading cached guide... 4.8 MB of 4.8 MB']);
    expect(built.length).toBeGreaterThanOrEqual(2);
    // The programme at time 0 is not kept: 3 039 of them.
    const counts = built.map((line) => {
      const [, done, of] = /^Loading cached guide\.\.\. ([\d\u00a0]+) of ([\d\u00a0]+) programmes$/.exec(line) ?? expect.fail(line);
      expect(of).toBe(`3${nb}039`);
      return Number(done.replaceAll(nb, ''));
    });
    expect(counts).toEqual([...counts].sort((a, b) => a - b));
    expect(middle).toEqual([...read, ...built]);
  });
});

describe('a guide cut into parts', () => {
  const P = guidePartBytes;
  // One programme: 44 bytes of arrays, then its title's bytes.
  it.each([
    ['a byte short of one part', P - 1, [P - 1]],
    ['exactly one part', P, [P]],
    ['a byte into the second part', P + 1, [P, 1]],
    ['exactly two parts', 2 * P, [P, P]],
  ])('comes back whole when it ends %s', (_, bytes, sizes) => {
    const title = 'x'.repeat(bytes - 44);
    const compact = compactFromMap(new Map([['k', [programme('k', 1, { title })]]]));
    const { header, parts } = partGuide(compact);
    expect(parts.map((p) => p.byteLength)).toEqual(sizes);
    expect(partCount(header)).toBe(sizes.length);
    // The text compared as one buffer: element by element it takes far too long.
    const { text, ...arrays } = unpartGuide(header, parts);
    const { text: expectedText, ...expectedArrays } = compact;
    expect(arrays).toEqual(expectedArrays);
    expect(Buffer.from(text).equals(Buffer.from(expectedText))).toBe(true);
    expect(() => unpartGuide(header, parts.slice(1))).toThrow();
  });
});

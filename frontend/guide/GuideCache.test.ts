// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import {
  guideCacheTtlMs,
  loadCachedGuide,
  readGuideCache,
  writeGuideCache,
  type GuideCacheDeps,
} from './GuideCache';
import type { Program, ProgramsByChannel } from './types';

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

function rawRecord(factory: IDBFactory, key: string): Promise<unknown> {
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
      data: { form: 'compact-blob-1', keys: ['10', '2'] },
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
    expect(await rawRecord(factory, 'programs-c')).toMatchObject({ timestamp: written, data: { form: 'compact-blob-1' } });
    expect(await readGuideCache('c', deps)).toEqual(guide);
  });

  it.each([
    ['a packed record whose bytes are cut short', (data: Record<string, unknown>) => ({ ...data, blob: new Blob([new Uint8Array(3)]) })],
    ['a packed record whose lengths do not add up', (data: Record<string, unknown>) => ({ ...data, lengths: [1, 1, 5, 1, 1, 1, 1, 1, 1, 1] })],
    ['a record of an unknown form', (data: Record<string, unknown>) => ({ ...data, form: 'compact-9' })],
  ])('misses on %s', async (_, damage) => {
    const { factory, deps } = setup();
    await writeGuideCache(guide, 'c', deps);
    const record = (await rawRecord(factory, 'programs-c')) as { data: Record<string, unknown> };
    await putRaw(factory, { ...record, data: damage(record.data) });
    expect(await readGuideCache('c', deps)).toBeNull();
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

// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it, vi } from 'vitest';
import { readGuideCache, writeGuideCache, type CacheWorker, type GuideCacheDeps } from './GuideCache';
import { answerCacheRequest, type CacheRequest } from './GuideCacheRecord';
import { compactFromMap } from './GuideCompact';
import { partialGuideText, partialReadOf } from './PartialRead';
import type { ProgramsByChannel } from '../records/types';

const guide: ProgramsByChannel = new Map([
  ['one.de', [{ id: 'one.de-1', channelId: 'one.de', title: 'Ω News', startTime: 1, endTime: 2, description: 'd' }]],
  ['two.de', []],
]);

type Mode = 'works' | 'cannot start' | 'fails' | 'no database';

/** Runs the cache worker's side in this thread, with messages cloned and buffers handed over as a real worker's are. */
class InThreadWorker implements CacheWorker {
  onmessage: ((event: MessageEvent<unknown>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  constructor(
    private readonly factory: IDBFactory,
    private readonly mode: Mode,
  ) {
    // A worker whose script never runs fails before it says anything.
    queueMicrotask(() => {
      if (mode === 'fails') this.onerror?.({ message: 'no script' } as ErrorEvent);
      else this.onmessage?.({ data: { ready: true } } as MessageEvent<unknown>);
    });
  }

  postMessage(message: unknown, transfer: Transferable[] = []): void {
    const request = structuredClone(message, { transfer }) as CacheRequest;
    const factory = this.mode === 'no database' ? (undefined as unknown as IDBFactory) : this.factory;
    void answerCacheRequest(request, factory).then(([answer, back]) => {
      this.onmessage?.({ data: structuredClone(answer, { transfer: back }) } as MessageEvent<unknown>);
    });
  }
  terminate(): void {
    this.terminated = true;
  }
}

function setup(mode: Mode) {
  const workerSide = new IDBFactory();
  const pageSide = new IDBFactory();
  const workers: InThreadWorker[] = [];
  const deps: GuideCacheDeps = {
    indexedDB: () => pageSide,
    now: () => 1_700_000_000_000,
    createWorker: () => {
      if (mode === 'cannot start') throw new Error('no workers here');
      const worker = new InThreadWorker(workerSide, mode);
      workers.push(worker);
      return worker;
    },
  };
  const pageOnly: GuideCacheDeps = { indexedDB: () => pageSide, now: deps.now };
  const workerOnly: GuideCacheDeps = { indexedDB: () => workerSide, now: deps.now };
  return { deps, pageOnly, workerOnly, workers };
}

describe('the cache worker', () => {
  it('writes and reads records off the page, handing the buffers over', async () => {
    const { deps, pageOnly, workerOnly, workers } = setup('works');
    const compact = compactFromMap(guide);
    await writeGuideCache(compact, 'c', deps);
    // Handed over, not copied: the page's arrays are gone.
    expect(compact.starts.length).toBe(0);
    expect(await readGuideCache('c', deps)).toEqual(guide);
    expect(await readGuideCache('c', workerOnly)).toEqual(guide);
    expect(await readGuideCache('c', pageOnly)).toBeNull();
    expect(workers.map((w) => w.terminated)).toEqual([true, true]);
    expect(await readGuideCache('none', deps)).toBeNull();
  });

  it('hands the note of a guide read only in part over both ways', async () => {
    const { deps, workerOnly } = setup('works');
    const note = partialGuideText(1, 'the document ends early');
    await writeGuideCache(compactFromMap(guide), 'c', deps, note);
    for (const read of [await readGuideCache('c', deps), await readGuideCache('c', workerOnly)]) {
      expect(read).toEqual(guide);
      expect(partialReadOf(read!)).toBe(note);
    }
  });

  it.each<Mode>(['cannot start', 'fails', 'no database'])('leaves the work to the page when the worker %s', async (mode) => {
    const { deps, pageOnly } = setup(mode);
    await writeGuideCache(compactFromMap(guide), 'c', deps);
    expect(await readGuideCache('c', pageOnly)).toEqual(guide);
    expect(await readGuideCache('c', deps)).toEqual(guide);
  });

  it('reads an older record through the worker and rewrites it there', async () => {
    const { deps, workerOnly } = setup('works');
    const factory = workerOnly.indexedDB();
    await writeGuideCache(guide, 'seed', workerOnly);
    await new Promise<void>((resolve) => {
      const open = factory.open('lumetra-epg-cache', 1);
      open.onsuccess = () => {
        const tx = open.result.transaction('epg', 'readwrite');
        tx.objectStore('epg').put({ key: 'programs-c', timestamp: 1_700_000_000_000 - 5, data: [...guide] });
        tx.oncomplete = () => {
          open.result.close();
          resolve();
        };
      };
    });
    expect(await readGuideCache('c', deps)).toEqual(guide);
    const raw = await new Promise<{ timestamp: number; data: { form: string } }>((resolve) => {
      const open = factory.open('lumetra-epg-cache', 1);
      open.onsuccess = () => {
        const get = open.result.transaction('epg').objectStore('epg').get('programs-c');
        get.onsuccess = () => {
          open.result.close();
          resolve(get.result);
        };
      };
    });
    expect(raw).toMatchObject({ timestamp: 1_700_000_000_000 - 5, data: { form: 'compact-parts-1' } });
  });
});

describe('a cache worker that stands still', () => {
  /** Says it runs, then only what the test has it say. */
  class ScriptedWorker implements CacheWorker {
    onmessage: ((event: MessageEvent<unknown>) => void) | null = null;
    onerror: ((event: ErrorEvent) => void) | null = null;
    asked: unknown = null;
    terminated = false;
    say(data: unknown): void {
      this.onmessage?.({ data } as MessageEvent<unknown>);
    }
    postMessage(message: unknown): void {
      this.asked = message;
    }
    terminate(): void {
      this.terminated = true;
    }
  }

  function scripted() {
    let clock = 0;
    const armed: Array<{ run: () => void; at: number; cleared: boolean }> = [];
    const worker = new ScriptedWorker();
    const deps: GuideCacheDeps = {
      indexedDB: () => new IDBFactory(),
      now: () => 1_700_000_000_000,
      createWorker: () => worker,
      limitTimers: {
        now: () => clock,
        setTimeout: (run, ms) => {
          const timer = { run, at: clock + ms, cleared: false };
          armed.push(timer);
          return timer;
        },
        clearTimeout: (timer) => void ((timer as { cleared: boolean }).cleared = true),
      },
    };
    /** Moves the clock on, firing what is due on the way. */
    const pass = (ms: number) => {
      const until = clock + ms;
      for (;;) {
        const due = armed.filter((t) => !t.cleared && t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        clock = due.at;
        due.cleared = true;
        due.run();
      }
      clock = until;
    };
    return { worker, deps, pass };
  }

  const uses: Array<[string, (deps: GuideCacheDeps) => Promise<unknown>, unknown]> = [
    ['a read', (deps) => readGuideCache('c', deps), null],
    ['a write', (deps) => writeGuideCache(compactFromMap(guide), 'c', deps), undefined],
  ];

  it.each(uses)('%s that moves is waited for however long it takes; one silent for a minute is given up', async (_, use, givenUp) => {
    const slow = scripted();
    let done = false;
    void use(slow.deps).then(() => (done = true));
    slow.worker.say({ ready: true });
    for (let i = 1; i <= 6; i++) {
      slow.pass(40_000);
      slow.worker.say({ progress: { bytes: i, of: 10 } });
    }
    await Promise.resolve();
    expect(done).toBe(false);
    expect(slow.worker.terminated).toBe(false);

    const stuck = scripted();
    let outcome: unknown = 'pending';
    void use(stuck.deps).then((value) => (outcome = value));
    stuck.worker.say({ ready: true });
    expect(stuck.worker.asked).not.toBeNull();
    stuck.pass(59_999);
    expect(stuck.worker.terminated).toBe(false);
    stuck.pass(1);
    expect(stuck.worker.terminated).toBe(true);
    await vi.waitFor(() => expect(outcome).toBe(givenUp));
  });
});

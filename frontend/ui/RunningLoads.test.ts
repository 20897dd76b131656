import { describe, expect, it } from 'vitest';
import { createRunningLoads, runningLoadsKey, type MarkStorage } from './RunningLoads';

function memoryStorage(initial: Record<string, string> = {}): MarkStorage & { items: Map<string, string> } {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

function loadsOver(storage: MarkStorage | undefined) {
  let next = 0;
  return createRunningLoads(() => storage, () => 'load-' + ++next);
}

const a = { id: 'a', name: 'Provider A' };
const b = { id: 'b', name: 'Provider B' };

describe('RunningLoads', () => {
  it('leaves a mark for a later page only while a load runs', () => {
    const storage = memoryStorage();
    const end = loadsOver(storage).begin(a, 'channels');
    // The page dies here: the next one finds the load.
    expect(loadsOver(storage).takeLeftOver()).toEqual([
      { id: 'load-1', connectionId: 'a', connectionName: 'Provider A', kind: 'channels' },
    ]);
    // Taken out once: a third page starts clean.
    expect(loadsOver(storage).takeLeftOver()).toEqual([]);

    const running = loadsOver(storage);
    running.begin(a, 'guide')();
    expect(storage.items.has(runningLoadsKey)).toBe(false);
    end();
  });

  it('ends each of overlapping loads on its own, once', () => {
    const storage = memoryStorage();
    const loads = loadsOver(storage);
    // A guide load of the connection before still runs while the next connection's channels load.
    const endGuide = loads.begin(a, 'guide');
    const endChannels = loads.begin(b, 'channels');
    endGuide();
    endGuide();
    expect(loadsOver(storage).takeLeftOver().map((load) => [load.connectionId, load.kind])).toEqual([['b', 'channels']]);
    endChannels();
    expect(storage.items.size).toBe(0);
  });

  it.each([
    ['not JSON', '{'],
    ['not a list', '{"id":"x"}'],
    ['records of another form', '[{"id":1},{"id":"x","connectionId":"a","connectionName":"A","kind":"other"}]'],
  ])('reads a stored value that is %s as no load', (_name, stored) => {
    const storage = memoryStorage({ [runningLoadsKey]: stored });
    expect(loadsOver(storage).takeLeftOver()).toEqual([]);
    expect(storage.items.has(runningLoadsKey)).toBe(false);
  });

  it('runs loads without a storage, or with one that refuses writes', () => {
    expect(() => loadsOver(undefined).begin(a, 'channels')()).not.toThrow();
    const full: MarkStorage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
      removeItem: () => undefined,
    };
    const loads = loadsOver(full);
    expect(() => loads.begin(a, 'guide')()).not.toThrow();
    expect(loads.takeLeftOver()).toEqual([]);
  });
});

// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { deleteGuideCache, readGuideCache, writeGuideCache, type GuideCacheDeps } from './GuideCache';
import type { ProgramsByChannel } from '../records/types';

const guide: ProgramsByChannel = new Map([['one.de', [{ id: 'one.de-1', channelId: 'one.de', title: 'T', startTime: 1, endTime: 2 }]]]);

function setup(): GuideCacheDeps {
  const factory = new IDBFactory();
  return { indexedDB: () => factory, now: () => 1_700_000_000_000 };
}

// Each case uses its own connection ids: a removal is remembered for the rest of the run.
describe('removing a connection purges its cached guide', () => {
  it('deletes its record and leaves the others', async () => {
    const deps = setup();
    await writeGuideCache(guide, 'purge-a', deps);
    await writeGuideCache(guide, 'purge-b', deps);
    await deleteGuideCache('purge-a', deps);
    expect(await readGuideCache('purge-a', deps)).toBeNull();
    expect(await readGuideCache('purge-b', deps)).toEqual(guide);
  });

  it.each([
    ['a write started before the removal', true],
    ['a write that comes after it (a guide load still under way)', false],
  ])('drops %s', async (_name, writeFirst) => {
    const deps = setup();
    const id = 'purge-late-' + String(writeFirst);
    let write: Promise<void> = Promise.resolve();
    if (writeFirst) write = writeGuideCache(guide, id, deps);
    const removal = deleteGuideCache(id, deps);
    if (!writeFirst) write = writeGuideCache(guide, id, deps);
    await Promise.all([write, removal]);
    await writeGuideCache(guide, id, deps);
    expect(await readGuideCache(id, deps)).toBeNull();
  });

  it('never fails: no record, or no database at all', async () => {
    await expect(deleteGuideCache('purge-none', setup())).resolves.toBeUndefined();
    const broken: GuideCacheDeps = {
      indexedDB: () => {
        throw new Error('no database');
      },
      now: () => 0,
    };
    await expect(deleteGuideCache('purge-broken', broken)).resolves.toBeUndefined();
  });
});

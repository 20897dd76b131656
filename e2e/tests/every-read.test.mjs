// Every body read the page asks for is answered, however its body ends: a storm of requests in the
// real window, each read as the page's request adapter reads it (four reads in flight), ended seven
// ways, and not one call to the shell is left without its answer.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Harness, clientConfig, readStormFaults, readStormWays, startFakeProvider, startReadStorm, waitFor } from '../lib/index.mjs';

const requests = 1400;

let provider;
let harness;
before(async () => {
  provider = await startFakeProvider({ name: 'every-read' });
  await provider.addFault(readStormFaults());
  harness = await Harness.start({ name: 'every-read' });
});
after(async () => {
  await harness?.stop();
  await provider?.stop();
});

describe('body reads', () => {
  test(`${requests} requests ended seven ways leave no call unanswered`, async () => {
    const session = await harness.newSession();
    await session.evaluate(startReadStorm, provider.url, clientConfig(provider.url), requests, 3, readStormWays);
    const progress = () => session.evaluate(() => window.__readStorm);
    await waitFor(async () => (await progress()).finished, { timeoutMs: 240000, intervalMs: 250, what: 'the storm' });
    // The shell answers every read as soon as its body is over; what is still open after the last
    // request is open for good (the reads lost before stayed so for minutes).
    const settled = await waitFor(
      async () => {
        const state = await progress();
        return Object.keys(state.pending).length === 0 ? state : null;
      },
      { timeoutMs: 10000, intervalMs: 100, what: 'every call answered' },
    ).catch(async () => progress());
    assert.deepEqual(settled.pending, {}, 'calls never answered, by command');
    assert.deepEqual(settled.unexpected, []);
    assert.equal(settled.done, requests);
    const outcomes = settled.outcomes;
    assert.deepEqual(outcomes['whole'], { ended: requests / 7 });
    assert.deepEqual(outcomes['cancel before the head'], { 'Request canceled': requests / 7 });
    assert.deepEqual(outcomes['no content'], { 'status 204': requests / 7 });
    assert.deepEqual(outcomes['cut mid-body'], { failed: requests / 7 });
  });
});

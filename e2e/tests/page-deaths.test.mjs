// A page whose process dies in the middle of a load, in the real window: the shell reloads it, and the
// reloaded page does not repeat the load by itself but says which load stopped it; a page that dies
// twice within a minute is not reloaded again, and the window says so with a way to try again.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { Harness, startFakeProvider, waitFor, waitForGuide } from '../lib/index.mjs';
import { webProcessPid } from '../lib/clock.mjs';
import { loadM3u } from '../lib/wizard.mjs';

let provider;
let harness;

before(async () => {
  provider = await startFakeProvider({ name: 'page-deaths' });
  harness = await Harness.start({ name: 'page-deaths', env: { LUMETRA_CONSOLE: '1' } });
  await harness.newSession();
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

const playlistRequests = async () => (await provider.requests('/playlist.m3u')).length;

/** Kills the page's process while the playlist request it made is held by the provider. */
async function killDuringPlaylistLoad(gate, requestsBefore) {
  await waitFor(async () => (await playlistRequests()) > requestsBefore, { timeoutMs: 20000, what: 'the playlist to be asked for' });
  const pid = webProcessPid(harness);
  assert.ok(pid, 'a web process under the program');
  process.kill(pid, 'SIGKILL');
  await waitFor(() => webProcessPid(harness) !== pid, { timeoutMs: 20000, what: 'the killed web process to go' });
  await provider.openGate(gate);
}

// The driver ends its session when the page's process dies, so what the page shows after a death is
// read from the page's own console lines (mirrored to the program's output) and from the display.
describe('a page that dies while it loads', () => {
  let firstDeath = null;
  let logAt = 0;
  let shownAfterReload = null;

  test('a stored playlist that was loading when the page died is not loaded again after the reload', async () => {
    const { wizard, load } = await loadM3u(harness, 'deaths', `${provider.url}/playlist.m3u`);
    assert.ok(load.done, `the wizard's load ended with an error: ${load.error}`);
    await wizard.openGuide();
    await waitForGuide(harness.session);

    await provider.addFault({ path: '/playlist.m3u', gate: 'deaths-1', times: 1 });
    const before = await playlistRequests();
    await harness.restart();
    const host = new URL(provider.url).hostname;
    const from = harness.programLog().length;
    const guideShown = readFileSync(await harness.displayScreenshot('0-before-the-death'));
    await killDuringPlaylistLoad('deaths-1', before);
    firstDeath = Date.now();

    const reloaded = await harness.logLineAfter("the page's process died; reloading the page", from, 'the shell to reload the page');
    logAt = await harness.logLineAfter(
      `[Session] The page stopped while it loaded ${host}; not loading it again by itself`,
      reloaded,
      'the reloaded page to show the failed-open screen',
    );
    shownAfterReload = await harness.settledDisplay('1-stopped-last-time', guideShown);
    assert.equal(await playlistRequests(), before + 1, 'the reloaded page did not ask for the playlist again');
  });

  test('a second death within a minute is not reloaded: the shell shows its own page instead', async (t) => {
    if (firstDeath === null) return t.skip('needs the death of the test before');
    const requests = await playlistRequests();
    const pid = webProcessPid(harness);
    assert.ok(pid, 'the reloaded page has a web process');
    process.kill(pid, 'SIGKILL');
    assert.ok(Date.now() - firstDeath < 50000, 'the premise: the two deaths fall within a minute, with a margin');
    await harness.logLineAfter("the page's process died again within a minute; not reloading it", logAt, 'the shell to stop reloading');
    await harness.settledDisplay('2-stopped-twice', shownAfterReload);
    assert.ok(!harness.programLog().slice(logAt).includes('[Session]'), 'no page of the program started again');
    assert.equal(await playlistRequests(), requests, 'nothing loaded the playlist again');
  });
});

describe('a page that dies while its guide loads', () => {
  test('the next page opens the channels and the saved guide, and does not fetch the guide again by itself', async () => {
    // A program of its own: the one before shows the shell's page and has no driver session left.
    await harness.quit().catch(() => {});
    for (const pid of harness.programPids()) process.kill(pid, 'SIGTERM');
    await harness.waitForProgramExit();
    const guideRequests = async () => (await provider.requests('/guide.xml')).length;
    const startedWith = await guideRequests();
    await harness.newSession();
    await waitForGuide(harness.session, { minPrograms: 1 });
    // The grid shows the saved guide first and fetches a fresh one behind it: that fetch must be over
    // before the gate is set, or the gate holds it instead of the next start's.
    await waitFor(async () => (await guideRequests()) > startedWith, { timeoutMs: 30000, what: 'the fresh guide to be asked for' });
    await harness.session.waitForPage(() => sessionStorage.getItem('lumetra-running-loads') === null, {
      timeoutMs: 30000,
      what: 'the fresh guide load to end',
    });

    await provider.addFault({ path: '/guide.xml', gate: 'deaths-guide', times: 1 });
    const before = await guideRequests();
    await harness.restart();
    const from = harness.programLog().length;
    await waitFor(async () => (await guideRequests()) > before, { timeoutMs: 30000, what: 'the guide to be asked for' });
    // The guide may be asked for before the channel load has marked itself done: on a busy machine the page
    // would then die in both, and say the channel list stopped it. The death must come in the guide alone.
    await harness.session.waitForPage(
      () => {
        const loads = JSON.parse(sessionStorage.getItem('lumetra-running-loads') ?? '[]');
        return loads.length > 0 && loads.every((load) => load.kind === 'guide');
      },
      { timeoutMs: 30000, what: 'the guide load running alone' },
    );
    const guideShown = readFileSync(await harness.displayScreenshot('3-before-the-guide-death'));
    const pid = webProcessPid(harness);
    assert.ok(pid, 'a web process under the program');
    process.kill(pid, 'SIGKILL');
    await waitFor(() => webProcessPid(harness) !== pid, { timeoutMs: 20000, what: 'the killed web process to go' });
    await provider.openGate('deaths-guide');

    const host = new URL(provider.url).hostname;
    const reloaded = await harness.logLineAfter("the page's process died; reloading the page", from, 'the shell to reload the page');
    await harness.logLineAfter(
      `[EPG] The page stopped while it loaded the guide of ${host}; not loading it again by itself`,
      reloaded,
      'the reloaded page to hold the guide back',
    );
    await harness.settledDisplay('4-guide-held', guideShown);
    assert.equal(await guideRequests(), before + 1, 'the reloaded page did not ask for the guide again');
  });
});

// The session across program starts, in the real window: a first start runs
// the setup wizard with an M3U playlist from the fake provider into the
// guide; later starts open the stored active connection straight into the
// guide (the splash while it loads, never the wizard); a stored connection
// that cannot be opened says so (never the wizard) and stays the one tried next time.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Harness, Wizard, localStorageEntries, startFakeProvider, waitFor, waitForGuide } from '../lib/index.mjs';
import { streams } from '../fake-provider/catalog.mjs';

let provider;
let harness;

before(async () => {
  provider = await startFakeProvider({ name: 'session' });
  harness = await Harness.start({ name: 'session', env: { LUMETRA_CONSOLE: '1' } });
  await harness.newSession();
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

const playlistUrl = () => `${provider.url}/playlist.m3u`;
const playlistRequests = async () => (await provider.requests('/playlist.m3u')).length;

function storedConnections() {
  return localStorageEntries(harness.session).then((entries) => ({
    records: JSON.parse(entries['lumetra-connections'] ?? '[]'),
    active: entries['lumetra-active-connection'] ?? null,
  }));
}

/** Restarts and watches the page until the guide shows; says whether the wizard showed meanwhile. */
async function restartIntoGuide() {
  await harness.restart();
  let wizardSeen = false;
  const guide = await waitForGuide(harness.session, {
    onPoll: (s) => {
      wizardSeen ||= s.wizard;
    },
  });
  return { guide, wizardSeen };
}

describe('the stored active connection across starts', () => {
  let connection = null;
  let firstGuide = null;

  test('a first start runs the wizard; an M3U playlist completes it into the guide', async () => {
    const wizard = new Wizard(harness, { prefix: 'm3u' });
    await wizard.toDetails('m3u');
    await wizard.fill('wiz-playlist', playlistUrl());
    await provider.clearRequests();
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.equal(load.doneText, `${streams.length} channels loaded from M3U Playlist`);
    assert.deepEqual(
      (await provider.requests()).map((r) => r.path).sort(),
      ['/guide.xml', '/playlist.m3u'],
      "the playlist, then the guide it names, each once",
    );

    await wizard.openGuide();
    firstGuide = await waitForGuide(harness.session, { minPrograms: 3 });
    await harness.screenshot('1-guide');

    const { records, active } = await storedConnections();
    assert.equal(records.length, 1, JSON.stringify(records));
    const [record] = records;
    assert.equal(record.type, 'm3u');
    assert.equal(record.playlistUrl, playlistUrl());
    assert.equal(record.epgUrl, `${provider.url}/guide.xml`, "the playlist's own guide address is kept");
    assert.equal(active, record.id, 'the new connection is the active one');
    connection = record;
  });

  test('the next start shows the splash while the stored connection loads, then the guide without the wizard', async (t) => {
    if (!connection) return t.skip('needs the connection of the test before');
    // Hold the playlist: until the gate opens the page can only be waiting for it.
    await provider.addFault({ path: '/playlist.m3u', gate: 'session-playlist', times: 1 });
    await provider.clearRequests();
    const before = await playlistRequests();
    await harness.restart();
    await waitFor(async () => (await playlistRequests()) > before, { timeoutMs: 20000, what: 'the stored playlist to be asked for' });
    const waiting = await harness.session.evaluate(() => ({
      splash: document.querySelector('.splash-screen') !== null,
      wizard: document.querySelector('.wizard-screen') !== null,
      grid: document.querySelector('.epg-scroll-container') !== null,
    }));
    await harness.screenshot('2-splash');
    assert.deepEqual(waiting, { splash: true, wizard: false, grid: false });

    let wizardSeen = false;
    await provider.openGate('session-playlist');
    const guide = await waitForGuide(harness.session, {
      minPrograms: 3,
      onPoll: (s) => {
        wizardSeen ||= s.wizard;
      },
    });
    await harness.screenshot('3-guide-after-restart');
    assert.equal(wizardSeen, false, 'the wizard never showed');
    assert.deepEqual(guide.channels, firstGuide.channels, 'the same channels as before the restart');
    const [request] = await provider.requests('/playlist.m3u');
    assert.equal(request.url, '/playlist.m3u', 'the stored playlist address');
    const { records, active } = await storedConnections();
    assert.deepEqual(records, [connection], 'the stored connection is unchanged');
    assert.equal(active, connection.id);
  });

  test('a stored connection that fails to open says so (not the wizard), and is tried again at the next start', async (t) => {
    if (!connection) return t.skip('needs the connection of the first test');
    await provider.addFault({ path: '/playlist.m3u', status: 500, times: 1 });
    const logStart = harness.programLog().length;
    await harness.restart();
    await waitFor(() => harness.session.evaluate(() => document.querySelector('.open-problem-screen') !== null), {
      timeoutMs: 20000,
      what: 'the failed-open screen',
    });
    assert.equal(await harness.session.evaluate(() => document.querySelector('.wizard-screen')), null);
    await harness.screenshot('4-failed-open');
    await waitFor(() => harness.programLog().slice(logStart).includes('Connection failed: Failed to download playlist: 500'), {
      what: 'the console line of the failed connection',
    });
    assert.deepEqual(await storedConnections(), { records: [connection], active: connection.id }, 'the connection stays stored and active');

    const { guide, wizardSeen } = await restartIntoGuide();
    await harness.screenshot('5-guide-again');
    assert.equal(wizardSeen, false);
    assert.deepEqual(guide.channels, firstGuide.channels);
  });
});

// Loads that got less than they asked for, in the real window: a playlist with no channel, a guide
// address that answers with a web page, and a gzip-compressed guide. Each starts from a first run
// and checks what the wizard's done step, the guide's top bar and its empty state tell the user.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Harness, clickButton, guideSnapshot, startFakeProvider, waitFor } from '../lib/index.mjs';
import { clickToggle, emptyState, topBar, waitForCount, wizardView } from '../lib/app.mjs';
import { lookClear } from '../lib/look.mjs';
import { firstRun, loadM3u as loadM3uWith } from '../lib/wizard.mjs';
import { streams } from '../fake-provider/catalog.mjs';

let provider;
let harness;

const channelCount = streams.length;
const withGuide = streams.filter((s) => s.epg_channel_id).length;

before(async () => {
  provider = await startFakeProvider({ name: 'honest' });
  harness = await Harness.start({ name: 'honest', env: { LUMETRA_CONSOLE: '1' } });
  await harness.newSession();
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

/** Through the wizard with an M3U playlist and an optional guide address, to the end of the load. */
function loadM3u(prefix, playlistPath, guidePath) {
  return loadM3uWith(harness, prefix, `${provider.url}${playlistPath}`, guidePath && `${provider.url}${guidePath}`);
}

const look = (label, css) => lookClear(harness, label, css);

function waitForRows(session) {
  return waitFor(async () => {
    const grid = await guideSnapshot(session);
    return grid.shown && grid.channels.length > 0 ? grid : null;
  }, { timeoutMs: 20000, what: 'the guide rows' });
}

describe('honest outcomes', () => {
  test('a playlist without channels fails with Try Again and Go Back', async () => {
    const { wizard, load } = await loadM3u('honest-empty', '/empty.m3u');
    assert.equal(load.done, false, 'an empty playlist is no success');
    assert.equal(load.error, 'The playlist has no channels');
    assert.deepEqual((await wizardView(harness.session)).buttons, ['Go Back', 'Try Again']);
    await clickButton(harness.session, 'Go Back');
    await wizard.waitForStep('Playlist URL');
  });

  test('a guide address that answers with a web page: channels loaded, the guide failure said', async () => {
    await firstRun(harness);
    const { wizard, load } = await loadM3u('honest-html', '/playlist.m3u', '/guide.html');
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.notEqual(load.heading, "You're all set!", 'a guide that is a web page is no success');
    assert.equal(load.heading, 'Channels loaded without guide data');
    assert.equal(load.doneText, `${channelCount} channels loaded from M3U Playlist`);
    assert.equal(load.coverage, `${channelCount} channels, 0 with guide data`);
    assert.ok(load.warning, 'the done step says why the guide is missing');

    await wizard.openGuide();
    const session = harness.session;
    const grid = await waitForRows(session);
    assert.equal(grid.programs.length, 0);
    assert.ok(grid.noData > 0, 'every row offers "Watch Channel"');
    const bar = await topBar(session);
    assert.deepEqual(bar.active, [], 'the Guide filter stays off: it would hide every channel');
    assert.equal(bar.count, `${channelCount} channels`);
    assert.equal(bar.status, `${load.coverage} — ${load.warning}`, 'the status line keeps what the done step said');
    await look('honest-html-guide', '.epg-top-bar');

    // The user switches the Guide filter on: the empty state names it and clears it.
    await clickToggle(session, 'Guide');
    await waitForCount(session, 0);
    assert.deepEqual(await emptyState(session), {
      icon: '📺',
      heading: 'No Channels Found',
      text: 'Hidden by the filter: Guide (no channel has guide data)',
      action: 'Clear Filter',
    });
    await look('honest-html-empty', '#root');
    await clickButton(session, 'Clear Filter');
    await waitForCount(session, channelCount);

    // Opened again at a start, the background load says the same in the status line, and keeps it.
    await harness.restart();
    await waitForRows(harness.session);
    const status = await waitFor(async () => {
      const s = (await topBar(harness.session))?.status;
      return s && !/\.\.\.$/.test(s) ? s : null;
    }, { timeoutMs: 30000, what: 'the guide load to settle' });
    await look('honest-html-status', '.epg-top-bar');
    // The guide loader's own text for a body that is not XMLTV.
    assert.equal(load.warning, `The guide at ${provider.url}/guide.html is not an XMLTV document`);
    assert.equal(status, `EPG load failed: The guide at ${provider.url}/guide.html is not an XMLTV document`);
  });

  test('a gzip-compressed guide is read like a plain one', async () => {
    await firstRun(harness);
    const { wizard, load } = await loadM3u('honest-gzip', '/playlist.m3u', '/guide.xml.gz');
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.equal(load.warning, null, 'the decompressed guide matches the playlist');
    assert.equal(load.heading, "You're all set!");
    assert.equal(load.coverage, `${channelCount} channels, ${withGuide} with guide data`);

    await wizard.openGuide();
    const grid = await waitForRows(harness.session);
    assert.ok(grid.programs.length >= 3, 'programmes from the compressed guide');
    const bar = await topBar(harness.session);
    assert.deepEqual(bar.active, ['Guide']);
    assert.equal(bar.count, `${withGuide} channels`);
    await look('honest-gzip-guide', '.epg-top-bar');
  });
});

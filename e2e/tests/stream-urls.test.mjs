// Playlists as real servers write them, in the real window: a relative stream URL plays from the
// playlist's server, a "|User-Agent=" suffix plays with its User-Agent reaching the server, an rtmp
// entry's card names its kind, a title keeps its commas, an address that is no http(s) URL is
// refused at the M3U step, and a free country that fails is named on the done step and in the
// guide's status line.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Harness, clickButton, startFakeProvider } from '../lib/index.mjs';
import { playerState, setStreamVariants, streamsReady, waitForErrorCard, waitForPlayback } from '../lib/playback.mjs';
import { openPlaylistGuide, playChannel, revealRow } from '../lib/streams.mjs';
import { firstRun, Wizard } from '../lib/wizard.mjs';

const agent = 'E2E-Box/1.0 (Linux)';
const rtmpCard = 'This stream uses rtmp://, which Lumetra cannot play';
const malformed = 'http::////1112277.00..00.11::::344555333//ssubb.m3u';

// Served at {base}/lists/forms.m3u: the relative lines resolve below {base}/lists/.
const formsPlaylist = [
  '#EXTM3U',
  '#EXTINF:-1 tvg-name="Relative Live",Relative Live',
  '../streams/711.m3u8',
  '#EXTINF:-1 tvg-name="Agent Live",Agent Live',
  `{base}/streams/712.m3u8|User-Agent=${encodeURIComponent(agent)}&Referer=http://referer.example/`,
  '#EXTINF:-1 tvg-name="Flash Live",Flash Live',
  'rtmp://127.0.0.1:1/live/713',
  '#EXTINF:-1 group-title="News, Talk",News, Weather and Sport',
  '/streams/714.m3u8',
  '',
].join('\n');

let provider;
let harness;
let session;

before(async () => {
  provider = await startFakeProvider({ name: 'stream-urls' });
  await provider.setStatic({
    path: '/lists/forms.m3u',
    headers: { 'Content-Type': 'audio/x-mpegurl' },
    body: formsPlaylist.replaceAll('{base}', provider.url),
  });
  await setStreamVariants(provider, { 711: 'ts-single', 712: 'ts-single', 714: 'ts-single' });
  harness = await Harness.start({
    name: 'stream-urls',
    env: { LUMETRA_CONSOLE: '1', LUMETRA_TEST_SETTINGS: JSON.stringify({ freeIndexBaseUrl: provider.url }) },
  });
  session = await harness.newSession();
  await streamsReady(provider);
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

describe('the M3U step', () => {
  test('refuses a playlist address that does not parse as http(s), as the server test shows a failed server', async () => {
    const wizard = new Wizard(harness, { prefix: 'stream-urls-refused' });
    await wizard.toDetails('m3u');
    await wizard.fill('wiz-playlist', malformed);
    await clickButton(session, 'Next');
    await session.waitForPage(() => document.querySelector('.wizard-test-results') !== null, { what: 'the refusal' });
    const rows = await wizard.testRows();
    assert.deepEqual(rows.rows, [{ label: 'Playlist URL', online: false, latency: null, error: 'Not an http:// or https:// URL' }]);
    await wizard.shot('refused');
    // Still the details step: nothing was requested.
    await wizard.waitForStep('Playlist URL');
    assert.deepEqual(
      (await provider.requests()).filter((r) => r.path.includes('ssubb')),
      [],
    );
  });
});

describe('a playlist with the forms real servers write', () => {
  before(async () => {
    await firstRun(harness);
    session = harness.session;
    await openPlaylistGuide(harness, session, `${provider.url}/lists/forms.m3u`, 'stream-urls-forms');
  });

  test('a title with commas of its own is read whole', async () => {
    await revealRow(session, 'News, Weather and Sport');
    await harness.screenshot('forms-grid');
  });

  test('a relative stream URL plays from the playlist\'s server', async () => {
    await playChannel(session, 'Relative Live');
    await waitForPlayback(session, { seconds: 2 });
    assert.ok((await provider.requests('/streams/711.m3u8')).length > 0, 'the master playlist was asked for where the playlist points');
    await harness.screenshot('relative-playing');
  });

  test('a "|User-Agent=" suffix plays, its User-Agent on every request, its Referer dropped', async () => {
    await provider.clearRequests();
    await playChannel(session, 'Agent Live');
    await waitForPlayback(session, { seconds: 2 });
    const requests = (await provider.requests()).filter((r) => r.path.startsWith('/streams/712'));
    assert.ok(requests.some((r) => r.path === '/streams/712.m3u8'), 'the URL without its suffix was asked for');
    assert.ok(requests.some((r) => r.path.includes('/seg/')), 'segments were asked for');
    for (const r of requests) {
      assert.equal(r.headers['user-agent'], agent, r.path);
      assert.equal(r.headers.referer, undefined, r.path);
    }
    await harness.screenshot('agent-playing');
  });

  test('an rtmp entry\'s card names the kind of stream, not the connection', async () => {
    const since = Date.now();
    await playChannel(session, 'Flash Live');
    const card = await waitForErrorCard(session, { sinceMs: since });
    assert.equal(card.text, rtmpCard);
    assert.equal((await playerState(session)).open, true);
    await harness.screenshot('rtmp-card');
  });
});

describe('free channels with a country that fails', () => {
  test('the done step and the status line say which country could not be loaded and why', async () => {
    await provider.addFault({ path: '/countries/de.m3u', status: 404 });
    await firstRun(harness);
    session = harness.session;
    const wizard = new Wizard(harness, { prefix: 'stream-urls-free' });
    await wizard.toDetails('free');
    await wizard.pickCountries(['Germany', 'France']);
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.equal(load.heading, 'Some channels could not be loaded');
    assert.match(load.doneText, /^\d+ channels loaded from Free Channels$/);
    assert.equal(load.warning, 'Could not load Germany (HTTP 404)');
    await wizard.openGuide();
    await session.waitForPage(
      () => document.querySelector('.epg-status')?.textContent === 'Could not load Germany (HTTP 404)',
      { what: 'the status line naming Germany' },
    );
    await harness.screenshot('free-status');
  });
});

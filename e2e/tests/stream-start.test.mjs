// Every start ends on a picture or on a card that names the cause, in the real window, on both
// roads: an HLS playlist (the engine) and a URL without ".m3u8" (the video element itself). The
// provider answers 401, 403, 404, 500 or 503, refuses the connection, is an unknown host, or takes
// the request and never answers; credentials in the URL stay out of every text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Harness, startFakeProvider } from '../lib/index.mjs';
import { closedPort, copyDiagnostics, playerState, playlistText, reportEvents, reportFields, streamsReady, waitForErrorCard, waitForPlayback } from '../lib/playback.mjs';
import { lookAt } from '../lib/player.mjs';
import { openPlaylistGuide, playChannel } from '../lib/streams.mjs';

// The player's limits (StreamPlayerController, PlayerConfig): no wait for a head over 10 s, a
// start ends 15 s after the click's load began; the user waits 20 s at most.
const headLimitMs = 10000;
const userLimitMs = 20000;
// Timers and the driver's polling on a busy machine.
const slackMs = 3000;

const unavailable = 'Stream unavailable - check your connection';
const answers = [
  { answer: 'no answer (silent)', fault: { silent: true }, text: unavailable },
  { answer: 'HTTP 401', fault: { status: 401 }, text: 'The provider refused the stream (HTTP 401)' },
  { answer: 'HTTP 403', fault: { status: 403 }, text: 'The provider refused the stream (HTTP 403)' },
  { answer: 'HTTP 404', fault: { status: 404 }, text: 'The stream was not found (HTTP 404)' },
  { answer: 'HTTP 500', fault: { status: 500 }, text: "The provider's server failed (HTTP 500)" },
  { answer: 'HTTP 503', fault: { status: 503 }, text: "The provider's server failed (HTTP 503)" },
  { answer: 'refused', refused: true, text: unavailable },
  { answer: 'unknown host', host: 'http://no-such-host.invalid', text: unavailable },
];
const roads = [
  { road: 'HLS', channel: 'Playlist', path: (id) => `/streams/${id}.m3u8` },
  { road: 'direct', channel: 'Direct', path: (id) => `/direct/${id}.ts` },
];

let provider;
let harness;
let session;
const rows = [];
const table = [];

before(async () => {
  provider = await startFakeProvider({ name: 'stream-start' });
  const port = await closedPort(provider);
  let id = 900;
  for (const road of roads) {
    for (const a of answers) {
      id += 1;
      const path = road.path(id);
      const base = a.refused ? port.url : a.host ?? '{base}';
      rows.push({ ...a, ...road, name: `${road.channel} ${a.answer}`, path, url: `${base}${path}` });
      if (a.fault) await provider.addFault({ path, ...a.fault });
    }
  }
  // An Xtream account's stream URLs carry the user name and password in their path.
  const secret = [
    { name: 'Xtream HLS 403', url: '{base}/live/e2e-user/e2e-pass/951.m3u8', path: '/live/e2e-user/e2e-pass/951.m3u8' },
    { name: 'Xtream direct 403', url: '{base}/live/e2e-user/e2e-pass/952.ts', path: '/live/e2e-user/e2e-pass/952.ts' },
  ];
  for (const s of secret) await provider.addFault({ path: s.path, status: 403 });
  const channels = [...rows, ...secret, { name: 'Direct Live', url: '{base}/direct/960.ts' }, { name: 'Warm Up', url: '{base}/streams/961.m3u8' }];
  await provider.setStatic({ path: '/e2e-start.m3u', headers: { 'Content-Type': 'audio/x-mpegurl' }, body: playlistText(channels) });
  harness = await Harness.start({ name: 'stream-start', env: { LUMETRA_CONSOLE: '1' } });
  session = await harness.newSession();
  await streamsReady(provider);
  await openPlaylistGuide(harness, session, `${provider.url}/e2e-start.m3u`, 'stream-start');
  // The first video of a fresh profile sets up the web view's media stack; the limits are the player's.
  await playChannel(session, 'Warm Up');
  await waitForPlayback(session, { seconds: 1 });
});

after(async () => {
  if (table.length > 0) {
    console.log('# answer × road: the card, and when it showed after the click');
    for (const r of table) console.log(`# ${r.road.padEnd(6)} ${r.answer.padEnd(20)} ${String(r.ms).padStart(6)} ms  "${r.text}"`);
  }
  await harness?.stop();
  await provider?.stop();
});

describe('a start that cannot play ends on a card that names the cause', () => {
  for (const road of roads) {
    test(`${road.road} road: every answer`, async (t) => {
      for (const row of rows.filter((r) => r.road === road.road)) {
        await provider.clearRequests();
        const clickedAt = await playChannel(session, row.name);
        const card = await waitForErrorCard(session, { sinceMs: clickedAt, timeoutMs: userLimitMs + 30000 });
        table.push({ road: row.road, answer: row.answer, ms: card.ms, text: card.text });
        t.diagnostic(`${row.answer}: "${card.text}" after ${card.ms} ms`);
        assert.equal(card.text, row.text, row.name);
        assert.equal(card.retry, 'Retry');
        assert.ok(card.ms <= userLimitMs, `${row.name}: the card within ${userLimitMs} ms of the click, not ${card.ms}`);

        const report = await copyDiagnostics(session);
        const fields = reportFields(report);
        const events = reportEvents(report);
        assert.equal(Number(fields.Retries), events.filter((e) => e.message === 'Retrying stream load').length, `retries as logged:\n${report}`);
        assert.equal(fields['Bandwidth estimate'], 'n/a', `nothing measured:\n${report}`);
        if (row.fault?.silent) {
          // No single wait for a head over the limit: each request was given up by then.
          const asked = await provider.requests(row.path);
          assert.ok(asked.length >= 1, `${row.name} was asked for`);
          for (const r of asked) {
            const held = (r.endedAt ?? Date.now()) - r.at;
            assert.ok(held <= headLimitMs + slackMs, `${row.name}: a request held ${held} ms`);
          }
          t.diagnostic(`${row.answer}: requests held ${asked.map((r) => (r.endedAt ?? Date.now()) - r.at).join(', ')} ms`);
        }
        const look = await lookAt(harness, `card-${row.road}-${row.answer.replace(/\W+/g, '-')}`, '.player-error');
        assert.deepEqual(look.overlaps, [], `${row.name}: no text of the card overlaps another`);
        assert.deepEqual(look.faint, [], `${row.name}: no faint text on the card`);
      }
    });
  }

  test('credentials in an Xtream stream URL stay out of the card and the report, on both roads', async () => {
    for (const name of ['Xtream HLS 403', 'Xtream direct 403']) {
      const clickedAt = await playChannel(session, name);
      const card = await waitForErrorCard(session, { sinceMs: clickedAt, timeoutMs: userLimitMs + 30000 });
      assert.equal(card.text, 'The provider refused the stream (HTTP 403)', name);
      const report = await copyDiagnostics(session);
      assert.ok(!report.includes('e2e-pass') && !report.includes('e2e-user'), `${name}: no credentials in\n${report}`);
      assert.match(report, /\/live\/\[user\]\/\[password\]\//);
      const shown = await session.evaluate(() => document.body.innerText);
      assert.ok(!shown.includes('e2e-pass'), `${name}: no password on screen`);
    }
  });
});

describe('a direct stream that plays', () => {
  test('plays in the video element, past the data and start-up limits', async () => {
    const clickedAt = await playChannel(session, 'Direct Live');
    await waitForPlayback(session, { seconds: 2 });
    const started = Date.now() - clickedAt;
    // Beyond both limits from the click, it still plays.
    const limit = 15000 + slackMs;
    if (Date.now() - clickedAt < limit) await new Promise((resolve) => setTimeout(resolve, limit - (Date.now() - clickedAt)));
    await waitForPlayback(session, { seconds: 2 });
    const state = await playerState(session);
    assert.equal(state.errorText, null);
    assert.equal(state.height, 216);
    const events = reportEvents(await copyDiagnostics(session)).map((e) => e.message);
    assert.ok(!events.includes('No answer from the stream') && !events.includes('Stream did not start'), events.join(', '));
    console.log(`# direct stream: playing ${started} ms after the click`);
  });
});

// Streams that do not play, in the real window: a playlist that answers 404, a playlist behind a
// closed port, a master playlist of too many variants, a live stream that ends, and a live
// playlist that stops changing. Each ends on the player's error card within its limit, and the
// card's Retry plays the stream once it is back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Harness, clickButton, startFakeProvider, waitFor } from '../lib/index.mjs';
import {
  closeStreamSettings,
  closedPort,
  copyDiagnostics,
  openStreamSettings,
  playerState,
  playlistText,
  reportEvents,
  setClosedPortOpen,
  setPlaylistFaults,
  setStreamVariants,
  streamsReady,
  waitForErrorCard,
  waitForPlayback,
} from '../lib/playback.mjs';
import { lookAt } from '../lib/player.mjs';
import { openPlaylistGuide, playChannel } from '../lib/streams.mjs';

const unavailable = 'Stream unavailable - check your connection';
const notFound = 'The stream was not found (HTTP 404)';
const ended = 'The stream has ended';
const frozen = 'The stream stopped updating - the provider sends no new video';
// The retry ladder waits 1 + 2 + 4 s; the rest is start-up, four requests and the poll.
const ladderDelaysMs = [1000, 2000, 4000];
const ladderMs = 7000;
const ladderSlackMs = 4000;
// The fake provider's target duration is 2 s. A stop is reported 3 target durations after the
// reload that showed the playlist's last change; that reload comes at most one target duration
// after the freeze (the player reloads a changing playlist once per target duration).
const targetDurationMs = 2000;

let provider;
let harness;
let session;
let port;

before(async () => {
  provider = await startFakeProvider({ name: 'dead-streams' });
  port = await closedPort(provider);
  const channels = [
    { name: 'Dead Playlist', id: '601', url: '{base}/streams/601.m3u8' },
    { name: 'Dead Port', id: '602', url: `${port.url}/streams/602.m3u8` },
    { name: 'Ending Live', id: '603', url: '{base}/streams/603.m3u8' },
    { name: 'Frozen Live', id: '604', url: '{base}/streams/604.m3u8' },
    { name: 'Huge Master', url: '{base}/limits/variants.m3u8?count=100000' },
  ];
  await provider.setStatic({ path: '/e2e-dead.m3u', headers: { 'Content-Type': 'audio/x-mpegurl' }, body: playlistText(channels) });
  await setStreamVariants(provider, Object.fromEntries(channels.map((c) => [c.id, 'ts-single'])));
  harness = await Harness.start({ name: 'dead-streams', env: { LUMETRA_CONSOLE: '1' } });
  session = await harness.newSession();
  await streamsReady(provider);
  await openPlaylistGuide(harness, session, `${provider.url}/e2e-dead.m3u`, 'dead-streams');
  // The first video of a fresh profile sets up the web view's media stack (seconds, once per
  // profile); the limits below are about the player, so a stream plays once before them.
  const clickedAt = await play('Ending Live');
  await waitForPlayback(session, { seconds: 1 });
  console.log(`# warm-up: first stream played ${Date.now() - clickedAt} ms after the click`);
});

after(async () => {
  await setClosedPortOpen(provider, false).catch(() => undefined);
  await harness?.stop();
  await provider?.stop();
});

const play = (name) => playChannel(session, name);

async function report() {
  const text = await copyDiagnostics(session);
  await closeStreamSettings(session);
  return { text, events: reportEvents(text) };
}

/**
 * The card's Retry, a real click; then the stream plays. A live stream whose engine still runs
 * may come back by itself once the provider does, card and all gone before the click (a busy
 * machine takes that long): then it plays without one.
 */
async function retryPlays() {
  try {
    await session.click('.player-error-retry');
  } catch (error) {
    if ((await playerState(session)).errorText !== null) throw error;
  }
  await waitForPlayback(session, { seconds: 3 });
}

describe('the provider\'s playlist faults', () => {
  test('404, ending and frozen playlists, and the closed port', async () => {
    const get = (path) => fetch(`${provider.url}${path}`);
    await setPlaylistFaults(provider, { 611: '404' });
    assert.equal((await get('/streams/611.m3u8')).status, 404);
    assert.equal((await get('/streams/611/lo.m3u8')).status, 404);
    await setPlaylistFaults(provider, { 611: 'ending', 612: 'frozen' });
    const endingText = await (await get('/streams/611/lo.m3u8')).text();
    assert.match(endingText, /#EXT-X-ENDLIST\s*$/);
    const frozenFirst = await (await get('/streams/612/lo.m3u8')).text();
    assert.doesNotMatch(frozenFirst, /ENDLIST/);
    await new Promise((resolve) => setTimeout(resolve, 2500));
    assert.equal(await (await get('/streams/612/lo.m3u8')).text(), frozenFirst, 'a frozen playlist stays the same');
    assert.equal(await (await get('/streams/611/lo.m3u8')).text(), endingText, 'an ended one too');
    await setPlaylistFaults(provider, { 611: null, 612: null });
    assert.notEqual(await (await get('/streams/612/lo.m3u8')).text(), frozenFirst, 'cleared: the window moves on');

    await assert.rejects(fetch(`${port.url}/streams/612.m3u8`), 'nothing listens on the closed port');
    await setClosedPortOpen(provider, true);
    assert.equal((await fetch(`${port.url}/streams/612.m3u8`)).status, 200, 'opened, it serves the provider');
    await setClosedPortOpen(provider, false);
    await assert.rejects(fetch(`${port.url}/streams/612.m3u8`), 'closed again');
  });
});

describe('a dead stream says so', () => {
  test('a playlist that answers 404: the card says so after the retry ladder; Retry plays once it is back', async (t) => {
    await setPlaylistFaults(provider, { 601: '404' });
    await provider.clearRequests();
    const clickedAt = await play('Dead Playlist');
    const card = await waitForErrorCard(session, { sinceMs: clickedAt, timeoutMs: 60000 });
    t.diagnostic(`error card ${card.ms} ms after the click`);
    assert.equal(card.text, notFound);
    assert.equal(card.retry, 'Retry');
    assert.ok(card.ms >= ladderMs - 500, `not before the ladder's delays (${card.ms} ms)`);
    const asked = (await provider.requests('/streams/601.m3u8')).map((r) => r.at - clickedAt);
    t.diagnostic(`playlist requests at ${asked.join(', ')} ms after the click`);
    assert.equal(asked.length, 4, 'the playlist was asked for at the start and at each of the three retries');
    // Each retry waits its delay at least; the card follows the last answer, however long the
    // machine took to open the player before the first request.
    ladderDelaysMs.forEach((delay, i) => assert.ok(asked[i + 1] - asked[i] >= delay - 50, `retry ${i + 1} waited ${delay} ms: ${asked}`));
    assert.ok(card.ms - asked[3] <= ladderSlackMs, `the card right after the last answer: ${card.ms - asked[3]} ms`);

    const look = await lookAt(harness, 'dead-playlist-error-card', '.player-error');
    t.diagnostic(`screenshot ${look.file}`);
    assert.deepEqual(look.overlaps, [], 'no text of the card overlaps another');
    assert.deepEqual(look.faint, [], 'no faint text on the card');

    const { text, events } = await report();
    const delays = events.filter((e) => e.message === 'Retrying stream load').map((e) => e.detail);
    assert.deepEqual(delays, ['1000ms', '2000ms', '4000ms'], text);
    assert.ok(events.filter((e) => e.message === 'HLS fatal error').every((e) => /manifestLoadError/.test(e.detail)), text);

    await setPlaylistFaults(provider, { 601: null });
    await retryPlays();
    assert.equal((await playerState(session)).errorText, null);
  });

  test('a playlist behind a closed port: the error card after the ladder; Retry plays once the port answers', async (t) => {
    const clickedAt = await play('Dead Port');
    const card = await waitForErrorCard(session, { sinceMs: clickedAt, timeoutMs: 90000 });
    t.diagnostic(`error card ${card.ms} ms after the click`);
    assert.equal(card.text, unavailable);
    // Timed from the first refusal the player saw (its own event), not from the click: opening the
    // player takes what the machine gives it.
    const { text, events } = await report();
    const refused = events.find((e) => e.message === 'HLS fatal error');
    assert.ok(refused, text);
    const sinceRefusal = clickedAt + card.ms - refused.at;
    assert.ok(sinceRefusal >= ladderMs - 500 && sinceRefusal <= ladderMs + ladderSlackMs, `the card ${sinceRefusal} ms after the first refusal: the ladder's delays and little more\n${text}`);
    await harness.screenshot('dead-port-error-card');
    await setClosedPortOpen(provider, true);
    try {
      await retryPlays();
    } finally {
      await setClosedPortOpen(provider, false);
    }
  });
});

describe('a playlist too large to read', () => {
  test('a master playlist of 100 000 variants: refused before the engine reads it, with its card; the page paints on', async (t) => {
    await provider.clearRequests();
    // The longest wait between two frames while the start runs, as the page itself measures it.
    await session.evaluate(() => {
      const gaps = { longest: 0, last: performance.now() };
      window.__frameGaps = gaps;
      const frame = (now) => {
        gaps.longest = Math.max(gaps.longest, now - gaps.last);
        gaps.last = now;
        if (window.__frameGaps === gaps) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    const clickedAt = await play('Huge Master');
    const card = await waitForErrorCard(session, { sinceMs: clickedAt, timeoutMs: 60000 });
    const longest = await session.evaluate(() => {
      const gaps = window.__frameGaps;
      window.__frameGaps = null;
      return Math.round(gaps.longest);
    });
    t.diagnostic(`error card ${card.ms} ms after the click; longest frame gap ${longest} ms`);
    assert.equal(card.text, 'The stream playlist is too large (over 1000 variants)');
    assert.equal(card.retry, 'Retry');
    const asked = await provider.requests('/limits/variants.m3u8');
    assert.equal(asked.length, 1, 'asked once: the same playlist would come again');
    const look = await lookAt(harness, 'huge-master-error-card', '.player-error');
    t.diagnostic(`screenshot ${look.file}`);
    assert.deepEqual(look.overlaps, [], 'no text of the card overlaps another');
    const { text, events } = await report();
    assert.ok(!events.some((e) => e.message === 'Manifest parsed'), `the engine never read it:\n${text}`);
    assert.ok(!events.some((e) => e.message === 'Retrying stream load'), text);
  });
});

describe('a live stream that stops', () => {
  test('ends (#EXT-X-ENDLIST): plays out what it has, then "The stream has ended" with Retry', async (t) => {
    await play('Ending Live');
    await waitForPlayback(session, { seconds: 2 });
    const { atMs } = await setPlaylistFaults(provider, { 603: 'ending' });
    const card = await waitForErrorCard(session, { sinceMs: atMs, timeoutMs: 60000, intervalMs: 250 });
    t.diagnostic(`"${card.text}" ${card.ms} ms after the end marker`);
    assert.equal(card.text, ended);
    assert.equal(card.retry, 'Retry');
    await harness.screenshot('ending-live-error-card');
    const { text, events } = await report();
    assert.ok(events.some((e) => e.message === 'Stream ended'), text);
    assert.ok(!events.some((e) => e.message === 'Rebuilding stream player'), `no rebuild on the way:\n${text}`);

    await setPlaylistFaults(provider, { 603: null });
    await retryPlays();
  });

  test('a playlist that stops changing is reported within three target durations of its last change', async (t) => {
    await play('Frozen Live');
    await waitForPlayback(session, { seconds: 2 });
    const { atMs } = await setPlaylistFaults(provider, { 604: 'frozen' });
    const card = await waitForErrorCard(session, { sinceMs: atMs, timeoutMs: 60000 });
    t.diagnostic(`"${card.text}" ${card.ms} ms after the freeze`);
    assert.equal(card.text, frozen);
    assert.equal(card.retry, 'Retry');
    await harness.screenshot('frozen-live-error-card');
    const { text, events } = await report();
    const stop = events.find((e) => e.message === 'Live playlist stopped updating');
    assert.ok(stop, text);
    assert.equal(stop.detail, 'no new segment for 6 s');
    // The player's own time stamp of the verdict, not when a poll of this test saw the card.
    assert.ok(stop.at - atMs <= 4 * targetDurationMs + 1000, `within 3 target durations of the last change seen: ${stop.at - atMs} ms`);

    await setPlaylistFaults(provider, { 604: null });
    await retryPlays();
  });
});

describe('the diagnostics copy', () => {
  test('a clipboard that refuses the report: the button says so, never "Copied", and the report is in the log', async (t) => {
    await play('Frozen Live');
    await waitForPlayback(session, { seconds: 1 });
    await openStreamSettings(session);
    await session.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
    });
    const logBefore = harness.programLog().length;
    await clickButton(session, 'Copy Diagnostics');
    const label = await session.waitForPage(
      () => [...document.querySelectorAll('.player-settings-action')].map((b) => b.textContent).find((x) => x !== 'Retry Stream' && x !== 'Copy Diagnostics') ?? null,
      { what: 'the copy outcome' },
    );
    assert.equal(label, 'Copy failed — the report is in the log');
    const look = await lookAt(harness, 'copy-refused', '.player-settings-panel');
    t.diagnostic(`screenshot ${look.file}`);
    assert.deepEqual(look.overlaps, [], 'the longer label overlaps nothing');
    await waitFor(() => harness.programLog().slice(logBefore).includes('Lumetra Stream Diagnostics'), { timeoutMs: 5000, what: 'the report in the log' });
    await closeStreamSettings(session);
  });
});

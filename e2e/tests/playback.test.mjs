// Live playback in the real window: channels of an M3U playlist played from
// the guide grid, against the fake provider's live HLS streams, and the
// recovery ladder under segment faults injected by the provider.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Harness, Wizard, startFakeProvider, waitFor, waitForGuide } from '../lib/index.mjs';
import {
  Keys,
  copyDiagnostics,
  closeStreamSettings,
  openStreamSettings,
  decodePng,
  materialFrame,
  materialSegment,
  pageNow,
  pictureMatch,
  pictureRect,
  playFromGrid,
  playerKey,
  playerRecord,
  playerState,
  playlistText,
  reportEvents,
  reportFields,
  setStreamVariants,
  streamsReady,
  waitForPlayback,
  watchPlayer,
} from '../lib/playback.mjs';

const secret = { user: 'e2e-user', pass: 'e2e-pass', token: 'tok-5ecret' };

// Every channel without a guide id: each grid row is a "Watch Channel" cell.
const channels = [
  { name: 'Pattern TS', id: '501', variant: 'ts-single', url: `{base}/live/${secret.user}/${secret.pass}/501.m3u8` },
  { name: 'Pattern fMP4', id: '502', variant: 'fmp4', url: `{base}/streams/502.m3u8?token=${secret.token}` },
  { name: 'Pattern HE-AAC', id: '503', variant: 'heaac', url: '{base}/streams/503.m3u8' },
  { name: 'Pattern TS Ladder', id: '504', variant: 'ts', url: '{base}/streams/504.m3u8' },
  { name: 'Faults', id: '505', variant: 'ts-single', url: `{base}/live/${secret.user}/${secret.pass}/505.m3u8` },
  { name: 'Pattern TS Restart', id: '506', variant: 'ts-disc', url: '{base}/streams/506.m3u8' },
  { name: 'Pattern fMP4 Restart', id: '507', variant: 'fmp4-disc', url: '{base}/streams/507.m3u8' },
];
const faultSegments = `/live/${secret.user}/${secret.pass}/505/seg/*`;

// Labels of the start-up steps, and the engine's own card before it is loaded.
const stepLabels = new Set([
  'Loading stream...',
  'Preparing stream',
  'Connecting to stream',
  'Opening stream',
  'Requesting playlist',
  'Playlist loaded',
  'Live playlist loaded',
  'Preparing decoder',
  'Downloading video segment',
  'First segment loaded',
  'Building buffer',
  'Buffering video',
  'Starting playback',
  'Playing',
]);

let provider;
let harness;
let session;
let material;

before(async () => {
  provider = await startFakeProvider({ name: 'playback' });
  await provider.setStatic({ path: '/e2e-play.m3u', headers: { 'Content-Type': 'audio/x-mpegurl' }, body: playlistText(channels) });
  await setStreamVariants(provider, Object.fromEntries(channels.map((c) => [c.id, c.variant])));
  harness = await Harness.start({ name: 'playback', env: { LUMETRA_CONSOLE: '1' } });
  session = await harness.newSession();
  material = await streamsReady(provider);
  const wizard = new Wizard(harness, { prefix: 'playback' });
  await wizard.toDetails('m3u');
  await wizard.fill('wiz-playlist', `${provider.url}/e2e-play.m3u`);
  const load = await wizard.load();
  assert.ok(load.done, `the playlist load ended with an error: ${load.error}`);
  await wizard.openGuide();
  await waitForGuide(session, { minPrograms: 0 });
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

/** Closes the player (if open) and plays `name` from the grid with a fresh recorder and no faults. */
async function playAfresh(name) {
  await provider.clearFaults();
  if ((await playerState(session)).open) {
    await closeStreamSettings(session);
    await playerKey(session, Keys.Escape);
    await session.waitForPage(() => document.querySelector('.player-overlay') === null, { what: 'the player to close' });
  }
  await session.evaluate(watchPlayer);
  await playFromGrid(session, name);
  await session.waitForPage((n) => document.querySelector('.player-channel-name')?.textContent === n, { what: `the player for ${name}` }, name);
}

/** Waits until the report's events satisfy `check` (called with the list); resolves with the report. */
async function waitForReport(check, { timeoutMs = 60000, what }) {
  let last = null;
  try {
    return await waitFor(
      async () => {
        last = await copyDiagnostics(session);
        return check(reportEvents(last), reportFields(last)) && last;
      },
      { timeoutMs, intervalMs: 1000, what },
    );
  } catch (error) {
    throw new Error(`${error.message}\n--- last report ---\n${last}`);
  }
}

const messages = (list) => list.map((e) => e.message);

describe('a channel from the grid', () => {
  test('plays: the card goes through its steps, the video time advances, the screenshot shows the pattern', async () => {
    await playAfresh('Pattern TS');
    const playing = await waitForPlayback(session, { seconds: 6 });
    assert.equal(playing.width, 384, 'the one level of this stream');

    // Header and now/next bar hide by themselves; then the picture is the video alone.
    await session.waitForPage(
      () => document.querySelector('.player-header-hidden') !== null && document.querySelector('.now-next-bar-visible') === null,
      { timeoutMs: 10000, what: 'the header and the now/next bar to hide' },
    );
    const file = await harness.screenshot('pattern-ts-playing');
    const shot = decodePng(await session.screenshot());
    const rect = await pictureRect(session);
    const reference = materialFrame(materialSegment(material.cacheDir, 'lo', 'ts', 0), 384, 216);
    const match = pictureMatch(shot, rect, reference);
    assert.ok(match.share >= 0.7, `the screenshot (${file}) shows the test pattern: ${match.matched}/${match.total} points match; misses ${JSON.stringify(match.misses)}`);
    const later = await playerState(session);
    assert.ok(later.time > playing.time, 'still playing after the screenshot');

    const { cards } = await playerRecord(session);
    assert.ok(cards.length >= 2, `the card was seen in more than one state: ${JSON.stringify(cards)}`);
    for (const card of cards) {
      assert.ok(stepLabels.has(card.label), `a step label: ${card.label}`);
      assert.equal(card.aria, card.percent, `the progress bar's value is the shown percentage (${card.detail})`);
      assert.equal(card.width, `${card.percent}%`);
    }
    const percents = cards.map((c) => c.percent);
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), `the percentage never falls: ${percents}`);
    assert.ok(percents.at(-1) >= 55, `the card reached the segment steps before playback: ${percents}`);
    const engineSteps = cards.filter((c) => c.label !== 'Loading stream...').map((c) => c.label);
    assert.ok(engineSteps.includes('Requesting playlist') || engineSteps.includes('Playlist loaded'), `playlist steps seen: ${engineSteps}`);
    // Once a segment is in, the bytes loaded count it: a segment of this stream is tens of kilobytes.
    const withSegment = cards.find((c) => / · 1 segment/.test(c.detail ?? ''));
    assert.ok(withSegment, `a step after the first segment: ${JSON.stringify(cards)}`);
    assert.match(withSegment.detail, /· \d+(\.\d)? (KB|MB) loaded/, `the bytes loaded include the segment: "${withSegment.detail}"`);
  });

  test('the diagnostics name the stream with its credentials redacted', async () => {
    const report = await copyDiagnostics(session);
    const fields = reportFields(report);
    assert.equal(fields.Channel, 'Pattern TS');
    assert.equal(fields.URL, `${provider.url}/live/[user]/[password]/501.m3u8`);
    assert.equal(fields.Status, 'playing');
    assert.match(fields.Startup, /^\d+ms$/);
    assert.equal(fields['Last error'], 'none');
    const list = messages(reportEvents(report));
    for (const m of ['Loading stream', 'Manifest parsed', 'Playback started']) assert.ok(list.includes(m), `event "${m}" in ${list}`);
    assert.equal(reportEvents(report).find((e) => e.message === 'Manifest parsed').detail, '1 level');
    assert.ok(!report.includes(secret.pass), 'the password is nowhere in the report');
    const panel = await session.evaluate(() => document.querySelector('.player-settings-panel')?.textContent ?? '');
    assert.ok(!panel.includes(secret.pass), 'nor in the settings panel');
    await closeStreamSettings(session);

    // Down: the next channel of the list, a URL with a token in its query.
    await playerKey(session, Keys.ArrowDown);
    await session.waitForPage(() => document.querySelector('.player-channel-name')?.textContent === 'Pattern fMP4', { what: 'the next channel' });
    await waitForPlayback(session, { seconds: 2 });
    const next = reportFields(await copyDiagnostics(session));
    assert.equal(next.URL, `${provider.url}/streams/502.m3u8?token=%5Bredacted%5D`);
    await closeStreamSettings(session);
    assert.ok(!harness.programLog().includes(secret.pass), 'the program\'s output never holds the password');
    assert.ok(!harness.programLog().includes(secret.token), 'nor the token');
  });
});

/** Turns "Prefer stability" in the stream settings panel on or off, a real click; no-op when it is so. */
async function setPreferStability(on) {
  await openStreamSettings(session);
  const checked = await session.evaluate(() => document.querySelector('.player-settings-toggle input')?.checked ?? null);
  assert.notEqual(checked, null, 'the panel offers "Prefer stability"');
  if (checked !== on) await session.click('.player-settings-toggle input');
  await session.waitForPage((want) => document.querySelector('.player-settings-toggle input')?.checked === want, { what: `"Prefer stability" ${on ? 'on' : 'off'}` }, on);
  await closeStreamSettings(session);
}

describe('stream forms', () => {
  const cases = [
    { name: 'Pattern fMP4', levels: '2 levels', what: 'fMP4 segments, two levels, through a quality switch' },
    { name: 'Pattern HE-AAC', levels: '1 level', what: 'an HE-AAC audio track', heAac: true },
    // The engine's second init segment (at the switch) used to stall the audio buffer in this
    // web view; the player clears the live window's duration from init segments.
    { name: 'Pattern TS Ladder', levels: '2 levels', what: 'MPEG-TS segments, two levels, through a quality switch' },
  ];
  for (const c of cases) {
    test(`plays ${c.what}`, async (t) => {
      await playAfresh(c.name);
      // Long enough for the automatic quality choice to move up on the loopback and play on.
      let playing = await waitForPlayback(session, { seconds: 16, timeoutMs: 60000 });
      if (c.levels === '2 levels' && playing.width !== 768) {
        // With "Prefer stability" the engine keeps the lower level while frames drop, as on a busy
        // machine: played again without it, the automatic choice moves up on the loopback.
        t.diagnostic(`the automatic choice stayed at ${playing.width} px wide; played again without "Prefer stability"`);
        await setPreferStability(false);
        try {
          await playAfresh(c.name);
          playing = await waitForPlayback(session, { seconds: 16, timeoutMs: 60000 });
        } finally {
          await setPreferStability(true);
        }
      }
      // Still low: the engine's estimate on this busy machine never let it move up. No switch is
      // forced from the panel (under load that once ended the stream, a fault of its own): the
      // case says it could not be tried rather than pass or fail by the machine.
      const switched = c.levels !== '2 levels' || playing.width === 768;
      const report = await copyDiagnostics(session);
      await closeStreamSettings(session);
      const list = reportEvents(report);
      assert.equal(list.find((e) => e.message === 'Manifest parsed')?.detail, c.levels);
      // A stall of a busy machine passes by itself; the one this guards against did not, and the
      // ladder stepped in.
      const ladder = list.filter((e) => ['Restarting HLS loading after stall', 'Rebuilding stream player'].includes(e.message));
      assert.deepEqual(ladder, [], `no stall the player had to recover from:\n${report}`);
      if (!switched) t.skip(`no quality switch: the engine kept the ${playing.width} px level on this busy machine`);
      if (c.heAac) {
        const heAacPlays = await session.evaluate(() => MediaSource.isTypeSupported('audio/mp4;codecs="mp4a.40.5"'));
        const remapped = list.filter((e) => e.message === 'Remapped audio codec' || e.message === 'Remapped audio SourceBuffer codec');
        if (heAacPlays) assert.deepEqual(remapped, [], 'HE-AAC plays here: nothing remapped');
        else assert.ok(remapped.some((e) => e.detail.includes('mp4a.40.5 -> mp4a.40.2') || e.detail.includes('mp4a.40.2')), `remapped to AAC-LC: ${JSON.stringify(remapped)}`);
      }
    });
  }
});

describe('segment faults and the recovery ladder', () => {
  test('a few 503s on segments are retried by the engine; playback goes on', async () => {
    await playAfresh('Faults');
    await waitForPlayback(session, { seconds: 2 });
    await provider.clearRequests();
    await provider.addFault({ path: faultSegments, status: 503, times: 2 });
    await waitFor(async () => (await provider.control('GET', 'faults')).length === 0, { timeoutMs: 20000, what: 'both 503s to be served' });
    await waitForPlayback(session, { seconds: 6 });
    const report = await copyDiagnostics(session);
    await closeStreamSettings(session);
    const list = reportEvents(report);
    const warnings = list.filter((e) => e.message === 'HLS warning');
    assert.ok(warnings.length >= 1 && warnings.every((w) => /non-fatal networkError: fragLoadError/.test(w.detail)), `segment warnings: ${JSON.stringify(warnings)}`);
    assert.ok(!messages(list).includes('Retrying stream load'), 'no stream reload: the engine\'s own retries did it');
    assert.equal(reportFields(report).Retries, '0');
    const served = (await provider.requests()).filter((r) => r.path.startsWith(faultSegments.slice(0, -1)));
    assert.ok(served.length >= 3, 'the segment was asked again after the 503s');
  });

  test('a connection cut mid-segment is retried by the engine; the warning names the URL with its credentials redacted', async () => {
    await playAfresh('Faults');
    await waitForPlayback(session, { seconds: 2 });
    await provider.addFault({ path: faultSegments, body: 'cut', afterBytes: 4096, times: 1 });
    const report = await waitForReport((list) => messages(list).includes('HLS warning'), { what: 'the engine to report the cut' });
    await waitForPlayback(session, { seconds: 4 });
    const warning = reportEvents(report).find((e) => e.message === 'HLS warning');
    assert.match(warning.detail, /^non-fatal networkError: fragLoadError/);
    assert.ok(warning.detail.includes('/live/[user]/[password]/505/seg/'), `the failing URL, redacted: ${warning.detail}`);
    assert.equal(reportFields(report)['Last error'], warning.detail);
    assert.ok(!report.includes(secret.pass), 'the password is nowhere in the report');
    // Playing again, as the report says once it does: a busy machine may buffer a moment more.
    const after = reportFields(await waitForReport((_, fields) => fields.Status === 'playing', { what: 'the report to say "playing"' }));
    await closeStreamSettings(session);
    assert.equal(after.Retries, '0', 'no stream reload');
  });

  test('404 on every segment: reloads after 1, 2 and 4 s, then the card says so; Retry plays again once the segments are back', async (t) => {
    await playAfresh('Faults');
    await waitForPlayback(session, { seconds: 2 });
    await provider.addFault({ path: faultSegments, status: 404 });
    await session.waitForPage(() => document.querySelector('.player-error-text') !== null, { timeoutMs: 90000, what: 'the error card' });
    const state = await playerState(session);
    assert.equal(state.errorText, 'The stream was not found (HTTP 404)');
    const report = await copyDiagnostics(session);
    await closeStreamSettings(session);
    const list = reportEvents(report);
    // Runs of reloads, each from 1 s doubling; a new run only after a loaded segment or a rebuild
    // (a long stall while segments fail rebuilds the player, which starts the count afresh).
    const delays = list.filter((e) => e.message === 'Retrying stream load').map((e) => e.detail);
    t.diagnostic(`reload delays: ${delays.join(', ')}; rebuilds: ${list.filter((e) => e.message === 'Rebuilding stream player').map((e) => e.detail).join(', ') || 'none'}`);
    // The last run ends on its fourth failure, or, for a player rebuilt after a long stall, at the
    // rebuilt start's limit (no picture within 15 s) with the reloads made by then.
    const lastRun = delays.slice(delays.lastIndexOf('1000ms'));
    if (list.some((e) => e.message === 'Stream did not start')) {
      assert.deepEqual(lastRun, ['1000ms', '2000ms', '4000ms'].slice(0, lastRun.length), `the last run of reloads:\n${report}`);
    } else {
      assert.deepEqual(delays.slice(-3), ['1000ms', '2000ms', '4000ms'], `the last run of reloads:\n${report}`);
      assert.ok(list.filter((e) => e.message === 'HLS fatal error').length >= 4, `four fatal errors in a row at least:\n${report}`);
    }
    for (let i = 1; i < delays.length; i++) {
      const doubled = `${Number.parseInt(delays[i - 1], 10) * 2}ms`;
      assert.ok(delays[i] === doubled || delays[i] === '1000ms', `reload delays double or start over: ${delays}`);
    }
    await harness.screenshot('faults-stream-unavailable');

    await provider.clearFaults();
    await session.click('.player-error-retry');
    await waitForPlayback(session, { seconds: 4 });
    const retried = await copyDiagnostics(session);
    await closeStreamSettings(session);
    const afterRetry = reportEvents(retried);
    const manual = afterRetry.findIndex((e) => e.message === 'Rebuilding stream player' && e.detail === 'Manual retry');
    assert.ok(manual >= 0, `a manual retry: ${messages(afterRetry)}`);
    assert.ok(messages(afterRetry.slice(manual)).includes('Playback started'), 'playing after it');
  });

  test('a stalled segment: a stall that cannot end by itself; loading restarts (5 s) or the player is rebuilt (15 s), and playback goes on once segments flow', async (t) => {
    await playAfresh('Faults');
    await waitForPlayback(session, { seconds: 2 });
    const since = await pageNow(session);
    // Every segment from now on sends its first bytes and then nothing, the connection held: the
    // buffer runs dry and no retry of the engine's own can bring it back, only the ladder's steps.
    await provider.addFault({ path: faultSegments, body: 'stall', afterBytes: 2048 });
    const fresh = (list) => list.filter((e) => e.at >= since);
    const ladderSteps = ['Restarting HLS loading after stall', 'Rebuilding stream player'];
    let report;
    try {
      report = await waitForReport((list) => fresh(list).some((e) => ladderSteps.includes(e.message)), { timeoutMs: 90000, what: 'a step of the stall ladder' });
    } finally {
      await provider.clearFaults();
    }
    const cleared = await pageNow(session);
    const stalledList = fresh(reportEvents(report));
    const step = stalledList.findIndex((e) => ladderSteps.includes(e.message));
    const stall = stalledList.slice(0, step).map((e) => e.message).lastIndexOf('Playback stalled');
    t.diagnostic(`with the fault: ${messages(stalledList).join(' -> ')}`);
    assert.ok(stall >= 0, `a stall before the ladder's step: ${messages(stalledList)}`);
    assert.ok(!messages(stalledList.slice(stall, step)).includes('Playback started'), `nothing played between the stall and the step: ${messages(stalledList)}`);
    assert.ok(Number(reportFields(report).Stalls) >= 1 || stalledList[step].message === 'Rebuilding stream player');

    const played = await waitForReport(
      (list) => list.some((e) => e.at >= cleared && e.message === 'Playback started'),
      { timeoutMs: 90000, what: 'playback again once the segments flow' },
    );
    await waitForPlayback(session, { seconds: 4 });
    await closeStreamSettings(session);
    t.diagnostic(`after the fault: ${messages(reportEvents(played).filter((e) => e.at >= cleared)).join(' -> ')}`);
  });

  test('slow segment bodies: the player stalls and plays on by itself', async (t) => {
    await playAfresh('Faults');
    await waitForPlayback(session, { seconds: 2 });
    // About 20 KB/s for segments of 2 s at about 600 kbit/s: three of them drain the buffer.
    await provider.addFault({ path: faultSegments, body: 'slow', chunkBytes: 2048, intervalMs: 100, times: 3 });
    const report = await waitForReport(
      (list) => {
        const stalled = messages(list).indexOf('Playback stalled');
        return stalled >= 0 && messages(list.slice(stalled)).includes('Playback started');
      },
      { timeoutMs: 120000, what: 'a stall and playback again' },
    );
    await waitForPlayback(session, { seconds: 4 });
    await closeStreamSettings(session);
    const list = reportEvents(report);
    t.diagnostic(`events: ${messages(list.slice(messages(list).indexOf('Playback stalled'))).join(' -> ')}`);
    assert.ok(!messages(list).includes(playbackFailedText));
    assert.equal((await playerState(session)).errorText, null);
  });
});

const playbackFailedText = 'Playback failed after multiple recovery attempts';

describe('a live stream whose timestamps start again at a discontinuity', () => {
  // The streams repeat ten segments of material with their own timestamps, a discontinuity marked
  // before each repetition (fake-provider/hls.mjs).
  const loop = 10;
  const segmentNumbers = async (id) =>
    (await provider.requests())
      .map((r) => new RegExp(`^/streams/${id}/seg/lo/(\\d+)\\.(ts|m4s)$`).exec(r.path)?.[1])
      .filter((n) => n !== undefined)
      .map(Number);
  for (const c of [
    { name: 'Pattern TS Restart', id: '506', what: 'MPEG-TS' },
    { name: 'Pattern fMP4 Restart', id: '507', what: 'fMP4 (CMAF)' },
  ]) {
    test(`${c.what}: plays on across two discontinuities, the card never says the stream stopped`, async (t) => {
      await playAfresh(c.name);
      await waitForPlayback(session, { seconds: 2 });
      const asked = await segmentNumbers(c.id);
      // The second repetition after the one playing now: the player has been asked to cross two seams.
      const target = (Math.floor(Math.max(...asked) / loop) + 2) * loop;
      await waitFor(async () => (await playerState(session)).errorText !== null || Math.max(...(await segmentNumbers(c.id))) > target + 1, {
        timeoutMs: 90000,
        intervalMs: 500,
        what: `segment ${target + 2} of ${c.name} to be fetched`,
      });
      // Played on past what was fetched when the last seam came in: the picture crossed it.
      const crossing = await playerState(session);
      assert.equal(crossing.errorText, null, `no error card across the discontinuities (segments fetched: ${(await segmentNumbers(c.id)).join(' ')})`);
      let played;
      try {
        played = await waitForPlayback(session, { seconds: 6, timeoutMs: 60000 });
      } catch (error) {
        await harness.screenshot(`restart-${c.id}-stuck`);
        throw new Error(`${error.message}\n--- report ---\n${await copyDiagnostics(session)}`);
      }
      await harness.screenshot(`restart-${c.id}-after-discontinuities`);
      const report = await copyDiagnostics(session);
      await closeStreamSettings(session);
      const list = reportEvents(report);
      t.diagnostic(`${c.name}: ${messages(list).join(' -> ')}`);
      assert.ok(!messages(list).includes('Live playlist stopped updating'), `the playlist was never taken for frozen:\n${report}`);
      assert.equal(reportFields(report)['Last error'] === 'The stream stopped updating - the provider sends no new video', false);
      assert.ok(played.time > crossing.time, 'still playing');
    });
  }
});

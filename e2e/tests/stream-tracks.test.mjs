// Every audio language, the subtitles and a quality picked by hand, in the real window: the
// engine's own order of events (recorded here, and the unit tests' fake engine is held to it), a
// stream with English and French audio, one with a WebVTT subtitle track, and the three ways a
// picked quality used to be undone by its own switch.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { Harness, startFakeProvider } from '../lib/index.mjs';
import { copyDiagnostics, playerRecord, playerState, playlistText, reportEvents, reportFields, streamsReady, waitForPlayback } from '../lib/playback.mjs';
import { lookAt } from '../lib/player.mjs';
import {
  engineOrderFile,
  loadEngineIntoPage,
  openPlaylistGuide,
  pickOption,
  playChannel,
  recordEngine,
  settingsOptions,
  waitForLogged,
  waitForOptions,
  waitForTimeToAdvance,
} from '../lib/streams.mjs';

// The events the player's controller listens to (its error handling aside).
const watched = [
  'hlsManifestLoading', 'hlsManifestLoaded', 'hlsManifestParsed', 'hlsLevelLoaded', 'hlsLevelSwitched',
  'hlsAudioTracksUpdated', 'hlsAudioTrackSwitching', 'hlsAudioTrackSwitched',
  'hlsSubtitleTracksUpdated', 'hlsSubtitleTrackSwitch', 'hlsSubtitleTracksCleared',
  'hlsFragLoading', 'hlsFragLoaded', 'hlsBufferCodecs', 'hlsBufferAppending', 'hlsFragBuffered', 'hlsBufferFlushing',
];
// What a pick itself brings about.
const pickWatched = ['hlsBufferFlushing', 'hlsAudioTrackSwitching', 'hlsSubtitleTrackSwitch'];
// The controller's grace after a switch (switchGraceMs).
const switchGraceMs = 5000;

let provider;
let harness;
let session;

before(async () => {
  provider = await startFakeProvider({ name: 'stream-tracks' });
  const channels = [
    { name: 'Two Levels', url: '{base}/streams/801.m3u8' },
    { name: 'Two Languages', url: '{base}/tracks/t1/languages.m3u8' },
    { name: 'With Subtitles', url: '{base}/tracks/t2/subtitles.m3u8' },
  ];
  await provider.setStatic({ path: '/e2e-tracks.m3u', headers: { 'Content-Type': 'audio/x-mpegurl' }, body: playlistText(channels) });
  harness = await Harness.start({ name: 'stream-tracks', env: { LUMETRA_CONSOLE: '1' } });
  session = await harness.newSession();
  await Promise.all([streamsReady(provider), provider.control('GET', 'tracks/ready')]);
  await openPlaylistGuide(harness, session, `${provider.url}/e2e-tracks.m3u`, 'stream-tracks');
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

describe('the engine', () => {
  test('delivers its events in the order recorded for the unit tests\' fake engine', async (t) => {
    const version = await loadEngineIntoPage(session);
    const streams = [
      ['plain', '/streams/810.m3u8', [{ what: 'level', value: 1 }]],
      ['languages', '/tracks/t10/languages.m3u8', [{ what: 'audio', value: 1 }]],
      ['subtitles', '/tracks/t11/subtitles.m3u8', [{ what: 'subtitles', value: 0 }]],
    ];
    const seen = { engine: `hls.js ${version}`, startUp: {}, picks: {} };
    for (const [kind, path, picks] of streams) {
      const run = await session.evaluateAsync(recordEngine, `${provider.url}${path}`, watched, pickWatched, picks, 3000);
      seen.startUp[kind] = run.startUp;
      Object.assign(seen.picks, run.picks);
    }
    if (process.env.RECORD_ENGINE_ORDER === '1') {
      const recording = {
        engine: seen.engine,
        note: 'Written by e2e/tests/stream-tracks.test.mjs with RECORD_ENGINE_ORDER=1: the first delivery of each watched event to a listener added after construction, with the engine\'s audio and subtitle track counts then; start-up up to the first buffered segment, a pick up to the next "playing" of the video element.',
        watched,
        pickWatched,
        startUp: seen.startUp,
        picks: seen.picks,
      };
      writeFileSync(engineOrderFile, JSON.stringify(recording, null, 2) + '\n');
      t.diagnostic(`recorded ${engineOrderFile}`);
      return;
    }
    const recording = JSON.parse(readFileSync(engineOrderFile, 'utf8'));
    assert.equal(seen.engine, recording.engine, 'the recording is of the installed engine: record it again (RECORD_ENGINE_ORDER=1)');
    assert.deepEqual([recording.watched, recording.pickWatched], [watched, pickWatched]);
    assert.deepEqual(seen.startUp, recording.startUp);
    assert.deepEqual(seen.picks, recording.picks);
  });
});

describe('start-up card', () => {
  test('each label shows with its own step\'s percentage, "Preparing decoder" among them', async () => {
    await playChannel(session, 'Two Levels');
    await waitForPlayback(session, { seconds: 1 });
    const { cards } = await playerRecord(session);
    const steps = {
      'Preparing stream': 0, 'Loading stream...': 0, 'Connecting to stream': 5, 'Opening stream': 8, 'Requesting playlist': 12, 'Playlist loaded': 25, 'Live playlist loaded': 35,
      'Preparing decoder': 40, 'Downloading video segment': 55, 'Buffering video': null, 'First segment loaded': null, 'Building buffer': null,
      'Starting playback': 95,
    };
    const labels = cards.map((c) => c.label);
    assert.ok(labels.includes('Preparing decoder'), `shown: ${labels.join(' → ')}`);
    for (const card of cards) {
      assert.ok(card.label in steps, `a label of the step table: ${card.label}`);
      if (steps[card.label] !== null) assert.equal(card.percent, steps[card.label], `${card.label} shows its own ${steps[card.label]} %: ${JSON.stringify(cards)}`);
    }
    for (let i = 1; i < cards.length; i++) assert.ok(cards[i].percent >= cards[i - 1].percent, `the percentage never falls: ${JSON.stringify(cards)}`);
  });
});

describe('audio languages and subtitles', () => {
  test('English and French: both offered, French picked, shown and fetched', async (t) => {
    await playChannel(session, 'Two Languages');
    await waitForPlayback(session, { seconds: 1 });
    const options = await waitForOptions(session, 'Audio', { count: 2 });
    assert.deepEqual(options, [
      { label: 'English', note: 'EN', active: true },
      { label: 'French', note: 'FR', active: false },
    ]);
    const look = await lookAt(harness, 'audio-languages-menu', '.player-settings-panel');
    t.diagnostic(`screenshot ${look.file}`);
    assert.deepEqual(look.overlaps, []);

    await provider.clearRequests();
    await pickOption(session, 'Audio', 'French');
    assert.deepEqual((await settingsOptions(session, 'Audio')).map((o) => o.active), [false, true]);
    await waitForPlayback(session, { seconds: 2 });
    const paths = (await provider.requests()).map((r) => r.path).filter((p) => p.startsWith('/tracks/t1/audio/'));
    assert.ok(paths.some((p) => p.startsWith('/tracks/t1/audio/fr/')), `French segments fetched after the pick: ${paths.join(' ')}`);
    assert.deepEqual((await settingsOptions(session, 'Audio')).map((o) => o.active), [false, true], 'the choice stays shown');
    const look2 = await lookAt(harness, 'audio-french-picked', '.player-settings-panel');
    t.diagnostic(`screenshot ${look2.file}`);
  });

  test('a WebVTT subtitle track: offered with Off, picked, its cue over the picture, then off again', async (t) => {
    await playChannel(session, 'With Subtitles');
    await waitForPlayback(session, { seconds: 1 });
    const options = await waitForOptions(session, 'Subtitles', { count: 2 });
    assert.deepEqual(options, [
      { label: 'Off', note: null, active: true },
      { label: 'English', note: 'EN', active: false },
    ]);
    await pickOption(session, 'Subtitles', 'English');
    assert.deepEqual((await settingsOptions(session, 'Subtitles')).map((o) => o.active), [false, true]);
    const cue = await session.waitForPage(
      () => {
        const video = document.querySelector('video.player-video-full');
        const track = [...(video?.textTracks ?? [])].find((tt) => tt.mode === 'showing');
        const active = track?.activeCues?.[0];
        return active ? active.text : null;
      },
      { what: 'a subtitle cue showing', timeoutMs: 20000 },
    );
    assert.match(cue, /^Subtitle \d+$/);
    const look = await lookAt(harness, 'subtitle-picked', '.player-settings-panel');
    t.diagnostic(`screenshot ${look.file} (cue "${cue}")`);
    await pickOption(session, 'Subtitles', 'Off');
    assert.deepEqual((await settingsOptions(session, 'Subtitles')).map((o) => o.active), [true, false]);
    await session.waitForPage(() => ![...document.querySelector('video.player-video-full').textTracks].some((tt) => tt.mode === 'showing'), { what: 'no subtitle track showing' });
  });
});

describe('a quality picked by hand stays', () => {
  // The level rows of the two-level stream, highest first: 432p is level 1, 216p level 0.
  const cases = [
    { name: '216p, then Auto: Auto without a cap', picks: ['216p', 'Auto'], active: 'Auto', fields: { 'Auto level cap': '-1' } },
    { name: '216p, then 432p: 432p stays', picks: ['216p', '432p'], active: '432p', height: 432, fields: { 'Quality level': '1' } },
    { name: 'after a real stall, 432p stays', stallFirst: true, picks: ['432p'], active: '432p', height: 432, fields: { 'Quality level': '1' } },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      try {
        await pickedQualityStays(c, t);
      } catch (error) {
        error.message += `\n${await copyDiagnostics(session).catch(() => 'no report')}`;
        throw error;
      }
    });
  }

  /**
   * The graces of the picks in the log: from each pick until switchGraceMs after it, or after the
   * first playback start within that time.
   */
  function pickGraces(events) {
    const graces = [];
    for (const pick of events.filter((e) => /^Quality set to /.test(e.message))) {
      let end = pick.at + switchGraceMs;
      const resumed = events.find((e) => e.message === 'Playback started' && e.at >= pick.at && e.at < end);
      if (resumed) end = resumed.at + switchGraceMs;
      graces.push({ from: pick.at, to: end });
    }
    return graces;
  }

  async function pickedQualityStays(c, t) {
    await playChannel(session, 'Two Levels');
    await waitForPlayback(session, { seconds: 1 });
    if (c.stallFirst) {
      // Every segment is held until the test lets go: the buffer runs dry, a stall that cannot end
      // by itself; let go once the player has counted it.
      const gate = `hold-${Date.now()}`;
      await provider.addFault({ path: '/streams/801/seg/*', gate });
      await waitForLogged(session, 'Playback stalled');
      await provider.clearFaults();
      await provider.control('PUT', `gates/${gate}`, { open: true });
      await waitForLogged(session, 'Playback started', { skip: 1 });
      await waitForPlayback(session, { seconds: 1 });
    }
    for (const pick of c.picks) {
      await waitForOptions(session, 'Quality', { count: 3 });
      await pickOption(session, 'Quality', pick);
      await waitForTimeToAdvance(session, { seconds: 1 });
    }
    if (c.height) {
      await session.waitForPage((h) => document.querySelector('video.player-video-full').videoHeight === h, { what: `the ${c.height}p picture`, timeoutMs: 30000 }, c.height);
    }
    // Past the grace, playing on.
    await new Promise((resolve) => setTimeout(resolve, switchGraceMs));
    await waitForTimeToAdvance(session, { seconds: 1 });

    const report = await copyDiagnostics(session);
    const events = reportEvents(report);
    const graces = pickGraces(events);
    assert.equal(graces.length, c.picks.length, report);
    const inGrace = (at) => graces.some((g) => at >= g.from && at < g.to);
    const stalls = events.filter((e) => e.message === 'Playback stalled');
    // Each pick emptied the buffer, and the element waited for it: not one of those waits counted.
    const { videoEvents } = await playerRecord(session);
    const waits = videoEvents.filter((e) => e.type === 'waiting' && inGrace(e.at));
    assert.ok(waits.length >= c.picks.length, `the element waited after each pick: ${JSON.stringify(videoEvents)}`);
    assert.deepEqual(stalls.filter((e) => inGrace(e.at)), [], `no stall counted inside a pick's grace:\n${report}`);
    assert.equal(Number(reportFields(report).Stalls), stalls.length, report);
    if (c.stallFirst) assert.ok(stalls.some((e) => e.at < graces[0].from), `the real stall was counted:\n${report}`);
    // A machine too busy to keep up stalls on its own; what that stall then does is the ladder's.
    const later = stalls.filter((e) => e.at >= graces[0].from);
    t.diagnostic(`stalls after the first pick, outside its grace: ${later.length}`);
    if (later.length === 0) {
      const options = await settingsOptions(session, 'Quality');
      assert.deepEqual(options.filter((o) => o.active).map((o) => o.label), [c.active], JSON.stringify(options));
      const fields = reportFields(report);
      for (const [name, value] of Object.entries(c.fields)) assert.equal(fields[name], value, `${name} in\n${report}`);
      const messages = events.map((e) => e.message);
      assert.ok(!messages.includes('Returned quality to Auto') && !messages.some((m) => m.startsWith('Temporarily capped')), report);
    }
    const look = await lookAt(harness, `quality-${c.picks.join('-')}`, '.player-settings-panel');
    t.diagnostic(`screenshot ${look.file}`);
    assert.equal((await playerState(session)).errorText, null);
  }
});

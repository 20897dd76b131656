// The first play with an empty cache folder: the media framework's plugin registry is built while the
// user plays, and the page paints throughout. The one test that keeps the cache empty on purpose
// (every other program reads the run's shared registry, e2e/run).
//
// A plugin folder holds one file whose loading waits for a gate, so the registry's build cannot end
// until the test opens it: the play starts while the shell is still building, whatever the machine's
// pace. A page that asked its first media question then would stop painting until the gate opened.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Harness, Wizard, noSharedMediaRegistry, startFakeProvider, waitFor, waitForGuide } from '../lib/index.mjs';
import { frameRecord, framesIn, longestGap, longestGaps, recordFrames } from '../lib/frames.mjs';
import { playFromGrid, playerState, playlistText, setStreamVariants, streamsReady, waitForPlayback, watchPlayer } from '../lib/playback.mjs';

const channel = { name: 'First Play', id: '601', variant: 'ts-single', url: '{base}/streams/601.m3u8' };

// Loaded by the framework's plugin scanner: it waits until the gate file exists (five minutes at most).
const gatePlugin = `
#include <stdlib.h>
#include <unistd.h>
__attribute__((constructor)) static void wait_for_gate(void) {
  const char *gate = getenv("LUMETRA_E2E_MEDIA_GATE");
  if (!gate) return;
  for (int i = 0; i < 6000 && access(gate, F_OK) != 0; i++) usleep(50000);
}
`;

let provider;
let harness;
let session;
let gateDir;
let gateFile;

const openGate = () => gateFile && writeFileSync(gateFile, '');

function registryFiles() {
  const dir = join(harness.paths.cache, 'gstreamer-1.0');
  return existsSync(dir) ? readdirSync(dir).filter((name) => /^registry\..+\.bin$/.test(name)) : [];
}

before(async () => {
  gateDir = mkdtempSync(join(tmpdir(), 'lumetra-e2e-gate-'));
  gateFile = join(gateDir, 'open');
  writeFileSync(join(gateDir, 'gate.c'), gatePlugin);
  execFileSync('cc', ['-shared', '-fPIC', '-o', join(gateDir, 'libgstlumetragate.so'), join(gateDir, 'gate.c')]);
  provider = await startFakeProvider({ name: 'first-play' });
  await provider.setStatic({ path: '/first-play.m3u', headers: { 'Content-Type': 'audio/x-mpegurl' }, body: playlistText([channel]) });
  await setStreamVariants(provider, { [channel.id]: channel.variant });
  harness = await Harness.start({
    name: 'first-play',
    env: { ...noSharedMediaRegistry, GST_PLUGIN_PATH_1_0: gateDir, LUMETRA_E2E_MEDIA_GATE: gateFile },
  });
  session = await harness.newSession();
  await streamsReady(provider);
  const wizard = new Wizard(harness, { prefix: 'first-play' });
  await wizard.toDetails('m3u');
  await wizard.fill('wiz-playlist', `${provider.url}/first-play.m3u`);
  const load = await wizard.load();
  assert.ok(load.done, `the playlist load ended with an error: ${load.error}`);
  await wizard.openGuide();
  await waitForGuide(session, { minPrograms: 0 });
});

after(async () => {
  openGate();
  await harness?.stop();
  await provider?.stop();
  if (gateDir) rmSync(gateDir, { recursive: true, force: true });
});

test('a first play while the registry is still being built: the page paints throughout, the player waits on its first card, then plays', async () => {
  assert.deepEqual(registryFiles(), [], 'the cache folder holds no registry while the gate is closed');

  // The page's idle frames, over a count of frames rather than a time.
  const idleFrom = await session.evaluate(recordFrames);
  const idle = await waitFor(
    async () => {
      const rec = await frameRecord(session);
      return framesIn(rec.times, idleFrom, rec.now) >= 90 && rec;
    },
    { timeoutMs: 60000, intervalMs: 200, what: '90 idle frames' },
  );
  const idleGap = longestGap(idle.times, idleFrom, idle.now);
  // Generous: twenty of the page's longest idle gaps, and never under three seconds. A page that waited
  // for the registry would stop until the gate opens, however long that is.
  const bound = Math.max(3000, 20 * idleGap);

  await provider.clearRequests();
  await session.evaluate(watchPlayer);
  const clickAt = await session.evaluate(() => performance.now());
  await playFromGrid(session, channel.name);

  // The player is open on its first card and the page keeps painting, while the build waits on the gate.
  let waiting;
  try {
    waiting = await waitFor(
      async () => {
        const [rec, state] = await Promise.all([frameRecord(session), playerState(session)]);
        return framesIn(rec.times, clickAt, rec.now) >= 60 && state.open && state.loading !== null && { rec, state };
      },
      { timeoutMs: 60000, intervalMs: 200, what: 'the page to paint 60 frames after the click with the player on its card' },
    );
  } catch (error) {
    throw new Error(`the page stopped after the click (its first media question waited for the registry?): ${error.message}`);
  }
  assert.equal(waiting.state.errorText, null);
  assert.equal(waiting.state.loading, 'Connecting to stream', 'the player shows its starting card while it waits');
  assert.deepEqual(registryFiles(), [], 'the build is still held at the gate');
  const asked = (await provider.requests()).filter((r) => r.path.includes(`/streams/${channel.id}`));
  assert.deepEqual(asked, [], 'the stream is not asked for before the framework is ready');
  const waitingGap = longestGap(waiting.rec.times, clickAt, waiting.rec.now);
  assert.ok(waitingGap <= bound, `a frame gap of ${waitingGap.toFixed(0)} ms while the player waited (bound ${bound.toFixed(0)} ms from an idle gap of ${idleGap.toFixed(0)} ms)`);
  await harness.screenshot('waiting-for-the-media-framework');

  const openedAt = await session.evaluate(() => performance.now());
  openGate();
  console.log(`gate opened at +${(openedAt - clickAt).toFixed(0)} ms`);
  await waitForPlayback(session, { seconds: 1, timeoutMs: 120000 });
  const played = await frameRecord(session);
  assert.ok(played.playingAt !== null, 'the page saw the video play');
  const gap = longestGap(played.times, clickAt, played.playingAt);
  const gaps = longestGaps(played.times, clickAt, played.playingAt).map(([at, ms]) => `${ms.toFixed(0)} ms at +${at.toFixed(0)}`);
  console.log(`idle longest frame gap ${idleGap.toFixed(0)} ms; click to picture ${(played.playingAt - clickAt).toFixed(0)} ms, longest gaps ${gaps.join(', ')} (bound ${bound.toFixed(0)} ms)`);
  assert.ok(gap <= bound, `a frame gap of ${gap.toFixed(0)} ms between the click and the picture (bound ${bound.toFixed(0)} ms from an idle gap of ${idleGap.toFixed(0)} ms)`);
  assert.equal(registryFiles().length, 1, 'the registry is in the cache folder once the build ended');
  await harness.screenshot('first-play-playing');
});

// See run. Each round starts the program afresh on a profile that already has the guide, after putting
// the cache folder's media registry in the round's state, and plays the one channel at once.
//   node measure.mjs
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readdirSync, rmSync, utimesSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, Wizard, noSharedMediaRegistry, startFakeProvider, waitFor, waitForGuide } from '../../e2e/lib/index.mjs';
import { cardAt, frameRecord, framesIn, longestGap, longestGaps, recordFrames } from '../../e2e/lib/frames.mjs';
import { playFromGrid, playlistText, setStreamVariants, streamsReady, waitForPlayback } from '../../e2e/lib/playback.mjs';

const rounds = Number(process.env.ROUNDS ?? 3);
const stressWorkers = Number(process.env.STRESS ?? 8);
const systemPlugins = ['/usr/lib/x86_64-linux-gnu/gstreamer-1.0', '/usr/lib/gstreamer-1.0'].find((p) => existsSync(p));
const channel = { name: 'Bench First Play', id: '701', variant: 'ts-single', url: '{base}/streams/701.m3u8' };
const kinds = ['empty', 'stale', 'current'];
const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');
const fmt = (ms) => ms.toFixed(0).padStart(6);

// A copy of the plugin folder the program scans in place of the system's, so that "stale" can touch
// every plugin without touching the system.
const work = mkdtempSync(join(tmpdir(), 'lumetra-bench-first-play-'));
const plugins = join(work, 'plugins');
cpSync(systemPlugins, plugins, { recursive: true });

const provider = await startFakeProvider({ name: 'bench-first-play-cache' });
let harness;
let stress = null;
try {
  await provider.setStatic({ path: '/bench-first-play.m3u', headers: { 'Content-Type': 'audio/x-mpegurl' }, body: playlistText([channel]) });
  await setStreamVariants(provider, { [channel.id]: channel.variant });
  await streamsReady(provider);
  harness = await Harness.start({ name: 'bench-first-play-cache', env: { ...noSharedMediaRegistry, GST_PLUGIN_SYSTEM_PATH_1_0: plugins } });
  const session = await harness.newSession();
  const wizard = new Wizard(harness, { prefix: 'bench-first-play' });
  await wizard.toDetails('m3u');
  await wizard.fill('wiz-playlist', `${provider.url}/bench-first-play.m3u`);
  const loaded = await wizard.load();
  if (!loaded.done) throw new Error(`the wizard failed: ${loaded.error}`);
  await wizard.openGuide();
  await waitForGuide(session, { minPrograms: 0 });

  console.log(`program: ${harness.binary}`);
  console.log(`machine: ${cpus().length} CPUs, load average ${load()} at the start; ${rounds} rounds of each kind`);
  console.log(`plugins: a copy of ${systemPlugins} (${readdirSync(plugins).length} files)`);
  const quiet = await measureRounds('quiet');
  let stressed = null;
  if (stressWorkers > 0) {
    // Bounded: stress-ng ends by itself even if this process does not get to stop it.
    stress = spawn('stress-ng', ['--cpu', String(stressWorkers), '--timeout', '900s', '--quiet'], { stdio: 'ignore', detached: true });
    await waitFor(async () => loadavg()[0] >= Math.min(stressWorkers, cpus().length) * 0.6, { timeoutMs: 120000, intervalMs: 2000, what: 'stress-ng to load the machine' }).catch(() => undefined);
    stressed = await measureRounds(`stress-ng --cpu ${stressWorkers}`);
  }
  const worst = Math.max(...quiet.map((r) => r.gap));
  console.log(`\naim: no gap over 100 ms at load <= 8 with any of the three${stressed ? `; stressed worst ${Math.max(...stressed.map((r) => r.gap)).toFixed(0)} ms` : ''}`);
  console.log(`first-play-cache: ${worst.toFixed(0)}`);
} finally {
  if (stress) {
    try {
      process.kill(-stress.pid, 'SIGTERM');
    } catch {
      // already ended
    }
  }
  await harness?.stop();
  await provider.stop();
  rmSync(work, { recursive: true, force: true });
}

/** The registry file the program's framework uses, in the harness's cache folder. */
function registryDir() {
  return join(harness.paths.cache, 'gstreamer-1.0');
}

/** Builds the registry as the program would, with its environment. */
function buildRegistry() {
  execFileSync('gst-inspect-1.0', ['coreelements'], { env: harness.env, stdio: 'ignore' });
}

function prepare(kind) {
  rmSync(registryDir(), { recursive: true, force: true });
  if (kind === 'empty') return;
  buildRegistry();
  if (kind === 'stale') {
    // Every plugin changed after the registry was written, as a package upgrade leaves them.
    const later = new Date(Date.now() + 1000);
    for (const name of readdirSync(plugins)) utimesSync(join(plugins, name), later, later);
  }
}

async function measureRounds(label) {
  const results = [];
  for (let i = 0; i < rounds; i++) {
    for (let k = 0; k < kinds.length; k++) {
      const kind = kinds[(i + k) % kinds.length];
      await harness.quit();
      prepare(kind);
      results.push({ kind, ...(await firstPlay()) });
    }
  }
  console.log(`\n${label} (load average ${load()} after), ms:`);
  console.log('  kind     idle gap   click->picture   longest gap   registry file at click   three longest gaps (length at +offset from the click, the card then)');
  for (const r of results.sort((a, b) => kinds.indexOf(a.kind) - kinds.indexOf(b.kind))) {
    console.log(
      `  ${r.kind.padEnd(7)} ${fmt(r.idleGap)}   ${fmt(r.toPicture)}          ${fmt(r.gap)}      ${(r.registryAtClick ? 'present' : 'absent').padEnd(22)}   ${r.gaps.map(([at, ms, card]) => `${ms.toFixed(0)}@+${at.toFixed(0)} (${card ?? 'no card'})`).join(', ')}`,
    );
  }
  return results;
}

async function firstPlay() {
  const session = await harness.newSession();
  await waitForGuide(session, { minPrograms: 0 });
  const idleFrom = await session.evaluate(recordFrames);
  const idle = await waitFor(
    async () => {
      const rec = await frameRecord(session);
      return framesIn(rec.times, idleFrom, rec.now) >= 30 && rec;
    },
    { timeoutMs: 60000, intervalMs: 100, what: '30 idle frames' },
  );
  const registryAtClick = existsSync(registryDir()) && readdirSync(registryDir()).some((n) => n.endsWith('.bin'));
  const clickAt = await session.evaluate(() => performance.now());
  await playFromGrid(session, channel.name);
  await waitForPlayback(session, { seconds: 1, timeoutMs: 180000 });
  const rec = await frameRecord(session);
  return {
    idleGap: longestGap(idle.times, idleFrom, idle.now),
    toPicture: rec.playingAt - clickAt,
    gap: longestGap(rec.times, clickAt, rec.playingAt),
    gaps: longestGaps(rec.times, clickAt, rec.playingAt).map(([at, ms]) => [at, ms, cardAt(rec.cards, clickAt + at)]),
    registryAtClick,
  };
}

// The zap loop of bench/zap-memory/run.
import { loadavg } from 'node:os';
import { Harness, Wizard, sleep } from '../../e2e/lib/index.mjs';
import { startFakeProvider } from '../../e2e/lib/provider.mjs';
import { playFromGrid, playlistText, setStreamVariants, streamsReady, waitForPlayback } from '../../e2e/lib/playback.mjs';
import { rssMb, webProcessPids } from '../web-processes.mjs';

const channels = Number(process.env.CHANNELS ?? 3000);
const zapMs = Number(process.env.ZAP_S ?? 30) * 1000;
const minutes = Number(process.env.MINUTES ?? 30);
const withGuide = Boolean(process.env.FAKE_PROVIDER_GUIDE_FILE);
const controlWanted = process.env.CONTROL !== '0';
const load = () => loadavg().map((n) => n.toFixed(1)).join(' ');

console.log(`load average ${load()} at the start; ${channels} channels, guide ${process.env.FAKE_PROVIDER_GUIDE_FILE ?? 'none'}, a zap every ${zapMs / 1000} s for ${minutes} min`);
const provider = await startFakeProvider({ name: 'bench-zap-memory' });
await setStreamVariants(provider, { 101: 'fmp4-single', 102: 'fmp4-single' });
const entries = [
  { name: 'Zap One', url: '{base}/live/e2e-user/e2e-pass/101.m3u8', group: 'Zap' },
  { name: 'Zap Two', url: '{base}/live/e2e-user/e2e-pass/102.m3u8', group: 'Zap' },
  ...Array.from({ length: Math.max(0, channels - 2) }, (_, i) => ({ name: `Filler ${i}`, url: `{base}/nothing/${i}.m3u8`, group: `Filler ${i % 40}` })),
];
await provider.control('PUT', 'static', { path: '/zap.m3u', status: 200, headers: { 'Content-Type': 'audio/x-mpegurl' }, body: playlistText(entries) });
// One zapping run in a fresh profile: the playlist, with the guide or without it (the control).
async function zapRun(label, guide) {
  const harness = await Harness.start({ name: `bench-zap-memory-${label}`, windowManager: true });
  const samples = [];
  try {
    const session = await harness.newSession();
    await streamsReady(provider);
    const wizard = new Wizard(harness, { prefix: `zap-memory-${label}` });
    await wizard.toDetails('m3u');
    await wizard.fill('wiz-playlist', `${provider.url}/zap.m3u`);
    if (guide) await wizard.fill('wiz-epg', `${provider.url}/guide-file.xml`);
    const loaded = await wizard.load({ timeoutMs: 900000 });
    if (!loaded.done) throw new Error(`the load failed: ${loaded.error}`);
    await wizard.openGuide();
    const processes = () => {
      const program = harness.programPids();
      return { program, web: webProcessPids(program) };
    };
    await playFromGrid(session, 'Zap One');
    await waitForPlayback(session, { seconds: 2 });
    const started = Date.now();
    const programPids = processes().program;
    let zaps = 0;
    let nextSample = started;
    let nextZap = started + zapMs;
    let failures = 0;
    while (Date.now() - started < minutes * 60000) {
      const now = Date.now();
      if (now >= nextSample) {
        const { web } = processes();
        samples.push([(now - started) / 60000, rssMb(web), rssMb(programPids)]);
        nextSample += 10000;
      }
      if (now >= nextZap) {
        await session.evaluate(() => document.querySelector('.player-overlay')?.focus());
        await session.pressKeys(zaps % 2 === 0 ? '\uE015' : '\uE013'); // ArrowDown, ArrowUp
        zaps++;
        try {
          await waitForPlayback(session, { seconds: 1, timeoutMs: Math.max(5000, zapMs - 2000) });
        } catch (error) {
          failures++;
          console.log(`  ${label}, zap ${zaps}: ${error.message}`);
        }
        nextZap += zapMs;
      }
      await sleep(500);
    }
    console.log(`${label}:`);
    for (const [minute, web, shell] of samples.filter((_, i) => i % 6 === 0)) {
      console.log(`  minute ${minute.toFixed(1).padStart(5)}: web process ${web.toFixed(0)} MB, shell ${shell.toFixed(0)} MB`);
    }
    const atTwo = samples.find(([m]) => m >= 2) ?? samples.at(-1);
    const after = samples.filter(([m]) => m >= 2);
    const highest = Math.max(...after.map(([, web]) => web));
    const last = samples.at(-1);
    console.log(
      `  ${zaps} zaps (${failures} that did not play in time): web process ${atTwo[1].toFixed(0)} MB at 2 minutes (reference), ` +
        `highest after it ${highest.toFixed(0)} MB (+${(highest - atTwo[1]).toFixed(0)}), ${last[1].toFixed(0)} MB at the end ` +
        `(${last[1] - atTwo[1] >= 0 ? '+' : ''}${(last[1] - atTwo[1]).toFixed(0)}); shell ${atTwo[2].toFixed(0)} → ${last[2].toFixed(0)} MB; load ${load()}`,
    );
    return { atTwo: atTwo[1], highest, end: last[1] };
  } finally {
    await harness.stop();
  }
}

let summary;
try {
  // The control first: the same playlist and zaps without a guide, so growth of the player's own shows apart from the guide's.
  const control = withGuide && controlWanted ? await zapRun('control', false) : null;
  const run = await zapRun(withGuide ? 'guide' : 'no-guide', withGuide);
  summary =
    `zap-memory: ${(run.highest - run.atTwo).toFixed(0)} MB above the 2-minute mark (${run.atTwo.toFixed(0)} MB), ${(run.end - run.atTwo).toFixed(0)} MB at the end` +
    (control ? `; control without the guide ${(control.highest - control.atTwo).toFixed(0)} MB above (${control.atTwo.toFixed(0)} MB), ${(control.end - control.atTwo).toFixed(0)} MB at the end` : '') +
    ' (aim <= 200)';
} finally {
  await provider.stop();
}
console.log(`load average ${load()} at the end`);
console.log(summary);

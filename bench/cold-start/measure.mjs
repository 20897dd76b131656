// Cold start of the program on a profile whose guide cache holds a 20 000-channel, 730 000-programme
// guide (its M3U playlist fetched from the fake provider, as at every start), against the same test
// build started on an empty profile, to its first paint, in turns in one run.
//   node measure.mjs <page.js>
import { readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { Harness, Wizard, startFakeProvider, waitFor } from '../../e2e/lib/index.mjs';

const [script] = process.argv.slice(2);
const runs = Number(process.env.RUNS ?? 3);
const channels = Number(process.env.CHANNELS ?? 20000);
const programmes = Number(process.env.PROGRAMMES ?? 730000);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');

console.log(`machine: ${cpus().length} CPUs, load average ${load()} at the start`);
const provider = await startFakeProvider({ name: 'bench-cold-start' });
let playlist = '#EXTM3U\n';
for (let c = 0; c < channels; c++) {
  playlist += `#EXTINF:-1 tvg-id="c${c}" group-title="Group ${c % 40}",Channel ${c}\n${provider.url}/live/${c}.ts\n`;
}
await provider.control('PUT', 'static', { path: '/cold.m3u', body: playlist, headers: { 'Content-Type': 'audio/x-mpegurl' } });

// The page reports when the grid's first rows with programme blocks were painted (epoch ms), and
// the splash screen's lines it painted until then, each with its time (epoch ms).
const rowsPainted = () =>
  new Promise((resolve) => {
    const lines = [];
    const check = () => {
      const line = document.querySelector('.splash-progress')?.textContent;
      if (line && lines[lines.length - 1]?.text !== line) lines.push({ at: performance.timeOrigin + performance.now(), text: line });
      if (document.querySelector('.epg-channel-item') && document.querySelector('.epg-program-block')) {
        requestAnimationFrame(() => resolve({ at: performance.timeOrigin + performance.now(), lines }));
      } else {
        requestAnimationFrame(check);
      }
    };
    check();
  });
const firstPaint = () =>
  new Promise((resolve) => {
    const probe = () => {
      const paint = performance.getEntriesByType('paint');
      const entry = paint.find((e) => e.name === 'first-contentful-paint') ?? paint.find((e) => e.name === 'first-paint');
      if (entry) resolve(performance.timeOrigin + entry.startTime);
      else requestAnimationFrame(probe);
    };
    probe();
  });

async function timedStart(harness, probe) {
  const started = Date.now();
  const session = await harness.newSession({ waitForLoad: false, timeoutMs: 120000 });
  await session.setTimeouts({ script: 120000, pageLoad: 60000, implicit: 0 });
  const painted = await waitFor(
    async () => {
      try {
        return await session.evaluateAsync((source) => (0, eval)(source)(), String(probe));
      } catch {
        return null; // the page is not there yet
      }
    },
    { timeoutMs: 120000, intervalMs: 20, what: 'the first paint' },
  );
  if (typeof painted === 'number') return { ms: painted - started };
  return { ms: painted.at - started, lines: painted.lines, started };
}

// The splash screen's lines of one start: each at its time from the start, and the longest time one stood.
function splashLines({ lines, started, ms }) {
  if (!lines || lines.length === 0) return 'no line on the splash screen';
  let still = 0;
  for (let i = 1; i < lines.length; i++) still = Math.max(still, lines[i].at - lines[i - 1].at);
  still = Math.max(still, started + ms - lines[lines.length - 1].at);
  const shown = lines.map((l) => `+${Math.round(l.at - started)} ${l.text}`).join(' | ');
  return `${lines.length} lines, the longest standing ${Math.round(still)} ms (to the grid): ${shown}`;
}

const app = await Harness.start({ name: 'bench-cold-start' });
const bare = await Harness.start({ name: 'bench-cold-start-bare' });
const appMs = [];
const bareMs = [];
try {
  const session = await app.newSession();
  const wizard = new Wizard(app);
  await wizard.toDetails('m3u');
  await wizard.fill('wiz-playlist', `${provider.url}/cold.m3u`);
  const loaded = await wizard.load({ timeoutMs: 180000 });
  if (!loaded.done) throw new Error(`the wizard load failed: ${loaded.error}`);
  await wizard.openGuide();
  await session.setTimeouts({ script: 300000, pageLoad: 30000, implicit: 0 });
  await session.execute(`const s = document.createElement('script'); s.textContent = arguments[0]; document.head.appendChild(s);`, [
    readFileSync(script, 'utf8'),
  ]);
  const seeded = await session.evaluateAsync((n, per) => window.__coldStartBench.seed(n, per), channels, programmes);
  console.log(`profile: ${channels} channels, ${seeded.programmes} cached programmes (connection ${seeded.id})`);
  await app.quit();

  for (let run = 0; run < runs; run++) {
    const start = await timedStart(app, rowsPainted);
    const ms = start.ms;
    await app.quit();
    const bareRun = (await timedStart(bare, firstPaint)).ms;
    await bare.quit();
    appMs.push(ms);
    bareMs.push(bareRun);
    console.log(`run ${run + 1}: cached guide painted ${ms.toFixed(0)} ms after start; empty profile's first paint ${bareRun.toFixed(0)} ms`);
    console.log(`run ${run + 1}: splash screen: ${splashLines(start)}`);
  }
} finally {
  await app.stop();
  await bare.stop();
  await provider.stop();
}
console.log(`load average ${load()} at the end`);
const a = median(appMs);
const b = median(bareMs);
console.log(`medians of ${runs} runs: start -> cached guide painted ${a.toFixed(0)} ms; start -> first paint of an empty profile ${b.toFixed(0)} ms (aim <= 3x)`);
console.log(`cold-start: ${(a / b).toFixed(2)}`);

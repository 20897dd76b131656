// Loads a large guide from the fake provider through the program's real shell into a guide store
// in its page (the benchmark's page side, injected), RUNS times; each run then restarts the
// program with the same profile and reads the guide back from the cache.
//   node measure.mjs <page.js> <guide.xml>
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { Harness, startFakeProvider, waitFor } from '../../e2e/lib/index.mjs';
import { rssMb, webProcessPids } from '../web-processes.mjs';

const [script, guideFile] = process.argv.slice(2);
const runs = Number(process.env.RUNS ?? 3);
const steadyMs = Number(process.env.STEADY_MS ?? 8000);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');
const MB = 1e6;
const size = statSync(guideFile).size;

/** Web processes started by the program (children of its pids). */
function webProcesses(harness) {
  return webProcessPids(harness.programPids());
}

function statusKb(pid, field) {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return match ? Number(match[1]) : 0;
}

/** Resets the peak RSS of the web processes so the next reading is this run's own. */
function resetPeak(pids) {
  for (const pid of pids) {
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch {
      // not allowed here: the peak then covers the process's life
    }
  }
}

/**
 * Samples the web processes' RSS every 20 ms until stopped; with the page's phase marks (epoch ms)
 * it tells which phase holds the peak.
 */
function sampleRss(pids) {
  const samples = [];
  const timer = setInterval(() => {
    let kb = 0;
    for (const pid of pids) {
      try {
        kb += statusKb(pid, 'VmRSS');
      } catch {
        // gone
      }
    }
    samples.push([Date.now(), kb / 1000]);
  }, 20);
  return () => {
    clearInterval(timer);
    return samples;
  };
}

function rssAt(samples, epoch) {
  let best = null;
  for (const [t, mb] of samples) if (t <= epoch) best = mb;
  return best;
}

/** RSS at each phase mark and where the peak fell, for DETAIL=1. */
function rssReport(samples, marks) {
  if (samples.length === 0) return 'no RSS samples';
  let peak = samples[0];
  for (const sample of samples) if (sample[1] > peak[1]) peak = sample;
  const named = Object.entries(marks).sort((a, b) => a[1] - b[1]);
  const at = named.map(([name, t]) => `${name} ${Math.round(rssAt(samples, t) ?? 0)}`).join(', ');
  const after = named.filter(([, t]) => t <= peak[0]).at(-1);
  const start = samples[0][0];
  const every = samples.filter((_, i) => i % 10 === 0).map(([t, mb]) => `${((t - start) / 1000).toFixed(1)}s ${Math.round(mb)}`);
  const phases = named.map(([name, t]) => `${name} ${((t - start) / 1000).toFixed(2)}s`).join(', ');
  return (
    `RSS MB at ${at}; peak ${Math.round(peak[1])} MB ${after ? `${Math.round(peak[0] - after[1])} ms after ${after[0]}` : 'before the start'}\n` +
    `  phases: ${phases}\n  RSS every 200 ms: ${every.join(', ')}`
  );
}

/** PERF_OUT=file: records the web processes with perf while `run` runs (call graphs: PERF_GRAPH, default fp). */
async function perfDuring(pids, run) {
  const file = process.env.PERF_OUT;
  if (!file || pids.length === 0) return run();
  const graph = process.env.PERF_GRAPH ?? 'fp';
  const perf = spawn('perf', ['record', '--call-graph', graph, '-F', '499', '-o', file, '-p', pids.join(',')], { stdio: 'ignore' });
  try {
    return await run();
  } finally {
    perf.kill('SIGINT');
    await new Promise((resolve) => perf.once('exit', resolve));
  }
}

async function inject(session) {
  await session.setTimeouts({ script: 600000, pageLoad: 30000, implicit: 0 });
  await session.execute(
    `const script = document.createElement('script'); script.textContent = arguments[0]; document.head.appendChild(script);`,
    [readFileSync(script, 'utf8')],
  );
}

// Started in the page and polled, so no single driver call has to outlast the load.
async function pageCall(session, name, arg) {
  await session.execute(
    `window.__guideBenchResult = null;
     window.__guideBench[arguments[0]](arguments[1]).then(
       (value) => { window.__guideBenchResult = { ok: true, value }; },
       (reason) => { window.__guideBenchResult = { ok: false, reason: String(reason && reason.message || reason) }; });`,
    [name, arg ?? null],
  );
  const outcome = await waitFor(() => session.execute('return window.__guideBenchResult;'), {
    timeoutMs: 600000,
    intervalMs: 100,
    what: `the page's ${name}`,
  });
  if (!outcome.ok) throw new Error(`${name} failed in the page: ${outcome.reason}`);
  return outcome.value;
}

console.log(`machine: ${cpus().length} CPUs, load average ${load()} at the start`);
console.log(`guide: ${guideFile}, ${(size / MB).toFixed(1)} MB`);

const xmllint = [];
for (let i = 0; i < runs; i++) {
  const started = performance.now();
  execFileSync('xmllint', ['--stream', '--noout', guideFile]);
  xmllint.push(performance.now() - started);
  console.log(`xmllint --stream --noout run ${i + 1}: ${xmllint[i].toFixed(0)} ms`);
}

process.env.FAKE_PROVIDER_GUIDE_FILE = guideFile;
const provider = await startFakeProvider({ name: 'bench-guide-load' });
const harness = await Harness.start({ name: 'bench-guide-load' });
const results = [];
const before = [];
try {
  let session = await harness.newSession();
  const url = `${provider.url}/guide-file.xml`;
  if (process.env.DETAIL === '1') {
    await inject(session);
    console.log('reading only:', JSON.stringify(await pageCall(session, 'readOnly', url)));
    session = await harness.restart();
  }
  for (let run = 0; run < runs; run++) {
    await inject(session);
    const web = webProcesses(harness);
    resetPeak(web);
    const stopSampling = sampleRss(web);
    const restingMb = rssMb(web);
    const result = await (run === 0 ? perfDuring(web, () => pageCall(session, 'load', url)) : pageCall(session, 'load', url));
    // The steady state: what the web process keeps once the load is over and its garbage has gone.
    await new Promise((resolve) => setTimeout(resolve, steadyMs));
    const samples = stopSampling();
    result.restingMb = restingMb;
    result.steadyMb = median(samples.filter(([t]) => t >= samples.at(-1)[0] - 1000).map(([, mb]) => mb));
    if (process.env.DETAIL === '1') {
      const marks = Object.fromEntries(Object.entries(result.phases).map(([name, t]) => [name, result.timeOrigin + t]));
      console.log(rssReport(samples, marks));
    }
    result.peakRssMb = Math.max(0, ...web.map((pid) => statusKb(pid, 'VmHWM'))) / 1000;
    session = await harness.restart();
    await inject(session);
    const startedWeb = webProcesses(harness);
    resetPeak(startedWeb);
    result.read = await pageCall(session, 'readCache');
    result.read.peakRssMb = Math.max(0, ...startedWeb.map((pid) => statusKb(pid, 'VmHWM'))) / 1000;
    results.push(result);
    if (process.env.DETAIL === '1') console.log(JSON.stringify({ worker: result.worker, phases: result.phases, gaps: result.gaps, readPhases: result.read.phases, readGaps: result.read.gaps }));
    if (process.env.BEFORE === '1') {
      session = await harness.restart();
      await inject(session);
      const oldWeb = webProcesses(harness);
      resetPeak(oldWeb);
      const old = await pageCall(session, 'loadBefore', url);
      old.peakRssMb = Math.max(0, ...oldWeb.map((pid) => statusKb(pid, 'VmHWM'))) / 1000;
      before.push(old);
      console.log(
        `run ${run + 1}, former hand-over: last byte -> store ${old.lastByteToStoreMs.toFixed(0)} ms (decoding the text ${old.decodeMs.toFixed(0)}), ` +
          `first byte -> store ${old.firstByteToStoreMs.toFixed(0)} ms; longest frame gap ${old.frameGapMs.toFixed(0)} ms; web process peak ${old.peakRssMb.toFixed(0)} MB`,
      );
      session = await harness.restart();
    }
    const r = result;
    console.log(
      `run ${run + 1}: ${r.channels} channels, ${r.programmes} programmes, ${(r.bytes / MB).toFixed(1)} MB; ` +
        `last byte -> store ${r.lastByteToStoreMs.toFixed(0)} ms (parsed ${r.lastByteToParsedMs.toFixed(0)}, built ${r.buildMs.toFixed(0)}), ` +
        `first byte -> store ${r.firstByteToStoreMs.toFixed(0)} ms; longest frame gap ${r.frameGapMs.toFixed(0)} ms` +
        (r.longTaskMs === null ? '' : `, longest task ${r.longTaskMs.toFixed(0)} ms`) +
        `; web process ${r.restingMb.toFixed(0)} MB before, peak ${r.peakRssMb.toFixed(0)} MB, steady ${r.steadyMb.toFixed(0)} MB after (peak ${((r.peakRssMb - r.steadyMb) * MB / size).toFixed(2)} x the file above steady); cache write ${r.cacheWriteMs.toFixed(0)} ms (gap ${r.cacheWriteStallMs.toFixed(0)} ms); ` +
        `cache read after a restart ${r.read.ms.toFixed(0)} ms (${r.read.programmes} programmes, gap ${r.read.frameGapMs.toFixed(0)} ms, peak ${r.read.peakRssMb.toFixed(0)} MB)`,
    );
  }
} finally {
  await harness.stop();
  await provider.stop?.();
}

const lint = median(xmllint);
const ours = median(results.map((r) => r.lastByteToStoreMs));
const pick = (f) => median(results.map(f));
console.log(`load average ${load()} at the end`);
console.log(`\nmedians of ${runs} runs:`);
console.log(`  xmllint --stream --noout               ${lint.toFixed(0)} ms`);
console.log(`  last body byte -> guide in the store   ${ours.toFixed(0)} ms   (${(ours / lint).toFixed(2)} x xmllint; aim <= 1.5)`);
console.log(`  first body byte -> guide in the store  ${pick((r) => r.firstByteToStoreMs).toFixed(0)} ms`);
console.log(`  longest frame gap during the load      ${pick((r) => r.frameGapMs).toFixed(0)} ms   (aim < 100)`);
console.log(`  web process peak RSS                   ${pick((r) => r.peakRssMb).toFixed(0)} MB   (${(pick((r) => r.peakRssMb) * MB / size).toFixed(2)} x the file; aim <= 4)`);
console.log(
  `  web process steady after the load      ${pick((r) => r.steadyMb).toFixed(0)} MB (${pick((r) => r.restingMb).toFixed(0)} MB before it); ` +
    `peak above steady ${pick((r) => r.peakRssMb - r.steadyMb).toFixed(0)} MB = ${(pick((r) => r.peakRssMb - r.steadyMb) * MB / size).toFixed(2)} x the file (aim <= 2)`,
);
// The cache stands in for the whole load (the body's download and its parse), so that is what it is
// held against; the part after the last byte shrinks towards nothing as the parse keeps pace.
const whole = pick((r) => r.firstByteToStoreMs);
const against = (ms) => `${(ms / whole).toFixed(2)} x the load, first byte -> store; ${(ms / ours).toFixed(2)} x last byte -> store`;
console.log(`  cache write                            ${pick((r) => r.cacheWriteMs).toFixed(0)} ms   (${against(pick((r) => r.cacheWriteMs))}; aim <= 1)`);
console.log(`  cache read after a restart             ${pick((r) => r.read.ms).toFixed(0)} ms   (${against(pick((r) => r.read.ms))}; aim <= 1)`);
if (before.length > 0) {
  const old = (f) => median(before.map(f));
  console.log(
    `  former hand-over: last byte -> store ${old((r) => r.lastByteToStoreMs).toFixed(0)} ms (${(old((r) => r.lastByteToStoreMs) / lint).toFixed(2)} x xmllint), ` +
      `first byte -> store ${old((r) => r.firstByteToStoreMs).toFixed(0)} ms, frame gap ${old((r) => r.frameGapMs).toFixed(0)} ms, peak ${old((r) => r.peakRssMb).toFixed(0)} MB`,
  );
}
console.log(`guide-load: ${(ours / lint).toFixed(2)}`);

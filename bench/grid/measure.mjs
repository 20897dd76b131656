// Drives the program's real window (WebKitGTK under Xvfb, through WebKitWebDriver): injects the
// benchmark page, loads generated guides into the store and scrolls the grid, then prints the figures.
//   node measure.mjs <page.js> <page.css> <channel counts, reference first...>
// STYLE=<file.css ...> weighs extra rules laid over the page's own: after the figures above, the
// largest guide scrolls vertically with and without each file's rules in turn, twice each, in the
// same window.
// PERF=<file.data> records the web process with perf while the largest guide scrolls vertically.
// PAIRS=<n> (3): the largest guide's vertical scroll and the plain rows' are measured n times in
// turn, so a machine that slows down or speeds up part-way hits both; the last line is the ratio of
// their median p95s.
// LOGOS=http gives the channels logos of their own, small PNGs served by a local server, in place of
// one shared data: SVG.
// SHOT=<file.png> also saves the window showing the largest guide (scrolled to the middle, the
// first row focused), so a style change can be checked by eye against an earlier run.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { createServer } from 'node:http';
import { Harness } from '../../e2e/lib/index.mjs';
import { logoPng } from '../../e2e/fake-provider/logos.mjs';
import { webProcessPids } from '../web-processes.mjs';

const [script, styles, ...countArgs] = process.argv.slice(2);
const counts = countArgs.map(Number);
const loadRuns = Number(process.env.LOAD_RUNS ?? 3);
const scrollMs = Number(process.env.SCROLL_MS ?? 4000);
const pairs = Math.max(1, Number(process.env.PAIRS ?? 3));
// The program's own window size unless WINDOW=<width>x<height> asks for another.
const windowSize = process.env.WINDOW?.match(/^(\d+)x(\d+)$/);

let logoBase;
let logoServer;
if (process.env.LOGOS === 'http') {
  logoServer = createServer((req, res) => {
    const name = /^\/logos\/([a-z0-9]+)\.png$/.exec(req.url ?? '')?.[1];
    if (!name) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'no-cache' }).end(logoPng(name));
  });
  await new Promise((resolve) => logoServer.listen(0, '127.0.0.1', resolve));
  logoBase = `http://127.0.0.1:${logoServer.address().port}/logos`;
}

const fmt = (ms) => ms.toFixed(1).padStart(6);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function bench(session, name, ...args) {
  return session.evaluateAsync(
    (fn, rest) => window.__gridBench[fn](...rest),
    name,
    args,
  );
}

// CPU time the program spends per frame, read from /proc around a scroll: a busy machine stretches
// the frames' wall time, much less the work each frame takes, so style changes can be weighed by it.
const tick = 1000 / 100;
function cpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * tick;
  } catch {
    return 0;
  }
}

/** The program's own processes and the web processes they started. */
function programProcesses(harness) {
  const program = harness.programPids();
  return { program, web: webProcessPids(program) };
}

/** CPU ms of each thread name of the web processes, so the figure shows where the time goes. */
function threadCpu(pids) {
  const byName = new Map();
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/\d+$/, '#');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        byName.set(name, (byName.get(name) ?? 0) + (Number(fields[11]) + Number(fields[12])) * tick);
      } catch {
        // thread gone meanwhile
      }
    }
  }
  return byName;
}

let processes = { program: [], web: [] };

/** perf record of the web processes with call graphs, until stopped. */
function record(file) {
  const child = spawn('perf', ['record', '-q', '-g', '-o', file, '-p', processes.web.join(',')], { stdio: 'inherit' });
  return {
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.kill('SIGINT');
      }),
  };
}
const cpuNow = () => ({
  web: processes.web.reduce((sum, pid) => sum + cpuMs(pid), 0),
  ui: processes.program.reduce((sum, pid) => sum + cpuMs(pid), 0),
});

/** A scroll-like page call, with the CPU per frame of the web process and of the program itself. */
async function scrolled(session, name, ...args) {
  const before = cpuNow();
  const threadsBefore = threadCpu(processes.web);
  const figures = await bench(session, name, ...args);
  const after = cpuNow();
  const threadsAfter = threadCpu(processes.web);
  figures.threads = [...threadsAfter]
    .map(([thread, ms]) => [thread, (ms - (threadsBefore.get(thread) ?? 0)) / figures.frames])
    .filter(([, ms]) => ms >= 1)
    .sort((a, b) => b[1] - a[1]);
  figures.cpuWeb = (after.web - before.web) / figures.frames;
  figures.cpuUi = (after.ui - before.ui) / figures.frames;
  return figures;
}

// Painting runs on the CPU here (no GPU under Xvfb), so other load on the machine shows in the frames.
const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');
const loadBefore = load();
const harness = await Harness.start({ name: 'bench-grid' });
const results = [];
results.weighed = [];
const styleFiles = (process.env.STYLE ?? '').split(/\s+/).filter(Boolean);
try {
  const session = await harness.newSession();
  await session.setTimeouts({ script: 120000, pageLoad: 30000, implicit: 0 });
  if (windowSize) await session.setWindowRect({ x: 0, y: 0, width: Number(windowSize[1]), height: Number(windowSize[2]) });
  await session.execute(
    `const style = document.createElement('style');
     style.textContent = arguments[0];
     document.head.appendChild(style);
     const script = document.createElement('script');
     script.textContent = arguments[1];
     document.head.appendChild(script);`,
    [readFileSync(styles, 'utf8'), readFileSync(script, 'utf8')],
  );
  await bench(session, 'mount');
  processes = programProcesses(harness);
  const viewport = await bench(session, 'viewport');
  const ua = await session.evaluate(() => navigator.userAgent);
  console.log(`window ${viewport.width} x ${viewport.height}, ${ua}`);
  console.log(`machine: ${cpus().length} CPUs, load average ${loadBefore} at the start`);

  // A short warm-up so neither measured run pays for the first compilation alone.
  await bench(session, 'generate', 300);
  await bench(session, 'load');
  await bench(session, 'scroll', 'y', 500, 60);
  await bench(session, 'reset');

  const floor = {
    vertical: await scrolled(session, 'baseline', 'y', scrollMs, 60),
    horizontal: await scrolled(session, 'baseline', 'x', scrollMs, 30),
  };
  results.floor = floor;

  for (const n of counts) {
    const loads = [];
    let generated;
    for (let run = 0; run < loadRuns; run++) {
      await bench(session, 'reset');
      generated = await bench(session, 'generate', n, logoBase);
      loads.push(await bench(session, 'load'));
    }
    const recording = process.env.PERF && n === counts[counts.length - 1] ? record(process.env.PERF) : null;
    const vertical = await scrolled(session, 'scroll', 'y', scrollMs, 60);
    if (recording) await recording.stop();
    const repaint = await scrolled(session, 'repaint', scrollMs / 2);
    await bench(session, 'toMiddle');
    const horizontal = await scrolled(session, 'scroll', 'x', scrollMs, 30);
    const after = await bench(session, 'counts');
    if (process.env.SHOT && n === counts[counts.length - 1]) {
      await bench(session, 'still');
      await session.screenshot(process.env.SHOT);
    }
    const unrelated = await bench(session, 'unrelatedUpdate');
    results.push({ n, generated, loads, vertical, repaint, horizontal, after, unrelated });
    if (n === counts[counts.length - 1]) {
      results.pairs = [{ floor: floor.vertical, grid: vertical }];
      for (let pair = 1; pair < pairs; pair++) {
        const plain = await scrolled(session, 'baseline', 'y', scrollMs, 60);
        await bench(session, 'toMiddle');
        results.pairs.push({ floor: plain, grid: await scrolled(session, 'scroll', 'y', scrollMs, 60) });
      }
    }
    if (styleFiles.length > 0 && n === counts[counts.length - 1]) {
      for (const file of styleFiles) {
        const extra = readFileSync(file, 'utf8');
        const weighed = { file, without: [], with: [] };
        for (let round = 0; round < 4; round++) {
          const on = round % 2 === 1;
          await session.execute(
            `let sheet = document.getElementById('bench-extra-style');
             if (!sheet) { sheet = document.createElement('style'); sheet.id = 'bench-extra-style'; document.head.appendChild(sheet); }
             sheet.textContent = arguments[0];`,
            [on ? extra : ''],
          );
          await bench(session, 'toMiddle');
          weighed[on ? 'with' : 'without'].push(await scrolled(session, 'scroll', 'y', scrollMs, 60));
        }
        results.weighed.push(weighed);
      }
    }
    await bench(session, 'reset');
  }
} finally {
  await harness.stop();
  logoServer?.close();
}

console.log(`load average ${load()} at the end`);
const frames = (s) =>
  `${String(s.frames).padStart(4)} frames   median ${fmt(s.median)} ms   p95 ${fmt(s.p95)} ms   max ${fmt(s.max)} ms` +
  `   (script per frame: median ${fmt(s.scriptMedian)} ms, p95 ${fmt(s.scriptP95)} ms;` +
  ` CPU per frame: web process ${fmt(s.cpuWeb)} ms, program ${fmt(s.cpuUi)} ms)`;
const threads = (s) => `      web process threads per frame: ${s.threads.map(([t, ms]) => `${t} ${ms.toFixed(1)}`).join(', ')} ms`;
console.log('\nthis window scrolling a static page of plain rows (the display\'s own floor):');
console.log(`  scrolling vertical    ${frames(results.floor.vertical)}`);
console.log(threads(results.floor.vertical));
console.log(`  scrolling horizontal  ${frames(results.floor.horizontal)}`);

for (const [i, r] of results.entries()) {
  const label = i === 0 && results.length > 1 ? ' (reference)' : '';
  console.log(`\n${r.n} channels${label}: ${r.generated.programmes} programmes (generated in ${r.generated.ms.toFixed(0)} ms)`);
  const paints = r.loads.map((l) => l.paintMs);
  console.log(
    `  store update -> first painted grid  median ${fmt(median(paints))} ms   runs ${paints.map((p) => p.toFixed(1)).join(', ')} ms` +
      `   (store action itself: ${fmt(median(r.loads.map((l) => l.setMs)))} ms; painted ${r.loads[0].rows} rows, ${r.loads[0].blocks} blocks)`,
  );
  for (const [axis, s] of [['vertical  ', r.vertical], ['horizontal', r.horizontal]]) {
    console.log(
      `  scrolling ${axis}  ${frames(s)}` +
        `   peak: ${s.peak.rows} rows, ${s.peak.channelItems} channel items, ${s.peak.blocks} blocks, ${s.peak.elements} elements`,
    );
    console.log(threads(s));
  }
  console.log(`  repainting only (30 px down and back, no new rows)  ${frames(r.repaint)}`);
  console.log(threads(r.repaint));
  console.log(
    `  in the document after scrolling: ${r.after.rows} rows, ${r.after.channelItems} channel items, ${r.after.blocks} programme blocks,` +
      ` ${r.after.noData} no-data cells, ${r.after.elements} grid elements`,
  );
  console.log(`  store update the grid does not read (open and close a programme): ${r.unrelated.mutations} DOM changes`);
}

for (const weighed of results.weighed) {
  const cpu = (list) => median(list.map((f) => f.cpuWeb)).toFixed(1);
  console.log(`\nthe largest guide scrolling vertically, without and with ${weighed.file}, in turn` +
    ` (median web process CPU per frame ${cpu(weighed.without)} -> ${cpu(weighed.with)} ms):`);
  for (const key of ['without', 'with']) {
    for (const s of weighed[key]) console.log(`  ${key.padEnd(8)} ${frames(s)}\n  ${threads(s)}`);
  }
}
const last = results[results.length - 1];
console.log(
  `\n${last.n} channels against the plain rows, p95: vertical ${(last.vertical.p95 / results.floor.vertical.p95).toFixed(2)}x,` +
    ` horizontal ${(last.horizontal.p95 / results.floor.horizontal.p95).toFixed(2)}x`,
);
const floorP95 = median(results.pairs.map((p) => p.floor.p95));
const gridP95 = median(results.pairs.map((p) => p.grid.p95));
console.log(
  `vertical in turn, ${results.pairs.length} pairs: plain rows p95 ${results.pairs.map((p) => fmt(p.floor.p95).trim()).join(', ')} ms;` +
    ` ${last.n} channels p95 ${results.pairs.map((p) => fmt(p.grid.p95).trim()).join(', ')} ms`,
);
const ratio = gridP95 / floorP95;
console.log(`grid: ${ratio.toFixed(2)}`);

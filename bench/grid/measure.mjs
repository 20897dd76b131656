// Drives the program's real window (WebKitGTK under Xvfb, through WebKitWebDriver): injects the
// benchmark page, loads generated guides into the store and scrolls the grid, then prints the figures.
//   node measure.mjs <page.js> <page.css> <channel counts, reference first...>
// STYLE=<file.css> weighs extra rules laid over the page's own: after the figures above, the largest
// guide scrolls vertically with and without them in turn, twice each, in the same window.
// SHOT=<file.png> also saves the window showing the largest guide (scrolled to the middle, the
// first row focused), so a style change can be checked by eye against an earlier run.
import { readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { Harness } from '../../e2e/lib/index.mjs';

const [script, styles, ...countArgs] = process.argv.slice(2);
const counts = countArgs.map(Number);
const loadRuns = Number(process.env.LOAD_RUNS ?? 3);
const scrollMs = Number(process.env.SCROLL_MS ?? 4000);
// The program's own window size unless WINDOW=<width>x<height> asks for another.
const windowSize = process.env.WINDOW?.match(/^(\d+)x(\d+)$/);

const fmt = (ms) => ms.toFixed(1).padStart(6);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function bench(session, name, ...args) {
  return session.evaluateAsync(
    (fn, rest) => window.__gridBench[fn](...rest),
    name,
    args,
  );
}

// Painting runs on the CPU here (no GPU under Xvfb), so other load on the machine shows in the frames.
const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');
const loadBefore = load();
const harness = await Harness.start({ name: 'bench-grid' });
const results = [];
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
    vertical: await bench(session, 'baseline', 'y', scrollMs, 60),
    horizontal: await bench(session, 'baseline', 'x', scrollMs, 30),
  };
  results.floor = floor;

  for (const n of counts) {
    const loads = [];
    let generated;
    for (let run = 0; run < loadRuns; run++) {
      await bench(session, 'reset');
      generated = await bench(session, 'generate', n);
      loads.push(await bench(session, 'load'));
    }
    const vertical = await bench(session, 'scroll', 'y', scrollMs, 60);
    const repaint = await bench(session, 'repaint', scrollMs / 2);
    await bench(session, 'toMiddle');
    const horizontal = await bench(session, 'scroll', 'x', scrollMs, 30);
    const after = await bench(session, 'counts');
    if (process.env.SHOT && n === counts[counts.length - 1]) {
      await bench(session, 'still');
      await session.screenshot(process.env.SHOT);
    }
    const unrelated = await bench(session, 'unrelatedUpdate');
    results.push({ n, generated, loads, vertical, repaint, horizontal, after, unrelated });
    if (process.env.STYLE && n === counts[counts.length - 1]) {
      const extra = readFileSync(process.env.STYLE, 'utf8');
      const weighed = { without: [], with: [] };
      for (let round = 0; round < 4; round++) {
        const on = round % 2 === 1;
        await session.execute(
          `let sheet = document.getElementById('bench-extra-style');
           if (!sheet) { sheet = document.createElement('style'); sheet.id = 'bench-extra-style'; document.head.appendChild(sheet); }
           sheet.textContent = arguments[0];`,
          [on ? extra : ''],
        );
        await bench(session, 'toMiddle');
        weighed[on ? 'with' : 'without'].push(await bench(session, 'scroll', 'y', scrollMs, 60));
      }
      results.weighed = weighed;
    }
    await bench(session, 'reset');
  }
} finally {
  await harness.stop();
}

console.log(`load average ${load()} at the end`);
const frames = (s) =>
  `${String(s.frames).padStart(4)} frames   median ${fmt(s.median)} ms   p95 ${fmt(s.p95)} ms   max ${fmt(s.max)} ms` +
  `   (script per frame: median ${fmt(s.scriptMedian)} ms, p95 ${fmt(s.scriptP95)} ms)`;
console.log('\nthis window scrolling a static page of plain rows (the display\'s own floor):');
console.log(`  scrolling vertical    ${frames(results.floor.vertical)}`);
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
  }
  console.log(`  repainting only (30 px down and back, no new rows)  ${frames(r.repaint)}`);
  console.log(
    `  in the document after scrolling: ${r.after.rows} rows, ${r.after.channelItems} channel items, ${r.after.blocks} programme blocks,` +
      ` ${r.after.noData} no-data cells, ${r.after.elements} grid elements`,
  );
  console.log(`  store update the grid does not read (open and close a programme): ${r.unrelated.mutations} DOM changes`);
}

if (results.weighed) {
  console.log(`\nthe largest guide scrolling vertically, without and with ${process.env.STYLE}, in turn:`);
  for (const key of ['without', 'with']) {
    for (const s of results.weighed[key]) console.log(`  ${key.padEnd(8)} ${frames(s)}`);
  }
}
const last = results[results.length - 1];
const ratio = last.vertical.p95 / results.floor.vertical.p95;
console.log(
  `\n${last.n} channels against the plain rows, p95: vertical ${(ratio).toFixed(2)}x,` +
    ` horizontal ${(last.horizontal.p95 / results.floor.horizontal.p95).toFixed(2)}x`,
);
console.log(`grid: ${ratio.toFixed(2)}`);

// Drives the storm and the read-and-drop of bench/bridge-reads/run in one window and prints the figures.
import { loadavg } from 'node:os';
import {
  Harness,
  clientConfig,
  readStormFaults,
  readStormWays,
  sleep,
  startFakeProvider,
  startReadStorm,
  waitFor,
} from '../../e2e/lib/index.mjs';
import { rssMb, webProcessPids } from '../web-processes.mjs';

const count = Number(process.env.COUNT ?? 10000);
const dropMb = Number(process.env.DROP_MB ?? 2048);
const load = () => loadavg().map((n) => n.toFixed(1)).join(' ');

// Page function: reads one body with four reads in flight and keeps none of its bytes; started here and
// polled, so no driver call has to outlast it. window.__dropped holds the outcome.
function startReadAndDrop(config) {
  window.__dropped = null;
  readAndDrop(config).then(
    (value) => (window.__dropped = value),
    (failure) => (window.__dropped = { failure: String(failure) }),
  );
  async function readAndDrop(config) {
    const bridge = window.ShellBridge;
    const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: config });
    const head = await bridge.invoke('plugin:http|fetch_send', { rid });
    let index = 0;
    const read = () => bridge.invoke('plugin:http|fetch_read_body', { rid: head.rid, index: index++ });
    const inFlight = [read(), read(), read(), read()];
    let bytes = 0;
    const started = performance.now();
    for (;;) {
      const view = new Uint8Array(await inFlight.shift());
      if (view.length === 1 && view[0] === 1) break;
      inFlight.push(read());
      bytes += view.length - 1;
    }
    for (const late of inFlight) late.catch(() => undefined);
    return { bytes, ms: performance.now() - started };
  }
}

console.log(`load average ${load()} at the start`);
const provider = await startFakeProvider({ name: 'bench-bridge-reads' });
await provider.addFault(readStormFaults());
const harness = await Harness.start({ name: 'bench-bridge-reads' });
let summary;
try {
  const session = await harness.newSession();
  await session.setTimeouts({ script: 600000, pageLoad: 30000, implicit: 0 });
  const web = webProcessPids(harness.programPids());
  const startRss = rssMb(web);
  console.log(`web process RSS at the start: ${startRss.toFixed(0)} MB`);

  await session.evaluate(startReadStorm, provider.url, clientConfig(provider.url), count, 3, readStormWays);
  const marks = [];
  const started = Date.now();
  for (let next = 1000; ; ) {
    const state = await session.evaluate(() => window.__readStorm);
    while (state.done >= next && next <= count) {
      marks.push([next, rssMb(web)]);
      console.log(`  after ${String(next).padStart(6)} requests: web process ${marks.at(-1)[1].toFixed(0)} MB (load ${load()})`);
      next += 1000;
    }
    if (state.finished) break;
    if (Date.now() - started > 1800000) throw new Error(`the storm did not end in 30 minutes: ${JSON.stringify(state)}`);
    await sleep(200);
  }
  const finishedAt = Date.now();
  const settled = await waitFor(
    async () => {
      const state = await session.evaluate(() => window.__readStorm);
      return Object.keys(state.pending).length === 0 ? state : null;
    },
    { timeoutMs: 10000, intervalMs: 100, what: 'every call answered' },
  ).catch(() => session.evaluate(() => window.__readStorm));
  const unanswered = Object.values(settled.pending).reduce((a, b) => a + b, 0);
  console.log(`storm: ${settled.done} requests in ${((finishedAt - started) / 1000).toFixed(1)} s; outcomes ${JSON.stringify(settled.outcomes)}`);
  console.log(`calls unanswered 10 s after the last request: ${unanswered} ${JSON.stringify(settled.pending)} (reference: 0)`);
  if (settled.unexpected.length) console.log(`unexpected: ${settled.unexpected.slice(0, 5).join('; ')} (${settled.unexpected.length})`);
  const first = marks[0]?.[1] ?? startRss;
  const end = marks.at(-1)?.[1] ?? rssMb(web);
  console.log(`web process RSS after ${count} requests ${end.toFixed(0)} MB vs ${first.toFixed(0)} MB after the first 1000 (reference): ${(end - first >= 0 ? '+' : '')}${(end - first).toFixed(0)} MB`);

  let drop = '';
  if (dropMb > 0) {
    await sleep(5000);
    const before = rssMb(web);
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, rssMb(web))), 50);
    const bytes = dropMb * 1024 * 1024;
    await session.evaluate(startReadAndDrop, clientConfig(`${provider.url}/big?bytes=${bytes}`));
    const read = await waitFor(() => session.evaluate(() => window.__dropped), { timeoutMs: 600000, intervalMs: 250, what: 'the read' });
    if (read.failure) throw new Error(`the read failed: ${read.failure}`);
    clearInterval(sampler);
    const at = rssMb(web);
    await sleep(5000);
    const after = rssMb(web);
    console.log(
      `read and drop ${dropMb} MiB (${read.bytes === bytes ? 'whole' : `${read.bytes} bytes!`}) in ${(read.ms / 1000).toFixed(1)} s: web process ${before.toFixed(0)} MB before (reference), peak ${peak.toFixed(0)} MB (+${(peak - before).toFixed(0)}), ${at.toFixed(0)} MB at the end, ${after.toFixed(0)} MB 5 s after (load ${load()})`,
    );
    drop = `; drop peak +${(peak - before).toFixed(0)} MB`;
  }
  summary = `bridge-reads: ${unanswered} unanswered, RSS ${end.toFixed(0)} MB after ${count} vs ${first.toFixed(0)} MB after 1000${drop}`;
} finally {
  await harness.stop();
  await provider.stop();
}
console.log(`load average ${load()} at the end`);
console.log(summary);

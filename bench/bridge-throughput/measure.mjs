// Reads one large body through the shell's HTTP bridge in the program's page, and the same URL with
// curl, alternately, and prints both throughputs and their ratio.
import { execFile } from 'node:child_process';
import { loadavg } from 'node:os';
import { promisify } from 'node:util';
import { Harness, clientConfig, pageRequest, startFakeProvider, waitFor } from '../../e2e/lib/index.mjs';

const load = () => loadavg().map((n) => n.toFixed(2)).join(' ');

// Reads the body as the page's request adapter does: four reads in flight, each naming its place in the
// body, the next asked for as soon as one arrives, before this one is looked at, until the end marker.
// Also times the page's frames meanwhile: the longest gap between two frames is how long the page froze.
async function pipelinedRequest(config) {
  const bridge = window.ShellBridge;
  let frameGapMs = 0;
  let lastFrame = performance.now();
  let framing = true;
  let frameGapAtMs = 0;
  const frame = (now) => {
    if (now - lastFrame > frameGapMs) frameGapAtMs = lastFrame - started;
    frameGapMs = Math.max(frameGapMs, now - lastFrame);
    lastFrame = now;
    if (framing) requestAnimationFrame(frame);
  };
  const started = performance.now();
  requestAnimationFrame(frame);
  const requestRid = await bridge.invoke('plugin:http|fetch', { clientConfig: config });
  const head = await bridge.invoke('plugin:http|fetch_send', { rid: requestRid });
  let index = 0;
  const read = () => bridge.invoke('plugin:http|fetch_read_body', { rid: head.rid, index: index++ });
  let bytes = 0;
  let chunks = 0;
  let ended = false;
  const problems = [];
  let firstChunkMs;
  const inFlight = [read(), read(), read(), read()];
  while (problems.length === 0) {
    const reply = await inFlight.shift();
    const view = new Uint8Array(reply);
    const trailer = view.length > 0 ? view[view.length - 1] : -1;
    if (trailer === 1 && view.length === 1) {
      ended = true;
      break;
    }
    if (trailer !== 0) {
      problems.push('reply of ' + view.length + ' bytes ends in ' + trailer);
      break;
    }
    inFlight.push(read());
    firstChunkMs ??= performance.now() - started;
    const n = view.length - 1;
    if (n > 0 && (view[0] !== bytes % 251 || view[n - 1] !== (bytes + n - 1) % 251)) {
      problems.push('chunk at ' + bytes + ' is out of pattern');
    }
    bytes += n;
    chunks++;
  }
  const elapsedMs = performance.now() - started;
  for (const late of inFlight) late.catch(() => undefined);
  // One more frame, so a freeze at the very end is counted too.
  await new Promise((resolve) => requestAnimationFrame(resolve));
  framing = false;
  frameGapMs = Math.max(frameGapMs, performance.now() - lastFrame);
  return { bytes, chunks, ended, problems, elapsedMs, firstChunkMs, frameGapMs, frameGapAtMs };
}

const run = promisify(execFile);
const bytes = Number(process.env.BYTES ?? 200 * 1024 * 1024);
const runs = Number(process.env.RUNS ?? 3);
const MiB = 1024 * 1024;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const rate = (n, ms) => n / MiB / (ms / 1000);

// Started in the page and polled, so no single driver call has to outlast the read.
async function pageRead(session, url) {
  await session.execute(
    `window.__bridgeBench = null;
     (${pipelinedRequest})(arguments[0]).then(
       (value) => { window.__bridgeBench = { ok: true, value }; },
       (reason) => { window.__bridgeBench = { ok: false, reason: String(reason) }; });`,
    [clientConfig(url)],
  );
  const outcome = await waitFor(() => session.execute('return window.__bridgeBench;'), {
    timeoutMs: 600000,
    intervalMs: 50,
    what: 'the page to read the body',
  });
  if (!outcome.ok) throw new Error(`page read failed: ${outcome.reason}`);
  const result = outcome.value;
  if (!result.ended || result.bytes !== bytes || result.problems.length > 0) {
    throw new Error(`page read ${result.bytes} of ${bytes} bytes, ended ${result.ended}: ${result.problems.join('; ')}`);
  }
  return result;
}

async function curlRead(url) {
  const { stdout } = await run('curl', ['-s', '-S', '-o', '/dev/null', '-w', '%{size_download} %{time_total}', url], {
    timeout: 600000,
  });
  const [size, seconds] = stdout.trim().split(' ').map(Number);
  if (size !== bytes) throw new Error(`curl read ${size} of ${bytes} bytes`);
  return seconds * 1000;
}

console.log(`load average before: ${load()}`);
const provider = await startFakeProvider({ name: 'bench-bridge-throughput' });
const harness = await Harness.start({ name: 'bench-bridge-throughput' });
try {
  const session = await harness.newSession();
  const url = `${provider.url}/big?bytes=${bytes}`;
  // One small read first: the request adapter's first use and the connection set-up are not measured.
  await session.execute(
    `window.__bridgeWarm = null; (${pageRequest})(arguments[0], null).then((v) => { window.__bridgeWarm = v; });`,
    [clientConfig(`${provider.url}/big?bytes=65536`)],
  );
  await waitFor(() => session.execute('return window.__bridgeWarm;'), { timeoutMs: 30000, what: 'the warm-up read' });
  await curlRead(`${provider.url}/big?bytes=${bytes}`).catch(() => undefined);

  const page = [];
  const curl = [];
  const gaps = [];
  console.log(`body: ${(bytes / MiB).toFixed(1)} MiB from ${url}`);
  for (let i = 0; i < runs; i++) {
    const result = await pageRead(session, url);
    page.push(result.elapsedMs);
    gaps.push(result.frameGapMs);
    const curlMs = await curlRead(url);
    curl.push(curlMs);
    console.log(
      `run ${i + 1}: bridge ${result.elapsedMs.toFixed(0)} ms (${rate(bytes, result.elapsedMs).toFixed(1)} MiB/s, ` +
        `${result.chunks} chunks of ${(bytes / result.chunks / 1024).toFixed(1)} KiB on average, first after ` +
        `${result.firstChunkMs.toFixed(0)} ms, longest frame gap ${result.frameGapMs.toFixed(0)} ms from ${result.frameGapAtMs.toFixed(0)} ms), ` +
        `curl ${curlMs.toFixed(0)} ms (${rate(bytes, curlMs).toFixed(1)} MiB/s)`,
    );
  }
  // Where the time goes: a bare round trip, and one 2 MiB reply that the shell holds complete
  // (a data URL, so no network is involved).
  const probe = await session.evaluateAsync(async (dataConfig) => {
    const bridge = window.ShellBridge;
    let started = performance.now();
    for (let i = 0; i < 50; i++) await bridge.invoke('plugin:app|version');
    const roundTripMs = (performance.now() - started) / 50;
    const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: dataConfig });
    const head = await bridge.invoke('plugin:http|fetch_send', { rid });
    started = performance.now();
    const reply = await bridge.invoke('plugin:http|fetch_read_body', { rid: head.rid });
    return { roundTripMs, replyMs: performance.now() - started, replyBytes: reply.byteLength };
  }, clientConfig(`data:application/octet-stream;base64,${Buffer.alloc(2 * MiB, 7).toString('base64')}`));
  console.log(
    `bridge round trip ${probe.roundTripMs.toFixed(2)} ms; one reply of ${(probe.replyBytes / MiB).toFixed(1)} MiB held by the shell ` +
      `${probe.replyMs.toFixed(0)} ms (${rate(probe.replyBytes, probe.replyMs).toFixed(1)} MiB/s)`,
  );
  const pageMs = median(page);
  const curlMs = median(curl);
  console.log(`median: bridge ${rate(bytes, pageMs).toFixed(1)} MiB/s, curl ${rate(bytes, curlMs).toFixed(1)} MiB/s`);
  console.log(`longest frame gap while reading: median ${median(gaps).toFixed(0)} ms, worst ${Math.max(...gaps).toFixed(0)} ms`);
  console.log(`load average after: ${load()}`);
  console.log(`bridge-throughput: ${(curlMs / pageMs).toFixed(3)}`);
} finally {
  await harness.stop();
  await provider.stop();
}

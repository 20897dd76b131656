// Time to first frame on the fake provider's live stream (one level of MPEG-TS by default), three roads in one run, rounds taken in
// turn so that drift in the machine's load falls on all of them alike:
//   shell    the program's own web view, the application's engine configuration (fast mode) with
//            its loader: every playlist and segment through the shell's HTTP service;
//   direct   the same configuration without the loader (the engine's own), in a plain page on a
//            local http origin (the fake provider's), opened in WebKitGTK's MiniBrowser: the same
//            web engine and media stack as the program, a browser of its own;
//   in-view  the engine's own loader inside the program's web view (cross-origin from the
//            program's page to the loopback), for comparison.
// A load runs from the start of the load to the video's first "playing" event. Last, the product
// itself: the channel played from the guide grid in the fast mode, its start-up time as the player
// reports it ("Startup" in the diagnostics: also from the start of the load to "playing").
//   node measure.mjs <bundle.js>
import { existsSync, readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { Harness, startFakeProvider } from '../../e2e/lib/index.mjs';
import { Wizard, waitForGuide } from '../../e2e/lib/index.mjs';
import {
  closeStreamSettings,
  copyDiagnostics,
  playFromGrid,
  playerKey,
  playlistText,
  reportFields,
  setStreamVariants,
  streamsReady,
  waitForPlayback,
  watchPlayer,
  Keys,
} from '../../e2e/lib/playback.mjs';

const [bundlePath] = process.argv.slice(2);
const rounds = Number(process.env.ROUNDS ?? 9);
const warmup = Number(process.env.WARMUP ?? 2);
const productRounds = Number(process.env.PRODUCT_ROUNDS ?? 5);
// One level: a level switch of a live MPEG-TS stream stalls this web view's audio buffer, which
// would stop a load that switched before its first frame (see e2e/tests/playback.test.mjs).
const variant = process.env.STREAM ?? 'ts-single';
const miniBrowser =
  process.env.MINIBROWSER ??
  ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser'].find((p) => existsSync(p));
if (!miniBrowser) {
  console.error('first-frame: WebKitGTK\'s MiniBrowser not found (set MINIBROWSER)');
  process.exit(1);
}

const bundle = readFileSync(bundlePath, 'utf8');
const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');
const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (ms) => ms.toFixed(0).padStart(5);

const loadBefore = load();
const provider = await startFakeProvider({ name: 'bench-first-frame' });
const harnesses = [];
try {
  const ready = await streamsReady(provider);
  await setStreamVariants(provider, { 901: variant });
  const streamUrl = `${provider.url}/streams/901.m3u8`;
  await provider.setStatic({
    path: '/bench/first-frame.html',
    headers: { 'Content-Type': 'text/html; charset=utf-8' },
    body: '<!doctype html><meta charset="utf-8"><title>first frame</title><body style="margin:0;background:#000"><script src="/bench/first-frame-bench.js"></script>',
  });
  await provider.setStatic({
    path: '/bench/first-frame-bench.js',
    headers: { 'Content-Type': 'text/javascript; charset=utf-8' },
    body: Buffer.from(bundle).toString('base64'),
    base64: true,
  });

  const program = await Harness.start({ name: 'bench-first-frame' });
  harnesses.push(program);
  const inProgram = await program.newSession();
  await inProgram.setTimeouts({ script: 60000, pageLoad: 30000, implicit: 0 });
  await inProgram.execute(
    `const script = document.createElement('script'); script.textContent = arguments[0]; document.head.appendChild(script);`,
    [bundle],
  );

  const browser = await Harness.start({ name: 'bench-first-frame-minibrowser', binary: miniBrowser, args: ['--automation'] });
  harnesses.push(browser);
  const inBrowser = await browser.newSession();
  await inBrowser.setTimeouts({ script: 60000, pageLoad: 30000, implicit: 0 });
  await inBrowser.navigate(`${provider.url}/bench/first-frame.html`);
  await inBrowser.waitForPage(() => window.__firstFrame !== undefined, { timeoutMs: 20000, what: 'the benchmark page' });

  const roads = {
    shell: { session: inProgram, road: 'shell', what: 'shell road: ShellHlsLoader, program web view' },
    direct: { session: inBrowser, road: 'direct', what: 'direct road: engine\'s loader, http page, MiniBrowser' },
    inView: { session: inProgram, road: 'direct', what: 'engine\'s loader inside the program web view' },
  };
  const failures = Object.fromEntries(Object.keys(roads).map((n) => [n, []]));
  const measureOnce = async (r) => {
    try {
      return await r.session.evaluateAsync((url, road) => window.__firstFrame.measure(url, road), streamUrl, r.road);
    } catch (error) {
      failures[r.name].push(error.message);
      return null;
    }
  };
  for (const [name, r] of Object.entries(roads)) r.name = name;

  console.log(`program: ${await inProgram.evaluate(() => navigator.userAgent)}`);
  console.log(`  page origin ${await inProgram.evaluate(() => location.origin)}`);
  console.log(`MiniBrowser: ${await inBrowser.evaluate(() => navigator.userAgent)}`);
  console.log(`  page origin ${await inBrowser.evaluate(() => location.origin)}`);
  console.log(`stream: ${streamUrl} (variant ${variant}; ${ready.segments} segments of ${ready.segmentMs / 1000} s, live window)`);
  console.log(`machine: ${cpus().length} CPUs, load average ${loadBefore} at the start; ${warmup} warm-up and ${rounds} measured rounds`);

  const names = Object.keys(roads);
  for (let i = 0; i < warmup; i++) for (const name of names) await measureOnce(roads[name]);
  const results = Object.fromEntries(names.map((n) => [n, []]));
  for (let i = 0; i < rounds; i++) {
    // A different road first in each round.
    for (let k = 0; k < names.length; k++) {
      const name = names[(i + k) % names.length];
      const result = await measureOnce(roads[name]);
      if (result) results[name].push(result);
    }
  }

  console.log(`load average ${load()} at the end\n`);
  console.log('time to first frame (ms; start of load -> first "playing"), median and range; median marks:');
  for (const name of names) {
    const list = results[name];
    const ms = list.map((r) => r.ms);
    const mark = (key) => {
      const values = list.map((r) => r.marks[key]).filter((v) => v !== undefined);
      return values.length ? median(values).toFixed(0) : '-';
    };
    console.log(
      `  ${roads[name].what.padEnd(55)} ${fmt(median(ms))}   (${fmt(Math.min(...ms))} .. ${fmt(Math.max(...ms))})` +
        `   master ${mark('manifest')}, media playlist ${mark('level')}, 1st segment ${mark('fragLoaded')}, buffered ${mark('fragBuffered')}, canplay ${mark('canplay')}` +
        `   level ${[...new Set(list.map((r) => r.level))].join('/')}, ${[...new Set(list.map((r) => r.width))].join('/')} px` +
        (failures[name].length ? `   FAILED ${failures[name].length}: ${[...new Set(failures[name])].join('; ')}` : ''),
    );
  }
  if (productRounds > 0) {
    const startups = await productStartups(program, inProgram, streamUrl);
    console.log(
      `  ${'the product: played from the grid, fast mode (its "Startup")'.padEnd(55)} ${fmt(median(startups))}   (${fmt(Math.min(...startups))} .. ${fmt(Math.max(...startups))})   ${startups.length} plays`,
    );
  }
  const shell = median(results.shell.map((r) => r.ms));
  const direct = median(results.direct.map((r) => r.ms));
  const inView = median(results.inView.map((r) => r.ms));
  console.log(`\nshell road / direct road (MiniBrowser, http page): ${(shell / direct).toFixed(2)}   (aim: at most 1.25)`);
  console.log(`shell road / engine's loader in the program's view: ${(shell / inView).toFixed(2)}`);
  console.log(`shell road median ${shell.toFixed(0)} ms   (aim: under 1500 ms)`);
  console.log(`first-frame: ${(shell / direct).toFixed(2)}`);
} finally {
  for (const h of harnesses.reverse()) await h.stop();
  harnesses.length = 0;
  await provider.stop();
}

/** The channel played from the guide grid `productRounds` times; the player's own start-up times. */
async function productStartups(harness, session, url) {
  await provider.setStatic({ path: '/bench/first-frame.m3u', headers: { 'Content-Type': 'audio/x-mpegurl' }, body: playlistText([{ name: 'Bench Pattern', url }]) });
  await session.evaluate(() => localStorage.setItem('lumetra-playback-settings', JSON.stringify({ streamingMode: 'fast', preferStability: true, showDiagnostics: false })));
  const wizard = new Wizard(harness, { prefix: 'bench' });
  await wizard.toDetails('m3u');
  await wizard.fill('wiz-playlist', `${provider.url}/bench/first-frame.m3u`);
  const loaded = await wizard.load();
  if (!loaded.done) throw new Error(`the wizard failed: ${loaded.error}`);
  await wizard.openGuide();
  await waitForGuide(session, { minPrograms: 0 });
  const startups = [];
  // The first play also loads the player's code: not counted.
  for (let i = 0; i <= productRounds; i++) {
    await session.evaluate(watchPlayer);
    await playFromGrid(session, 'Bench Pattern');
    await waitForPlayback(session, { seconds: 1 });
    const fields = reportFields(await copyDiagnostics(session));
    if (fields.Mode !== 'fast') throw new Error(`the player runs in ${fields.Mode}, not fast`);
    if (i > 0) startups.push(Number.parseInt(fields.Startup, 10));
    await closeStreamSettings(session);
    await playerKey(session, Keys.Escape);
    await session.waitForPage(() => document.querySelector('.player-overlay') === null, { what: 'the player to close' });
  }
  return startups;
}

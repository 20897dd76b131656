// Loads CHANNELS Xtream channels through the wizard in a fresh profile and times the page while it
// reads them; then the Node reference over the same lists. See run.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { Harness, Wizard, startFakeProvider } from '../../e2e/lib/index.mjs';
import { webProcessPids } from '../web-processes.mjs';

const count = Number(process.argv[2]);
const account = { user: 'e2e-user', pass: 'e2e-pass' };
const load = () => loadavg().map((n) => n.toFixed(1)).join(' ');
const tick = 1000 / 100;

/** CPU ms of a web process's main thread (the page's), or 0 when gone. */
function pageThreadCpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * tick;
  } catch {
    return 0;
  }
}

// Page function: from the load's first progress line to "N channels loaded", the longest lateness of
// a 10 ms timer (the longest task, rendering included) and the longest frame gap, with epoch times.
function watchLoad() {
  const state = { start: 0, end: 0, longestTask: 0, longestFrame: 0 };
  window.__channelLoad = state;
  let lastTimer = performance.now();
  let lastFrame = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    if (state.start && !state.end) state.longestTask = Math.max(state.longestTask, now - lastTimer - 10);
    lastTimer = now;
  }, 10);
  const frame = (now) => {
    if (state.start && !state.end) state.longestFrame = Math.max(state.longestFrame, now - lastFrame);
    lastFrame = now;
    if (!state.end) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const observer = new MutationObserver(() => {
    const line = document.querySelector('.wizard-progress-text')?.textContent ?? '';
    const now = performance.timeOrigin + performance.now();
    if (!state.start && line !== '') {
      state.start = now;
      lastTimer = performance.now();
      lastFrame = performance.now();
    }
    // The count's line may stand for less than a frame: the guide's first line, or the end, ends it too.
    const ended = / channels loaded$/.test(line) || line.startsWith('Downloading EPG') || document.querySelector('.wizard-card .wizard-done');
    if (state.start && !state.end && ended) {
      state.end = now;
      clearInterval(timer);
      observer.disconnect();
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
}

console.log(`machine: ${cpus().length} CPUs, load average ${load()} at the start; ${count} Xtream channels`);
const provider = await startFakeProvider({ name: 'bench-channel-load' });
let page;
let node;
try {
  await provider.control('PUT', 'catalog', { generate: count });
  // First, on the fresh provider: the reference in a process of its own, this one left free to serve it.
  const { stdout: out } = await promisify(execFile)(process.execPath, [process.env.CHANNEL_LOAD_REFERENCE, provider.url, account.user, account.pass], {
    encoding: 'utf8',
    maxBuffer: 1 << 20,
  });
  node = JSON.parse(out.trim().split('\n').at(-1));
  if (node.channels !== count) throw new Error(`the reference read ${node.channels} channels, not ${count}`);
  console.log(
    `node: JSON.parse of the ${(node.bytes / 1e6).toFixed(0)} MB stream list ${node.parseMs.toFixed(0)} ms, with the reading ` +
      `${node.wallMs.toFixed(0)} ms (CPU ${node.cpuMs.toFixed(0)} ms) (load ${load()})`,
  );
  const harness = await Harness.start({ name: `bench-channel-load-${count}`, secretStore: true });
  try {
    const session = await harness.newSession();
    const wizard = new Wizard(harness, { prefix: `channel-load-${count}` });
    await wizard.toDetails('xtream');
    await wizard.fill('wiz-server', provider.url);
    await wizard.fill('wiz-username', account.user);
    await wizard.fill('wiz-password', account.pass);
    await wizard.testConnection();
    await session.evaluate(watchLoad);
    // The page thread's CPU sampled from outside while the page is busy: the driver cannot ask it.
    const web = webProcessPids(harness.programPids());
    const samples = [];
    const sample = () => samples.push({ at: Date.now(), cpu: web.reduce((sum, pid) => sum + pageThreadCpuMs(pid), 0) });
    sample();
    const sampler = setInterval(sample, 50);
    let loaded;
    try {
      loaded = await wizard.load({ timeoutMs: 900000 });
    } finally {
      clearInterval(sampler);
      sample();
    }
    if (!loaded.done) throw new Error(`the load of ${count} channels failed: ${loaded.error}`);
    const watched = await session.evaluate(() => window.__channelLoad);
    if (!watched.end) throw new Error('the end of the channel load was not seen');
    const at = (time) => samples.reduce((best, s) => (Math.abs(s.at - time) < Math.abs(best.at - time) ? s : best));
    page = { ...watched, seconds: (watched.end - watched.start) / 1000, cpuMs: at(watched.end).cpu - at(watched.start).cpu };
    console.log(
      `window: ${count} channels loaded ${page.seconds.toFixed(2)} s after the load's first line; page thread CPU meanwhile ` +
        `${page.cpuMs.toFixed(0)} ms; longest task ${page.longestTask.toFixed(0)} ms, longest frame gap ${page.longestFrame.toFixed(0)} ms (load ${load()})`,
    );
  } finally {
    await harness.stop();
  }
  console.log(`load average ${load()} at the end`);
  console.log(`channel-load: ${page.seconds.toFixed(2)} s to ${count} channels vs Node ${(node.wallMs / 1000).toFixed(2)} s: ${(page.seconds / (node.wallMs / 1000)).toFixed(2)}x`);
} finally {
  await provider.stop();
}

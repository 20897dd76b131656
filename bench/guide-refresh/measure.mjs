// The refresh loop of bench/guide-refresh/run.
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { Harness, TestClock, Wizard, sleep, startFakeProvider, waitFor } from '../../e2e/lib/index.mjs';
import { clickToggle } from '../../e2e/lib/app.mjs';
import { playFromGrid, setStreamVariants, streamsReady, waitForPlayback } from '../../e2e/lib/playback.mjs';
import { rssMb, webProcessPids } from '../web-processes.mjs';

const guideFile = process.env.FAKE_PROVIDER_GUIDE_FILE;
const size = statSync(guideFile).size;
const channels = Number(process.env.CHANNELS ?? 3000);
const refreshes = Math.max(1, Number(process.env.REFRESHES ?? 4));
const restMs = Number(process.env.REST_MS ?? 8000);
const scrollMs = Number(process.env.SCROLL_MS ?? 6000);
const detail = process.env.DETAIL === '1';
const memoryOnly = process.env.MEMORY_ONLY === '1';
const MB = 1e6;
const load = () => loadavg().map((n) => n.toFixed(1)).join(' ');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const pad = (n) => String(n).padStart(5, '0');
// The generated guides cover the week from 2024-01-01: the page reads a time inside it, so the
// grid shows programmes.
const clock = TestClock.at(Date.UTC(2024, 0, 3, 12, 0));
// The session arms its refresh with this period (four hours); the benchmark fires that timer's callback itself.
const refreshPeriodMs = 14_400_000;

function playlist() {
  const lines = ['#EXTM3U', '#EXTINF:-1 tvg-name="Live One" group-title="Live",Live One', '{base}/live/e2e-user/e2e-pass/101.m3u8'];
  for (let c = 1; c < channels; c++) {
    const id = `ch${pad(c)}.example.tv`;
    lines.push(`#EXTINF:-1 tvg-id="${id}" tvg-name="Channel ${c}" group-title="Group ${c % 40}",Channel ${c}`, `{base}/nothing/${c}.m3u8`);
  }
  return lines.join('\n') + '\n';
}

// Page function: keeps the callback of the session's refresh timer when the session arms it.
function hookRefreshTimer(period) {
  if (window.__benchRefresh) return true;
  const ticks = [];
  const native = window.setInterval;
  window.setInterval = function (callback, ms, ...rest) {
    if (ms === period && typeof callback === 'function') ticks.push(callback);
    return native.call(window, callback, ms, ...rest);
  };
  window.__benchRefresh = { ticks, run: null };
  return true;
}

// Page function: fires the refresh timer's callback and notes when the status line, having shown
// the refresh under way, settles: the session settles it in the same task as it puts the new
// guide in the store.
function startRefresh() {
  const hook = window.__benchRefresh;
  const tick = hook.ticks[hook.ticks.length - 1];
  const run = { started: performance.now(), loading: false, ms: null, lines: [], text: null };
  hook.run = run;
  const note = () => {
    const el = document.querySelector('.epg-status');
    const text = el?.textContent ?? null;
    if (run.lines.length === 0 || run.lines[run.lines.length - 1][1] !== text) run.lines.push([Math.round(performance.now() - run.started), text]);
    const settled = el === null || el.classList.contains('settled');
    if (!settled) run.loading = true;
    else if (run.loading && run.ms === null) {
      run.ms = performance.now() - run.started;
      run.text = text;
      observer.disconnect();
    }
  };
  const observer = new MutationObserver(note);
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class'] });
  tick();
  note();
  return hook.ticks.length;
}

// Page function: scrolls the grid 40 px each frame, turning at either end, until stopped.
function startScroll() {
  const el = document.querySelector('.epg-scroll-container');
  const state = { deltas: [], on: true, first: 0, last: 0 };
  window.__benchScroll = state;
  let direction = 1;
  const frame = (ts) => {
    if (!state.on) return;
    if (state.first === 0) state.first = ts;
    else state.deltas.push(ts - state.last);
    state.last = ts;
    const max = el.scrollHeight - el.clientHeight;
    let next = el.scrollTop + direction * 40;
    if (next > max || next < 0) {
      direction = -direction;
      next = el.scrollTop + direction * 40;
    }
    el.scrollTop = next;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return el !== null;
}

function stopScroll() {
  const state = window.__benchScroll;
  state.on = false;
  const sorted = [...state.deltas].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))] ?? 0;
  return { frames: sorted.length, fps: (sorted.length * 1000) / Math.max(1, state.last - state.first), p95: at(95), max: sorted[sorted.length - 1] ?? 0 };
}

function statusKb(pid, field) {
  try {
    const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

function resetPeak(pids) {
  for (const pid of pids) {
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch {
      // not allowed here: the sampled peak stands alone
    }
  }
}

// The web processes' RSS every 20 ms, [epoch ms, MB].
function sampler(pids) {
  const samples = [];
  const timer = setInterval(() => samples.push([Date.now(), rssMb(pids)]), 20);
  return { samples, stop: () => clearInterval(timer) };
}

const between = (samples, from, to) => samples.filter(([t]) => t >= from && t <= to).map(([, mb]) => mb);
// What the process holds at rest: the median of the last second.
const restOf = (samples) => median(between(samples, Date.now() - 1000, Date.now()));

console.log(`machine: ${cpus().length} CPUs, load average ${load()} at the start`);
console.log(`guide: ${guideFile}, ${(size / MB).toFixed(1)} MB; ${channels} channels in the playlist; page clock ${new Date(clock.now()).toISOString()}`);
const provider = await startFakeProvider({ name: 'bench-guide-refresh' });
await setStreamVariants(provider, { 101: 'fmp4-single' });
await provider.control('PUT', 'static', { path: '/refresh.m3u', status: 200, headers: { 'Content-Type': 'audio/x-mpegurl' }, body: playlist() });
const harness = await Harness.start({ name: 'bench-guide-refresh', windowManager: true, clock });
let sampling;
const rows = [];
let summary;
try {
  const session = await harness.newSession();
  await streamsReady(provider);
  const wizard = new Wizard(harness, { prefix: 'guide-refresh' });
  await wizard.toDetails('m3u');
  await wizard.fill('wiz-playlist', `${provider.url}/refresh.m3u`);
  await wizard.fill('wiz-epg', `${provider.url}/guide-file.xml`);
  const loadStarted = Date.now();
  const loaded = await wizard.load({ timeoutMs: 900000 });
  if (!loaded.done) throw new Error(`the load failed: ${loaded.error}`);
  console.log(`first load through the wizard: ${((Date.now() - loadStarted) / 1000).toFixed(1)} s (${loaded.coverage ?? loaded.doneText})`);
  await session.evaluate(hookRefreshTimer, refreshPeriodMs);
  await wizard.openGuide();
  await session.waitForPage(() => window.__benchRefresh.ticks.length > 0, { timeoutMs: 30000, what: 'the session to arm its refresh timer' });
  // The live channel has no guide: the filter the wizard may turn on would hide its row.
  const guideOnly = await session.evaluate(() =>
    [...document.querySelectorAll('.epg-filter-group .epg-fav-toggle')].some((b) => b.textContent.includes('Guide') && b.classList.contains('active')),
  );
  if (guideOnly) await clickToggle(session, 'Guide');
  const web = webProcessPids(harness.programPids());
  sampling = sampler(web);
  await sleep(restMs);

  // One refresh, from the timer's callback to the guide replaced; resolves with its figures once
  // the process has come to rest after it. `during` runs while the refresh does.
  const refresh = async (label, during) => {
    const restBefore = restOf(sampling.samples);
    resetPeak(web);
    const started = Date.now();
    await session.evaluate(startRefresh);
    const ended = during ? during() : Promise.resolve(null);
    const run = await waitFor(
      () => session.evaluate(() => (window.__benchRefresh.run.ms === null ? null : window.__benchRefresh.run)),
      { timeoutMs: 900000, intervalMs: 100, what: `refresh ${label} to replace the guide` },
    );
    const replaced = Date.now();
    const alongside = await ended;
    await sleep(restMs);
    const sampled = Math.max(...between(sampling.samples, started, Date.now()));
    const highWater = web.reduce((sum, pid) => sum + statusKb(pid, 'VmHWM'), 0) / 1000;
    const row = {
      label,
      ms: run.ms,
      text: run.text,
      restBefore,
      peak: Math.max(sampled, highWater),
      restAfter: restOf(sampling.samples),
      alongside,
      load: load(),
    };
    if (/failed/i.test(run.text ?? '')) {
      throw new Error(`refresh ${label} failed: ${run.lines.map(([, text]) => text).join(' | ')}`);
    }
    rows.push(row);
    console.log(
      `refresh ${label}: ${(row.ms / 1000).toFixed(1)} s to the guide replaced; web process ${row.restBefore.toFixed(0)} MB at rest before, ` +
        `peak ${row.peak.toFixed(0)} MB (+${(row.peak - row.restBefore).toFixed(0)} = ${(((row.peak - row.restBefore) * MB) / size).toFixed(2)} x the file), ` +
        `${row.restAfter.toFixed(0)} MB at rest after (${row.restAfter - row.restBefore >= 0 ? '+' : ''}${(row.restAfter - row.restBefore).toFixed(0)}); load ${row.load}`,
    );
    if (detail) {
      const every = sampling.samples.filter(([t], i) => t >= started && i % 50 === 0).map(([t, mb]) => `${((t - started) / 1000).toFixed(0)}s ${mb.toFixed(0)}`);
      console.log(`  status lines: ${run.lines.map(([ms, text]) => `${(ms / 1000).toFixed(1)}s ${text}`).join(' | ')}\n  replaced at ${((replaced - started) / 1000).toFixed(1)} s; RSS: ${every.join(', ')}`);
    }
    return row;
  };

  for (let i = 1; i <= refreshes; i++) await refresh(String(i));
  const plain = rows.slice();

  const over = plain.map((r) => r.peak - r.restBefore);
  const memoryLine = () =>
    `web process over ${plain.length} refreshes in a row: peaks ${plain.map((r) => r.peak.toFixed(0)).join(' → ')} MB, ` +
    `each ${over.map((v) => `+${v.toFixed(0)}`).join(' ')} MB above the rest before it (${over.map((v) => ((v * MB) / size).toFixed(2)).join(' ')} x the file; aim <= 1), ` +
    `at rest ${plain[0].restBefore.toFixed(0)} MB before the first and ${plain.map((r) => r.restAfter.toFixed(0)).join(' → ')} MB after each`;
  const memorySummary = `guide-refresh: peak +${(median(over) / 1000).toFixed(2)} GB above rest (${((median(over) * MB) / size).toFixed(2)} x the file), rest ${(plain[0].restBefore / 1000).toFixed(2)} → ${(plain.at(-1).restAfter / 1000).toFixed(2)} GB after ${plain.length}`;
  if (memoryOnly) {
    console.log(`load average ${load()} at the end\n\n${memoryLine()}`);
    summary = memorySummary;
  } else {
    // Scrolling: alone, during a refresh, alone again (the machine may drift meanwhile).
    const scrollAlone = async () => {
      await session.evaluate(startScroll);
      await sleep(scrollMs);
      return session.evaluate(stopScroll);
    };
    const fpsBefore = await scrollAlone();
    const scrolled = await refresh('while scrolling', async () => {
      await session.evaluate(startScroll);
      await session.waitForPage(() => window.__benchRefresh.run.ms !== null, { timeoutMs: 900000, intervalMs: 100, what: 'the refresh under the scroll' });
      return session.evaluate(stopScroll);
    });
    const fpsAfter = await scrollAlone();
    const fpsAlone = (fpsBefore.fps + fpsAfter.fps) / 2;
    const show = (s) => `${s.fps.toFixed(1)} fps (p95 frame ${s.p95.toFixed(0)} ms, longest ${s.max.toFixed(0)} ms)`;
    console.log(`scrolling alone ${show(fpsBefore)} before, ${show(fpsAfter)} after; during the refresh ${show(scrolled.alongside)}`);

    // The player open on a live stream through a refresh, then closed for a plain refresh after it.
    await session.evaluate(() => {
      document.querySelector('.epg-scroll-container').scrollTop = 0;
    });
    await sleep(500);
    await playFromGrid(session, 'Live One');
    await waitForPlayback(session, { seconds: 2, timeoutMs: 60000 });
    const played = await refresh('with the player open', async () => {
      const state = () =>
        session.evaluate(() => {
          const video = document.querySelector('video.player-video-full');
          return { time: video?.currentTime ?? null, frames: video?.getVideoPlaybackQuality?.().totalVideoFrames ?? null };
        });
      const before = await state();
      await session.waitForPage(() => window.__benchRefresh.run.ms !== null, { timeoutMs: 900000, intervalMs: 200, what: 'the refresh under the player' });
      const after = await state();
      return { mediaSeconds: (after.time ?? 0) - (before.time ?? 0), frames: (after.frames ?? 0) - (before.frames ?? 0) };
    });
    console.log(`  the video played ${played.alongside.mediaSeconds.toFixed(1)} s of media (${played.alongside.frames} frames) during that refresh`);
    await session.evaluate(() => document.querySelector('.player-overlay')?.focus());
    await session.pressKeys('\uE00C'); // Escape
    await session.waitForPage(() => document.querySelector('.player-overlay') === null, { timeoutMs: 10000, what: 'the player to close' });
    await sleep(2000);
    const closedAfter = await refresh('after the player closed');

    const reference = median([...plain.map((r) => r.ms), closedAfter.ms]);
    console.log(`load average ${load()} at the end\n\n${memoryLine()}`);
    console.log(`refresh with the player open ${(played.ms / 1000).toFixed(1)} s vs ${(reference / 1000).toFixed(1)} s without (median of ${plain.length + 1}): ${(played.ms / reference).toFixed(2)} x (aim <= 1.5)`);
    console.log(`scrolling during a refresh ${scrolled.alongside.fps.toFixed(1)} fps vs ${fpsAlone.toFixed(1)} fps alone: ${(fpsAlone / scrolled.alongside.fps).toFixed(2)} x slower (aim <= 1.25); that refresh took ${(scrolled.ms / 1000).toFixed(1)} s`);
    summary =
      `${memorySummary}; player open ${(played.ms / reference).toFixed(2)} x; scrolling ${scrolled.alongside.fps.toFixed(1)} vs ${fpsAlone.toFixed(1)} fps`;
  }
} finally {
  sampling?.stop();
  await harness.stop();
  await provider.stop();
}
console.log(summary);

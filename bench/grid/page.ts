// The benchmark's page side, injected into the program's own page by the driver: the guide screen
// mounted over the window, a generated guide, and the measurements taken from inside the page.
// It is a bundle of its own; nothing of it is part of the application's build.
import { createElement } from '../../frontend/node_modules/react';
import { createRoot } from '../../frontend/node_modules/react-dom/client';
import { GuideScreen } from '../../frontend/guide/GuideScreen';
import { guideWindowStart } from '../../frontend/guide/GuideGeometry';
import type { Channel, Program, ProgramsByChannel } from '../../frontend/records/types';
import { useGuideStore } from '../../frontend/store/GuideStore';

const MIN = 60_000;
const prefixes = ['US', 'UK', 'FR', 'DE', 'AR VIP', 'CA', 'ES', 'IT'];
const genres = ['News', 'Sports', 'Movies', 'Kids', 'Music', 'Documentary', 'Entertainment', 'Drama'];
const tags = ['', 'HD', 'FHD', '4K', 'HEVC', '', 'SD', 'HD 60fps'];
const lengths = [15, 30, 30, 45, 60, 90, 120, 30];
const titles = ['Morning Report', 'Live Match', 'The Big Film', 'Cartoon Hour', 'Top Hits', 'Wild Planet', 'Quiz Night', 'The Family'];
const categories = ['News', 'Football', 'Movie', 'Animation', 'Music', 'Nature', undefined, 'Drama'];
const logo =
  'data:image/svg+xml;utf8,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><rect width="32" height="32" rx="6" fill="#3b82f6"/></svg>');

let pending: { channels: Channel[]; programs: ProgramsByChannel } | null = null;

/**
 * n channels, every one but each 50th with programmes from an hour before to an hour after the window.
 * With `logoBase`, two channels in three have a logo of their own under it, else one shared data: SVG.
 */
function generate(n: number, logoBase?: string): { channels: number; programmes: number; ms: number } {
  const started = performance.now();
  const now = Date.now();
  const from = guideWindowStart(now) - 60 * MIN;
  const to = from + 32 * 60 * MIN;
  const channels: Channel[] = [];
  const programs: ProgramsByChannel = new Map();
  let count = 0;
  for (let i = 0; i < n; i++) {
    const key = `ch${i}.bench`;
    channels.push({
      id: `stream-${i}`,
      epgId: key,
      name: `${prefixes[i % 8]}: ${genres[(i >> 3) % 8].toUpperCase()} ${i} ${tags[(i >> 1) % 8]}`.trim(),
      group: `${prefixes[i % 8]} | ${genres[(i >> 3) % 8]}`,
      logo: i % 3 === 0 ? undefined : logoBase ? `${logoBase}/ch${i}.png` : logo,
      streamUrl: `http://127.0.0.1:9/live/${i}.m3u8`,
    });
    if (i % 50 === 49) continue;
    const row: Program[] = [];
    let t = from - ((i * 7) % 45) * MIN;
    for (let k = i % 8; t < to; k++) {
      const end = t + lengths[k % 8] * MIN;
      row.push({ id: `${key}-${t}`, channelId: key, title: titles[k % 8], category: categories[k % 8], startTime: t, endTime: end });
      t = end;
    }
    count += row.length;
    programs.set(key, row);
  }
  pending = { channels, programs };
  return { channels: n, programmes: count, ms: performance.now() - started };
}

/** Resolves after the next frame has been produced. */
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

let host: HTMLElement | null = null;

function mount(): void {
  if (host) return;
  host = document.createElement('div');
  host.style.cssText = 'position:fixed;inset:0;z-index:1;';
  document.body.appendChild(host);
  createRoot(host).render(createElement(GuideScreen, { onPlay: () => {} }));
}

function container(): HTMLElement {
  const el = host?.querySelector<HTMLElement>('.epg-scroll-container');
  if (!el) throw new Error('no grid on the page');
  return el;
}

function counts() {
  const root = host!;
  return {
    rows: root.querySelectorAll('.epg-grid-row').length,
    channelItems: root.querySelectorAll('.epg-channel-item').length,
    blocks: root.querySelectorAll('.epg-program-block').length,
    noData: root.querySelectorAll('.epg-no-data-block').length,
    elements: root.getElementsByTagName('*').length,
  };
}

async function reset(): Promise<void> {
  useGuideStore.getState().setEPGData({ channels: [], programs: new Map() });
  await painted();
  await painted();
}

/** Store update to the first painted grid. */
async function load(): Promise<{ setMs: number; paintMs: number; rows: number; blocks: number }> {
  if (!pending) throw new Error('generate first');
  const data = pending;
  const started = performance.now();
  useGuideStore.getState().setEPGData(data);
  const set = performance.now();
  await painted();
  const done = performance.now();
  const { rows, blocks } = counts();
  return { setMs: set - started, paintMs: done - started, rows, blocks };
}

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

/** Scrolls along one axis by `step` px a frame for `ms`, turning at the ends; frame deltas from rAF. */
function scroll(axis: 'x' | 'y', ms: number, step: number) {
  return scrollIn(container(), axis, ms, step);
}

/**
 * The window's own floor: the same scrolling over a static page of plain rows as large as the
 * grid's view, so the grid's figures can be read against what this display manages anyway.
 */
async function baseline(axis: 'x' | 'y', ms: number, step: number) {
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;inset:0;z-index:2;overflow:auto;background:#0f0f1a;color:#e2e8f0;font:12px sans-serif';
  const inner = document.createElement('div');
  inner.style.cssText = 'position:relative;width:7400px;height:120000px';
  for (let i = 0; i < 2000; i++) {
    const row = document.createElement('div');
    row.textContent = `row ${i}`;
    row.style.cssText = `position:absolute;left:0;top:${i * 60}px;width:7400px;height:60px;border-bottom:1px solid #1e293b`;
    inner.appendChild(row);
  }
  box.appendChild(inner);
  document.body.appendChild(box);
  await painted();
  try {
    return await scrollIn(box, axis, ms, step);
  } finally {
    box.remove();
  }
}

/**
 * Repainting the grid without updating it: the view moves 30 px down and back each frame, within
 * the rows already drawn, so the figure is the cost of painting what is on screen.
 */
function repaint(ms: number) {
  return scrollIn(container(), 'y', ms, 30, true);
}

async function scrollIn(el: HTMLElement, axis: 'x' | 'y', ms: number, step: number, toAndFro = false) {
  const max = axis === 'y' ? el.scrollHeight - el.clientHeight : el.scrollWidth - el.clientWidth;
  const read = () => (axis === 'y' ? el.scrollTop : el.scrollLeft);
  const write = (v: number) => (axis === 'y' ? (el.scrollTop = v) : (el.scrollLeft = v));
  const deltas: number[] = [];
  const scripts: number[] = [];
  const peak = { rows: 0, channelItems: 0, blocks: 0, noData: 0, elements: 0 };
  const isGrid = el === host?.querySelector('.epg-scroll-container');

  // Script time of a frame: the scroll listeners (from a capturing listener on the window to one
  // added after the page's own) and every other frame callback.
  let script = 0;
  let dispatchStarted = 0;
  const onDispatch = (event: Event) => {
    if (event.target === el) dispatchStarted = performance.now();
  };
  const onDispatched = () => (script += performance.now() - dispatchStarted);
  window.addEventListener('scroll', onDispatch, true);
  el.addEventListener('scroll', onDispatched);
  const nativeFrame = window.requestAnimationFrame;
  window.requestAnimationFrame = (callback) =>
    nativeFrame.call(window, (ts) => {
      const started = performance.now();
      try {
        callback(ts);
      } finally {
        script += performance.now() - started;
      }
    });
  const frame = () => new Promise<number>((resolve) => nativeFrame.call(window, resolve));

  let direction = 1;
  let last = await frame();
  const end = last + ms;
  try {
    for (let n = 0; ; n++) {
      let next = read() + direction * step;
      if (toAndFro) direction = -direction;
      else if (next > max || next < 0) {
        direction = -direction;
        next = read() + direction * step;
      }
      write(next);
      const ts = await frame();
      deltas.push(ts - last);
      last = ts;
      scripts.push(script);
      script = 0;
      if (n % 15 === 0 && isGrid) {
        const c = counts();
        for (const k of Object.keys(peak) as Array<keyof typeof peak>) peak[k] = Math.max(peak[k], c[k]);
      }
      if (ts >= end) break;
    }
  } finally {
    window.requestAnimationFrame = nativeFrame;
    window.removeEventListener('scroll', onDispatch, true);
    el.removeEventListener('scroll', onDispatched);
  }
  const sorted = [...deltas].sort((a, b) => a - b);
  const sortedScripts = [...scripts].sort((a, b) => a - b);
  return {
    frames: deltas.length,
    median: percentile(sorted, 50),
    p95: percentile(sorted, 95),
    max: sorted[sorted.length - 1],
    scriptMedian: percentile(sortedScripts, 50),
    scriptP95: percentile(sortedScripts, 95),
    peak,
  };
}

/** DOM changes inside the grid caused by a store update it does not read (opening and closing a programme). */
async function unrelatedUpdate(): Promise<{ mutations: number }> {
  const state = useGuideStore.getState();
  const channel = state.channels[0];
  const program = channel ? state.programsByChannel.get(channel.epgId ?? channel.id)?.[0] : undefined;
  let mutations = 0;
  const observer = new MutationObserver((records) => (mutations += records.length));
  observer.observe(container(), { subtree: true, childList: true, attributes: true, characterData: true });
  if (program) state.selectProgram(program, channel);
  await painted();
  state.selectProgram(null);
  await painted();
  observer.takeRecords();
  observer.disconnect();
  return { mutations };
}

async function toMiddle(): Promise<void> {
  const el = container();
  el.scrollTop = Math.floor((el.scrollHeight - el.clientHeight) / 2);
  await painted();
  await painted();
}

/** A fixed view for a screenshot: the first rows (the focused one among them), a fixed offset in time. */
async function still(): Promise<void> {
  const el = container();
  el.scrollTop = 0;
  el.scrollLeft = 1200;
  await painted();
  await painted();
}

(window as unknown as { __gridBench: unknown }).__gridBench = {
  still,
  mount,
  generate,
  reset,
  load,
  scroll,
  baseline,
  repaint,
  counts,
  unrelatedUpdate,
  toMiddle,
  viewport: () => ({ width: innerWidth, height: innerHeight }),
};

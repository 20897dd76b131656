// Channel filtering, search keystrokes and name cleaning over 200 000 generated channels.
// Memo tables live as long as the page, so each "cold" figure is the first call of the process
// and each "warm" figure the median of repeated calls. The filter takes a list's facts in idle
// slices after the list first reaches it, as the store hands it over at a load; the first filter
// changes are timed after those slices (as a user's first click finds them) and, on a fresh copy of
// the list, with no idle time at all. The last line is the milliseconds of one search keystroke
// through the store: "channel-filter: <ms>".
import { cpus, loadavg } from 'node:os';
import { PerformanceObserver } from 'node:perf_hooks';
import { displayName, nameAndTags, qualityTagStripPattern, stripQualityTags } from '../../frontend/guide/ChannelNameCleaner';
import type { Channel, Program, ProgramsByChannel } from '../../frontend/records/types';
import { filterChannels, filterFactsSettled, type FilterParams } from '../../frontend/store/ChannelFilter';
import { createGuideStore } from '../../frontend/store/GuideStore';
import { addRecent } from '../../frontend/store/RecentlyWatched';

const COUNT = 200_000;
// Other work on the machine shows in every figure here.
const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');
console.log(`machine: ${cpus().length} CPUs, load average ${load()} at the start`);
const RUNS = 9;

// Node has no local storage; the store's records go to memory.
const records = new Map<string, string>();
(globalThis as { localStorage?: unknown }).localStorage = {
  getItem: (key: string) => records.get(key) ?? null,
  setItem: (key: string, value: string) => void records.set(key, String(value)),
  removeItem: (key: string) => void records.delete(key),
  clear: () => records.clear(),
};

// The longest timer task: the filter's idle slices run as timers.
const nativeSetTimeout = globalThis.setTimeout;
let longestTimerTask = 0;
globalThis.setTimeout = ((callback: (...args: unknown[]) => void, ms?: number, ...args: unknown[]) =>
  nativeSetTimeout(() => {
    const started = performance.now();
    try {
      callback(...args);
    } finally {
      longestTimerTask = Math.max(longestTimerTask, performance.now() - started);
    }
  }, ms)) as typeof setTimeout;

const gc = (globalThis as { gc?: () => void }).gc ?? (() => {});
let peakHeap = 0;
function notePeak(): void {
  peakHeap = Math.max(peakHeap, process.memoryUsage().heapUsed);
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function timeOnce(fn: () => unknown): number {
  const started = performance.now();
  fn();
  const ms = performance.now() - started;
  notePeak();
  return ms;
}

function timeWarm(fn: () => unknown): number {
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    gc();
    times.push(timeOnce(fn));
  }
  return median(times);
}

function fmt(ms: number): string {
  return ms < 10 ? ms.toFixed(2) : ms.toFixed(1);
}

function line(label: string, ms: number, per?: number): void {
  const each = per === undefined ? '' : `  (${((ms * 1e6) / per).toFixed(0)} ns per name)`;
  console.log(`${label.padEnd(44)} ${fmt(ms).padStart(8)} ms${each}`);
}

// --- generated playlist -------------------------------------------------------------------
let seed = 20240601;
function random(n: number): number {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return (seed >>> 8) % n;
}
const pick = <T>(list: readonly T[]): T => list[random(list.length)];

const countries = ['US', 'UK', 'CA', 'FR', 'DE', 'ES', 'IT', 'NL', 'PL', 'AR', 'TR', 'IN', 'AU', 'MX', 'BR', 'EXYU', 'AFR', '4K'];
const brands = ['BBC', 'Sky', 'ESPN', 'Fox', 'CNN', 'beIN', 'Canal+', 'RTL', 'Movistar', 'Star', 'Discovery', 'Nat Geo', 'HBO', 'TNT', 'Eurosport', 'DAZN', 'Rai', 'Zee', 'Sony', 'Premier'];
const kinds = ['Sports', 'News', 'Movies', 'Cinema', 'Kids', 'Music', 'Drama', 'Comedy', 'Action', 'Family', 'Documentary', 'Series', 'Arena', 'Extra', 'Premium', 'Channel'];
const tags = ['', '', '', 'HD', 'FHD', 'UHD', '4K', 'SD', 'HEVC', 'H.265', '50fps', 'HDR', 'VIP', 'HD/FHD', '| HEVC |', 'Multi-Sub'];
const separators = [': ', ' | ', ' - ', '| ', ' VIP: '];
const smallCaps: Record<string, string> = { a: 'ᴀ', b: 'ʙ', c: 'ᴄ', d: 'ᴅ', e: 'ᴇ', h: 'ʜ', n: 'ɴ', o: 'ᴏ', r: 'ʀ', s: 'ꜱ', t: 'ᴛ', u: 'ᴜ' };

function channelName(i: number): string {
  const country = pick(countries);
  let name = `${pick(brands)} ${pick(kinds)} ${1 + random(12)} ${pick(tags)}`.trim();
  if (random(4) === 0) name = name.toUpperCase();
  if (random(20) === 0) name = [...name.toLowerCase()].map((ch) => smallCaps[ch] ?? ch).join('');
  // Most names are unique in a real list: the index keeps them apart.
  return `${country}${pick(separators)}${name} ${i % 7 === 0 ? '' : i}`.trimEnd();
}

const groupNames: string[] = [];
for (const country of countries) for (const kind of kinds) groupNames.push(`${country}| ${kind}`);

const now = Date.UTC(2025, 0, 1, 12);
const built: Channel[] = [];
const programs: ProgramsByChannel = new Map();
for (let i = 0; i < COUNT; i++) {
  const channel: Channel = { id: `xtream-${i}`, name: channelName(i), group: pick(groupNames), streamUrl: `http://p/live/u/p/${i}.ts` };
  if (i % 3 !== 0) channel.epgId = `ch${i}.tv`;
  built.push(channel);
  // A third of the channels have a guide of a few programmes.
  if (i % 3 === 1) {
    const list: Program[] = [];
    for (let k = 0; k < 4; k++) {
      const startTime = now - 3_600_000 + k * 1_800_000;
      list.push({ id: `ch${i}.tv-${startTime}`, channelId: `ch${i}.tv`, title: 'Show', startTime, endTime: startTime + 1_800_000 });
    }
    programs.set(`ch${i}.tv`, list);
  }
}
// Through JSON, as the Xtream loader hands them over: flat strings rather than built-up ones.
const playlistText = JSON.stringify(built);
const channels: Channel[] = JSON.parse(playlistText) as Channel[];
built.length = 0;
const names = channels.map((c) => c.name);
for (let i = 0; i < 30; i++) addRecent(`xtream-${i * 6151}`, now - i);
gc();
notePeak();
const heapBase = process.memoryUsage().heapUsed;

console.log(`channels: ${COUNT}, groups: ${groupNames.length}, with guide: ${programs.size}`);

// --- names -------------------------------------------------------------------------------
line('displayName, cold', timeOnce(() => names.forEach(displayName)), COUNT);
line('displayName, warm', timeWarm(() => names.forEach(displayName)), COUNT);
line('nameAndTags, cold (names memoised)', timeOnce(() => names.forEach(nameAndTags)), COUNT);
line('nameAndTags, warm', timeWarm(() => names.forEach(nameAndTags)), COUNT);
gc();
console.log(`heap of the name memo tables: ${((process.memoryUsage().heapUsed - heapBase) / 1048576).toFixed(1)} MiB`);

// --- filterChannels ----------------------------------------------------------------------
const base: FilterParams = {
  channels,
  region: null,
  category: null,
  regionCategoryMap: new Map([['uk', groupNames.filter((g) => g.startsWith('UK'))]]),
  favorites: new Set(channels.filter((_, i) => i % 50 === 0).map((c) => c.id)),
  showFavoritesOnly: false,
  showRecentOnly: false,
  showWithGuideOnly: false,
  showHDOnly: false,
  searchQuery: '',
  programsByChannel: programs,
};
// Each case three times: first ever (every name, id and key is met for the first time), as a
// filter change (with a new favourites set and guide map, whose flags are then taken afresh), and
// repeated, as every search keystroke with that filter on repeats it.
const cases: Array<[string, () => Partial<FilterParams>]> = [
  ['no filter', () => ({})],
  ['favourites only', () => ({ showFavoritesOnly: true, favorites: new Set(base.favorites) })],
  ['recent only', () => ({ showRecentOnly: true })],
  ['with guide only', () => ({ showWithGuideOnly: true, programsByChannel: new Map(programs) })],
  ['HD only', () => ({ showHDOnly: true })],
  ['region', () => ({ region: 'uk' })],
  ['region and category', () => ({ region: 'uk', category: 'UK| News' })],
  ['search "sport"', () => ({ searchQuery: 'sport' })],
  [
    'everything on',
    () => ({
      showFavoritesOnly: true,
      favorites: new Set(base.favorites),
      showWithGuideOnly: true,
      programsByChannel: new Map(programs),
      showHDOnly: true,
      region: 'uk',
      searchQuery: 'news',
    }),
  ],
];
// The load: the store filters the new list once (no filter on), then the page is idle.
line('list handed to the filter (no filter on)', timeOnce(() => filterChannels(base)));
const warmStarted = performance.now();
await filterFactsSettled();
line('facts taken in idle slices, in all', performance.now() - warmStarted);
line('  the longest slice', longestTimerTask);

// Each change's wall time with the process's CPU time over it: a wall time far above the CPU time
// is the machine's other work; CPU time above the wall time is the collector's threads.
// The collector's pauses are matched to the changes they fell in once they are reported.
const changeTimes: Array<{ label: string; ms: number; cpuMs: number; from: number; to: number }> = [];
const gcPauses: Array<{ from: number; to: number }> = [];
const gcObserver = new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) gcPauses.push({ from: entry.startTime, to: entry.startTime + entry.duration });
});
gcObserver.observe({ entryTypes: ['gc'] });
function timeChange(label: string, fn: () => unknown): number {
  const cpu = process.cpuUsage();
  const from = performance.now();
  const ms = timeOnce(fn);
  const used = process.cpuUsage(cpu);
  changeTimes.push({ label, ms, cpuMs: (used.user + used.system) / 1000, from, to: from + ms });
  return ms;
}
const column = (ms: number) => `${fmt(ms).padStart(8)} ms`;
console.log(`${'filterChannels'.padEnd(32)} ${'first ever'.padStart(11)} ${'change'.padStart(11)} ${'repeat'.padStart(11)}`);
for (const [label, overrides] of cases) {
  const params = { ...base, ...overrides() };
  const first = timeChange(`${label}, first ever`, () => filterChannels(params));
  const changed = { ...base, ...overrides() };
  const change = timeChange(`${label}, change`, () => filterChannels(changed));
  const repeat = timeWarm(() => filterChannels(changed));
  console.log(`  ${label.padEnd(30)} ${column(first)} ${column(change)} ${column(repeat)}`);
}

// --- the store ---------------------------------------------------------------------------
const store = createGuideStore({ now: () => now });
line('store setEPGData', timeWarm(() => store.getState().setEPGData({ channels, programs })));
line('store setShowHDOnly on/off', timeWarm(() => {
  store.getState().setShowHDOnly(true);
  store.getState().setShowHDOnly(false);
}) / 2);
line('store setSelectedRegion', timeWarm(() => store.getState().setSelectedRegion('uk')));
store.getState().setSelectedRegion(null);

// Typing "sport news" and deleting it again, one keystroke at a time.
const typed = 'sport news';
const keystrokes: string[] = [];
for (let i = 1; i <= typed.length; i++) keystrokes.push(typed.slice(0, i));
for (let i = typed.length - 1; i >= 0; i--) keystrokes.push(typed.slice(0, i));
const strokeTimes: number[] = [];
for (let round = 0; round < 5; round++) {
  for (const query of keystrokes) {
    strokeTimes.push(timeOnce(() => store.getState().setSearchQuery(query)));
  }
}
const keystroke = median(strokeTimes);
line(`store setSearchQuery, median of ${strokeTimes.length}`, keystroke);
line('store setSearchQuery, slowest', Math.max(...strokeTimes));

// --- the hostile pattern -------------------------------------------------------------------
for (const spaces of [200, 400, 800]) {
  const text = `CNN${' '.repeat(spaces)}News`;
  line(`strip pattern, ${spaces} spaces`, timeOnce(() => text.replace(qualityTagStripPattern, ' ')));
}
const hostile = `CNN${' '.repeat(1_000_000)}News`;
line('stripQualityTags, 1 000 000 spaces', timeOnce(() => stripQualityTags(hostile)));

// A fresh copy of the list (strings never hashed), each filter turned on right after the load,
// with no idle time between: what a click in the first moment after a load costs.
const fresh: Channel[] = JSON.parse(playlistText) as Channel[];
// The parse's own garbage is the load's cost, not the filter's.
gc();
const freshBase = { ...base, channels: fresh };
filterChannels(freshBase);
const noIdle: number[] = [];
const noIdleLabels: string[] = [];
for (const [label, overrides] of cases.slice(1)) {
  noIdle.push(timeOnce(() => filterChannels({ ...freshBase, ...overrides() })));
  noIdleLabels.push(`${label} ${fmt(noIdle[noIdle.length - 1])}`);
}
console.log(`first changes with no idle time after a load (ms): ${noIdleLabels.join(', ')}`);
await filterFactsSettled();

const slowest = changeTimes.reduce((a, b) => (b.ms > a.ms ? b : a));
await new Promise((resolve) => setImmediate(resolve));
gcObserver.disconnect();
const gcInSlowest = gcPauses.reduce(
  (sum, pause) => sum + Math.max(0, Math.min(pause.to, slowest.to) - Math.max(pause.from, slowest.from)),
  0,
);
console.log(
  `filter change, slowest above (first ever included): ${fmt(slowest.ms)} ms (${slowest.label}; ` +
    `CPU time of the process ${fmt(slowest.cpuMs)} ms, collector pauses ${fmt(gcInSlowest)} ms)`,
);
console.log(`peak heap: ${(peakHeap / 1048576).toFixed(0)} MiB, peak RSS: ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MiB`);
console.log(`load average ${load()} at the end`);
console.log(`channel-filter: ${fmt(keystroke)}`);

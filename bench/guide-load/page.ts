// The page side of the guide-load benchmark, injected into the program's page: loads a guide
// through the shell's HTTP service into a guide store the way the loaders do, and times it.
import { GuideAssembly } from '../../frontend/xmltv/GuideAssembly';
import { defaultBuildDeps } from '../../frontend/xmltv/GuideFromCompact';
import { defaultGuideCacheDeps, readGuideCache, writeGuideCache, type CacheWorker } from '../../frontend/xmltv/GuideCache';
import { defaultGuideParserDeps, parseGuideBody, type GuideWorker } from '../../frontend/xmltv/GuideParser';
import { httpGet } from '../../frontend/sources/ShellHttp';
import { createGuideStore } from '../../frontend/store/GuideStore';

declare const __WORKER_CODE__: string;
declare const __OLD_WORKER_CODE__: string;
declare const __CACHE_WORKER_CODE__: string;

const workerUrl = URL.createObjectURL(new Blob([__WORKER_CODE__], { type: 'text/javascript' }));
const oldWorkerUrl = URL.createObjectURL(new Blob([__OLD_WORKER_CODE__], { type: 'text/javascript' }));
const cacheWorkerUrl = URL.createObjectURL(new Blob([__CACHE_WORKER_CODE__], { type: 'text/javascript' }));
const deps = { ...defaultGuideParserDeps, createWorker: () => new Worker(workerUrl) as unknown as GuideWorker };
const cacheDeps = { ...defaultGuideCacheDeps, createWorker: () => new Worker(cacheWorkerUrl) as unknown as CacheWorker };

/** The longest gap between two frames, and long tasks where the web view reports them. */
function watchStalls() {
  let last = performance.now();
  let longest = 0;
  let running = true;
  const gaps: Array<[number, number]> = [];
  const frame = () => {
    const now = performance.now();
    if (now - last > 50) gaps.push([Math.round(last), Math.round(now - last)]);
    longest = Math.max(longest, now - last);
    last = now;
    if (running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  let longTask = 0;
  let observer: PerformanceObserver | undefined;
  try {
    observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longTask = Math.max(longTask, entry.duration);
    });
    observer.observe({ entryTypes: ['longtask'] });
  } catch {
    observer = undefined;
  }
  return () => {
    running = false;
    observer?.disconnect();
    return { frameGapMs: Math.max(longest, performance.now() - last), longTaskMs: observer ? longTask : null, gaps };
  };
}

/**
 * Waits until the page paints ten frames in a row without a stall, at most five seconds: after a
 * restart the program's own start-up still holds the page's thread for a while.
 */
function settled(): Promise<void> {
  return new Promise((resolve) => {
    const until = performance.now() + 5000;
    let last = performance.now();
    let calm = 0;
    const frame = () => {
      const now = performance.now();
      calm = now - last < 50 ? calm + 1 : 0;
      last = now;
      if (calm >= 10 || now > until) resolve();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

function timedBody(body: ReadableStream<Uint8Array>, times: { first: number; last: number; bytes: number }) {
  const reader = body.getReader();
  return new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        const { done, value } = await reader.read();
        if (done) {
          times.last = performance.now();
          controller.close();
          return;
        }
        if (times.first === 0) times.first = performance.now();
        times.bytes += value.length;
        controller.enqueue(value);
      },
      cancel(reason) {
        return reader.cancel(reason);
      },
    },
    { highWaterMark: 0 },
  );
}

async function load(url: string) {
  await settled();
  const store = createGuideStore();
  const stop = watchStalls();
  const started = performance.now();
  const times = { first: 0, last: 0, bytes: 0 };
  const response = await httpGet(url);
  // Built from the worker's batches as the body arrives, as the loaders do.
  const assembly = new GuideAssembly();
  const result = await parseGuideBody(timedBody(response.body!, times), deps, (batch) => assembly.add(batch));
  if (!result.xmltv) throw new Error('not XMLTV');
  const compact = result.guide;
  const parsed = performance.now();
  const guide = await assembly.finish(compact);
  store.getState().mergeEPG(guide);
  const inStore = performance.now();
  const stalls = stop();
  const writeStarted = performance.now();
  const writeStop = watchStalls();
  await writeGuideCache(compact, 'bench', cacheDeps);
  const written = performance.now();
  return {
    ...loadFigures(guide, times, started, inStore),
    lastByteToParsedMs: parsed - times.last,
    buildMs: inStore - parsed,
    worker: result.timings,
    phases: {
      started: Math.round(started),
      first: Math.round(times.first),
      last: Math.round(times.last),
      parsed: Math.round(parsed),
      inStore: Math.round(inStore),
      written: Math.round(written),
    },
    timeOrigin: performance.timeOrigin,
    ...stalls,
    cacheWriteMs: written - writeStarted,
    cacheWriteStallMs: writeStop().frameGapMs,
  };
}

/** The figures both hand-overs report: sizes, and the times from the request and the body's bytes to the store. */
function loadFigures(guide: ReadonlyMap<string, readonly unknown[]>, times: { first: number; last: number; bytes: number }, started: number, inStore: number) {
  return {
    bytes: times.bytes,
    channels: guide.size,
    programmes: programmeCount(guide),
    requestToFirstByteMs: times.first - started,
    firstByteToStoreMs: inStore - times.first,
    lastByteToStoreMs: inStore - times.last,
  };
}

function programmeCount(guide: ReadonlyMap<string, readonly unknown[]> | null): number {
  let programmes = 0;
  for (const list of guide?.values() ?? []) programmes += list.length;
  return programmes;
}

async function readCache() {
  await settled();
  const stop = watchStalls();
  const started = performance.now();
  // The build's first look at the clock: the compact guide has reached the page.
  let arrived = 0;
  const build = {
    ...defaultBuildDeps,
    now: () => {
      const now = performance.now();
      if (arrived === 0) arrived = now;
      return now;
    },
  };
  const guide = await readGuideCache('bench', { ...cacheDeps, build });
  const built = performance.now();
  const store = createGuideStore();
  if (guide) store.getState().mergeEPG(guide);
  const ms = performance.now() - started;
  const phases = { started: Math.round(started), arrived: Math.round(arrived), built: Math.round(built) };
  return { ms, channels: guide?.size ?? 0, programmes: programmeCount(guide), phases, ...stop() };
}

/** The former hand-over: the body as one text, posted whole; every record back in one message. */
async function loadBefore(url: string) {
  const store = createGuideStore();
  const stop = watchStalls();
  const started = performance.now();
  const times = { first: 0, last: 0, bytes: 0 };
  const response = await httpGet(url);
  const body = timedBody(response.body!, times);
  const text = await new Response(body).text();
  const decoded = performance.now();
  const guide = await new Promise<Map<string, unknown[]>>((resolve, reject) => {
    const worker = new Worker(oldWorkerUrl);
    worker.onmessage = (event) => {
      worker.terminate();
      resolve(new Map(event.data as Array<[string, unknown[]]>));
    };
    worker.onerror = (event) => reject(new Error(event.message));
    worker.postMessage(text);
  });
  store.getState().mergeEPG(guide as never);
  const inStore = performance.now();
  return {
    ...loadFigures(guide, times, started, inStore),
    lastByteToParsedMs: inStore - times.last,
    decodeMs: decoded - times.last,
    buildMs: 0,
    ...stop(),
    cacheWriteMs: NaN,
    cacheWriteStallMs: NaN,
  };
}

/** Only reads the body through the shell, for telling the road's stalls from the parse's. */
async function readOnly(url: string) {
  const stop = watchStalls();
  const times = { first: 0, last: 0, bytes: 0 };
  const response = await httpGet(url);
  const reader = timedBody(response.body!, times).getReader();
  while (!(await reader.read()).done);
  return { ms: times.last - times.first, ...stop() };
}

(window as unknown as { __guideBench: unknown }).__guideBench = { load, loadBefore, readCache, readOnly };

// Times parseM3u on a generated 200 000-entry playlist against a bare scan of the same text
// (split into lines, count the "#EXTINF:" lines), and measures the memory of one parse.
// Usage: node --expose-gc bench.mjs PARSER_MODULE WORK_DIR
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { generatePlaylist } from './generate.mjs';

const ENTRIES = 200_000;
const RUNS = 11;
const [modulePath, workDir, mode] = process.argv.slice(2);
if (!modulePath || !workDir) throw new Error('usage: bench.mjs PARSER_MODULE WORK_DIR');
const { parseM3u } = await import(pathToFileURL(modulePath).href);
const playlistFile = join(workDir, 'playlist.m3u');
const mb = (bytes) => (bytes / 1048576).toFixed(1);

function bareScan(input) {
  let count = 0;
  for (const line of input.split('\n')) if (line.startsWith('#EXTINF:')) count++;
  return count;
}

if (mode === '--memory') {
  // Alone in its own process, with the text read from a file rather than built, so that the
  // high-water mark of the process belongs to the parse.
  global.gc();
  const heapEmpty = process.memoryUsage().heapUsed;
  let text = readFileSync(playlistFile, 'utf8');
  global.gc();
  const heapText = process.memoryUsage().heapUsed;
  const rssBefore = process.memoryUsage().rss;
  const result = parseM3u(text);
  const peakRss = process.resourceUsage().maxRSS * 1024;
  global.gc();
  const heapParsed = process.memoryUsage().heapUsed;
  text = null; // the caller drops the text once it has the channels
  global.gc();
  const heapKept = process.memoryUsage().heapUsed;
  console.log(JSON.stringify({
    rssBefore,
    peakRss,
    textHeap: heapText - heapEmpty,
    parsedHeap: heapParsed - heapText,
    keptHeap: heapKept - heapEmpty,
    channels: result.channels.length,
  }));
  process.exit(0);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The two are timed in alternation, so that a busy machine weighs on both alike.
function timeBoth(scanFn, parseFn) {
  const scanTimes = [];
  const parseTimes = [];
  let scanned;
  let parsed;
  for (let run = 0; run < RUNS; run++) {
    parsed = undefined; // the previous run's channels are not part of this run's memory
    global.gc?.();
    let started = performance.now();
    scanned = scanFn();
    scanTimes.push(performance.now() - started);
    global.gc?.();
    started = performance.now();
    parsed = parseFn();
    parseTimes.push(performance.now() - started);
  }
  const figures = (times) => ({ ms: median(times), best: Math.min(...times) });
  return { scan: { ...figures(scanTimes), result: scanned }, parse: { ...figures(parseTimes), result: parsed } };
}

const { text, longUrls } = generatePlaylist(ENTRIES);
writeFileSync(playlistFile, text);
const { scan, parse } = timeBoth(() => bareScan(text), () => parseM3u(text));
const channels = parse.result.channels.length;
if (channels !== ENTRIES || scan.result !== ENTRIES) {
  throw new Error(`expected ${ENTRIES} entries, parsed ${channels}, scanned ${scan.result}`);
}

const { execFileSync } = await import('node:child_process');
const memory = JSON.parse(
  execFileSync(process.execPath, ['--expose-gc', new URL(import.meta.url).pathname, modulePath, workDir, '--memory'], {
    encoding: 'utf8',
    maxBuffer: 1 << 20,
  }),
);

console.log(`playlist: ${ENTRIES} entries, ${mb(text.length)} M characters, ${longUrls} stream URLs over 2 000 characters`);
console.log(`bare scan (split lines, count #EXTINF:): ${scan.ms.toFixed(1)} ms per run (best ${scan.best.toFixed(1)})`);
console.log(`parseM3u: ${parse.ms.toFixed(1)} ms per run (best ${parse.best.toFixed(1)}), ${(parse.ms / scan.ms).toFixed(2)}x the bare scan`);
console.log(
  `memory of one parse: peak RSS ${mb(memory.peakRss)} MB (${mb(memory.rssBefore)} MB before it, text included); ` +
    `heap: text ${mb(memory.textHeap)} MB, channels on top of it ${mb(memory.parsedHeap)} MB, ` +
    `all kept by the ${memory.channels} channels once the text is dropped ${mb(memory.keptHeap)} MB`,
);
console.log(`m3u-parse: ${parse.ms.toFixed(1)}`);

// Times the worker's XMLTV parse under Node the way the page runs it: the document's bytes are
// posted in chunks (their buffers handed over) to a worker thread of its own, scanned there as
// they come, and the compact guide is posted back with its buffers handed over.
// Usage: node measure.mjs PARSER_BUNDLE GUIDE_FILE RUNS
// Prints one line per run and a last line of JSON with the best figures and the peak RSS.
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { isMainThread, parentPort, Worker, workerData } from 'node:worker_threads';

// The size of the chunks the shell hands the page.
const chunkBytes = 8 << 20;

if (!isMainThread) {
  const { GuideJob, compactBuffers } = await import(pathToFileURL(workerData.bundle).href);
  const job = new GuideJob();
  let parseMs = 0;
  parentPort.on('message', (message) => {
    const started = performance.now();
    if (message.chunk) {
      job.push(message.chunk);
      parseMs += performance.now() - started;
      return;
    }
    job.end().then((result) => {
      parseMs += performance.now() - started;
      parentPort.postMessage({ result, parseMs }, result.xmltv ? compactBuffers(result.guide) : []);
    });
  });
} else {
  const [bundle, file, runsText] = process.argv.slice(2);
  const { guideFromCompact } = await import(pathToFileURL(bundle).href);
  const runs = Number(runsText ?? 3);
  let started = performance.now();
  const bytes = readFileSync(file);
  const decodeMs = performance.now() - started;

  const heapMb = 8192;
  const results = [];
  for (let run = 0; run < runs; run++) {
    const worker = new Worker(new URL(import.meta.url), {
      workerData: { bundle },
      resourceLimits: { maxOldGenerationSizeMb: heapMb },
    });
    await new Promise((resolve) => worker.once('online', resolve));
    started = performance.now();
    const answer = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
      for (let at = 0; at < bytes.length; at += chunkBytes) {
        // A copy per chunk stands in for the shell's own buffers, handed over as the page does.
        const chunk = Uint8Array.prototype.slice.call(bytes, at, at + chunkBytes);
        worker.postMessage({ chunk }, [chunk.buffer]);
      }
      worker.postMessage({ end: true });
    });
    const guide = await guideFromCompact(answer.result.guide, { yieldToPage: async () => undefined, now: () => 0 });
    const roundTripMs = performance.now() - started;
    await worker.terminate();
    let programmes = 0;
    for (const list of guide.values()) programmes += list.length;
    results.push({ parseMs: answer.parseMs, roundTripMs, channels: guide.size, programmes });
    console.log(
      `run ${run + 1}: parse ${answer.parseMs.toFixed(0)} ms in the worker, ` +
        `${roundTripMs.toFixed(0)} ms from posting the first chunk to the guide on the page; ` +
        `${guide.size} channels, ${programmes} programmes`,
    );
  }
  const best = (key) => Math.min(...results.map((r) => r[key]));
  console.log(
    JSON.stringify({
      bytes: bytes.length,
      decodeMs,
      parseMs: best('parseMs'),
      roundTripMs: best('roundTripMs'),
      channels: results[0].channels,
      programmes: results[0].programmes,
      maxRssKb: process.resourceUsage().maxRSS,
    }),
  );
}

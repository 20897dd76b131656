// Times the worker's XMLTV parse under Node the way the page runs it: the document text is
// posted to a worker thread of its own, parsed there, and the pairs are posted back.
// Usage: node measure.mjs PARSER_BUNDLE GUIDE_FILE RUNS
// Prints one line per run and a last line of JSON with the best figures and the peak RSS.
import { readFileSync, statSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { isMainThread, parentPort, Worker, workerData } from 'node:worker_threads';

if (!isMainThread) {
  const { parseXmltvDocument } = await import(pathToFileURL(workerData.bundle).href);
  parentPort.once('message', (text) => {
    const started = performance.now();
    const pairs = parseXmltvDocument(text);
    const parseMs = performance.now() - started;
    parentPort.postMessage({ pairs, parseMs });
  });
} else {
  const [bundle, file, runsText] = process.argv.slice(2);
  const runs = Number(runsText ?? 3);
  const bytes = statSync(file).size;

  let started = performance.now();
  const text = readFileSync(file, 'utf8');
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
      worker.postMessage(text);
    });
    const guide = new Map(answer.pairs);
    const roundTripMs = performance.now() - started;
    await worker.terminate();
    let programmes = 0;
    for (const list of guide.values()) programmes += list.length;
    results.push({ parseMs: answer.parseMs, roundTripMs, channels: guide.size, programmes });
    console.log(
      `run ${run + 1}: parse ${answer.parseMs.toFixed(0)} ms in the worker, ` +
        `${roundTripMs.toFixed(0)} ms from posting the text to the guide on the page; ` +
        `${guide.size} channels, ${programmes} programmes`,
    );
  }
  const best = (key) => Math.min(...results.map((r) => r[key]));
  console.log(
    JSON.stringify({
      bytes,
      chars: text.length,
      decodeMs,
      parseMs: best('parseMs'),
      roundTripMs: best('roundTripMs'),
      channels: results[0].channels,
      programmes: results[0].programmes,
      maxRssKb: process.resourceUsage().maxRSS,
    }),
  );
}

// Times the worker's XMLTV parse in JavaScriptCore, the engine of the real web view, through
// its command-line shell (no workers there: the parse itself is the same on any thread).
// Usage: jsc -m jsc-measure.mjs -- PARSER_BUNDLE GUIDE_FILE RUNS
// Prints a last line of JSON with the best parse time.
/* global preciseTime, readFile, print, scriptArgs, arguments */
const args = typeof scriptArgs !== 'undefined' ? scriptArgs : globalThis.arguments;
const [bundle, file, runsText] = args;
const { parseXmltvDocument } = await import(bundle);
const text = readFile(file);
let best = Infinity;
let programmes = 0;
for (let run = 0; run < Number(runsText ?? 3); run++) {
  const started = preciseTime();
  const pairs = parseXmltvDocument(text);
  const ms = (preciseTime() - started) * 1000;
  best = Math.min(best, ms);
  programmes = 0;
  for (const [, list] of pairs) programmes += list.length;
  print(`run ${run + 1}: parse ${ms.toFixed(0)} ms; ${pairs.length} channels, ${programmes} programmes`);
}
print(JSON.stringify({ chars: text.length, parseMs: best, programmes }));

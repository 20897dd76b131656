// Times the worker's parse in the bare JavaScriptCore host (jsc-host.c), appended after the
// parser bundled as a classic script (global L). The document is read in the shell's 8 MiB chunks
// into the compact guide, a batch taken every 8192 programmes, as the worker does.
// Arguments: GUIDE_FILE RUNS. Prints a last line of JSON with the best parse time.
/* global args, now, print, readBytes, L */
const [file, runsText] = args;
const bytes = readBytes(file);
const chunkBytes = 8 << 20;
// The chunks stand in for those handed over to the worker; made before the clock starts.
const chunks = [];
for (let at = 0; at < bytes.length; at += chunkBytes) {
  const chunk = new Uint8Array(Math.min(chunkBytes, bytes.length - at));
  chunk.set(bytes.subarray(at, at + chunk.length));
  chunks.push(chunk);
}
let best = Infinity;
let programmes = 0;
for (let run = 0; run < Number(runsText ?? 3); run++) {
  const started = now();
  const builder = new L.CompactGuideBuilder();
  const stream = new L.XmltvStream(builder);
  for (const chunk of chunks) {
    stream.push(chunk);
    if (builder.unbatched >= L.batchProgrammes) builder.takeBatch();
  }
  stream.end();
  builder.takeBatch();
  programmes = builder.build().starts.length;
  const ms = now() - started;
  best = Math.min(best, ms);
  print(`run ${run + 1}: parse ${ms.toFixed(0)} ms; ${programmes} programmes`);
}
print(JSON.stringify({ parseMs: best, programmes }));

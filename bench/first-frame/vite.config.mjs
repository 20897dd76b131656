// Builds the benchmark's page side as one classic script: the front end's own engine configuration
// and loader, with the engine, and nothing else of the application.
import { fileURLToPath } from 'node:url';
import { pageBundle } from '../page-bundle.mjs';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

export default pageBundle({
  root: here('.'),
  entry: here('page.ts'),
  name: 'LumetraFirstFrameBench',
  fileName: 'first-frame-bench.js',
  outDir: process.env.FIRST_FRAME_BENCH_OUT,
});

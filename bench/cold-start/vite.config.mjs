// Builds the benchmark's page side as one classic script.
import { fileURLToPath } from 'node:url';
import { pageBundle } from '../page-bundle.mjs';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

export default pageBundle({
  root: here('.'),
  entry: here('page.ts'),
  name: 'LumetraColdStartBench',
  fileName: 'cold-start-bench.js',
  outDir: process.env.COLD_START_BENCH_OUT,
});

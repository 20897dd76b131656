// Builds the benchmark's page side as one classic script plus its style sheet.
import { fileURLToPath } from 'node:url';
import { pageBundle } from '../page-bundle.mjs';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

export default pageBundle({
  root: here('.'),
  entry: here('page.ts'),
  name: 'LumetraGridBench',
  fileName: 'grid-bench.js',
  cssFileName: 'grid-bench',
  outDir: process.env.GRID_BENCH_OUT,
  jsx: true,
});

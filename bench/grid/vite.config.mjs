// Builds the benchmark's page side as one classic script plus its style sheet.
import { fileURLToPath } from 'node:url';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

export default {
  root: here('.'),
  logLevel: 'warn',
  publicDir: false,
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  oxc: { jsx: { runtime: 'automatic', importSource: 'react' } },
  build: {
    outDir: process.env.GRID_BENCH_OUT,
    emptyOutDir: true,
    target: 'es2022',
    lib: { entry: here('page.ts'), formats: ['iife'], name: 'LumetraGridBench', fileName: () => 'grid-bench.js', cssFileName: 'grid-bench' },
  },
};

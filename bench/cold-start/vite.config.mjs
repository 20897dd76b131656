// Builds the benchmark's page side as one classic script.
import { fileURLToPath } from 'node:url';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

export default {
  root: here('.'),
  logLevel: 'warn',
  publicDir: false,
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  build: {
    outDir: process.env.COLD_START_BENCH_OUT,
    emptyOutDir: true,
    target: 'es2022',
    lib: { entry: here('page.ts'), formats: ['iife'], name: 'LumetraColdStartBench', fileName: () => 'cold-start-bench.js' },
  },
};

// Builds the benchmark's page side as one classic script; GUIDE_BENCH_PART=worker builds the
// guide worker as a classic script first, which the page starts from a blob.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const out = process.env.GUIDE_BENCH_OUT;
const part = process.env.GUIDE_BENCH_PART;
const worker = part === 'worker' || part === 'old-worker';

export default {
  root: here('.'),
  logLevel: 'warn',
  publicDir: false,
  define: {
    'process.env.NODE_ENV': JSON.stringify('production'),
    ...(worker
      ? {}
      : {
          __WORKER_CODE__: JSON.stringify(readFileSync(`${out}/worker/guide-worker.js`, 'utf8')),
          __OLD_WORKER_CODE__: JSON.stringify(readFileSync(`${out}/old-worker/guide-worker.js`, 'utf8')),
        }),
  },
  build: {
    outDir: worker ? `${out}/${part}` : `${out}/page`,
    emptyOutDir: true,
    target: 'es2022',
    lib: worker
      ? { entry: part === 'worker' ? here('../../frontend/guide/xmltvWorker.ts') : here('oldWorker.ts'), formats: ['iife'], name: 'LumetraGuideWorker', fileName: () => 'guide-worker.js' }
      : { entry: here('page.ts'), formats: ['iife'], name: 'LumetraGuideBench', fileName: () => 'guide-bench.js' },
  },
};

// Builds the benchmark's page side as one classic script; GUIDE_BENCH_PART=worker builds the
// guide worker as a classic script first, which the page starts from a blob.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { pageBundle } from '../page-bundle.mjs';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const out = process.env.GUIDE_BENCH_OUT;
const part = process.env.GUIDE_BENCH_PART;
const worker = part === 'worker' || part === 'old-worker';

export default worker
  ? pageBundle({
      root: here('.'),
      entry: part === 'worker' ? here('../../frontend/guide/xmltvWorker.ts') : here('oldWorker.ts'),
      name: 'LumetraGuideWorker',
      fileName: 'guide-worker.js',
      outDir: `${out}/${part}`,
    })
  : pageBundle({
      root: here('.'),
      entry: here('page.ts'),
      name: 'LumetraGuideBench',
      fileName: 'guide-bench.js',
      outDir: `${out}/page`,
      define: {
        __WORKER_CODE__: JSON.stringify(readFileSync(`${out}/worker/guide-worker.js`, 'utf8')),
        __OLD_WORKER_CODE__: JSON.stringify(readFileSync(`${out}/old-worker/guide-worker.js`, 'utf8')),
      },
    });

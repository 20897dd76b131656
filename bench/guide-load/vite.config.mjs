// Builds the benchmark's page side as one classic script; GUIDE_BENCH_PART=worker (old-worker,
// cache-worker) builds that worker as a classic script first, which the page starts from a blob.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { pageBundle } from '../page-bundle.mjs';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const out = process.env.GUIDE_BENCH_OUT;
const part = process.env.GUIDE_BENCH_PART;
const workerEntries = {
  worker: '../../frontend/xmltv/xmltvWorker.ts',
  'old-worker': 'oldWorker.ts',
  'cache-worker': '../../frontend/xmltv/guideCacheWorker.ts',
};
const worker = part in workerEntries;

export default worker
  ? pageBundle({
      root: here('.'),
      entry: here(workerEntries[part]),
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
        __CACHE_WORKER_CODE__: JSON.stringify(readFileSync(`${out}/cache-worker/guide-worker.js`, 'utf8')),
      },
    });

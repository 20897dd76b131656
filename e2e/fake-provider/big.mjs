// A large body for throughput measurements: /big?bytes=N streams N bytes,
// byte i being i % 251 (a period that does not line up with chunk sizes, so
// a reader can check order and completeness). ?chunked=1 leaves out the
// Content-Length.
import { createReadStream, statSync } from 'node:fs';
import { text } from './reply.mjs';

export const maxBigBytes = 16 * 1024 ** 3;
const block = Buffer.from(Array.from({ length: 251 * 256 }, (_, i) => i % 251));

export function bigByte(offset) {
  return offset % 251;
}

async function* bigBody(total) {
  for (let sent = 0; sent < total; sent += block.length) {
    yield total - sent >= block.length ? block : block.subarray(0, total - sent);
  }
}

function big(_req, url) {
  const bytes = Number(url.searchParams.get('bytes') ?? '0');
  if (!Number.isSafeInteger(bytes) || bytes < 0 || bytes > maxBigBytes) return text(`bytes must be 0..${maxBigBytes}\n`, 400);
  return {
    status: 200,
    headers: { 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store' },
    body: bigBody(bytes),
    length: bytes,
    chunked: url.searchParams.get('chunked') === '1',
  };
}

// A guide file given by the benchmark that starts the provider (FAKE_PROVIDER_GUIDE_FILE), as it stands.
function guideFile() {
  const file = process.env.FAKE_PROVIDER_GUIDE_FILE;
  if (!file) return text('no guide file\n', 404);
  return {
    status: 200,
    headers: { 'Content-Type': 'application/xml', 'Cache-Control': 'no-store' },
    body: createReadStream(file, { highWaterMark: 1 << 20 }),
    length: statSync(file).size,
  };
}

export const routes = [
  { match: (path) => path === '/big', handle: big },
  { match: (path) => path === '/guide-file.xml', handle: guideFile },
];

// Channel logos: small RGBA PNGs, a colour per name, made on the fly; and logos no image decoder should
// be handed, each under an address of its own per channel (a cache keyed by address cannot hide them):
//
//   /logos/<name>.png                  a 32 × 32 PNG
//   /logos/svg/<name>.svg              a small SVG
//   /logos/hostile/huge-<n>.png        a 16 000 × 16 000 PNG of about 31 KB (1 GB decoded at four bytes a pixel)
//   /logos/hostile/endless-<n>.png     a PNG head, then a body that never ends
//   /logos/hostile/elements-<n>.svg    an SVG of 200 000 elements (about 6 MB)
//   /logos/gated/<name>.png            a 32 × 32 PNG held until the gate "logos" opens
//   /logos/playlist.m3u?kind=<kind>&n=<n>  n channels, each with a logo of that kind (small, svg, huge,
//                                      endless, elements or gated)
import { createHash } from 'node:crypto';
import { deflateSync } from 'node:zlib';
import { waitForGate } from './gates.mjs';
import { renderM3u } from './m3u.mjs';
import { text } from './reply.mjs';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function ihdr(width, height, depth, colour) {
  const data = Buffer.alloc(13);
  data.writeUInt32BE(width, 0);
  data.writeUInt32BE(height, 4);
  data[8] = depth;
  data[9] = colour;
  return chunk('IHDR', data);
}

let huge = null;
/** 16 000 × 16 000 one-bit grey pixels, all black: a few tens of KB that decode to a gigabyte. */
export function hugePng() {
  const side = 16000;
  huge ??= Buffer.concat([
    signature,
    ihdr(side, side, 1, 0),
    chunk('IDAT', deflateSync(Buffer.alloc(side * (1 + side / 8)), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return huge;
}

let elements = null;
export function elementsSvg() {
  elements ??= Buffer.from(
    '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32">' +
      '<rect width="1" height="1"/>'.repeat(200_000) +
      '</svg>',
  );
  return elements;
}

export function smallSvg(name) {
  const [r, g, b] = createHash('sha1').update(name).digest();
  return Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><rect width="32" height="32" rx="6" fill="rgb(${r},${g},${b})"/>` +
      '<circle cx="16" cy="16" r="8" fill="#fff"/></svg>',
  );
}

// The client gone, a generator's next write fails and it ends.
async function* endlessPng() {
  yield Buffer.concat([signature, ihdr(32, 32, 8, 6)]);
  const block = Buffer.alloc(64 * 1024, 0x55);
  for (;;) yield block;
}

const logoKinds = {
  small: (base, i) => `${base}/logos/ch${i}.png`,
  svg: (base, i) => `${base}/logos/svg/ch${i}.svg`,
  huge: (base, i) => `${base}/logos/hostile/huge-${i}.png`,
  endless: (base, i) => `${base}/logos/hostile/endless-${i}.png`,
  elements: (base, i) => `${base}/logos/hostile/elements-${i}.svg`,
  gated: (base, i) => `${base}/logos/gated/ch${i}.png`,
};

function logoPlaylist(_req, url) {
  const logoOf = logoKinds[url.searchParams.get('kind') ?? ''];
  const n = Number(url.searchParams.get('n') ?? '0');
  if (!logoOf || !Number.isSafeInteger(n) || n < 1 || n > 100_000) return text('kind and n, please\n', 400);
  const entries = Array.from({ length: n }, (_, i) => ({
    name: `Logo Channel ${i + 1}`,
    logo: logoOf('{base}', i),
    group: 'Logos',
    url: `{base}/streams/${1 + (i % 4)}.m3u8`,
  }));
  return text(renderM3u(entries), 200, 'audio/x-mpegurl; charset=utf-8');
}

const image = (type, body, extra = {}) => ({ status: 200, headers: { 'Content-Type': type, 'Cache-Control': 'no-cache' }, body, ...extra });

/** An RGBA PNG of `width` × `height`; `pixel(x, y)` returns [r, g, b, a]. */
export function encodePng(width, height, pixel) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc(height * (1 + width * 4));
  for (let y = 0; y < height; y++) {
    const row = y * (1 + width * 4);
    raw[row] = 0; // no filter
    for (let x = 0; x < width; x++) raw.set(pixel(x, y), row + 1 + x * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const cache = new Map();

/** A 32 × 32 logo for `name`: a coloured square with a lighter diagonal band. */
export function logoPng(name) {
  if (!cache.has(name)) {
    const [r, g, b] = createHash('sha1').update(name).digest();
    cache.set(
      name,
      encodePng(32, 32, (x, y) => (Math.abs(x - y) < 4 ? [255, 255, 255, 255] : [r, g, b, 255])),
    );
  }
  return cache.get(name);
}

export const routes = [
  { match: (path) => path === '/logos/playlist.m3u', handle: logoPlaylist },
  { match: (path) => /^\/logos\/svg\/[A-Za-z0-9._-]+\.svg$/.test(path), handle: (_req, url) => image('image/svg+xml', smallSvg(url.pathname)) },
  { match: (path) => /^\/logos\/hostile\/huge-\d+\.png$/.test(path), handle: () => image('image/png', hugePng()) },
  { match: (path) => /^\/logos\/hostile\/elements-\d+\.svg$/.test(path), handle: () => image('image/svg+xml', elementsSvg()) },
  { match: (path) => /^\/logos\/hostile\/endless-\d+\.png$/.test(path), handle: () => image('image/png', endlessPng(), { chunked: true }) },
  {
    match: (path) => /^\/logos\/gated\/[A-Za-z0-9._-]+\.png$/.test(path),
    handle: async (req, url, ctx) => {
      await waitForGate(ctx.state, 'logos', req.socket);
      return image('image/png', logoPng(url.pathname.slice('/logos/gated/'.length, -'.png'.length)));
    },
  },
  {
    match: (path) => /^\/logos\/[A-Za-z0-9._-]+\.png$/.test(path),
    handle: (_req, url) => ({
      status: 200,
      headers: { 'Content-Type': 'image/png', 'Cache-Control': 'no-cache' },
      body: logoPng(url.pathname.slice('/logos/'.length, -'.png'.length)),
    }),
  },
];

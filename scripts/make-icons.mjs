#!/usr/bin/env node
// Draws the Lumetra mark and writes every icon file the program and its packages use.
// Run it by hand after changing the design; the build uses the committed outputs.
//
//   node scripts/make-icons.mjs
//
// The mark: a rounded square in a blue-to-violet gradient holding a white TV screen with a
// play triangle and a small stand. Below 32 px the screen outline turns to mush, so small
// sizes draw only the triangle, larger. Shapes are signed-distance fields, so edges are
// anti-aliased analytically at every size; no image library is needed.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..');

// --- geometry (unit square, y down) --------------------------------------------------------------

function roundedBox(x, y, cx, cy, hw, hh, r) {
  const qx = Math.abs(x - cx) - hw + r;
  const qy = Math.abs(y - cy) - hh + r;
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0));
  return outside + Math.min(Math.max(qx, qy), 0) - r;
}

function segment(x, y, ax, ay, bx, by, r) {
  const px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const h = Math.max(0, Math.min(1, (px * dx + py * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - dx * h, py - dy * h) - r;
}

// Signed distance to a convex polygon given clockwise or counter-clockwise.
function polygon(x, y, pts) {
  let d = Infinity;
  let sign = 1;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i, i++) {
    const [ax, ay] = pts[j];
    const [bx, by] = pts[i];
    const ex = bx - ax, ey = by - ay;
    const wx = x - ax, wy = y - ay;
    const h = Math.max(0, Math.min(1, (wx * ex + wy * ey) / (ex * ex + ey * ey)));
    d = Math.min(d, Math.hypot(wx - ex * h, wy - ey * h));
    const c1 = y >= ay, c2 = y < by, c3 = ex * wy > ey * wx;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) sign = -sign;
  }
  return sign * d;
}

const union = (a, b) => Math.min(a, b);

// Play triangle centred on (cx, cy) with the given height, corners rounded by r.
function playTriangle(x, y, cx, cy, h, r) {
  const w = h * 0.88;
  // Optical centre: shift right a little so the triangle's mass sits in the middle.
  const left = cx - w * 0.42;
  const pts = [
    [left + r, cy - h / 2 + r * 1.2],
    [left + w - r * 1.1, cy],
    [left + r, cy + h / 2 - r * 1.2],
  ];
  return polygon(x, y, pts) - r;
}

const design = {
  // Outer tile: a small margin, as desktop icon sets expect.
  tile: (x, y) => roundedBox(x, y, 0.5, 0.5, 0.44, 0.44, 0.2),
  detailed: (x, y) => {
    const screen = Math.abs(roundedBox(x, y, 0.5, 0.46, 0.27, 0.195, 0.07)) - 0.028;
    const play = playTriangle(x, y, 0.505, 0.46, 0.17, 0.018);
    const stand = segment(x, y, 0.41, 0.735, 0.59, 0.735, 0.024);
    return union(union(screen, play), stand);
  },
  small: (x, y) => playTriangle(x, y, 0.51, 0.5, 0.5, 0.05),
};

// --- colour ---------------------------------------------------------------------------------------

const hex = (s) => [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16) / 255);
const top = hex('#4f8bff');
const bottom = hex('#8b5cf6');
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const clamp01 = (v) => Math.max(0, Math.min(1, v));

function tileColour(x, y) {
  // Diagonal gradient, plus a soft light from the top edge.
  const t = clamp01((x * 0.45 + y * 0.75 - 0.1) / 1.1);
  const base = mix(top, bottom, t);
  const glow = 0.12 * clamp01(1 - y / 0.55);
  return base.map((v) => clamp01(v + glow * (1 - v)));
}

// Paints straight-alpha colour c with coverage a over pixel p (both straight alpha).
function over(p, c, a) {
  const outA = a + p[3] * (1 - a);
  if (outA <= 0) return [0, 0, 0, 0];
  const blend = (i) => (c[i] * a + p[i] * p[3] * (1 - a)) / outA;
  return [blend(0), blend(1), blend(2), outA];
}

// Renders the mark at size×size pixels as straight RGBA bytes.
function render(size) {
  const glyph = size < 32 ? design.small : design.detailed;
  const px = 1 / size; // one pixel in unit coordinates
  const coverage = (d) => clamp01(0.5 - d / px);
  const out = Buffer.alloc(size * size * 4);
  for (let j = 0; j < size; j++) {
    for (let i = 0; i < size; i++) {
      const x = (i + 0.5) * px;
      const y = (j + 0.5) * px;
      const tileCover = coverage(design.tile(x, y));
      let p = [0, 0, 0, 0];
      if (tileCover > 0) {
        p = over(p, tileColour(x, y), tileCover);
        // A soft shadow under the glyph, then the glyph itself.
        const shadowDist = glyph(x, y - 0.018);
        const shadow = 0.28 * clamp01(1 - Math.max(shadowDist, 0) / 0.035) * tileCover;
        p = over(p, [0.12, 0.08, 0.3], shadow);
        p = over(p, [1, 1, 1], coverage(glyph(x, y)) * tileCover);
      }
      const o = (j * size + i) * 4;
      for (let k = 0; k < 4; k++) out[o + k] = Math.round(clamp01(p[k]) * 255);
    }
  }
  return out;
}

// --- PNG ------------------------------------------------------------------------------------------

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type: RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0; // filter: none
    rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// --- ICO: classic 32-bit DIB entries for small sizes, PNG for 256 ---------------------------------

function dib(size, rgba) {
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8); // colour rows plus mask rows
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  const pixels = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    const src = (size - 1 - y) * size * 4; // bottom-up
    for (let x = 0; x < size; x++) {
      const s = src + x * 4;
      const d = (y * size + x) * 4;
      pixels[d] = rgba[s + 2];
      pixels[d + 1] = rgba[s + 1];
      pixels[d + 2] = rgba[s];
      pixels[d + 3] = rgba[s + 3];
    }
  }
  const maskStride = Math.ceil(size / 32) * 4;
  const mask = Buffer.alloc(maskStride * size); // all zero: alpha decides
  header.writeUInt32LE(pixels.length + mask.length, 20);
  return Buffer.concat([header, pixels, mask]);
}

function ico(sizes) {
  const images = sizes.map((s) => (s >= 256 ? png(s, render(s)) : dib(s, render(s))));
  const dir = Buffer.alloc(6 + 16 * sizes.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2); // icon
  dir.writeUInt16LE(sizes.length, 4);
  let offset = dir.length;
  sizes.forEach((s, i) => {
    const e = 6 + 16 * i;
    dir[e] = s >= 256 ? 0 : s;
    dir[e + 1] = s >= 256 ? 0 : s;
    dir.writeUInt16LE(1, e + 4); // planes
    dir.writeUInt16LE(32, e + 6); // bits per pixel
    dir.writeUInt32LE(images[i].length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  return Buffer.concat([dir, ...images]);
}

// --- ICNS: PNG payloads under their element types -------------------------------------------------

function icns(entries) {
  const parts = entries.map(([type, size]) => {
    const data = png(size, render(size));
    const head = Buffer.alloc(8);
    head.write(type, 0, 'ascii');
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const body = Buffer.concat(parts);
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'ascii');
  head.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([head, body]);
}

// --- outputs --------------------------------------------------------------------------------------

function write(rel, data) {
  const path = join(repo, rel);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
  console.log(`${rel}  ${data.length} bytes`);
}

const pngFile = (size) => png(size, render(size));

write('frontend/public/lumetra-icon.png', pngFile(128));
write('frontend/public/favicon.png', pngFile(64));
write('icons/32x32.png', pngFile(32));
write('icons/128x128.png', pngFile(128));
write('icons/128x128@2x.png', pngFile(256));
write('icons/icon.ico', ico([16, 24, 32, 48, 64, 256]));
write(
  'icons/icon.icns',
  icns([
    ['icp4', 16],
    ['icp5', 32],
    ['ic11', 32],
    ['icp6', 64],
    ['ic12', 64],
    ['ic07', 128],
    ['ic08', 256],
    ['ic13', 256],
    ['ic09', 512],
    ['ic14', 512],
  ]),
);
// The window icon the shell compiles in: raw 16×16 RGBA, row by row from the top.
write('icons/default-window-icon.rgba', render(16));

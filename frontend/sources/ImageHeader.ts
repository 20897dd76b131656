// ImageHeader: what an image's own bytes say it will cost to decode, read before any decoder sees it.
// A few hundred bytes of header name the width and height (and, for animations, the frame count), so a
// 31 KB file that would decode to a gigabyte is caught here. Only the kinds named below are known;
// anything else is not an image this reader can vouch for.

export type ImageKind = 'png' | 'jpeg' | 'gif' | 'webp' | 'svg';

export interface ImageHeader {
  kind: ImageKind;
  /** The MIME type the bytes are handed to the decoder under. */
  type: string;
  width: number;
  height: number;
  /** Decoded frames: 1 for a still image. */
  frames: number;
}

const types: Record<ImageKind, string> = {
  png: 'image/png',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
};

function u16be(b: Uint8Array, at: number): number {
  return (b[at] << 8) | b[at + 1];
}
function u16le(b: Uint8Array, at: number): number {
  return b[at] | (b[at + 1] << 8);
}
function u24le(b: Uint8Array, at: number): number {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
}
function u32be(b: Uint8Array, at: number): number {
  return ((b[at] << 24) >>> 0) + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
}
function u32le(b: Uint8Array, at: number): number {
  return u16le(b, at) + u16le(b, at + 2) * 0x10000;
}
function ascii(b: Uint8Array, at: number, text: string): boolean {
  if (at + text.length > b.length) return false;
  for (let i = 0; i < text.length; i++) if (b[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

function still(kind: ImageKind, width: number, height: number, frames = 1): ImageHeader | null {
  if (width <= 0 || height <= 0) return null;
  return { kind, type: types[kind], width, height, frames: Math.max(1, frames) };
}

// IHDR must come first; an acTL (animated PNG) before the first IDAT names the frame count.
function png(b: Uint8Array): ImageHeader | null {
  if (b.length < 33 || !ascii(b, 12, 'IHDR')) return null;
  const width = u32be(b, 16);
  const height = u32be(b, 20);
  let frames = 1;
  for (let at = 8; at + 8 <= b.length; ) {
    const length = u32be(b, at);
    if (ascii(b, at + 4, 'IDAT') || ascii(b, at + 4, 'IEND')) break;
    if (ascii(b, at + 4, 'acTL') && at + 12 <= b.length) frames = u32be(b, at + 8);
    at += 12 + length;
  }
  return still('png', width, height, frames);
}

// The first start-of-frame marker (SOF0–SOF15 but DHT, JPG and DAC) carries the frame's size.
function jpeg(b: Uint8Array): ImageHeader | null {
  let at = 2;
  while (at + 4 <= b.length) {
    if (b[at] !== 0xff) return null;
    const marker = b[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    // Markers without a length.
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null;
    const length = u16be(b, at + 2);
    if (length < 2) return null;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      if (at + 9 > b.length) return null;
      return still('jpeg', u16be(b, at + 7), u16be(b, at + 5));
    }
    at += 2 + length;
  }
  return null;
}

function skipSubBlocks(b: Uint8Array, at: number): number {
  while (at < b.length) {
    const size = b[at];
    at += 1 + size;
    if (size === 0) return at;
  }
  return -1;
}

// The logical screen is the canvas every frame is drawn on; each image descriptor is one more frame.
function gif(b: Uint8Array): ImageHeader | null {
  if (b.length < 13) return null;
  const width = u16le(b, 6);
  const height = u16le(b, 8);
  let at = 13;
  if (b[10] & 0x80) at += 3 * (2 << (b[10] & 7));
  let frames = 0;
  while (at < b.length) {
    const block = b[at];
    if (block === 0x3b) break;
    if (block === 0x21) {
      at = skipSubBlocks(b, at + 2);
    } else if (block === 0x2c) {
      if (at + 10 > b.length) break;
      frames += 1;
      const flags = b[at + 9];
      at += 10;
      if (flags & 0x80) at += 3 * (2 << (flags & 7));
      at = skipSubBlocks(b, at + 1);
    } else {
      break;
    }
    if (at < 0) break;
  }
  return still('gif', width, height, frames);
}

// RIFF chunks: VP8X names the canvas (and each ANMF chunk a frame); else VP8 or VP8L names the one frame.
function webp(b: Uint8Array): ImageHeader | null {
  let canvas: { width: number; height: number } | null = null;
  let frames = 0;
  for (let at = 12; at + 8 <= b.length; ) {
    const size = u32le(b, at + 4);
    const data = at + 8;
    if (ascii(b, at, 'VP8X') && data + 10 <= b.length) {
      canvas = { width: 1 + u24le(b, data + 4), height: 1 + u24le(b, data + 7) };
    } else if (ascii(b, at, 'ANMF')) {
      frames += 1;
    } else if (canvas === null && ascii(b, at, 'VP8 ') && data + 10 <= b.length) {
      if (b[data + 3] !== 0x9d || b[data + 4] !== 0x01 || b[data + 5] !== 0x2a) return null;
      return still('webp', u16le(b, data + 6) & 0x3fff, u16le(b, data + 8) & 0x3fff);
    } else if (canvas === null && ascii(b, at, 'VP8L') && data + 5 <= b.length) {
      if (b[data] !== 0x2f) return null;
      const bits = u32le(b, data + 1);
      return still('webp', 1 + (bits & 0x3fff), 1 + ((bits >>> 14) & 0x3fff));
    }
    at = data + size + (size & 1);
  }
  return canvas ? still('webp', canvas.width, canvas.height, frames) : null;
}

/** The header of a PNG, JPEG, GIF or WebP image; null for anything else or a header cut short. */
export function readImageHeader(bytes: Uint8Array): ImageHeader | null {
  if (ascii(bytes, 0, '\x89PNG\r\n\x1a\n')) return png(bytes);
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return jpeg(bytes);
  if (ascii(bytes, 0, 'GIF87a') || ascii(bytes, 0, 'GIF89a')) return gif(bytes);
  if (ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WEBP')) return webp(bytes);
  return null;
}

/** An SVG's elements, counted as its start tags; null when the text does not begin as an SVG document. */
export function countSvgElements(bytes: Uint8Array): number | null {
  let at = 0;
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) at = 3;
  while (at < bytes.length && (bytes[at] === 0x20 || bytes[at] === 0x09 || bytes[at] === 0x0a || bytes[at] === 0x0d)) at++;
  if (bytes[at] !== 0x3c) return null;
  let count = 0;
  let sawSvg = false;
  for (let i = at; i < bytes.length; i++) {
    if (bytes[i] !== 0x3c) continue;
    const next = bytes[i + 1];
    // A start tag: "<" then a name's first letter (not "</", "<?" or "<!").
    if ((next >= 0x61 && next <= 0x7a) || (next >= 0x41 && next <= 0x5a) || next === 0x5f) {
      count += 1;
      if (!sawSvg && ascii(bytes, i + 1, 'svg')) sawSvg = true;
    }
  }
  return sawSvg ? count : null;
}

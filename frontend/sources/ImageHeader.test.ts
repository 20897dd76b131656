import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { countSvgElements, readImageHeader } from './ImageHeader';

const logos = join(dirname(fileURLToPath(import.meta.url)), 'testdata', 'logos');

// Small images made by real encoders (ffmpeg, ImageMagick), 37 × 21 pixels.
const file = (name: string) => new Uint8Array(readFileSync(join(logos, name)));

describe('image header', () => {
  it.each([
    ['still.png', 'png', 1],
    ['anim.png', 'png', 3],
    ['baseline.jpg', 'jpeg', 1],
    ['progressive.jpg', 'jpeg', 1],
    ['still.gif', 'gif', 1],
    ['anim.gif', 'gif', 3],
    ['lossy.webp', 'webp', 1],
    ['lossless.webp', 'webp', 1],
    ['anim.webp', 'webp', 3],
  ])('reads %s as %s of 37 × 21, %i frames', (name, kind, frames) => {
    expect(readImageHeader(file(name))).toMatchObject({ kind, width: 37, height: 21, frames });
  });

  // Headers bent to say what a hostile file says: its size is what the decoder would allocate.
  function bent(name: string, at: number, bytes: number[]): Uint8Array {
    const copy = file(name).slice();
    copy.set(bytes, at);
    return copy;
  }
  const sofAt = (bytes: Uint8Array) => bytes.findIndex((b, i) => b === 0xff && (bytes[i + 1] === 0xc0 || bytes[i + 1] === 0xc2));

  it.each([
    ['a PNG of 16 000 × 16 000', bent('still.png', 16, [0, 0, 0x3e, 0x80, 0, 0, 0x3e, 0x80]), 16000, 16000],
    ['a progressive JPEG of 65 535 × 2', (() => {
      const b = file('progressive.jpg').slice();
      b.set([0, 2, 0xff, 0xff], sofAt(b) + 5);
      return b;
    })(), 65535, 2],
    ['a GIF of 65 535 × 65 535', bent('still.gif', 6, [0xff, 0xff, 0xff, 0xff]), 65535, 65535],
    ['a lossless WebP of 16 384 × 16 384', bent('lossless.webp', 21, [0xff, 0xff, 0xff, 0x0f]), 16384, 16384],
  ])('reads %s', (_what, bytes, width, height) => {
    expect(readImageHeader(bytes)).toMatchObject({ width, height });
  });

  it('knows nothing of other bytes, a header cut short or a zero size', () => {
    for (const bytes of [
      new TextEncoder().encode('<html>'),
      file('still.png').subarray(0, 20),
      file('baseline.jpg').subarray(0, 30),
      bent('still.gif', 6, [0, 0]),
      new Uint8Array(0),
    ]) {
      expect(readImageHeader(bytes)).toBeNull();
    }
  });
});

describe('SVG element count', () => {
  const svg = (text: string) => countSvgElements(new TextEncoder().encode(text));

  it('counts start tags of an SVG document, declarations and comments left out', () => {
    expect(svg('<svg xmlns="http://www.w3.org/2000/svg"><rect/><g><circle r="1"/></g></svg>')).toBe(4);
    expect(svg('\ufeff <?xml version="1.0"?><!-- a note --><!DOCTYPE svg><svg><path d="M0 0"/></svg>')).toBe(2);
    expect(svg('<svg>' + '<g/>'.repeat(200_000) + '</svg>')).toBe(200_001);
  });

  it('is null for text that is no SVG', () => {
    for (const text of ['<html><body/></html>', 'GIF89a', '', 'svg <svg>']) expect(svg(text)).toBeNull();
  });
});

import { describe, expect, it } from 'vitest';
import { clearInitSegmentDurations } from './InitSegmentDurations';

function box(type: string, ...parts: Uint8Array[]): Uint8Array {
  const size = 8 + parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(size);
  new DataView(out.buffer).setUint32(0, size);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  let at = 8;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** Bytes of a number, big-endian, `width` bytes wide. */
function be(value: number, width: number): Uint8Array {
  const out = new Uint8Array(width);
  const v = BigInt(value);
  for (let i = 0; i < width; i++) out[width - 1 - i] = Number((v >> BigInt(8 * i)) & 0xffn);
  return out;
}

const fill = (n: number, byte = 0xaa) => new Uint8Array(n).fill(byte);

// Header boxes with a recognisable duration (12 s at 48 kHz) and filler around it.
function mvhd(version: 0 | 1): Uint8Array {
  const times = version ? fill(16) : fill(8);
  return box('mvhd', new Uint8Array([version, 0, 0, 0]), times, be(48000, 4), be(576000, version ? 8 : 4), fill(80, 0x11));
}
function tkhd(version: 0 | 1): Uint8Array {
  const times = version ? fill(16) : fill(8);
  return box('tkhd', new Uint8Array([version, 0, 0, 7]), times, be(2, 4), fill(4, 0), be(576000, version ? 8 : 4), fill(60, 0x22));
}
function mdhd(version: 0 | 1): Uint8Array {
  const times = version ? fill(16) : fill(8);
  return box('mdhd', new Uint8Array([version, 0, 0, 0]), times, be(48000, 4), be(576000, version ? 8 : 4), fill(4, 0x33));
}
function initSegment(version: 0 | 1, { fragmented = true } = {}): Uint8Array {
  const trak = box('trak', tkhd(version), box('mdia', mdhd(version), box('hdlr', fill(25, 0x44))));
  const moov = fragmented ? box('moov', mvhd(version), trak, box('mvex', box('trex', fill(24, 0x55)))) : box('moov', mvhd(version), trak);
  return Uint8Array.from([...box('ftyp', fill(16, 0x66)), ...moov]);
}

/** Every 576000 (the duration) still in the segment, as a count of 32- or 64-bit fields. */
function durationsLeft(segment: Uint8Array): number {
  const view = new DataView(segment.buffer, segment.byteOffset, segment.byteLength);
  let n = 0;
  for (let at = 0; at + 4 <= segment.length; at++) if (view.getUint32(at) === 576000) n++;
  return n;
}

describe('clearInitSegmentDurations', () => {
  it.each([0, 1] as const)('zeroes the movie, track and media durations of a fragmented init segment (version %i boxes)', (version) => {
    const segment = initSegment(version);
    const before = segment.slice();
    expect(durationsLeft(segment)).toBe(3);
    expect(clearInitSegmentDurations(segment)).toBe(true);
    expect(durationsLeft(segment)).toBe(0);
    // Only the duration fields changed: every other byte is as it was.
    const width = version ? 8 : 4;
    const changed = [...segment].map((b, i) => (b !== before[i] ? i : -1)).filter((i) => i >= 0);
    expect(changed.length).toBeGreaterThan(0);
    expect(changed.length).toBeLessThanOrEqual(3 * width);
    expect(segment.length).toBe(before.length);
  });

  it('works on a view into a larger buffer, as the engine hands it over', () => {
    const segment = initSegment(1);
    const holder = new Uint8Array(segment.length + 10).fill(0x77);
    holder.set(segment, 5);
    const view = holder.subarray(5, 5 + segment.length);
    expect(clearInitSegmentDurations(view)).toBe(true);
    expect(durationsLeft(view)).toBe(0);
    expect([...holder.subarray(0, 5), ...holder.subarray(5 + segment.length)]).toEqual(new Array(10).fill(0x77));
  });

  it.each([
    ['an unfragmented movie', () => initSegment(1, { fragmented: false })],
    ['a media segment', () => box('moof', box('mfhd', fill(8)))],
    ['a truncated segment', () => initSegment(1).subarray(0, 60)],
    ['a box whose size runs past the end', () => { const s = initSegment(0); new DataView(s.buffer).setUint32(24, 10_000); return s; }],
    ['no bytes', () => new Uint8Array(0)],
  ])('leaves %s alone', (_what, make) => {
    const segment = make();
    const before = segment.slice();
    expect(clearInitSegmentDurations(segment)).toBe(false);
    expect(segment).toEqual(before);
  });
});

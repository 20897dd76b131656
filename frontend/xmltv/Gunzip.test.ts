// @vitest-environment node
import { constants, gzipSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { joinBytes } from './Bytes';
import { Gunzip, GzipDamagedError, GzipEndsEarlyError } from './Gunzip';

// Words from a small list with some noise: matches near and far, literals, every byte value.
const words = ['programme', 'channel', 'title', 'Café', 'Новости', '<desc>', '</desc>', ' ', '\n'].map((w) => new TextEncoder().encode(w));

function text(n: number, seed = 1): Uint8Array {
  const out = new Uint8Array(n);
  let s = seed;
  for (let i = 0; i < n; ) {
    s = (s * 1103515245 + 12345) % 2147483648;
    if (s % 17 === 0) {
      out[i++] = s % 256;
      continue;
    }
    const word = words[s % words.length];
    for (let k = 0; k < word.length && i < n; k++) out[i++] = word[k];
  }
  return out;
}


/** Gunzips `bytes` pushed in chunks of `size`; the bytes handed on and the error at the end, if any. */
function gunzip(bytes: Uint8Array, size = bytes.length): { out: Uint8Array; error: unknown; members: number } {
  const blocks: Uint8Array[] = [];
  const g = new Gunzip((block) => blocks.push(block.slice()));
  let error: unknown = null;
  try {
    for (let at = 0; at < bytes.length; at += size) g.push(bytes.subarray(at, at + size));
    g.end();
  } catch (e) {
    error = e;
  }
  return { out: joinBytes(...blocks), error, members: g.members };
}

describe('Gunzip', () => {
  const small = text(5000);
  const large = text(3 << 19, 7);

  it.each([
    ['stored blocks', small, 0],
    ['fixed codes', new TextEncoder().encode('hello hello hello'), 1],
    ['dynamic codes', small, 6],
    ['dynamic codes over several output blocks', large, 6],
    ['an empty member', new Uint8Array(0), 6],
  ])('unpacks %s as zlib packed them', (_, data, level) => {
    const packed = gzipSync(data, { level });
    for (const size of packed.length > 100_000 ? [packed.length, 65536] : [packed.length, 1, 7, 4096]) {
      const got = gunzip(packed, size);
      expect(got.error).toBeNull();
      expect(Buffer.from(got.out).equals(Buffer.from(data))).toBe(true);
    }
  });

  it('unpacks every member, however the bytes are cut, and ignores zeros after the last', () => {
    const parts = [small.subarray(0, 2000), new Uint8Array(0), small.subarray(2000)];
    const packed = joinBytes(...parts.map((p, i) => gzipSync(p, { level: i === 2 ? 0 : 6 })));
    for (const size of [1, 3, 10, 333, packed.length]) {
      const got = gunzip(packed, size);
      expect(got.error).toBeNull();
      expect(got.members).toBe(3);
      expect(Buffer.from(got.out).equals(Buffer.from(small))).toBe(true);
    }
    const padded = gunzip(joinBytes(packed, new Uint8Array(512)));
    expect(padded.error).toBeNull();
    expect(padded.out.length).toBe(small.length);
  });

  it('hands on what came before a cut and says the bytes end early', () => {
    const packed = gzipSync(large, { level: 6 });
    for (const cut of [5, 20, packed.length >> 2, packed.length >> 1, packed.length - 5]) {
      const got = gunzip(packed.subarray(0, cut), 65536);
      expect(got.error).toBeInstanceOf(GzipEndsEarlyError);
      expect(Buffer.from(got.out).equals(Buffer.from(large.subarray(0, got.out.length)))).toBe(true);
      if (cut > packed.length >> 2) expect(got.out.length).toBeGreaterThan(large.length >> 3);
    }
    // A second member cut in its header.
    const two = joinBytes(gzipSync(small), gzipSync(small).subarray(0, 6));
    expect(gunzip(two).error).toBeInstanceOf(GzipEndsEarlyError);
    expect(gunzip(two).out.length).toBe(small.length);
  });

  it.each([
    ['bytes that are not gzip', () => new TextEncoder().encode('<tv></tv>')],
    ['an unknown method', () => Uint8Array.of(0x1f, 0x8b, 9, 0, 0, 0, 0, 0, 0, 3, 1, 2)],
    ['a reserved block type', () => joinBytes(gzipSync(new Uint8Array(0)).subarray(0, 10), Uint8Array.of(0x07, 0, 0, 0, 0))],
    ['a wrong length in the trailer', () => {
      const packed = gzipSync(small);
      packed[packed.length - 4] ^= 1;
      return packed;
    }],
  ])('refuses %s', (_, make) => {
    expect(gunzip(make()).error).toBeInstanceOf(GzipDamagedError);
  });

  it('never throws anything else, nor loops, on damaged copies', () => {
    const packed = gzipSync(small, { strategy: constants.Z_DEFAULT_STRATEGY });
    let seed = 99;
    for (let round = 0; round < 300; round++) {
      const copy = packed.slice();
      for (let k = 0; k < 3; k++) {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        copy[10 + (seed % (copy.length - 10))] ^= 1 << (seed % 8);
      }
      const { error } = gunzip(copy, 97);
      if (error !== null) expect(error instanceof GzipDamagedError || error instanceof GzipEndsEarlyError).toBe(true);
    }
  });

  it('unpacks nothing more once stopped', () => {
    const packed = gzipSync(large);
    let handed = 0;
    const g = new Gunzip((block) => {
      handed += block.length;
      g.stop();
    });
    g.push(packed);
    g.end();
    expect(handed).toBeGreaterThan(0);
    expect(handed).toBeLessThan(2 << 20);
  });
});

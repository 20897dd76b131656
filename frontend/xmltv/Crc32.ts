// The CRC-32 of gzip (ISO 3309), kept up as the bytes come. Eight tables let it take eight bytes
// a step, three to four times as fast as a byte at a time: about a tenth of what unpacking the
// same bytes costs.

const tables = new Int32Array(8 * 256);
for (let n = 0; n < 256; n++) {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  tables[n] = c;
}
for (let n = 0; n < 256; n++) {
  let c = tables[n];
  for (let t = 1; t < 8; t++) {
    c = tables[c & 0xff] ^ (c >>> 8);
    tables[t * 256 + n] = c;
  }
}

/** The CRC-32 of what came before (0 at the start) followed by bytes[start, end). */
export function crc32(crc: number, bytes: Uint8Array, start = 0, end = bytes.length): number {
  const t = tables;
  let c = ~crc;
  let i = start;
  for (const last = end - 8; i <= last; i += 8) {
    const a = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
    c =
      t[1792 + (a & 0xff)] ^
      t[1536 + ((a >>> 8) & 0xff)] ^
      t[1280 + ((a >>> 16) & 0xff)] ^
      t[1024 + (a >>> 24)] ^
      t[768 + bytes[i + 4]] ^
      t[512 + bytes[i + 5]] ^
      t[256 + bytes[i + 6]] ^
      t[bytes[i + 7]];
  }
  for (; i < end; i++) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

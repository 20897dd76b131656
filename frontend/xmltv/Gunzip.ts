// Gunzips a body as it arrives, every member of it, the way gzip(1) reads a file: members one
// after another, bytes after the last whole member that start no new one ignored. It is ours and
// not the web view's DecompressionStream because that one differs between engines (WebKit's
// refuses a second member) and gives nothing back of a stream cut short; here what came before a
// cut or a damaged spot is handed on, and the caller learns which of the two ended it.

import { joinBytes } from './Bytes';
import { crc32 } from './Crc32';

/** The compressed bytes stop inside a member: what it unpacked to up to there was handed on. */
export class GzipEndsEarlyError extends Error {
  constructor() {
    super('the compressed guide ends early, but every programme up to its end was read');
  }
}

/** Said of a member whose unpacked bytes do not match the checksum of its trailer. */
export const gzipChecksumText = 'its data does not match its checksum';

/** The compressed bytes are not gzip, or are damaged. */
export class GzipDamagedError extends Error {
  constructor(what: string) {
    super('the compressed guide is damaged (' + what + ')');
  }
}

const windowBytes = 32 * 1024;
// Output is handed on as far as the bytes at hand go, at most about this much at a time; what was
// handed on is never written again, since the reader may keep views into it.
const blockBytes = 1 << 20;
const outBytes = windowBytes + blockBytes + 258;
// Enough input for any one symbol with its extra bits, and for any block header.
const symbolMargin = 8;
const headerMargin = 320;

const fastBits = 10;

// Canonical Huffman code, decoded through a table of its first `fastBits` bits; longer codes
// (rare) are decoded bit by bit.
class Huffman {
  readonly count = new Uint16Array(16);
  readonly symbol: Uint16Array;
  // (symbol << 4) | length, or 0 for a code longer than fastBits.
  readonly fast = new Int32Array(1 << fastBits);

  constructor(size: number) {
    this.symbol = new Uint16Array(size);
  }

  /** False when the lengths make no prefix code (an over-subscribed set). */
  build(lengths: Uint8Array, n: number): boolean {
    const count = this.count;
    count.fill(0);
    for (let i = 0; i < n; i++) count[lengths[i]]++;
    count[0] = 0;
    let left = 1;
    for (let len = 1; len < 16; len++) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    const offs = new Uint16Array(16);
    for (let len = 1; len < 15; len++) offs[len + 1] = offs[len] + count[len];
    for (let i = 0; i < n; i++) if (lengths[i] !== 0) this.symbol[offs[lengths[i]]++] = i;
    const fast = this.fast;
    fast.fill(0);
    let code = 0;
    let index = 0;
    for (let len = 1; len <= fastBits; len++) {
      for (let k = 0; k < count[len]; k++) {
        // Codes are sent from their first bit on, read here from the low bits up.
        let reversed = 0;
        for (let b = 0, c = code; b < len; b++, c >>= 1) reversed = (reversed << 1) | (c & 1);
        const entry = (this.symbol[index] << 4) | len;
        for (let r = reversed; r < 1 << fastBits; r += 1 << len) fast[r] = entry;
        code++;
        index++;
      }
      code <<= 1;
    }
    return true;
  }
}

const lengthBase = Uint16Array.of(3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258);
const lengthExtra = Uint8Array.of(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0);
const distBase = Uint16Array.of(1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577);
const distExtra = Uint8Array.of(0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13);
const codeLengthOrder = Uint8Array.of(16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15);

const fixedLengths = new Huffman(288);
const fixedDists = new Huffman(30);
{
  const lengths = new Uint8Array(288);
  lengths.fill(8, 0, 144);
  lengths.fill(9, 144, 256);
  lengths.fill(7, 256, 280);
  lengths.fill(8, 280, 288);
  fixedLengths.build(lengths, 288);
  fixedDists.build(new Uint8Array(30).fill(5), 30);
}

// Where the reading of the compressed bytes stands.
const State = { Header: 0, Block: 1, Stored: 2, Codes: 3, Trailer: 4, Done: 5 } as const;
type State = (typeof State)[keyof typeof State];

// Thrown inside a step when the bytes at hand do not reach its end; the step is taken again
// with more of them.
const needMore = { needMore: true };

export class Gunzip {
  private state: State = State.Header;
  private input: Uint8Array = new Uint8Array(0);
  private pos = 0;
  private final = false;
  private bitBuf = 0;
  private bitCount = 0;
  private lastBlock = false;
  private storedLeft = 0;
  private lengths: Huffman = fixedLengths;
  private dists: Huffman = fixedDists;
  private readonly dynamicLengths = new Huffman(288);
  private readonly dynamicDists = new Huffman(30);
  private out = new Uint8Array(outBytes);
  private op = 0;
  private emitFrom = 0;
  private memberBytes = 0;
  // CRC-32 of the member's bytes handed on so far.
  private crc = 0;
  private stopped = false;
  /** Members read to their end. */
  members = 0;

  constructor(private readonly emit: (bytes: Uint8Array) => void) {}

  /** Takes the next compressed bytes; what they unpack to is handed on. Throws GzipDamagedError. */
  push(chunk: Uint8Array): void {
    if (this.stopped || this.state === State.Done) return;
    this.input = this.pos < this.input.length ? joinBytes(this.input.subarray(this.pos), chunk) : chunk;
    this.pos = 0;
    this.run();
  }

  /** Once every byte has come: throws GzipEndsEarlyError when the last member is not whole. */
  end(): void {
    if (this.stopped || this.state === State.Done) return;
    this.final = true;
    this.run();
    const state = this.state as State;
    if (state !== State.Done && !(state === State.Header && this.pos >= this.input.length && this.members > 0)) {
      throw new GzipEndsEarlyError();
    }
  }

  /** Inside a member, before its trailer has been checked. */
  get inMember(): boolean {
    return this.state !== State.Header && this.state !== State.Done;
  }

  /** Unpacks nothing more: the reader has all it will take. */
  stop(): void {
    this.stopped = true;
    this.input = new Uint8Array(0);
  }

  private run(): void {
    try {
      for (;;) {
        if (this.stopped) return;
        switch (this.state) {
          case State.Header:
            if (!this.header()) return;
            break;
          case State.Block:
            this.block();
            break;
          case State.Stored:
            this.stored();
            break;
          case State.Codes:
            this.codes();
            break;
          case State.Trailer:
            this.trailer();
            break;
          default:
            return;
        }
      }
    } catch (error) {
      if (error !== needMore) {
        this.flush();
        throw error;
      }
      // What the bytes at hand gave goes on now: the reader need not wait for a whole block.
      this.flush();
      if (this.final) throw new GzipEndsEarlyError();
    } finally {
      // Whole bytes held in the bit buffer go back to the input, so only a part byte is carried.
      this.pos -= this.bitCount >> 3;
      this.bitCount &= 7;
      this.bitBuf &= (1 << this.bitCount) - 1;
    }
  }

  /** A member's header; false when the bytes left start no member (the end, or trailing bytes). */
  private header(): boolean {
    const input = this.input;
    let p = this.pos;
    const left = input.length - p;
    if (left === 0) return false;
    if (input[p] !== 0x1f || (left >= 2 && input[p + 1] !== 0x8b)) {
      if (this.members > 0) {
        // gzip(1) ignores what follows the last member, zeros of a padded transfer for instance.
        this.state = State.Done;
        return false;
      }
      throw new GzipDamagedError('not gzip');
    }
    if (left < 10) throw needMore;
    if (input[p + 2] !== 8) throw new GzipDamagedError('unknown compression method');
    const flags = input[p + 3];
    if (flags & 0xe0) throw new GzipDamagedError('reserved header flags');
    p += 10;
    if (flags & 4) {
      if (p + 2 > input.length) throw needMore;
      p += 2 + (input[p] | (input[p + 1] << 8));
    }
    for (const bit of [8, 16]) {
      if (!(flags & bit)) continue;
      while (p < input.length && input[p] !== 0) p++;
      if (p >= input.length) throw needMore;
      p++;
    }
    if (flags & 2) p += 2;
    if (p > input.length) throw needMore;
    this.pos = p;
    this.memberBytes = 0;
    this.crc = 0;
    this.lastBlock = false;
    this.state = State.Block;
    return true;
  }

  private need(bits: number): void {
    while (this.bitCount < bits) {
      if (this.pos >= this.input.length) throw needMore;
      this.bitBuf |= this.input[this.pos++] << this.bitCount;
      this.bitCount += 8;
    }
  }

  private bits(n: number): number {
    this.need(n);
    const value = this.bitBuf & ((1 << n) - 1);
    this.bitBuf >>>= n;
    this.bitCount -= n;
    return value;
  }

  private block(): void {
    if (this.lastBlock) {
      this.state = State.Trailer;
      return;
    }
    // A header is read in one go once enough bytes are at hand, so it is never begun twice.
    if (!this.final && this.input.length - this.pos < headerMargin) throw needMore;
    const startPos = this.pos;
    const startBuf = this.bitBuf;
    const startCount = this.bitCount;
    try {
      this.lastBlock = this.bits(1) === 1;
      const type = this.bits(2);
      if (type === 0) {
        // Stored: aligned to a byte, then its length and the length's complement.
        this.bitBuf >>>= this.bitCount & 7;
        this.bitCount -= this.bitCount & 7;
        const len = this.bits(16);
        if ((this.bits(16) ^ 0xffff) !== len) throw new GzipDamagedError('bad stored block');
        this.storedLeft = len;
        this.state = State.Stored;
      } else if (type === 1) {
        this.lengths = fixedLengths;
        this.dists = fixedDists;
        this.state = State.Codes;
      } else if (type === 2) {
        this.dynamicTables();
        this.state = State.Codes;
      } else {
        throw new GzipDamagedError('bad block type');
      }
    } catch (error) {
      if (error === needMore) {
        this.pos = startPos;
        this.bitBuf = startBuf;
        this.bitCount = startCount;
      }
      throw error;
    }
  }

  private dynamicTables(): void {
    const nlen = this.bits(5) + 257;
    const ndist = this.bits(5) + 1;
    const ncode = this.bits(4) + 4;
    if (nlen > 286 || ndist > 30) throw new GzipDamagedError('bad code counts');
    const lengths = new Uint8Array(320);
    for (let i = 0; i < ncode; i++) lengths[codeLengthOrder[i]] = this.bits(3);
    const codeCode = new Huffman(19);
    if (!codeCode.build(lengths, 19)) throw new GzipDamagedError('bad code lengths');
    lengths.fill(0);
    for (let i = 0; i < nlen + ndist; ) {
      const sym = this.decode(codeCode);
      if (sym < 16) {
        lengths[i++] = sym;
        continue;
      }
      let repeat: number;
      let value = 0;
      if (sym === 16) {
        if (i === 0) throw new GzipDamagedError('repeat with no length');
        value = lengths[i - 1];
        repeat = 3 + this.bits(2);
      } else if (sym === 17) {
        repeat = 3 + this.bits(3);
      } else {
        repeat = 11 + this.bits(7);
      }
      if (i + repeat > nlen + ndist) throw new GzipDamagedError('too many lengths');
      lengths.fill(value, i, i + repeat);
      i += repeat;
    }
    if (lengths[256] === 0) throw new GzipDamagedError('no end-of-block code');
    if (!this.dynamicLengths.build(lengths.subarray(0, nlen), nlen)) throw new GzipDamagedError('bad literal lengths');
    if (!this.dynamicDists.build(lengths.subarray(nlen, nlen + ndist), ndist)) throw new GzipDamagedError('bad distance lengths');
    this.lengths = this.dynamicLengths;
    this.dists = this.dynamicDists;
  }

  /** One symbol of a code. */
  private decode(h: Huffman): number {
    if (this.bitCount < 15) {
      // Near the end of the input a short code may still fit in fewer bits.
      while (this.bitCount < 15 && this.pos < this.input.length) {
        this.bitBuf |= this.input[this.pos++] << this.bitCount;
        this.bitCount += 8;
      }
    }
    const entry = h.fast[this.bitBuf & ((1 << fastBits) - 1)];
    if (entry !== 0 && (entry & 15) <= this.bitCount) {
      const len = entry & 15;
      this.bitBuf >>>= len;
      this.bitCount -= len;
      return entry >> 4;
    }
    // Bit by bit, from the first.
    let code = 0;
    let first = 0;
    let index = 0;
    for (let len = 1; len < 16; len++) {
      if (len > this.bitCount) throw needMore;
      code |= (this.bitBuf >>> (len - 1)) & 1;
      const count = h.count[len];
      if (code - first < count) {
        this.bitBuf >>>= len;
        this.bitCount -= len;
        return h.symbol[index + code - first];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw new GzipDamagedError('bad code');
  }

  private stored(): void {
    while (this.storedLeft > 0) {
      const input = this.input;
      const n = Math.min(this.storedLeft, input.length - this.pos, this.out.length - this.op);
      if (n === 0 && this.pos >= input.length) throw needMore;
      this.out.set(input.subarray(this.pos, this.pos + n), this.op);
      this.op += n;
      this.pos += n;
      this.storedLeft -= n;
      this.memberBytes += n;
      if (this.op >= this.out.length - 258) this.flushKeepingWindow();
      if (this.stopped) return;
    }
    this.state = State.Block;
  }

  private codes(): void {
    const lengths = this.lengths;
    const dists = this.dists;
    const flushAt = this.out.length - 258;
    for (;;) {
      // A symbol is taken whole from the bytes at hand, or waits for more.
      if (!this.final && this.input.length - this.pos < symbolMargin) throw needMore;
      const startPos = this.pos;
      const startBuf = this.bitBuf;
      const startCount = this.bitCount;
      try {
        const sym = this.decode(lengths);
        if (sym < 256) {
          this.out[this.op++] = sym;
          this.memberBytes++;
        } else if (sym === 256) {
          this.state = State.Block;
          return;
        } else {
          const li = sym - 257;
          if (li >= 29) throw new GzipDamagedError('bad length code');
          const length = lengthBase[li] + this.bits(lengthExtra[li]);
          const di = this.decode(dists);
          if (di >= 30) throw new GzipDamagedError('bad distance code');
          const dist = distBase[di] + this.bits(distExtra[di]);
          const out = this.out;
          let op = this.op;
          if (dist > op) throw new GzipDamagedError('distance too far back');
          for (let from = op - dist, end = op + length; op < end; ) out[op++] = out[from++];
          this.op = op;
          this.memberBytes += length;
        }
      } catch (error) {
        if (error === needMore) {
          this.pos = startPos;
          this.bitBuf = startBuf;
          this.bitCount = startCount;
        }
        throw error;
      }
      if (this.op >= flushAt) {
        this.flushKeepingWindow();
        if (this.stopped) return;
      }
    }
  }

  private trailer(): void {
    // Byte-aligned: the CRC of the member's bytes and their count.
    this.bitBuf >>>= this.bitCount & 7;
    this.bitCount -= this.bitCount & 7;
    this.pos -= this.bitCount >> 3;
    this.bitBuf = 0;
    this.bitCount = 0;
    const input = this.input;
    if (input.length - this.pos < 8) throw needMore;
    const p = this.pos;
    const crc = (input[p] | (input[p + 1] << 8) | (input[p + 2] << 16) | (input[p + 3] << 24)) >>> 0;
    const size = (input[p + 4] | (input[p + 5] << 8) | (input[p + 6] << 16) | (input[p + 7] << 24)) >>> 0;
    this.flush();
    if (size !== this.memberBytes % 2 ** 32) throw new GzipDamagedError('wrong length');
    if (crc !== this.crc) throw new GzipDamagedError(gzipChecksumText);
    this.pos += 8;
    this.members++;
    // A member's distances never reach into the one before it.
    this.out = new Uint8Array(outBytes);
    this.op = this.emitFrom = 0;
    this.state = State.Header;
  }

  private flush(): void {
    if (this.op > this.emitFrom) {
      this.crc = crc32(this.crc, this.out, this.emitFrom, this.op);
      const block = this.out.subarray(this.emitFrom, this.op);
      this.emitFrom = this.op;
      this.emit(block);
    }
  }

  // Hands on what was unpacked and goes on in new memory that starts with the last window.
  private flushKeepingWindow(): void {
    this.flush();
    const next = new Uint8Array(outBytes);
    const keep = Math.min(windowBytes, this.op);
    next.set(this.out.subarray(this.op - keep, this.op));
    this.out = next;
    this.op = this.emitFrom = keep;
  }
}

// Feeds an XMLTV document's bytes to the scanner as they arrive: small chunks wait until they make a
// window worth reading, or until they have waited a progress interval (a slow body still moves its
// count), and only the unfinished tail of each window is carried over to the next.
// Also the whole-document entry points over bytes or text.

import { joinBytes } from './Bytes';
import { GuideBuilder } from './GuideBuilder';
import type { GuidePairs } from '../records/types';
import { progressIntervalMs } from './Progress';
import { bom, copyOf, Scanner, type ProgrammeSink } from './XmltvScanner';

// Below this many bytes a window waits for more: each window costs a copy of its tail.
const defaultWindowBytes = 1 << 20;

/** Bytes that arrive slower than a window's worth are read once they have waited this long, in milliseconds. */
export const heldReadMs = progressIntervalMs;

/**
 * Reads an XMLTV document into a sink from its UTF-8 bytes, chunk by chunk as they arrive. A
 * document that is not well formed, or that asks for more entity expansion than one guide may,
 * yields the programmes read before that point; the answer says whether the document's first
 * element is a tv element at all.
 */
export class XmltvStream {
  private readonly scanner: Scanner;
  // The unfinished tail of the bytes read so far, and where it starts in the document.
  private carry: Uint8Array = new Uint8Array(0);
  private carryBase = 0;
  // Small chunks wait here until they make a window worth reading.
  private pending: Uint8Array[] = [];
  private pendingBytes = 0;
  // When the bytes read last were read.
  private readAt: number;

  /** `now` is a clock in milliseconds, read as the bytes arrive. */
  constructor(
    sink: ProgrammeSink,
    private readonly windowBytes = defaultWindowBytes,
    private readonly now: () => number = () => performance.now(),
  ) {
    this.scanner = new Scanner(sink);
    this.readAt = now();
  }

  /** Takes the next bytes; they are only read, and may be dropped once read. */
  push(chunk: Uint8Array): void {
    if (this.scanner.done || chunk.length === 0) return;
    this.pending.push(chunk);
    this.pendingBytes += chunk.length;
    // A construct longer than a window is read again with each window: wait for as many new
    // bytes as are carried, so a long one costs a few reads and not one per chunk.
    if (this.pendingBytes < this.carry.length) return;
    // A body slower than a window per progress interval is read as time passes: its programmes
    // are counted while it arrives, at the cost of a few more reads a second.
    if (this.pendingBytes >= this.windowBytes || this.now() - this.readAt >= heldReadMs) this.read(this.take(), false);
  }

  /** Nothing more can change the answer: the root element ended, or the scan stopped at a fault or limit. */
  get finished(): boolean {
    return this.scanner.done;
  }

  /** Why the scan stopped before the root element's end, or null. */
  get stopped(): string | null {
    return this.scanner.stopped;
  }

  /** Programmes read to their end but left out: no channel or no readable start. */
  get dropped(): number {
    return this.scanner.dropped;
  }

  /** Bytes taken but not yet read through: what the stream holds of the document. */
  get heldBytes(): number {
    return this.carry.length + this.pendingBytes;
  }

  /**
   * Reads what is left once every byte has come. `stopped` says why the programmes end before
   * the root element's end (a fault, an entity limit, a document cut short), or is null.
   */
  end(): { xmltv: boolean; stopped: string | null } {
    if (!this.scanner.done) this.read(this.take(), true);
    this.pending = [];
    this.carry = new Uint8Array(0);
    return { xmltv: this.scanner.rootIsTv, stopped: this.scanner.rootIsTv ? this.scanner.stopped : null };
  }

  private take(): Uint8Array {
    const pending = this.pending;
    this.pending = [];
    this.pendingBytes = 0;
    return pending.length === 1 ? pending[0] : joinBytes(...pending);
  }

  private read(chunk: Uint8Array, final: boolean): void {
    this.readAt = this.now();
    const scanner = this.scanner;
    let from = 0;
    // The carried tail is finished on a small window of it and the chunk's first bytes, so the
    // chunk itself is read in place and never copied.
    for (let head = Math.min(chunk.length, Math.max(4096, this.carry.length)); this.carry.length > 0; ) {
      const whole = head === chunk.length;
      const bridge = joinBytes(this.carry, chunk.subarray(0, head));
      const used = scanner.scan(bridge, 0, this.carryBase, final && whole);
      if (scanner.done) return this.drop();
      if (whole) {
        this.carryBase += used;
        this.carry = copyOf(bridge, used, bridge.length);
        return;
      }
      if (used > this.carry.length) {
        from = used - this.carry.length;
        this.carryBase += this.carry.length;
        this.carry = new Uint8Array(0);
        break;
      }
      this.carryBase += used;
      this.carry = this.carry.subarray(used);
      head = Math.min(chunk.length, head * 2);
    }
    const used = scanner.scan(chunk, from, this.carryBase, final);
    if (scanner.done) return this.drop();
    this.carry = copyOf(chunk, used, chunk.length);
    this.carryBase += used;
  }

  private drop(): void {
    this.carry = new Uint8Array(0);
    this.pending = [];
  }
}

/** scanXmltv over bytes given whole. */
export function scanXmltvBytes(bytes: Uint8Array, sink: ProgrammeSink): { xmltv: boolean; stopped: string | null } {
  const stream = new XmltvStream(sink);
  stream.push(bytes);
  return stream.end();
}

/** Reads an XMLTV document's text (already decoded) into a sink. */
export function scanXmltv(text: string, sink: ProgrammeSink): { xmltv: boolean; stopped: string | null } {
  const encoded = new TextEncoder().encode(text);
  // The text is what a decoder gave, its byte order mark already taken: stand in for that one.
  const bytes = new Uint8Array(encoded.length + 3);
  bytes.set(bom);
  bytes.set(encoded, 3);
  return scanXmltvBytes(bytes, sink);
}

/** Reads an XMLTV document into [channel, programmes] pairs in the order of each channel's first programme. */
export function parseXmltvDocument(text: string): GuidePairs {
  const builder = new GuideBuilder();
  scanXmltv(text, builder);
  return builder.pairs();
}

// One guide parse from the body's bytes: gunzipped when they start with the gzip magic bytes (those
// of another compression end it, named), turned into UTF-8 from the encoding the document declares,
// scanned into the compact guide as they arrive. The worker runs it; the page's thread does only
// when no worker can be started.

import { joinBytes } from './Bytes';
import { CompactGuideBuilder, type CompactBatch, type CompactGuide } from './GuideCompact';
import { Gunzip, GzipDamagedError, GzipEndsEarlyError } from './Gunzip';
import { Utf8Document } from './XmlEncoding';
import { countText } from './Progress';
import { XmltvStream } from './XmltvStream';

/** Milliseconds of each step after the last byte, for the benchmarks. */
export interface GuideJobTimings {
  /** Waiting for the last unpacked bytes. */
  textMs: number;
  /** Reading the tail of the document. */
  scanMs: number;
  compactMs: number;
  /** Reading while the bytes arrived, before the last one. */
  streamedMs: number;
}

export type GuideJobResult =
  | { xmltv: false; compressed?: OtherCompression; timings?: GuideJobTimings }
  | {
      xmltv: true;
      guide: CompactGuide;
      /** Why the guide ends before the document's end (a fault, a limit, a cut), in words for the user. */
      partial?: string;
      /** Programmes left out: no channel, no readable start, or no end even from the next programme. */
      dropped?: number;
      timings?: GuideJobTimings;
    };

/** Whether these are the first bytes of a gzip stream. */
export function isGzip(bytes: Uint8Array): boolean {
  return bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;
}

/** Compressions that guides are served in and that are not read here (gzip is). */
export type OtherCompression = 'xz' | 'bzip2' | 'zip' | 'zlib';

/** Bytes enough to tell every compression by its magic bytes. */
const magicBytes = 6;

/** The compression other than gzip whose magic bytes these first bytes are, or null. */
export function otherCompression(b: Uint8Array): OtherCompression | null {
  if (b.length >= 6 && b[0] === 0xfd && b[1] === 0x37 && b[2] === 0x7a && b[3] === 0x58 && b[4] === 0x5a && b[5] === 0) return 'xz';
  // "BZh" and the block size digit.
  if (b.length >= 4 && b[0] === 0x42 && b[1] === 0x5a && b[2] === 0x68 && b[3] >= 0x31 && b[3] <= 0x39) return 'bzip2';
  // "PK" and a local file header, the end of an empty archive, or a spanned archive's mark.
  if (b.length >= 4 && b[0] === 0x50 && b[1] === 0x4b && ((b[2] === 3 && b[3] === 4) || (b[2] === 5 && b[3] === 6) || (b[2] === 7 && b[3] === 8))) {
    return 'zip';
  }
  // Deflate with a window of at most 32 KiB, no preset dictionary, and the header's check.
  if (b.length >= 2 && (b[0] & 0x0f) === 8 && b[0] >> 4 <= 7 && (b[1] & 0x20) === 0 && ((b[0] << 8) | b[1]) % 31 === 0) return 'zlib';
  return null;
}

/** Said of a guide in a compression that is not read here. */
export function compressedGuideText(compression: OtherCompression): string {
  return 'The guide is compressed with ' + compression + ', which Lumetra cannot read';
}

/** Programmes gathered before a batch goes out: few messages, yet the page builds while the body arrives. */
export const batchProgrammes = 8192;

/** A guide document (decompressed) larger than this is read only this far: far above the largest real ones. */
export const maxGuideBytes = 4 * 1024 ** 3;

export class GuideJob {
  /**
   * With `onBatch`, the programmes read so far go out in batches as they are read, the last one
   * just before end() answers: the page builds them while the download goes on.
   */
  constructor(
    private readonly onBatch?: (batch: CompactBatch) => void,
    private readonly batchSize = batchProgrammes,
    windowBytes?: number,
    private readonly maxBytes = maxGuideBytes,
  ) {
    this.stream = new XmltvStream(this.builder, windowBytes);
  }

  private readonly builder = new CompactGuideBuilder();
  private readonly stream: XmltvStream;
  private readonly text = new Utf8Document((bytes) => this.scan(bytes));
  private streamedMs = 0;
  // The first bytes wait here until they tell whether the body is compressed, and how.
  private head: Uint8Array | null = null;
  private decided = false;
  private gunzip: Gunzip | null = null;
  // A compression that is not read: nothing of the body is.
  private compressed: OtherCompression | null = null;
  private documentBytes = 0;
  private gzipped = false;
  // Why reading stopped before the document's end, the first reason found.
  private stopped: string | null = null;
  // A failure of the whole parse (an encoding that cannot be read), given by end().
  private failure: Error | null = null;

  /** Programmes read so far. */
  get programmes(): number {
    return this.builder.count;
  }

  /** Nothing more of the body can change the answer: the caller may stop reading it. */
  get finished(): boolean {
    if (this.failure !== null || this.stopped !== null || this.compressed !== null) return true;
    // The compressed member that holds the document's end is read to its checksum first.
    return this.stream.finished && (this.gunzip === null || !this.gunzip.inMember);
  }

  /** Takes the next bytes of the body; the caller may not use them afterwards. */
  push(chunk: Uint8Array): void {
    if (chunk.length === 0 || this.finished) return;
    if (!this.decided) {
      const bytes = this.head ? joinBytes(this.head, chunk) : chunk;
      if (bytes.length < magicBytes) {
        this.head = bytes;
        return;
      }
      this.head = null;
      this.decide(bytes);
      if (this.compressed !== null) return;
      chunk = bytes;
    }
    if (this.gunzip) this.gzipPush(chunk);
    else this.document(chunk);
  }

  private gzipPush(chunk: Uint8Array): void {
    try {
      this.gunzip!.push(chunk);
    } catch (error) {
      this.gzipFault(error);
    }
  }

  private decide(head: Uint8Array): void {
    this.decided = true;
    if (isGzip(head)) {
      this.gzipped = true;
      this.gunzip = new Gunzip((unpacked) => this.document(unpacked));
    } else {
      this.compressed = otherCompression(head);
    }
  }

  private gzipFault(error: unknown): void {
    if (!(error instanceof GzipDamagedError) && !(error instanceof GzipEndsEarlyError)) throw error;
    this.stop(error.message);
  }

  private stop(reason: string): void {
    this.stopped ??= this.stream.stopped ?? reason;
    this.gunzip?.stop();
  }

  /** The document's own bytes, before they are made UTF-8. */
  private document(bytes: Uint8Array): void {
    if (this.finished) {
      // A member after the one that ended the document: nothing of it is wanted.
      this.gunzip?.stop();
      return;
    }
    if (this.documentBytes + bytes.length > this.maxBytes) {
      bytes = bytes.subarray(0, this.maxBytes - this.documentBytes);
      this.documentBytes = this.maxBytes;
      this.feed(bytes);
      this.stop('it is larger than ' + sizeText(this.maxBytes) + (this.gzipped ? ' once decompressed' : ''));
      return;
    }
    this.documentBytes += bytes.length;
    this.feed(bytes);
  }

  private feed(bytes: Uint8Array): void {
    try {
      this.text.push(bytes);
    } catch (error) {
      this.failure = error instanceof Error ? error : new Error(String(error));
      this.gunzip?.stop();
    }
  }

  private scan(bytes: Uint8Array): void {
    const started = performance.now();
    this.stream.push(bytes);
    this.streamedMs += performance.now() - started;
    if (this.onBatch && this.builder.unbatched >= this.batchSize) this.sendBatch();
  }

  private sendBatch(): void {
    const batch = this.builder.takeBatch();
    if (batch) this.onBatch!(batch);
  }

  /**
   * Once every byte of the body has been pushed, or the body broke off (`cut`: what the reader
   * was told): reads the rest and answers.
   */
  async end(cut?: string): Promise<GuideJobResult> {
    const started = performance.now();
    if (this.head) {
      const head = this.head;
      this.head = null;
      this.decide(head);
      if (this.gunzip) this.gzipPush(head);
      else if (this.compressed === null) this.document(head);
    }
    if (this.compressed !== null) return { xmltv: false, compressed: this.compressed };
    if (cut !== undefined && !this.finished) {
      // The document was read whole; only the end of its compressed member is missing.
      if (this.gunzip && this.stream.finished && this.stream.stopped === null) this.stop(new GzipEndsEarlyError().message);
      else this.stop('the download broke off (' + cut + ')');
    }
    if (this.gunzip && !this.finished) {
      try {
        this.gunzip.end();
      } catch (error) {
        this.gzipFault(error);
      }
    }
    if (this.failure === null && this.stopped === null) {
      try {
        this.text.end();
      } catch (error) {
        this.failure = error instanceof Error ? error : new Error(String(error));
      }
    }
    if (this.failure !== null) throw this.failure;
    const unpacked = performance.now();
    const { xmltv, stopped } = this.stream.end();
    const scanned = performance.now();
    if (!xmltv) return { xmltv: false };
    if (this.onBatch) this.sendBatch();
    const guide = this.builder.build();
    const timings = { textMs: unpacked - started, scanMs: scanned - unpacked, compactMs: performance.now() - scanned, streamedMs: this.streamedMs };
    const partial = this.stopped ?? stopped ?? undefined;
    const dropped = this.stream.dropped + this.builder.dropped;
    const result: GuideJobResult = { xmltv: true, guide, timings };
    if (partial !== undefined) result.partial = partial;
    if (dropped > 0) result.dropped = dropped;
    return result;
  }
}

function sizeText(bytes: number): string {
  return bytes >= 1024 ** 3 && bytes % 1024 ** 3 === 0 ? bytes / 1024 ** 3 + ' GiB' : countText(bytes) + ' bytes';
}


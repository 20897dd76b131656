// One guide parse from the body's bytes: gunzipped when they start with the gzip magic bytes, turned
// into UTF-8 from the encoding the document declares, scanned into the compact guide as they
// arrive. The worker runs it; the page's thread does only when no worker can be started.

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
  | { xmltv: false; timings?: GuideJobTimings }
  | {
      xmltv: true;
      guide: CompactGuide;
      /** Why the guide ends before the document's end (a fault, a limit, a cut), in words for the user. */
      partial?: string;
      timings?: GuideJobTimings;
    };

/** Whether these are the first bytes of a gzip stream. */
export function isGzip(bytes: Uint8Array): boolean {
  return bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;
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
  // The first byte waits here until the second tells whether the body is gzip.
  private head: Uint8Array | null = null;
  private decided = false;
  private gunzip: Gunzip | null = null;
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
    return this.failure !== null || this.stopped !== null || this.stream.finished;
  }

  /** Takes the next bytes of the body; the caller may not use them afterwards. */
  push(chunk: Uint8Array): void {
    if (chunk.length === 0 || this.finished) return;
    if (!this.decided) {
      const bytes = this.head ? joinBytes(this.head, chunk) : chunk;
      if (bytes.length < 2) {
        this.head = bytes;
        return;
      }
      this.head = null;
      this.decided = true;
      if (isGzip(bytes)) {
        this.gzipped = true;
        this.gunzip = new Gunzip((unpacked) => this.document(unpacked));
      }
      chunk = bytes;
    }
    if (this.gunzip) {
      try {
        this.gunzip.push(chunk);
      } catch (error) {
        this.gzipFault(error);
      }
    } else {
      this.document(chunk);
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
    if (this.finished) return;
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
      this.decided = true;
      this.document(head);
    }
    if (cut !== undefined && !this.finished) this.stop('the download broke off (' + cut + ')');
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
    return partial === undefined ? { xmltv: true, guide, timings } : { xmltv: true, guide, partial, timings };
  }
}

function sizeText(bytes: number): string {
  return bytes >= 1024 ** 3 && bytes % 1024 ** 3 === 0 ? bytes / 1024 ** 3 + ' GiB' : countText(bytes) + ' bytes';
}


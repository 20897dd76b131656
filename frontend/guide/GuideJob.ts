// One guide parse from the body's bytes: gunzipped when they start with the gzip magic bytes,
// scanned into the compact guide as they arrive. The worker runs it; the page's thread does only
// when no worker can be started.

import { CompactGuideBuilder, type CompactBatch, type CompactGuide } from './GuideCompact';
import { XmltvStream } from './XmltvScanner';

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

export type GuideJobResult = { xmltv: false; timings?: GuideJobTimings } | { xmltv: true; guide: CompactGuide; timings?: GuideJobTimings };

/** Whether these are the first bytes of a gzip stream. */
export function isGzip(bytes: Uint8Array): boolean {
  return bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;
}

/** Programmes gathered before a batch goes out: few messages, yet the page builds while the body arrives. */
export const batchProgrammes = 8192;

export class GuideJob {
  /**
   * With `onBatch`, the programmes read so far go out in batches as they are read, the last one
   * just before end() answers: the page builds them while the download goes on.
   */
  constructor(
    private readonly onBatch?: (batch: CompactBatch) => void,
    private readonly batchSize = batchProgrammes,
    windowBytes?: number,
  ) {
    this.stream = new XmltvStream(this.builder, windowBytes);
  }

  private readonly builder = new CompactGuideBuilder();
  private readonly stream: XmltvStream;
  private streamedMs = 0;
  // The first byte waits here until the second tells whether the body is gzip.
  private head: Uint8Array | null = null;
  private decided = false;
  private gunzip: WritableStreamDefaultWriter<Uint8Array> | null = null;
  private gunzipped: Promise<void> | null = null;

  /** Takes the next bytes of the body; the caller may not use them afterwards. */
  push(chunk: Uint8Array): void {
    if (chunk.length === 0) return;
    if (!this.decided) {
      const bytes = this.head ? concat(this.head, chunk) : chunk;
      if (bytes.length < 2) {
        this.head = bytes;
        return;
      }
      this.head = null;
      this.decided = true;
      if (isGzip(bytes)) this.startGunzip();
      chunk = bytes;
    }
    if (this.gunzip) {
      // Errors surface from the reading side; a rejected write is seen there.
      this.gunzip.write(chunk).catch(() => undefined);
    } else {
      this.scan(chunk);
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

  private startGunzip(): void {
    const stream = new DecompressionStream('gzip');
    this.gunzip = stream.writable.getWriter() as WritableStreamDefaultWriter<Uint8Array>;
    const reader = (stream.readable as ReadableStream<Uint8Array>).getReader();
    this.gunzipped = (async () => {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        this.scan(value);
      }
    })();
    // Until end() waits for it, a failure must not count as unhandled.
    this.gunzipped.catch(() => undefined);
  }

  /** Waits for every byte of the document, once every byte of the body has been pushed. */
  private async last(): Promise<void> {
    if (this.head) {
      this.scan(this.head);
      this.head = null;
    }
    if (this.gunzip) {
      await this.gunzip.close().catch(() => undefined);
      try {
        await this.gunzipped;
      } catch {
        throw new Error('The guide could not be decompressed');
      }
    }
  }

  async end(): Promise<GuideJobResult> {
    const started = performance.now();
    await this.last();
    const unpacked = performance.now();
    const { xmltv } = this.stream.end();
    const scanned = performance.now();
    if (!xmltv) return { xmltv: false };
    if (this.onBatch) this.sendBatch();
    const guide = this.builder.build();
    const timings = { textMs: unpacked - started, scanMs: scanned - unpacked, compactMs: performance.now() - scanned, streamedMs: this.streamedMs };
    return { xmltv: true, guide, timings };
  }
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

// One guide parse from the body's bytes: gunzipped when they start with the gzip magic bytes,
// decoded as UTF-8 as they arrive, then scanned into the compact guide. The worker runs it; the
// page's thread does only when no worker can be started.

import { CompactGuideBuilder, type CompactGuide } from './GuideCompact';
import { scanXmltv } from './XmltvScanner';

/** Milliseconds of each step after the last byte, for the benchmarks. */
export interface GuideJobTimings {
  textMs: number;
  scanMs: number;
  compactMs: number;
}

export type GuideJobResult = { xmltv: false; timings?: GuideJobTimings } | { xmltv: true; guide: CompactGuide; timings?: GuideJobTimings };

/** Whether these are the first bytes of a gzip stream. */
export function isGzip(bytes: Uint8Array): boolean {
  return bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;
}

export class GuideJob {
  private readonly decoder = new TextDecoder();
  private readonly pieces: string[] = [];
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
      this.pieces.push(this.decoder.decode(chunk, { stream: true }));
    }
  }

  private startGunzip(): void {
    const stream = new DecompressionStream('gzip');
    this.gunzip = stream.writable.getWriter() as WritableStreamDefaultWriter<Uint8Array>;
    const reader = (stream.readable as ReadableStream<Uint8Array>).getReader();
    this.gunzipped = (async () => {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        this.pieces.push(this.decoder.decode(value, { stream: true }));
      }
    })();
    // Until end() waits for it, a failure must not count as unhandled.
    this.gunzipped.catch(() => undefined);
  }

  /** The document's text once every byte has been pushed. */
  async text(): Promise<string> {
    if (this.head) {
      this.pieces.push(this.decoder.decode(this.head, { stream: true }));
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
    this.pieces.push(this.decoder.decode());
    const text = this.pieces.join('');
    this.pieces.length = 0;
    return text;
  }

  async end(): Promise<GuideJobResult> {
    const started = performance.now();
    const text = await this.text();
    const result = parseGuideText(text);
    if (result.timings) result.timings.textMs = performance.now() - started - result.timings.scanMs - result.timings.compactMs;
    return result;
  }
}

export function parseGuideText(text: string): GuideJobResult {
  const started = performance.now();
  const builder = new CompactGuideBuilder();
  const { xmltv } = scanXmltv(text, builder);
  const scanned = performance.now();
  if (!xmltv) return { xmltv: false };
  const guide = builder.build();
  return { xmltv: true, guide, timings: { textMs: 0, scanMs: scanned - started, compactMs: performance.now() - scanned } };
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

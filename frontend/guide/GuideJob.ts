// One guide parse from the body's bytes: gunzipped when they start with the gzip magic bytes,
// decoded as UTF-8 as they arrive, then scanned into the compact guide. The worker runs it; the
// page's thread does only when no worker can be started.

import { CompactGuideBuilder, type CompactGuide } from './GuideCompact';
import { scanXmltv } from './XmltvScanner';

export type GuideJobResult = { xmltv: false } | { xmltv: true; guide: CompactGuide };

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
    return parseGuideText(await this.text());
  }
}

export function parseGuideText(text: string): GuideJobResult {
  const builder = new CompactGuideBuilder();
  const { xmltv } = scanXmltv(text, builder);
  return xmltv ? { xmltv: true, guide: builder.build() } : { xmltv: false };
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

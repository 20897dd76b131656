// The encoding a guide is written in, as XML finds it: a byte order mark, else the encoding its
// XML declaration names, else UTF-8. The scanner reads UTF-8 bytes; a guide in any other encoding
// is turned into them as its bytes arrive. UTF-8 (nearly every guide) passes untouched.

/** The guide names an encoding that cannot be read. */
export class UnreadableEncodingError extends Error {
  constructor(readonly label: string) {
    super(`its encoding "${label}" cannot be read`);
  }
}

// The XML declaration is looked for in at most this many first bytes.
const declarationBytes = 1024;

function ascii(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i] < 0x80 ? bytes[i] : 0xfffd);
  return text;
}

/**
 * The encoding of a document from its first bytes: "utf-8", another label the web view's
 * decoder takes, or null while too few bytes have come to tell (`final`: no more will).
 */
export function sniffEncoding(head: Uint8Array, final: boolean): string | null {
  const b = head;
  if (b.length < 4 && !final) return null;
  if (b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return 'utf-8';
  if (b[0] === 0xff && b[1] === 0xfe) return 'utf-16le';
  if (b[0] === 0xfe && b[1] === 0xff) return 'utf-16be';
  // "<?" in UTF-16 without a byte order mark.
  if (b[0] === 0x3c && b[1] === 0 && b[2] === 0x3f && b[3] === 0) return 'utf-16le';
  if (b[0] === 0 && b[1] === 0x3c && b[2] === 0 && b[3] === 0x3f) return 'utf-16be';
  const start = ascii(b.subarray(0, Math.min(b.length, declarationBytes)));
  if (!start.startsWith('<?xml')) return 'utf-8';
  const end = start.indexOf('?>');
  if (end < 0) return b.length < declarationBytes && !final ? null : 'utf-8';
  const named = /\sencoding\s*=\s*(?:"([^"]*)"|'([^']*)')/.exec(start.slice(5, end));
  return named ? (named[1] ?? named[2]).trim() : 'utf-8';
}

/** Hands on a document's bytes as UTF-8, in the encoding it declares, as they arrive. */
export class Utf8Document {
  // The first bytes, until they tell the encoding.
  private head: Uint8Array | null = new Uint8Array(0);
  private decoder: TextDecoder | null = null;
  private readonly encoder = new TextEncoder();
  /** The encoding the document is read in, once known. */
  encoding: string | null = null;

  constructor(private readonly emit: (utf8: Uint8Array) => void) {}

  /** Throws UnreadableEncodingError for an encoding that cannot be read. */
  push(chunk: Uint8Array): void {
    if (this.head !== null) {
      const head = this.head.length === 0 ? chunk : join(this.head, chunk);
      if (!this.decide(head, false)) return;
      chunk = head;
    }
    this.pass(chunk);
  }

  end(): void {
    if (this.head !== null) {
      const head = this.head;
      this.decide(head, true);
      this.pass(head);
    }
    if (this.decoder !== null) {
      const rest = this.decoder.decode();
      if (rest !== '') this.emit(this.encoder.encode(rest));
    }
  }

  private decide(head: Uint8Array, final: boolean): boolean {
    const label = sniffEncoding(head, final);
    if (label === null) {
      this.head = head;
      return false;
    }
    this.head = null;
    const lower = label.toLowerCase();
    if (lower !== 'utf-8' && lower !== 'utf8') {
      let decoder: TextDecoder;
      try {
        decoder = new TextDecoder(lower);
      } catch {
        throw new UnreadableEncodingError(label);
      }
      // A declaration of UTF-16 in bytes that are not (no mark, ASCII markup) is read as what they are.
      const sixteen = decoder.encoding === 'utf-16le' || decoder.encoding === 'utf-16be';
      const marked = (head[0] === 0xff && head[1] === 0xfe) || (head[0] === 0xfe && head[1] === 0xff) || head[0] === 0 || head[1] === 0;
      if (decoder.encoding !== 'utf-8' && (!sixteen || marked)) this.decoder = decoder;
    }
    this.encoding = this.decoder?.encoding ?? 'utf-8';
    return true;
  }

  private pass(bytes: Uint8Array): void {
    if (bytes.length === 0) return;
    if (this.decoder === null) {
      this.emit(bytes);
      return;
    }
    const text = this.decoder.decode(bytes, { stream: true });
    if (text !== '') this.emit(this.encoder.encode(text));
  }
}

function join(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

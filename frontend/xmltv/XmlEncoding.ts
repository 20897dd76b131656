// The encoding a guide is written in, as XML finds it: a byte order mark, else the encoding its
// XML declaration names, else UTF-8. The scanner reads UTF-8 bytes; a guide in any other encoding
// is turned into them as its bytes arrive. UTF-8 (nearly every guide) passes untouched.

import { joinBytes } from './Bytes';

/** The guide names an encoding that cannot be read. */
export class UnreadableEncodingError extends Error {
  constructor(readonly label: string) {
    super(`its encoding "${label}" cannot be read`);
  }
}

// The single-byte encodings guides are written in are read by tables of our own: the decoders of
// the engines disagree on them (Node reads windows-1252 as ISO-8859-1), and a table turns the bytes
// into UTF-8 bytes without making text of them. Labels are those of the web's encoding rules, under
// which ISO-8859-1 and US-ASCII are read as windows-1252.
const cp1252High = Uint16Array.of(
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
);

function singleByteTable(encoding: string): Uint16Array | null {
  const table = new Uint16Array(128);
  for (let i = 0; i < 128; i++) table[i] = 0x80 + i;
  if (encoding === 'windows-1252') {
    table.set(cp1252High);
    return table;
  }
  if (encoding === 'iso-8859-15') {
    const changed: Array<[number, number]> = [[0xa4, 0x20ac], [0xa6, 0x160], [0xa8, 0x161], [0xb4, 0x17d], [0xb8, 0x17e], [0xbc, 0x152], [0xbd, 0x153], [0xbe, 0x178]];
    for (const [byte, code] of changed) table[byte - 0x80] = code;
    return table;
  }
  return null;
}

/** Bytes of a single-byte encoding as UTF-8; the same bytes when all are ASCII. */
function singleByteToUtf8(bytes: Uint8Array, table: Uint16Array): Uint8Array {
  let size = bytes.length;
  let first = -1;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b < 0x80) continue;
    if (first < 0) first = i;
    size += table[b - 0x80] < 0x800 ? 1 : 2;
  }
  if (first < 0) return bytes;
  const out = new Uint8Array(size);
  out.set(bytes.subarray(0, first));
  let o = first;
  for (let i = first; i < bytes.length; i++) {
    const b = bytes[i];
    if (b < 0x80) {
      out[o++] = b;
      continue;
    }
    const c = table[b - 0x80];
    if (c < 0x800) {
      out[o++] = 0xc0 | (c >> 6);
    } else {
      out[o++] = 0xe0 | (c >> 12);
      out[o++] = 0x80 | ((c >> 6) & 0x3f);
    }
    out[o++] = 0x80 | (c & 0x3f);
  }
  return out;
}

// Bytes a decoder may take without yielding any text before its encoding counts as unreadable:
// more than any character of any encoding, less than an XML declaration.
const undecodedLimit = 16;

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
  // UTF-32 before UTF-16, whose little-endian mark begins its own; "<" alone in four bytes too.
  if ((b[0] === 0xff && b[1] === 0xfe && b[2] === 0 && b[3] === 0) || (b[0] === 0x3c && b[1] === 0 && b[2] === 0 && b[3] === 0)) return 'UTF-32LE';
  if ((b[0] === 0 && b[1] === 0 && b[2] === 0xfe && b[3] === 0xff) || (b[0] === 0 && b[1] === 0 && b[2] === 0 && b[3] === 0x3c)) return 'UTF-32BE';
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
  private table: Uint16Array | null = null;
  private readonly encoder = new TextEncoder();
  /** The encoding the document is read in, once known. */
  encoding: string | null = null;
  // The label the document gave, for what is said when it cannot be read.
  private label = '';
  // Whether the decoder has yielded any text, and the bytes it took without yielding any.
  private decoded = false;
  private undecoded = 0;

  constructor(private readonly emit: (utf8: Uint8Array) => void) {}

  /** Throws UnreadableEncodingError for an encoding that cannot be read. */
  push(chunk: Uint8Array): void {
    if (this.head !== null) {
      const head = this.head.length === 0 ? chunk : joinBytes(this.head, chunk);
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
      else if (!this.decoded && this.undecoded > 0) throw new UnreadableEncodingError(this.label);
    }
  }

  private decide(head: Uint8Array, final: boolean): boolean {
    const label = sniffEncoding(head, final);
    if (label === null) {
      this.head = head;
      return false;
    }
    this.head = null;
    this.label = label;
    const lower = label.toLowerCase();
    if (lower !== 'utf-8' && lower !== 'utf8') {
      // No web view decodes UTF-32: say so whatever a decoder would make of it.
      if (lower.startsWith('utf-32') || lower.startsWith('ucs-4')) throw new UnreadableEncodingError(label);
      let decoder: TextDecoder;
      try {
        decoder = new TextDecoder(lower);
      } catch {
        throw new UnreadableEncodingError(label);
      }
      // A declaration of UTF-16 in bytes that are not (no mark, ASCII markup) is read as what they are.
      const sixteen = decoder.encoding === 'utf-16le' || decoder.encoding === 'utf-16be';
      const marked = (head[0] === 0xff && head[1] === 0xfe) || (head[0] === 0xfe && head[1] === 0xff) || head[0] === 0 || head[1] === 0;
      this.table = singleByteTable(decoder.encoding);
      if (this.table === null && decoder.encoding !== 'utf-8' && (!sixteen || marked)) this.decoder = decoder;
      this.encoding = this.table !== null || this.decoder !== null ? decoder.encoding : 'utf-8';
    } else {
      this.encoding = 'utf-8';
    }
    return true;
  }

  private pass(bytes: Uint8Array): void {
    if (bytes.length === 0) return;
    if (this.table !== null) {
      this.emit(singleByteToUtf8(bytes, this.table));
      return;
    }
    if (this.decoder === null) {
      this.emit(bytes);
      return;
    }
    const text = this.decoder.decode(bytes, { stream: true });
    if (text !== '') {
      this.decoded = true;
      this.emit(this.encoder.encode(text));
      return;
    }
    this.undecoded += bytes.length;
    // A decoder made for a label it does not know yields nothing at all (WebKit's ISO-8859-16):
    // the first bytes already hold the XML declaration, which any real decoder turns into text.
    if (!this.decoded && this.undecoded >= undecodedLimit) throw new UnreadableEncodingError(this.label);
  }
}

// Reads an XMLTV document's markup into a programme sink in one forward pass over its UTF-8 bytes,
// without building a tree: each window of bytes is scanned as far as whole constructs reach, and
// the scanner says where it stopped (XmltvStream carries the unfinished tail over to the next).
//
// Only what the guide needs is decoded: the channel, start and stop attributes of each
// programme directly under the root tv element, and the own text of its first title, desc and
// category children. Everything else is stepped over, but nesting is still matched, so a
// document that is not well formed ends the scan where it breaks and the programmes finished
// before that point are the answer.
//
// All markup is ASCII and no byte of a multi-byte UTF-8 character is, so finding markup in the
// bytes finds it where the decoded text has it; every value is decoded on its own, which gives
// the same text (U+FFFD for invalid bytes included) as decoding the whole document.

import { keepsProgramme } from './GuideBuilder';
import { EntityLimitError, NotWellFormedError, XmlText } from './XmlText';
import { parseXmltvTime, parseXmltvTimeBytes } from './XmltvTime';
import { countText } from './Progress';
import { decodeUtf8 } from './Utf8Text';

const LT = 60;
const GT = 62;
const SLASH = 47;
const BANG = 33;
const QUESTION = 63;
const EQUALS = 61;
const DQUOTE = 34;
const SQUOTE = 39;
const LBRACKET = 91;
const RBRACKET = 93;
const PERCENT = 37;
const AMP = 38;
const SEMICOLON = 59;
const CR = 13;

// Which programme child's own text is being gathered.
const Field = { None: 0, Title: 1, Desc: 2, Category: 3 } as const;
type Field = (typeof Field)[keyof typeof Field];

// What the one-go read of a programme found of a wanted child.
const Found = { None: 0, Empty: 1, Plain: 2, Decoded: 3 } as const;

function ascii(text: string): Uint8Array {
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

const programmeName = ascii('programme');
const tvName = ascii('tv');
const titleName = ascii('title');
const descName = ascii('desc');
const categoryName = ascii('category');
const channelName = ascii('channel');
const startName = ascii('start');
const stopName = ascii('stop');
const commentOpen = ascii('<!--');
const cdataOpen = ascii('<![CDATA[');
const doctypeOpen = ascii('<!DOCTYPE');
const entityOpen = ascii('<!ENTITY');
const piOpen = ascii('<?');
const declOpen = ascii('<!');
const piClose = ascii('?>');
const commentClose = ascii('-->');
const cdataClose = ascii(']]>');
export const bom = Uint8Array.of(0xef, 0xbb, 0xbf);

function isSpace(c: number): boolean {
  return c === 32 || c === 10 || c === 9 || c === 13;
}

// Names are read loosely (anything up to a delimiter); undefined past the end is no name byte.
function isNameChar(c: number): boolean {
  return c > 32 && c !== SLASH && c !== GT && c !== EQUALS && c !== LT && c !== DQUOTE && c !== SQUOTE;
}

function isNameStart(c: number): boolean {
  return isNameChar(c) && !(c >= 48 && c <= 57) && c !== 45 && c !== 46;
}

// What String.prototype.trim removes among ASCII bytes.
function isTrimmed(c: number): boolean {
  return c === 32 || (c >= 9 && c <= 13);
}

function decode(bytes: Uint8Array, start: number, end: number): string {
  return decodeUtf8(bytes.subarray(start, end));
}

// The white space String.prototype.trim removes beyond ASCII, in UTF-8: U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
function isSpaceSequence(a: number, b: number, c: number): number {
  if (a === 0xc2) return b === 0xa0 ? 2 : 0;
  if (a === 0xe1) return b === 0x9a && c === 0x80 ? 3 : 0;
  if (a === 0xe2) {
    if (b === 0x80) return c <= 0x8a && c >= 0x80 || c === 0xa8 || c === 0xa9 || c === 0xaf ? 3 : 0;
    return b === 0x81 && c === 0x9f ? 3 : 0;
  }
  if (a === 0xe3) return b === 0x80 && c === 0x80 ? 3 : 0;
  if (a === 0xef) return b === 0xbb && c === 0xbf ? 3 : 0;
  return 0;
}

function spaceStartsAt(bytes: Uint8Array, start: number, end: number): boolean {
  if (bytes[start] < 0x80) return false;
  const n = isSpaceSequence(bytes[start], bytes[start + 1], bytes[start + 2]);
  return n > 0 && start + n <= end;
}

function spaceEndsAt(bytes: Uint8Array, start: number, end: number): boolean {
  if (bytes[end - 1] < 0x80) return false;
  return (end - 2 >= start && isSpaceSequence(bytes[end - 2], bytes[end - 1], -1) === 2) || (end - 3 >= start && isSpaceSequence(bytes[end - 3], bytes[end - 2], bytes[end - 1]) === 3);
}

function sameBytes(a: Uint8Array, at: number, b: Uint8Array, bt: number, n: number): boolean {
  for (let i = 0; i < n; i++) if (a[at + i] !== b[bt + i]) return false;
  return true;
}

// A few bytes by hand; more with set: slice costs several times more than either in JSC.
export function copyOf(bytes: Uint8Array, start: number, end: number): Uint8Array {
  if (end - start > 256) {
    const out = new Uint8Array(end - start);
    out.set(bytes.subarray(start, end));
    return out;
  }
  const out = new Uint8Array(end - start);
  for (let i = start; i < end; i++) out[i - start] = bytes[i];
  return out;
}

function hasHighByte(bytes: Uint8Array, start: number, end: number): boolean {
  for (let i = start; i < end; i++) if (bytes[i] >= 0x80) return true;
  return false;
}

/** A field's text left undecoded: bytes[start, end) are its UTF-8, trimmed, perhaps not valid. */
export class Utf8Span {
  bytes: Uint8Array = new Uint8Array(0);
  start = 0;
  end = 0;
}

/** Where the scanner puts each programme it read, in document order. */
export interface ProgrammeSink {
  add(
    channel: string,
    startTime: number,
    endTime: number,
    title: string | undefined,
    description: string | undefined,
    category: string | undefined,
  ): void;
  /**
   * When present, takes the programmes instead of add: a field given as null is the text of its
   * span, which is valid only during the call.
   */
  addUtf8?(
    channel: string,
    startTime: number,
    endTime: number,
    title: string | null | undefined,
    description: string | null | undefined,
    category: string | null | undefined,
    spans: FieldSpans,
  ): void;
}

export interface FieldSpans {
  readonly title: Utf8Span;
  readonly desc: Utf8Span;
  readonly category: Utf8Span;
}

function fail(what: string, at: number): never {
  throw new NotWellFormedError(what, at);
}

/**
 * A programme's title, description or category keeps at most this many characters (UTF-16
 * code units): far above any real one, and bounding what one field may hold.
 */
export const maxFieldChars = 4 << 20;
/**
 * Markup still unfinished at the end of the bytes at hand is held, to be read whole with the
 * next ones; one piece (a tag, a declaration, the document type) longer than this ends the scan.
 * Text, comments and CDATA are read as they come and never held this long.
 */
export const maxHeldBytes = 1 << 20;
// Text, a comment or CDATA still open after this many bytes is read on without waiting for its end.
const streamBytes = 64 << 10;

/**
 * Why a scan ended before the end of the document's root element, in words for the user; `cut`:
 * the fault lies in the unfinished last piece of a document that stops there.
 */
export function stopReason(error: NotWellFormedError | EntityLimitError, cut: boolean): string {
  if (error instanceof EntityLimitError) return 'its entities expand beyond the limit';
  if (cut || error.what === endsInsideRoot) return 'the document ends early';
  return 'its XML is broken' + (error.at < 0 ? '' : ' at byte ' + countText(error.at)) + ' (' + error.what + ')';
}

const endsInsideRoot = 'document ends inside the root element';

/** The first `max` code units of a text, a surrogate pair left whole or out. */
function cutChars(text: string, max: number): string {
  if (text.length <= max) return text;
  const last = text.charCodeAt(max - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
}

/** A field's text as it is kept: trimmed, at most maxFieldChars, trimmed again where it was cut. */
function fieldText(text: string): string {
  const trimmed = text.trim();
  return trimmed.length > maxFieldChars ? cutChars(trimmed, maxFieldChars).trimEnd() : trimmed;
}

// Thrown when a construct runs past the bytes at hand and more are to come.
const needMore = { needMore: true };

/** Reads markup from one window of bytes at a time; XmltvStream hands it the windows. */
export class Scanner {
  private buf: Uint8Array = new Uint8Array(0);
  private len = 0;
  private final = false;
  // Offset of the window's first byte in the document, for messages.
  private base = 0;
  // Everything before this position of the window has been read.
  private pos = 0;
  private started = false;
  private inContent = false;
  private doctypeSeen = false;
  private readonly xml = new XmlText();
  // Open elements: the bytes holding each name, and where in them.
  private readonly openBuf: Uint8Array[] = [];
  private readonly openAt: number[] = [];
  private readonly openLen: number[] = [];
  // The start tag just read.
  private nameAt = 0;
  private nameLen = 0;
  private selfClosing = false;
  // The first "<" after the start tag just read (-1 when not known).
  private nextLt = -1;
  // Next "&" and CR at or after a position that only moves forward: an indexOf per value would
  // rescan the gap up to the next one every time.
  private ampFrom = 0;
  private ampHit = -1;
  private crFrom = 0;
  private crHit = -1;
  // The programme being read (depth 2), when it will be kept.
  private inProgramme = false;
  // The programme being read will be dropped.
  private droppingProgramme = false;
  private channel = '';
  private lastChannel = '';
  // The bytes it was read from; null when it held a reference.
  private lastChannelBytes: Uint8Array | null = new Uint8Array(0);
  private startTime = 0;
  private endTime = 0;
  // Bits: 1 title, 2 desc, 4 category already met; 8 channel, 16 start, 32 stop already read.
  private seen = 0;
  private title: string | null | undefined;
  private desc: string | null | undefined;
  private category: string | null | undefined;
  private readonly spans: FieldSpans = { title: new Utf8Span(), desc: new Utf8Span(), category: new Utf8Span() };
  private readonly takesUtf8: boolean;
  // The child whose own text is being gathered (depth 3): while it is one plain piece, only
  // where it lies; once it needs decoding, as text.
  private field: Field = Field.None;
  private fieldPieces = 0;
  private fieldBuf: Uint8Array = this.buf;
  private fieldStart = 0;
  private fieldEnd = 0;
  private fieldDecoded = false;
  private fieldText = '';
  // A comment, processing instruction or CDATA section read on across windows: its end marker,
  // and whether its content goes to the field being gathered.
  private skipClose: Uint8Array | null = null;
  private skipIntoField = false;
  // The field's text reached maxFieldChars: the rest of it is stepped over.
  private fieldFull = false;
  /** The document's first element is a tv element. */
  rootIsTv = false;
  /** Nothing after this point can change the answer. */
  done = false;
  /** Why the scan ended before the root element's end (a fault, a limit), or null. */
  stopped: string | null = null;
  /** Programmes read to their end but left out: no channel or no readable start. */
  dropped = 0;

  constructor(private readonly builder: ProgrammeSink) {
    this.takesUtf8 = typeof builder.addUtf8 === 'function';
  }

  /**
   * Reads a window of the document's bytes that starts where the last one stopped; returns how
   * many of them were read. The rest must come again at the start of the next window.
   */
  scan(buf: Uint8Array, from: number, base: number, final: boolean): number {
    this.buf = buf;
    this.len = buf.length;
    this.final = final;
    this.base = base;
    this.pos = from;
    this.nextLt = -1;
    this.ampFrom = this.crFrom = 0;
    this.ampHit = this.crHit = -1;
    this.keepOpenNames();
    this.xml.documentBytes = base + this.len;
    try {
      if (this.skipClose !== null) this.skipOn(from);
      if (!this.inContent) {
        if (!this.prolog()) {
          this.done = true;
          return this.len;
        }
        this.inContent = true;
      }
      this.content();
      this.done = true;
    } catch (error) {
      if (error === needMore) {
        if (this.len - this.pos <= maxHeldBytes) return this.pos;
        error = new NotWellFormedError('markup longer than 1 MiB', this.base + this.pos);
      }
      this.done = true;
      if (!(error instanceof NotWellFormedError) && !(error instanceof EntityLimitError)) throw error;
      this.stopped = stopReason(error, error instanceof NotWellFormedError && this.cutShort(error.at));
    }
    return this.len;
  }

  /** At the very end of the bytes, whether a fault at `at` lies in a last piece of markup left open. */
  private cutShort(at: number): boolean {
    if (!this.final) return false;
    const lt = this.buf.lastIndexOf(LT);
    return lt >= 0 && at >= this.base + lt && this.buf.indexOf(GT, lt) < 0;
  }

  /**
   * Steps over a comment, processing instruction or CDATA section at `lt` up to the end of
   * `close`, whose search starts at `from`; returns the position after it. One still open after
   * streamBytes is read on in the next windows (skipOn) rather than held whole.
   */
  private skipMarkup(close: Uint8Array, lt: number, from: number, intoField: boolean): number {
    const end = this.findMarker(close, from);
    if (end >= 0) {
      if (intoField) this.addCdata(from, end - close.length);
      return end;
    }
    if (!this.final) {
      if (this.len - lt >= streamBytes) {
        this.skipClose = close;
        this.skipIntoField = intoField;
        this.pos = from;
        this.skipOn(from);
      }
      throw needMore;
    }
    this.fail('unterminated markup', lt);
  }

  /** Goes on stepping over the open comment, instruction or CDATA section from `from`. */
  private skipOn(from: number): void {
    const close = this.skipClose!;
    const end = this.findMarker(close, from);
    if (end >= 0) {
      if (this.skipIntoField) this.addCdata(from, end - close.length);
      this.skipClose = null;
      this.pos = end;
      return;
    }
    if (this.final) this.fail('unterminated markup', from);
    // The marker may begin in the last bytes; a character may be cut there too.
    let keep = Math.max(from, this.len - (close.length - 1));
    if (this.skipIntoField) {
      keep = this.pieceEnd(from, keep);
      this.addCdata(from, keep);
    }
    this.pos = keep;
    throw needMore;
  }

  /** The position after the first `marker` at or after `p`, or -1. */
  private findMarker(marker: Uint8Array, p: number): number {
    const buf = this.buf;
    const first = marker[0];
    for (let at = buf.indexOf(first, p); at >= 0 && at < this.len; at = buf.indexOf(first, at + 1)) {
      if (at + marker.length > this.len) break;
      if (sameBytes(buf, at, marker, 0, marker.length)) return at + marker.length;
    }
    return -1;
  }

  /**
   * Where the character data from `start` may be cut before `end` so that reading the two
   * pieces apart gives what reading them together does: not inside a UTF-8 sequence, between
   * CR and LF, or inside a reference.
   */
  private pieceEnd(start: number, end: number): number {
    const buf = this.buf;
    // A lead byte among the last three whose sequence is not complete.
    for (let i = end - 1; i >= start && i >= end - 3; i--) {
      const b = buf[i];
      if (b < 0x80) break;
      if (b >= 0xc0) {
        const need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
        if (end - i < need) end = i;
        break;
      }
    }
    if (end > start && buf[end - 1] === CR) end--;
    // An "&" with no ";" after it may be the start of a reference: that too waits.
    for (let i = end - 1; i >= start && i >= end - 256; i--) {
      if (buf[i] === SEMICOLON) break;
      if (buf[i] === AMP) return i;
    }
    return end;
  }

  // Names of open elements outlive their window: copy them out so it can go.
  private keepOpenNames(): void {
    for (let i = 0; i < this.openBuf.length; i++) {
      if (this.openBuf[i] === this.buf) continue;
      const at = this.openAt[i];
      this.openBuf[i] = copyOf(this.openBuf[i], at, at + this.openLen[i]);
      this.openAt[i] = 0;
    }
  }

  /** The byte at `p`; beyond the window, waits for more, or at the very end is no byte. */
  private at(p: number): number {
    if (p < this.len) return this.buf[p];
    if (!this.final) throw needMore;
    return NaN;
  }

  private startsWith(marker: Uint8Array, p: number): boolean {
    const buf = this.buf;
    for (let i = 0; i < marker.length; i++) {
      if (p + i >= this.len) {
        if (!this.final) throw needMore;
        return false;
      }
      if (buf[p + i] !== marker[i]) return false;
    }
    return true;
  }

  private fail(what: string, p: number): never {
    fail(what, this.base + p);
  }

  private nextAmp(from: number): number {
    if (this.ampHit < from || from < this.ampFrom) {
      const found = this.buf.indexOf(AMP, from);
      this.ampHit = found < 0 ? this.len : found;
      this.ampFrom = from;
    }
    return this.ampHit;
  }

  private nextCr(from: number): number {
    if (this.crHit < from || from < this.crFrom) {
      const found = this.buf.indexOf(CR, from);
      this.crHit = found < 0 ? this.len : found;
      this.crFrom = from;
    }
    return this.crHit;
  }

  /** Steps to the root start tag; true when the root is a tv element with content. */
  private prolog(): boolean {
    const buf = this.buf;
    if (!this.started) {
      // The decoder's byte order mark, then one more the text itself may start with.
      let p = this.startsWith(bom, 0) ? 3 : 0;
      if (this.startsWith(bom, p)) p += 3;
      this.pos = p;
      this.started = true;
    }
    for (;;) {
      let p = this.pos;
      while (p < this.len && isSpace(buf[p])) p++;
      if (p >= this.len) {
        if (!this.final) {
          // White space is never held.
          this.pos = p;
          throw needMore;
        }
        return false;
      }
      if (buf[p] !== LT) this.fail('text before the root element', p);
      this.pos = p;
      const next = this.at(p + 1);
      if (next === QUESTION) {
        this.pos = this.skipMarkup(piClose, p, p + 2, false);
      } else if (this.startsWith(commentOpen, p)) {
        this.pos = this.skipMarkup(commentClose, p, p + 4, false);
      } else if (!this.doctypeSeen && this.startsWith(doctypeOpen, p)) {
        const end = this.doctype(p + 9);
        this.doctypeSeen = true;
        this.pos = end;
      } else if (next === BANG) {
        this.fail('unexpected declaration', p);
      } else {
        const after = this.startTag(p, false);
        if (this.nameLen !== 2 || !sameBytes(buf, this.nameAt, tvName, 0, 2)) return false;
        this.rootIsTv = true;
        if (this.selfClosing) return false;
        this.openBuf.push(buf);
        this.openAt.push(this.nameAt);
        this.openLen.push(this.nameLen);
        this.pos = after;
        return true;
      }
    }
  }

  /** The element content of the document, from after the root start tag to its end tag. */
  private content(): void {
    const buf = this.buf;
    const len = this.len;
    const openAt = this.openAt;
    let pos = this.pos;
    for (;;) {
      // After a start tag the next "<" is already known.
      const lt = this.nextLt >= pos ? this.nextLt : buf.indexOf(LT, pos);
      if (lt < 0 || lt >= len) {
        if (!this.final) this.textRunsOn(pos);
        this.fail(endsInsideRoot, len);
      }
      if (this.field !== Field.None && openAt.length === 3 && lt > pos) this.addText(pos, lt);
      this.pos = pos = lt;
      if (lt + 1 >= len && !this.final) throw needMore;
      const next = buf[lt + 1];
      if (next === SLASH) {
        const depth = openAt.length;
        pos = this.endTag(lt, depth - 1);
        this.openBuf.pop();
        openAt.pop();
        this.openLen.pop();
        this.pos = pos;
        if (depth === 3) {
          if (this.field !== Field.None) this.endField();
        } else if (depth === 2) {
          if (this.inProgramme) this.endProgramme();
          else if (this.droppingProgramme) this.dropProgramme();
        } else if (depth === 1) {
          return;
        }
      } else if (next === BANG) {
        if (this.startsWith(commentOpen, lt)) {
          pos = this.skipMarkup(commentClose, lt, lt + 4, false);
        } else if (this.startsWith(cdataOpen, lt)) {
          pos = this.skipMarkup(cdataClose, lt, lt + 9, this.field !== Field.None && openAt.length === 3);
        } else {
          this.fail('unexpected declaration', lt);
        }
        this.pos = pos;
      } else if (next === QUESTION) {
        this.pos = pos = this.skipMarkup(piClose, lt, lt + 2, false);
      } else {
        const depth = openAt.length;
        const programme = depth === 1 && this.isProgrammeTag(lt);
        if (programme) {
          const after = this.wholeProgramme(lt);
          if (after >= 0) {
            this.pos = pos = after;
            continue;
          }
        }
        pos = this.startTag(lt, programme);
        if (!this.selfClosing) {
          this.openBuf.push(buf);
          openAt.push(this.nameAt);
          this.openLen.push(this.nameLen);
        }
        this.pos = pos;
        if (programme) {
          this.beginProgramme();
          if (this.selfClosing && this.inProgramme) this.endProgramme();
          else if (this.selfClosing) this.dropProgramme();
        } else if (depth === 2 && this.inProgramme) {
          this.beginField();
        }
      }
    }
  }

  /**
   * Character data from `pos` runs past the bytes at hand. Text no one reads (white space
   * between elements, text of elements stepped over) is dropped at once; a field's text is taken
   * in pieces once it is long. Either way it is not held to be read again.
   */
  private textRunsOn(pos: number): never {
    if (this.field !== Field.None && this.openAt.length === 3) {
      if (this.len - pos >= streamBytes) {
        const end = this.pieceEnd(pos, this.len);
        this.addText(pos, end);
        this.pos = end;
      }
    } else {
      this.pos = this.len;
    }
    throw needMore;
  }

  /** Reads the end tag at `lt` of the open element `index`; returns the position after it. */
  private endTag(lt: number, index: number): number {
    const buf = this.buf;
    const name = this.openBuf[index];
    const at = this.openAt[index];
    const n = this.openLen[index];
    let p = lt + 2;
    if (p + n > this.len && !this.final) throw needMore;
    if (!sameBytes(buf, p, name, at, n) || isNameChar(buf[p + n])) {
      // Different invalid bytes decode to the same U+FFFD: compare the names as text then.
      if (!hasHighByte(name, at, at + n)) this.fail('mismatched end tag', lt);
      let q = p;
      while (q < this.len && isNameChar(buf[q])) q++;
      if (q >= this.len && !this.final) throw needMore;
      if (decode(buf, p, q) !== decode(name, at, at + n)) this.fail('mismatched end tag', lt);
      p = q;
    } else {
      p += n;
    }
    while (p < this.len && isSpace(buf[p])) p++;
    if (p >= this.len && !this.final) throw needMore;
    if (buf[p] !== GT) this.fail('mismatched end tag', lt);
    return p + 1;
  }

  private isProgrammeTag(lt: number): boolean {
    return sameBytes(this.buf, lt + 1, programmeName, 0, 9) && !isNameChar(this.buf[lt + 10]);
  }

  /**
   * Reads the start tag at `lt` up to its ">", returning the position after it. Attributes are
   * checked for form; those of a programme are also read.
   */
  private startTag(lt: number, programme: boolean): number {
    const buf = this.buf;
    // No "<" can stand inside a tag, not even in a quoted value: the next one bounds it. With none
    // in the window yet (a long text follows), the window's end does, and a tag cut there waits.
    let limit = buf.indexOf(LT, lt + 1);
    const open = limit < 0 && !this.final;
    if (limit < 0) limit = this.len;
    this.nextLt = open ? -1 : limit;
    let p = lt + 1;
    if (!isNameStart(buf[p])) this.tagFault('bad element name', p, open, lt);
    while (isNameChar(buf[p])) p++;
    this.nameAt = lt + 1;
    this.nameLen = p - lt - 1;
    if (programme) {
      this.channel = '';
      this.startTime = 0;
      this.endTime = 0;
      this.seen = 0;
    }
    for (;;) {
      let c = buf[p];
      const spaced = isSpace(c);
      while (isSpace(c)) c = buf[++p];
      if (c === GT) {
        this.selfClosing = false;
        return p + 1;
      }
      if (c === SLASH && buf[p + 1] === GT) {
        this.selfClosing = true;
        return p + 2;
      }
      if (!spaced || !isNameStart(c)) this.tagFault('bad attribute', c === SLASH ? p + 1 : p, open, p);
      const nameAt = p;
      while (isNameChar(buf[p])) p++;
      const nameEnd = p;
      while (isSpace(buf[p])) p++;
      if (buf[p] !== EQUALS) this.tagFault('attribute without value', p, open, p);
      p++;
      while (isSpace(buf[p])) p++;
      const quote = buf[p];
      if (quote !== DQUOTE && quote !== SQUOTE) this.tagFault('unquoted attribute value', p, open, p);
      const valueEnd = buf.indexOf(quote, p + 1);
      if (valueEnd < 0 || valueEnd > limit) this.tagFault('unterminated attribute value', valueEnd < 0 ? this.len : p, open, p);
      if (programme) this.programmeAttribute(nameAt, nameEnd - nameAt, p + 1, valueEnd);
      p = valueEnd + 1;
    }
  }

  /** A fault in a start tag, or, when the tag runs past the bytes at hand (`open`), a wait for more. */
  private tagFault(what: string, reached: number, open: boolean, at: number): never {
    if (open && reached >= this.len) throw needMore;
    this.fail(what, at);
  }

  private programmeAttribute(nameAt: number, nameLen: number, valueAt: number, valueEnd: number): void {
    const buf = this.buf;
    // The first of a repeated attribute counts.
    if (nameLen === 7 && sameBytes(buf, nameAt, channelName, 0, 7)) {
      if (!(this.seen & 8)) this.channel = this.channelValue(valueAt, valueEnd);
      this.seen |= 8;
    } else if (nameLen === 5 && sameBytes(buf, nameAt, startName, 0, 5)) {
      if (!(this.seen & 16)) this.startTime = this.timeValue(valueAt, valueEnd);
      this.seen |= 16;
    } else if (nameLen === 4 && sameBytes(buf, nameAt, stopName, 0, 4)) {
      if (!(this.seen & 32)) this.endTime = this.timeValue(valueAt, valueEnd);
      this.seen |= 32;
    }
  }

  private timeValue(valueAt: number, valueEnd: number): number {
    if (this.nextAmp(valueAt) < valueEnd) return parseXmltvTime(this.xml.attribute(decode(this.buf, valueAt, valueEnd)));
    return parseXmltvTimeBytes(this.buf, valueAt, valueEnd);
  }

  /** The channel attribute; the previous programme's string when it is the same channel. */
  private channelValue(valueAt: number, valueEnd: number): string {
    const last = this.lastChannelBytes;
    const n = valueEnd - valueAt;
    const plain = this.nextAmp(valueAt) >= valueEnd;
    if (plain && last !== null && last.length === n && sameBytes(this.buf, valueAt, last, 0, n)) return this.lastChannel;
    const raw = decode(this.buf, valueAt, valueEnd);
    this.lastChannelBytes = plain ? copyOf(this.buf, valueAt, valueEnd) : null;
    return (this.lastChannel = plain && !/[\t\n\r]/.test(raw) ? raw : this.xml.attribute(raw));
  }

  private beginProgramme(): void {
    this.title = undefined;
    this.desc = undefined;
    this.category = undefined;
    // A programme that will be dropped is stepped over without reading its children.
    this.inProgramme = keepsProgramme(this.channel, this.startTime);
    this.droppingProgramme = !this.inProgramme;
  }

  /** A programme without channel or readable start, counted once its end is read. */
  private dropProgramme(): void {
    this.droppingProgramme = false;
    this.dropped++;
  }

  private endProgramme(): void {
    this.inProgramme = false;
    if (this.takesUtf8) {
      this.builder.addUtf8!(this.channel, this.startTime, this.endTime, this.title, this.desc, this.category, this.spans);
    } else {
      this.builder.add(this.channel, this.startTime, this.endTime, this.title ?? undefined, this.desc ?? undefined, this.category ?? undefined);
    }
  }

  /** Starts gathering the own text of a programme's first title, desc or category. */
  private beginField(): void {
    const buf = this.buf;
    const at = this.nameAt;
    let field: Field = Field.None;
    if (this.nameLen === 5 && !(this.seen & 1) && sameBytes(buf, at, titleName, 0, 5)) field = Field.Title;
    else if (this.nameLen === 4 && !(this.seen & 2) && sameBytes(buf, at, descName, 0, 4)) field = Field.Desc;
    else if (this.nameLen === 8 && !(this.seen & 4) && sameBytes(buf, at, categoryName, 0, 8)) field = Field.Category;
    if (field === Field.None) return;
    this.seen |= 1 << (field - 1);
    this.field = field;
    this.fieldPieces = 0;
    this.fieldDecoded = false;
    this.fieldText = '';
    if (this.selfClosing) this.endField();
  }

  /** Character data of the field between two positions of the window. */
  private addText(start: number, end: number): void {
    if (this.fieldFull) return;
    if (this.nextAmp(start) < end || this.nextCr(start) < end) {
      // References and line ends are read at once, so an entity limit stops where it is met.
      this.decodeField();
      this.appendField(this.xml.text(decode(this.buf, start, end), this.fieldRoom()));
    } else if (this.fieldPieces === 0) {
      this.fieldBuf = this.buf;
      this.fieldStart = start;
      this.fieldEnd = end;
    } else {
      this.decodeField();
      this.appendField(decode(this.buf, start, end));
    }
    this.fieldPieces++;
  }

  private addCdata(start: number, end: number): void {
    if (this.fieldFull) return;
    this.decodeField();
    this.appendField(this.xml.cdata(decode(this.buf, start, end)));
    this.fieldPieces++;
  }

  // How far references in the field are still expanded: with room for white space that trimming removes.
  private fieldRoom(): number {
    return 2 * maxFieldChars - this.fieldText.length;
  }

  private appendField(text: string): void {
    this.fieldText += text;
    if (this.fieldText.length <= maxFieldChars) return;
    // Once the trimmed text is longer than a field keeps, nothing after it can count.
    const trimmed = this.fieldText.trimStart();
    if (trimmed.length > maxFieldChars) {
      this.fieldText = cutChars(trimmed, maxFieldChars + 1);
      this.fieldFull = true;
    }
  }

  /** Turns the field's one plain piece, if any, into text. */
  private decodeField(): void {
    if (this.fieldDecoded) return;
    this.fieldDecoded = true;
    if (this.fieldPieces > 0) this.fieldText = decode(this.fieldBuf, this.fieldStart, this.fieldEnd);
  }

  private endField(): void {
    let value: string | null;
    const span = this.field === Field.Title ? this.spans.title : this.field === Field.Desc ? this.spans.desc : this.spans.category;
    if (this.fieldDecoded) {
      value = fieldText(this.fieldText);
    } else if (this.fieldPieces === 0) {
      value = '';
    } else {
      value = this.plainValue(this.fieldBuf, this.fieldStart, this.fieldEnd, span);
    }
    if (this.field === Field.Title) this.title = value;
    else if (this.field === Field.Desc) this.desc = value;
    else this.category = value;
    this.field = Field.None;
    this.fieldText = '';
    this.fieldPieces = 0;
    this.fieldDecoded = false;
    this.fieldFull = false;
  }

  /**
   * A field's text from one piece of character data without references or line ends, trimmed:
   * null with the span set when the sink takes bytes and the bytes trim as the text would.
   */
  private plainValue(buf: Uint8Array, start: number, end: number, span: Utf8Span): string | null {
    while (start < end && isTrimmed(buf[start])) start++;
    while (end > start && isTrimmed(buf[end - 1])) end--;
    // No more bytes than characters it may keep: such a text is never cut.
    if (end - start > maxFieldChars) return fieldText(decode(buf, start, end));
    if (this.takesUtf8 && !(end > start && (spaceStartsAt(buf, start, end) || spaceEndsAt(buf, start, end)))) {
      span.bytes = buf;
      span.start = start;
      span.end = end;
      return null;
    }
    return decode(buf, start, end).trim();
  }

  // What wholeProgramme found of each wanted child (title, desc, category): its kind and where
  // its text lies, three numbers each.
  private readonly found = new Int32Array(9);
  // Names of the open children below the programme, where they lie in the window.
  private readonly childAt = new Int32Array(64);
  private readonly childLen = new Int32Array(64);

  // Where plainAttribute found the name's length and the value's start.
  private attributeNameLen = 0;
  private attributeValueAt = 0;

  /**
   * Reads one name="value" of a start tag, its name starting at `p`, in the usual shape: whole in
   * the window, no markup in the value, and no reference either where `noReference`. Returns the
   * position of the closing quote, or -1 for any other shape.
   */
  private plainAttribute(p: number, noReference: boolean): number {
    const buf = this.buf;
    const len = this.len;
    const nameAt = p;
    while (p < len && isNameChar(buf[p])) p++;
    this.attributeNameLen = p - nameAt;
    while (p < len && isSpace(buf[p])) p++;
    if (p >= len || buf[p] !== EQUALS) return -1;
    p++;
    while (p < len && isSpace(buf[p])) p++;
    if (p >= len) return -1;
    const quote = buf[p];
    if (quote !== DQUOTE && quote !== SQUOTE) return -1;
    this.attributeValueAt = ++p;
    for (;;) {
      if (p >= len) return -1;
      const b = buf[p];
      if (b === quote) return p;
      if (b === LT || (noReference && b === AMP)) return -1;
      p++;
    }
  }

  /**
   * Reads the programme element at `lt` in one go when it has the usual shape: whole in the
   * window, no references in its attributes, no comments, CDATA or processing instructions, and
   * wanted children holding only text. Nothing is changed before its end tag is read; for any
   * other shape it returns -1 and the element is read the general way, which then also finds the
   * faults. Otherwise returns the position after the end tag.
   */
  private wholeProgramme(lt: number): number {
    const buf = this.buf;
    const len = this.len;
    const found = this.found;
    found[0] = found[3] = found[6] = Found.None;
    let channelAt = -1;
    let channelEnd = 0;
    let startAt = -1;
    let startEnd = 0;
    let stopAt = -1;
    let stopEnd = 0;
    let p = lt + 10;
    for (;;) {
      if (p >= len) return -1;
      let c = buf[p];
      const spaced = isSpace(c);
      while (isSpace(c)) {
        if (++p >= len) return -1;
        c = buf[p];
      }
      if (c === GT) {
        p++;
        break;
      }
      if (!spaced || !isNameStart(c)) return -1;
      const nameAt = p;
      p = this.plainAttribute(p, true);
      if (p < 0) return -1;
      const nameLen = this.attributeNameLen;
      const valueAt = this.attributeValueAt;
      // The first of a repeated attribute counts.
      if (nameLen === 7) {
        if (channelAt < 0 && sameBytes(buf, nameAt, channelName, 0, 7)) {
          channelAt = valueAt;
          channelEnd = p;
        }
      } else if (nameLen === 5) {
        if (startAt < 0 && sameBytes(buf, nameAt, startName, 0, 5)) {
          startAt = valueAt;
          startEnd = p;
        }
      } else if (nameLen === 4) {
        if (stopAt < 0 && sameBytes(buf, nameAt, stopName, 0, 4)) {
          stopAt = valueAt;
          stopEnd = p;
        }
      }
      p++;
    }

    const childAt = this.childAt;
    const childLen = this.childLen;
    let depth = 0;
    let seen = 0;
    for (;;) {
      while (p < len && buf[p] !== LT) p++;
      if (p + 1 >= len) return -1;
      const next = buf[p + 1];
      if (next === SLASH) {
        const nameAt = depth === 0 ? lt + 1 : childAt[depth - 1];
        const n = depth === 0 ? 9 : childLen[depth - 1];
        let q = p + 2;
        if (q + n >= len || !sameBytes(buf, q, buf, nameAt, n) || isNameChar(buf[q + n])) return -1;
        q += n;
        while (q < len && isSpace(buf[q])) q++;
        if (q >= len || buf[q] !== GT) return -1;
        p = q + 1;
        if (depth === 0) break;
        depth--;
        continue;
      }
      if (!isNameStart(next)) return -1;
      const nameAt = p + 1;
      p = nameAt;
      while (p < len && isNameChar(buf[p])) p++;
      const nameLen = p - nameAt;
      let selfClosing = false;
      for (;;) {
        if (p >= len) return -1;
        let c = buf[p];
        const spaced = isSpace(c);
        while (isSpace(c)) {
          if (++p >= len) return -1;
          c = buf[p];
        }
        if (c === GT) {
          p++;
          break;
        }
        if (c === SLASH) {
          if (p + 1 >= len || buf[p + 1] !== GT) return -1;
          p += 2;
          selfClosing = true;
          break;
        }
        if (!spaced || !isNameStart(c)) return -1;
        // Attributes of children are only checked for form.
        p = this.plainAttribute(p, false);
        if (p < 0) return -1;
        p++;
      }
      let field = 0;
      if (depth === 0) {
        if (nameLen === 5 && !(seen & 1) && sameBytes(buf, nameAt, titleName, 0, 5)) field = 1;
        else if (nameLen === 4 && !(seen & 2) && sameBytes(buf, nameAt, descName, 0, 4)) field = 2;
        else if (nameLen === 8 && !(seen & 4) && sameBytes(buf, nameAt, categoryName, 0, 8)) field = 3;
        seen |= field === 0 ? 0 : 1 << (field - 1);
      }
      if (selfClosing) {
        if (field !== 0) found[(field - 1) * 3] = Found.Empty;
        continue;
      }
      if (field !== 0) {
        // Its own text runs to the next markup, which must be its end tag.
        const at = p;
        let kind: number = Found.Plain;
        for (;;) {
          if (p >= len) return -1;
          const b = buf[p];
          if (b === LT) break;
          if (b === AMP || b === CR) kind = Found.Decoded;
          p++;
        }
        if (p + 1 >= len || buf[p + 1] !== SLASH) return -1;
        const f = (field - 1) * 3;
        found[f] = p > at ? kind : Found.Empty;
        found[f + 1] = at;
        found[f + 2] = p;
      }
      if (depth === childAt.length) return -1;
      childAt[depth] = nameAt;
      childLen[depth] = nameLen;
      depth++;
    }

    // Read to its end: now it counts.
    let channel = '';
    if (channelAt >= 0) {
      const last = this.lastChannelBytes;
      const n = channelEnd - channelAt;
      channel = last !== null && last.length === n && sameBytes(buf, channelAt, last, 0, n) ? this.lastChannel : this.channelValue(channelAt, channelEnd);
    }
    this.channel = channel;
    this.startTime = startAt < 0 ? 0 : parseXmltvTimeBytes(buf, startAt, startEnd);
    this.endTime = stopAt < 0 ? 0 : parseXmltvTimeBytes(buf, stopAt, stopEnd);
    if (!keepsProgramme(channel, this.startTime)) {
      this.dropped++;
      return p;
    }
    this.title = this.foundValue(0, this.spans.title);
    this.desc = this.foundValue(3, this.spans.desc);
    this.category = this.foundValue(6, this.spans.category);
    this.endProgramme();
    return p;
  }

  private foundValue(f: number, span: Utf8Span): string | null | undefined {
    const kind = this.found[f];
    if (kind === Found.None) return undefined;
    if (kind === Found.Empty) return '';
    const start = this.found[f + 1];
    const end = this.found[f + 2];
    if (kind === Found.Plain) return this.plainValue(this.buf, start, end, span);
    // References and line ends, as the general way reads them.
    return fieldText(this.xml.text(decode(this.buf, start, end), 2 * maxFieldChars));
  }

  /** Reads a document type declaration from after "<!DOCTYPE"; binds its internal entities. */
  private doctype(p: number): number {
    if (!isSpace(this.at(p))) this.fail('bad document type', p);
    for (;;) {
      const c = this.at(p);
      if (c === GT) return p + 1;
      if (c === DQUOTE || c === SQUOTE) p = this.skipQuoted(p);
      else if (c === LBRACKET) p = this.internalSubset(p + 1);
      else if (Number.isNaN(c)) this.fail('unterminated document type', p);
      else p++;
    }
  }

  /** Reads the declarations between "[" and "]"; returns the position after "]". */
  private internalSubset(p: number): number {
    for (;;) {
      while (isSpace(this.at(p))) p++;
      const c = this.at(p);
      if (c === RBRACKET) return p + 1;
      if (c === PERCENT) {
        p = this.indexOf(SEMICOLON, p, 'bad parameter entity reference') + 1;
      } else if (this.startsWith(commentOpen, p)) {
        p = this.skipPast(commentClose, p + 4);
      } else if (this.startsWith(piOpen, p)) {
        p = this.skipPast(piClose, p + 2);
      } else if (this.startsWith(entityOpen, p)) {
        p = this.entityDeclaration(p + 8);
      } else if (this.startsWith(declOpen, p)) {
        p = this.skipDeclaration(p + 2);
      } else {
        this.fail('bad document type', p);
      }
    }
  }

  /** Reads "<!ENTITY" onwards; only internal general entities are bound. */
  private entityDeclaration(p: number): number {
    if (!isSpace(this.at(p))) this.fail('bad entity declaration', p);
    while (isSpace(this.at(p))) p++;
    let parameter = false;
    if (this.at(p) === PERCENT) {
      parameter = true;
      p++;
      while (isSpace(this.at(p))) p++;
    }
    const nameAt = p;
    if (!isNameStart(this.at(p))) this.fail('bad entity name', p);
    while (isNameChar(this.at(p))) p++;
    const name = decode(this.buf, nameAt, p);
    while (isSpace(this.at(p))) p++;
    const quote = this.at(p);
    if (quote !== DQUOTE && quote !== SQUOTE) return this.skipDeclaration(p); // external: never fetched
    const end = this.skipQuoted(p);
    const literal = decode(this.buf, p + 1, end - 1);
    p = end;
    while (isSpace(this.at(p))) p++;
    if (this.at(p) !== GT) this.fail('bad entity declaration', p);
    // Bound only once the declaration is whole: a window may end inside it and read it again.
    if (!parameter) this.xml.declare(name, literal);
    return p + 1;
  }

  /** Steps over a markup declaration up to its ">", quoted literals included. */
  private skipDeclaration(p: number): number {
    for (;;) {
      const c = this.at(p);
      if (c === GT) return p + 1;
      if (c === DQUOTE || c === SQUOTE) p = this.skipQuoted(p);
      else if (Number.isNaN(c)) this.fail('unterminated declaration', p);
      else p++;
    }
  }

  /** The position after the literal whose opening quote is at `p`. */
  private skipQuoted(p: number): number {
    return this.indexOf(this.buf[p], p + 1, 'unterminated literal') + 1;
  }

  private indexOf(byte: number, from: number, what: string): number {
    const at = this.buf.indexOf(byte, from);
    if (at >= 0) return at;
    if (!this.final) throw needMore;
    this.fail(what, from);
  }

  /** The position after the next `marker` at or after `p`. */
  private skipPast(marker: Uint8Array, p: number): number {
    const buf = this.buf;
    const first = marker[0];
    for (let at = buf.indexOf(first, p); at >= 0; at = buf.indexOf(first, at + 1)) {
      if (at + marker.length > this.len) break;
      if (sameBytes(buf, at, marker, 0, marker.length)) return at + marker.length;
    }
    if (!this.final) throw needMore;
    this.fail('unterminated markup', p);
  }
}

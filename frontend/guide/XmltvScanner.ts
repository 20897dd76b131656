// Reads an XMLTV document into guide pairs in one forward pass, without building a tree.
//
// Only what the guide needs is decoded: the channel, start and stop attributes of each
// programme directly under the root tv element, and the own text of its first title, desc and
// category children. Everything else is stepped over, but nesting is still matched, so a
// document that is not well formed ends the scan where it breaks and the programmes finished
// before that point are the answer.

import { GuideBuilder, keepsProgramme } from './GuideBuilder';
import type { GuidePairs } from './types';
import { EntityLimitError, NotWellFormedError, XmlText } from './XmlText';
import { parseXmltvTime, parseXmltvTimeAt } from './XmltvTime';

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

// Which programme child's own text is being gathered.
const Field = { None: 0, Title: 1, Desc: 2, Category: 3 } as const;
type Field = (typeof Field)[keyof typeof Field];

function isSpace(c: number): boolean {
  return c === 32 || c === 10 || c === 9 || c === 13;
}

// Names are read loosely (anything up to a delimiter); NaN past the end is no name character.
function isNameChar(c: number): boolean {
  return c > 32 && c !== SLASH && c !== GT && c !== EQUALS && c !== LT && c !== DQUOTE && c !== SQUOTE;
}

function isNameStart(c: number): boolean {
  return isNameChar(c) && !(c >= 48 && c <= 57) && c !== 45 && c !== 46;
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
}

function fail(what: string, at: number): never {
  throw new NotWellFormedError(`${what} at ${at}`);
}

class Scanner {
  private readonly len: number;
  private readonly xml: XmlText;
  private pos = 0;
  // Open elements, as name offset and length into the text.
  private readonly openAt: number[] = [];
  private readonly openLen: number[] = [];
  // The start tag just read.
  private nameAt = 0;
  private nameLen = 0;
  private selfClosing = false;
  // The first "<" after the start tag just read (the text's length when there is none).
  private nextLt = -1;
  // The programme being read (depth 2), when it will be kept.
  private inProgramme = false;
  private channel = '';
  private lastChannel = '';
  private startTime = 0;
  private endTime = 0;
  // Bits: 1 title, 2 desc, 4 category already met; 8 channel, 16 start, 32 stop already read.
  private seen = 0;
  private title: string | undefined;
  private desc: string | undefined;
  private category: string | undefined;
  // The child whose own text is being gathered (depth 3).
  private field: Field = Field.None;
  private fieldText = '';
  /** The document's first element is a tv element. */
  rootIsTv = false;

  constructor(
    private readonly text: string,
    private readonly builder: ProgrammeSink,
  ) {
    this.len = text.length;
    this.xml = new XmlText(text);
  }

  run(): void {
    if (!this.prolog()) return;
    this.content();
  }

  /** Steps to the root start tag; true when the root is a tv element with content. */
  private prolog(): boolean {
    const text = this.text;
    if (text.charCodeAt(0) === 0xfeff) this.pos = 1;
    let doctypeSeen = false;
    for (;;) {
      let p = this.pos;
      while (isSpace(text.charCodeAt(p))) p++;
      if (p >= this.len) return false;
      if (text.charCodeAt(p) !== LT) fail('text before the root element', p);
      const next = text.charCodeAt(p + 1);
      if (next === QUESTION) {
        this.pos = this.skipPast('?>', p + 2);
      } else if (text.startsWith('<!--', p)) {
        this.pos = this.skipPast('-->', p + 4);
      } else if (text.startsWith('<!DOCTYPE', p) && !doctypeSeen) {
        doctypeSeen = true;
        this.pos = this.doctype(p + 9);
      } else if (next === BANG) {
        fail('unexpected declaration', p);
      } else {
        const after = this.startTag(p, false);
        if (this.nameLen !== 2 || !text.startsWith('tv', this.nameAt)) return false;
        this.rootIsTv = true;
        if (this.selfClosing) return false;
        this.openAt.push(this.nameAt);
        this.openLen.push(this.nameLen);
        this.pos = after;
        return true;
      }
    }
  }

  /** The element content of the document, from after the root start tag to its end tag. */
  private content(): void {
    const text = this.text;
    const openAt = this.openAt;
    const openLen = this.openLen;
    let pos = this.pos;
    for (;;) {
      // After a start tag the next "<" is already known.
      const lt = this.nextLt >= pos ? this.nextLt : text.indexOf('<', pos);
      if (lt < 0 || lt >= this.len) fail('document ends inside the root element', this.len);
      if (this.field !== Field.None && openAt.length === 3 && lt > pos) {
        this.fieldText += this.xml.text(pos, lt);
      }
      const next = text.charCodeAt(lt + 1);
      if (next === SLASH) {
        const depth = openAt.length;
        const at = openAt[depth - 1];
        const n = openLen[depth - 1];
        let p = lt + 2;
        for (let i = 0; i < n; i++) {
          if (text.charCodeAt(p + i) !== text.charCodeAt(at + i)) fail('mismatched end tag', lt);
        }
        p += n;
        while (isSpace(text.charCodeAt(p))) p++;
        if (text.charCodeAt(p) !== GT) fail('mismatched end tag', lt);
        openAt.pop();
        openLen.pop();
        pos = p + 1;
        if (depth === 3) {
          if (this.field !== Field.None) this.endField();
        } else if (depth === 2) {
          if (this.inProgramme) this.endProgramme();
        } else if (depth === 1) {
          return;
        }
      } else if (next === BANG) {
        if (text.startsWith('<!--', lt)) {
          pos = this.skipPast('-->', lt + 4);
        } else if (text.startsWith('<![CDATA[', lt)) {
          pos = this.skipPast(']]>', lt + 9);
          if (this.field !== Field.None && openAt.length === 3) {
            this.fieldText += this.xml.cdata(lt + 9, pos - 3);
          }
        } else {
          fail('unexpected declaration', lt);
        }
      } else if (next === QUESTION) {
        pos = this.skipPast('?>', lt + 2);
      } else {
        const depth = openAt.length;
        const programme =
          depth === 1 && this.startTagName(lt) === 9 && text.startsWith('programme', lt + 1);
        pos = this.startTag(lt, programme);
        if (!this.selfClosing) {
          openAt.push(this.nameAt);
          openLen.push(this.nameLen);
        }
        if (programme) {
          this.beginProgramme();
          if (this.selfClosing && this.inProgramme) this.endProgramme();
        } else if (depth === 2 && this.inProgramme) {
          this.beginField();
        }
      }
    }
  }

  /** Length of the name of the start tag at `lt`. */
  private startTagName(lt: number): number {
    const text = this.text;
    let p = lt + 1;
    while (isNameChar(text.charCodeAt(p))) p++;
    return p - lt - 1;
  }

  /**
   * Reads the start tag at `lt` up to its ">", returning the position after it. Attributes are
   * checked for form; those of a programme are also read.
   */
  private startTag(lt: number, programme: boolean): number {
    const text = this.text;
    // No "<" can stand inside a tag, not even in a quoted value.
    let limit = text.indexOf('<', lt + 1);
    if (limit < 0) limit = this.len;
    this.nextLt = limit;
    let p = lt + 1;
    if (!isNameStart(text.charCodeAt(p))) fail('bad element name', lt);
    while (isNameChar(text.charCodeAt(p))) p++;
    this.nameAt = lt + 1;
    this.nameLen = p - lt - 1;
    if (programme) {
      this.channel = '';
      this.startTime = 0;
      this.endTime = 0;
      this.seen = 0;
    }
    for (;;) {
      let c = text.charCodeAt(p);
      const spaced = isSpace(c);
      while (isSpace(c)) c = text.charCodeAt(++p);
      if (c === GT) {
        this.selfClosing = false;
        return p + 1;
      }
      if (c === SLASH && text.charCodeAt(p + 1) === GT) {
        this.selfClosing = true;
        return p + 2;
      }
      if (!spaced || !isNameStart(c)) fail('bad attribute', p);
      const nameAt = p;
      while (isNameChar(text.charCodeAt(p))) p++;
      const nameEnd = p;
      while (isSpace(text.charCodeAt(p))) p++;
      if (text.charCodeAt(p) !== EQUALS) fail('attribute without value', p);
      p++;
      while (isSpace(text.charCodeAt(p))) p++;
      const quote = text.charCodeAt(p);
      if (quote !== DQUOTE && quote !== SQUOTE) fail('unquoted attribute value', p);
      const valueEnd = text.indexOf(quote === DQUOTE ? '"' : "'", p + 1);
      if (valueEnd < 0 || valueEnd > limit) fail('unterminated attribute value', p);
      if (programme) this.programmeAttribute(nameAt, nameEnd - nameAt, p + 1, valueEnd);
      p = valueEnd + 1;
    }
  }

  private programmeAttribute(nameAt: number, nameLen: number, valueAt: number, valueEnd: number): void {
    const text = this.text;
    // The first of a repeated attribute counts.
    if (nameLen === 7 && text.startsWith('channel', nameAt)) {
      if (!(this.seen & 8)) this.channel = this.channelValue(valueAt, valueEnd);
      this.seen |= 8;
    } else if (nameLen === 5 && text.startsWith('start', nameAt)) {
      if (!(this.seen & 16)) this.startTime = this.timeValue(valueAt, valueEnd);
      this.seen |= 16;
    } else if (nameLen === 4 && text.startsWith('stop', nameAt)) {
      if (!(this.seen & 32)) this.endTime = this.timeValue(valueAt, valueEnd);
      this.seen |= 32;
    }
  }

  private timeValue(valueAt: number, valueEnd: number): number {
    if (this.xml.hasReference(valueAt, valueEnd)) return parseXmltvTime(this.xml.attribute(valueAt, valueEnd));
    return parseXmltvTimeAt(this.text, valueAt, valueEnd);
  }

  /** The channel attribute; the previous programme's string when it is the same channel. */
  private channelValue(valueAt: number, valueEnd: number): string {
    const last = this.lastChannel;
    if (last.length === valueEnd - valueAt && this.text.startsWith(last, valueAt) && !this.xml.hasReference(valueAt, valueEnd)) {
      return last;
    }
    return (this.lastChannel = this.xml.attribute(valueAt, valueEnd));
  }

  private beginProgramme(): void {
    this.title = undefined;
    this.desc = undefined;
    this.category = undefined;
    // A programme that will be dropped is stepped over without reading its children.
    this.inProgramme = keepsProgramme(this.channel, this.startTime, this.endTime);
  }

  private endProgramme(): void {
    this.inProgramme = false;
    this.builder.add(this.channel, this.startTime, this.endTime, this.title, this.desc, this.category);
  }

  /** Starts gathering the own text of a programme's first title, desc or category. */
  private beginField(): void {
    const text = this.text;
    const at = this.nameAt;
    let field: Field = Field.None;
    if (this.nameLen === 5 && !(this.seen & 1) && text.startsWith('title', at)) field = Field.Title;
    else if (this.nameLen === 4 && !(this.seen & 2) && text.startsWith('desc', at)) field = Field.Desc;
    else if (this.nameLen === 8 && !(this.seen & 4) && text.startsWith('category', at)) field = Field.Category;
    if (field === Field.None) return;
    this.seen |= 1 << (field - 1);
    this.field = field;
    this.fieldText = '';
    if (this.selfClosing) this.endField();
  }

  private endField(): void {
    const value = this.fieldText.trim();
    if (this.field === Field.Title) this.title = value;
    else if (this.field === Field.Desc) this.desc = value;
    else this.category = value;
    this.field = Field.None;
    this.fieldText = '';
  }

  /** Reads a document type declaration from after "<!DOCTYPE"; binds its internal entities. */
  private doctype(p: number): number {
    const text = this.text;
    if (!isSpace(text.charCodeAt(p))) fail('bad document type', p);
    for (;;) {
      const c = text.charCodeAt(p);
      if (c === GT) return p + 1;
      if (c === DQUOTE || c === SQUOTE) p = this.skipQuoted(p);
      else if (c === LBRACKET) p = this.internalSubset(p + 1);
      else if (p >= this.len) fail('unterminated document type', p);
      else p++;
    }
  }

  /** Reads the declarations between "[" and "]"; returns the position after "]". */
  private internalSubset(p: number): number {
    const text = this.text;
    for (;;) {
      while (isSpace(text.charCodeAt(p))) p++;
      const c = text.charCodeAt(p);
      if (c === RBRACKET) return p + 1;
      if (c === PERCENT) {
        const semi = text.indexOf(';', p);
        if (semi < 0) fail('bad parameter entity reference', p);
        p = semi + 1;
      } else if (text.startsWith('<!--', p)) {
        p = this.skipPast('-->', p + 4);
      } else if (text.startsWith('<?', p)) {
        p = this.skipPast('?>', p + 2);
      } else if (text.startsWith('<!ENTITY', p)) {
        p = this.entityDeclaration(p + 8);
      } else if (text.startsWith('<!', p)) {
        p = this.skipDeclaration(p + 2);
      } else {
        fail('bad document type', p);
      }
    }
  }

  /** Reads "<!ENTITY" onwards; only internal general entities are bound. */
  private entityDeclaration(p: number): number {
    const text = this.text;
    if (!isSpace(text.charCodeAt(p))) fail('bad entity declaration', p);
    while (isSpace(text.charCodeAt(p))) p++;
    let parameter = false;
    if (text.charCodeAt(p) === PERCENT) {
      parameter = true;
      p++;
      while (isSpace(text.charCodeAt(p))) p++;
    }
    const nameAt = p;
    if (!isNameStart(text.charCodeAt(p))) fail('bad entity name', p);
    while (isNameChar(text.charCodeAt(p))) p++;
    const name = text.slice(nameAt, p);
    while (isSpace(text.charCodeAt(p))) p++;
    const quote = text.charCodeAt(p);
    if (quote !== DQUOTE && quote !== SQUOTE) return this.skipDeclaration(p); // external: never fetched
    const end = this.skipQuoted(p);
    if (!parameter) this.xml.declare(name, text.slice(p + 1, end - 1));
    p = end;
    while (isSpace(text.charCodeAt(p))) p++;
    if (text.charCodeAt(p) !== GT) fail('bad entity declaration', p);
    return p + 1;
  }

  /** Steps over a markup declaration up to its ">", quoted literals included. */
  private skipDeclaration(p: number): number {
    const text = this.text;
    for (;;) {
      const c = text.charCodeAt(p);
      if (c === GT) return p + 1;
      if (c === DQUOTE || c === SQUOTE) p = this.skipQuoted(p);
      else if (p >= this.len) fail('unterminated declaration', p);
      else p++;
    }
  }

  /** The position after the literal whose opening quote is at `p`. */
  private skipQuoted(p: number): number {
    const end = this.text.indexOf(this.text[p], p + 1);
    if (end < 0) fail('unterminated literal', p);
    return end + 1;
  }

  /** The position after the next `marker` at or after `p`. */
  private skipPast(marker: string, p: number): number {
    const end = this.text.indexOf(marker, p);
    if (end < 0) fail('unterminated markup', p);
    return end + marker.length;
  }
}

/**
 * Reads an XMLTV document into a sink. A document that is not well formed, or that asks for more
 * entity expansion than one guide may, yields the programmes read before that point; the answer
 * says whether the document's first element is a tv element at all.
 */
export function scanXmltv(text: string, sink: ProgrammeSink): { xmltv: boolean } {
  const scanner = new Scanner(text, sink);
  try {
    scanner.run();
  } catch (error) {
    if (!(error instanceof NotWellFormedError) && !(error instanceof EntityLimitError)) throw error;
  }
  return { xmltv: scanner.rootIsTv };
}

/** Reads an XMLTV document into [channel, programmes] pairs in the order of each channel's first programme. */
export function parseXmltvDocument(text: string): GuidePairs {
  const builder = new GuideBuilder();
  scanXmltv(text, builder);
  return builder.pairs();
}

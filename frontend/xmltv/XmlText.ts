// Turns raw XML character data into text: references replaced, line ends and attribute
// white space normalized as XML requires. Names XML does not know (HTML's nbsp, say) stay
// as written, and so does a lone "&".

/**
 * At most this many uses of declared entities are expanded in one document, those inside other
 * entities included. Character references and the five predefined entities give one character
 * each and are not counted: a guide may hold millions of them.
 */
export const maxEntityExpansions = 10_000_000;
/** At most this many characters may come out of declared entities in one document. */
export const maxDeclaredEntityChars = 100_000_000;
/** Nor more than this many times the document's own bytes read so far: no small document makes a huge text. */
export const maxEntityAmplification = 8;

/** The document breaks XML's rules here; whatever was read before this point stands. */
export class NotWellFormedError extends Error {
  constructor(
    readonly what: string,
    /** The byte of the document where it breaks, when known. */
    readonly at = -1,
  ) {
    super(at < 0 ? what : `${what} at ${at}`);
  }
}

/** The document asks for more entity expansion than one guide may. */
export class EntityLimitError extends Error {
  constructor() {
    super('Entity expansion limit exceeded');
  }
}

interface Expansion {
  value: string;
  count: number;
}

const predefined = new Map([
  ['lt', '<'],
  ['gt', '>'],
  ['amp', '&'],
  ['quot', '"'],
  ['apos', "'"],
]);

function isXmlChar(code: number): boolean {
  return (
    code === 9 ||
    code === 10 ||
    code === 13 ||
    (code >= 0x20 && code <= 0xd7ff) ||
    (code >= 0xe000 && code <= 0xfffd) ||
    (code >= 0x10000 && code <= 0x10ffff)
  );
}

function isEntityNameStart(code: number): boolean {
  return (
    (code >= 97 && code <= 122) || (code >= 65 && code <= 90) || code === 95 || code === 58 || code >= 0xc0
  );
}

function isEntityNameChar(code: number): boolean {
  return isEntityNameStart(code) || (code >= 48 && code <= 57) || code === 45 || code === 46 || code === 0xb7;
}

export class XmlText {
  private readonly declared = new Map<string, string>();
  private readonly expanding = new Set<string>();
  // Declared entities already expanded, with the expansions one use of them takes.
  private readonly textExpansions = new Map<string, Expansion>();
  private readonly attributeExpansions = new Map<string, Expansion>();
  private expansions = 0;
  private declaredChars = 0;
  private referenceEnd = 0;
  /** The document's bytes read so far; what declared entities may give is measured against them. */
  documentBytes = 0;

  /** Binds an internal entity of the document type; the first binding of a name wins. */
  declare(name: string, literal: string): void {
    if (this.declared.has(name)) return;
    // Character references in a literal are replaced when it is declared; entity
    // references in it wait until the entity is used.
    const value = literal.replace(/\r\n?/g, '\n');
    let out = '';
    let p = 0;
    for (let amp = value.indexOf('&#'); amp >= 0; amp = value.indexOf('&#', p)) {
      const ch = this.numericReference(value, amp, value.length);
      if (ch === null) {
        out += value.slice(p, amp + 1);
        p = amp + 1;
      } else {
        out += value.slice(p, amp) + ch;
        p = this.referenceEnd;
      }
    }
    this.declared.set(name, out + value.slice(p));
  }

  /**
   * Character data of the document, one piece between two pieces of markup. Past `limit`
   * characters the rest is neither expanded nor kept.
   */
  text(piece: string, limit = Infinity): string {
    return this.decode(piece, 0, piece.length, false, true, limit);
  }

  /** An attribute value of the document (without its quotes). */
  attribute(value: string): string {
    return this.decode(value, 0, value.length, true, true);
  }

  /** The content of a CDATA section: taken as it stands, only line ends normalized. */
  cdata(content: string): string {
    return this.raw(content, 0, content.length, false, true);
  }

  private decode(src: string, start: number, end: number, attr: boolean, inDoc: boolean, limit = Infinity): string {
    let amp = this.nextAmp(src, start, end);
    if (amp === end) return this.raw(src, start, end, attr, inDoc);
    let out = '';
    let p = start;
    for (;;) {
      if (amp > p) out += this.raw(src, p, amp, attr, inDoc);
      if (amp === end || out.length >= limit) return out;
      const replacement = this.reference(src, amp, end, attr);
      if (replacement === null) {
        out += '&';
        p = amp + 1;
      } else {
        out += replacement;
        p = this.referenceEnd;
      }
      amp = this.nextAmp(src, p, end);
    }
  }

  private nextAmp(src: string, from: number, end: number): number {
    if (from >= end) return end;
    const at = src.indexOf('&', from);
    return at < 0 || at > end ? end : at;
  }

  /**
   * Text between references. In the document line ends become "\n" (and, in attributes,
   * every line end, tab or newline one space); inside entity replacement text line ends are
   * already normalized, so only attributes change there.
   */
  private raw(src: string, start: number, end: number, attr: boolean, inDoc: boolean): string {
    const piece = src.slice(start, end);
    if (inDoc) {
      if (attr) return /[\t\n\r]/.test(piece) ? piece.replace(/\r\n|[\t\n\r]/g, ' ') : piece;
      return piece.includes('\r') ? piece.replace(/\r\n?/g, '\n') : piece;
    }
    return attr && /[\t\n\r]/.test(piece) ? piece.replace(/[\t\n\r]/g, ' ') : piece;
  }

  /** The replacement of the reference at `amp`, or null when it is left as written. */
  private reference(src: string, amp: number, end: number, attr: boolean): string | null {
    const first = src.charCodeAt(amp + 1);
    if (first === 35) return this.numericReference(src, amp, end);
    if (!isEntityNameStart(first)) return null;
    let p = amp + 2;
    while (p < end && isEntityNameChar(src.charCodeAt(p))) p++;
    if (p >= end || src.charCodeAt(p) !== 59) return null;
    const name = src.slice(amp + 1, p);
    const simple = predefined.get(name);
    if (simple !== undefined) {
      this.referenceEnd = p + 1;
      return simple;
    }
    const memo = attr ? this.attributeExpansions : this.textExpansions;
    let known = memo.get(name);
    if (!known) {
      if (!this.declared.has(name)) return null;
      known = this.resolve(name, attr, memo);
    }
    // A use counts every expansion inside the entity again, though its text is made once.
    this.count(1 + known.count);
    const value = known.value;
    this.declaredChars += value.length;
    if (this.declaredChars > maxDeclaredEntityChars || this.declaredChars > maxEntityAmplification * this.documentBytes) throw new EntityLimitError();
    this.referenceEnd = p + 1;
    return value;
  }

  /**
   * Expands a declared entity and every declared entity it uses, innermost first, with a stack
   * of its own: a chain of thousands of entities must not use the call stack. Each literal is
   * decoded only once all entities it refers to are known, so decode never nests.
   */
  private resolve(name: string, attr: boolean, memo: Map<string, Expansion>): Expansion {
    const before = this.expansions;
    const stack = [name];
    // Where the scan of each literal on the stack for unexpanded references goes on.
    const scanned = [0];
    const onStack = this.expanding;
    onStack.add(name);
    try {
      while (stack.length > 0) {
        const top = stack[stack.length - 1];
        const literal = this.declared.get(top)!;
        const pending = this.unresolvedReference(literal, scanned.length - 1, scanned, memo);
        if (pending !== null) {
          if (onStack.has(pending)) throw new NotWellFormedError(`entity ${pending} refers to itself`);
          onStack.add(pending);
          stack.push(pending);
          scanned.push(0);
          continue;
        }
        // Each literal's own count starts from the document's, so the limit still holds inside it.
        const start = this.expansions;
        const value = this.decode(literal, 0, literal.length, attr, false);
        memo.set(top, { value, count: this.expansions - start });
        this.expansions = start;
        onStack.delete(top);
        stack.pop();
        scanned.pop();
      }
    } finally {
      onStack.clear();
    }
    // The caller counts one use of the whole expansion.
    this.expansions = before;
    return memo.get(name)!;
  }

  /** The next declared entity a literal refers to that has no expansion yet, or null. */
  private unresolvedReference(
    literal: string,
    frame: number,
    scanned: number[],
    memo: Map<string, Expansion>,
  ): string | null {
    for (let amp = literal.indexOf('&', scanned[frame]); amp >= 0; amp = literal.indexOf('&', amp + 1)) {
      scanned[frame] = amp + 1;
      if (!isEntityNameStart(literal.charCodeAt(amp + 1))) continue;
      let p = amp + 2;
      while (p < literal.length && isEntityNameChar(literal.charCodeAt(p))) p++;
      if (p >= literal.length || literal.charCodeAt(p) !== 59) continue;
      const name = literal.slice(amp + 1, p);
      if (!predefined.has(name) && !memo.has(name) && this.declared.has(name)) return name;
    }
    return null;
  }

  /** "&#233;" or "&#xE9;" at `amp` as its character, or null when it is no valid reference. */
  private numericReference(src: string, amp: number, end: number): string | null {
    let p = amp + 2;
    const hex = src.charCodeAt(p) === 120;
    if (hex) p++;
    const digitsStart = p;
    let value = 0;
    while (p < end) {
      const c = src.charCodeAt(p);
      let d: number;
      if (c >= 48 && c <= 57) d = c - 48;
      else if (hex && c >= 97 && c <= 102) d = c - 87;
      else if (hex && c >= 65 && c <= 70) d = c - 55;
      else break;
      value = value * (hex ? 16 : 10) + d;
      if (value > 0x10ffff) return null;
      p++;
    }
    if (p === digitsStart || p >= end || src.charCodeAt(p) !== 59 || !isXmlChar(value)) return null;
    this.referenceEnd = p + 1;
    return String.fromCodePoint(value);
  }

  private count(expansions = 1): void {
    this.expansions += expansions;
    if (this.expansions > maxEntityExpansions) throw new EntityLimitError();
  }
}

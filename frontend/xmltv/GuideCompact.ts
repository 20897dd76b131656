// The guide in a form that crosses from the worker to the page (and into the cache) as a few
// buffers instead of a million objects: typed arrays for the programmes, one UTF-8 table for
// every text; and the builder that writes it as the programmes are read. GuideFromCompact turns
// it into programme records, CompactPacking lays it out for the cache.

import { keepsProgramme, noTitle } from './GuideBuilder';
import type { ProgramsByChannel } from '../records/types';
import type { FieldSpans, Utf8Span } from './XmltvScanner';
import { decodeUtf8 } from './Utf8Text';

export const compactGuideForm = 'compact-1';

export interface CompactGuide {
  form: typeof compactGuideForm;
  /** Guide keys in the order of their first programme. */
  keys: string[];
  /** Programmes of each key; the programmes below are grouped by key in that order. */
  counts: Uint32Array;
  starts: Float64Array;
  ends: Float64Array;
  /** Index into the text table, plus one; 0 is "none" (descriptions and categories only). */
  titles: Uint32Array;
  descs: Uint32Array;
  categories: Uint32Array;
  /** The UTF-8 of every text, one after another. */
  text: Uint8Array;
  /** End of each text in UTF-16 units, counted over the whole table. */
  textEnds: Uint32Array;
  /** The table is decoded in pieces: where each piece ends, in texts and in bytes. */
  pieceEnds: Uint32Array;
  pieceByteEnds: Uint32Array;
}

export const compactBatchForm = 'compact-batch-1';

/**
 * The programmes read since the previous batch, in document order, with the keys and texts that
 * are new since then; indices are the whole guide's, so batches are read in the order sent.
 */
export interface CompactBatch {
  form: typeof compactBatchForm;
  /** Index of the first new key. */
  keyStart: number;
  keys: string[];
  /** Key index of each programme. */
  channels: Uint32Array;
  starts: Float64Array;
  ends: Float64Array;
  titles: Uint32Array;
  descs: Uint32Array;
  categories: Uint32Array;
  /** Index of the first new text, and the UTF-8 of the new texts. */
  textStart: number;
  text: Uint8Array;
  /** End of each new text in UTF-16 units, counted over the whole table. */
  textEnds: Uint32Array;
}

export function batchBuffers(batch: CompactBatch): ArrayBuffer[] {
  const arrays = [batch.channels, batch.starts, batch.ends, batch.titles, batch.descs, batch.categories, batch.text, batch.textEnds];
  return arrays.map((array) => array.buffer as ArrayBuffer);
}

/** Every buffer of a compact guide, for handing it over without a copy. */
export function compactBuffers(guide: CompactGuide): ArrayBuffer[] {
  const arrays = [
    guide.counts,
    guide.starts,
    guide.ends,
    guide.titles,
    guide.descs,
    guide.categories,
    guide.text,
    guide.textEnds,
    guide.pieceEnds,
    guide.pieceByteEnds,
  ];
  const buffers = new Set<ArrayBuffer>();
  for (const array of arrays) buffers.add(array.buffer as ArrayBuffer);
  return [...buffers];
}

export function programmeCount(guide: CompactGuide): number {
  return guide.starts.length;
}

// By tag rather than instanceof: a record read back may come from another realm's constructors.
export function isArrayOf(value: unknown, tag: string): boolean {
  return Object.prototype.toString.call(value) === '[object ' + tag + ']';
}

/** A compact guide, every index checked: for a record read back, which may be damaged. */
export function isCompactGuide(value: unknown): value is CompactGuide {
  return hasCompactShape(value) && fitsTogether(value);
}

/**
 * A compact guide's fields and lengths only: for one a worker of ours built or has checked. Looking
 * at every index again would hold the page's thread for tens of milliseconds on a large guide.
 */
export function hasCompactShape(value: unknown): value is CompactGuide {
  if (!value || typeof value !== 'object') return false;
  const guide = value as CompactGuide;
  if (guide.form !== compactGuideForm || !Array.isArray(guide.keys)) return false;
  const n = guide.starts?.length ?? -1;
  return (
    isArrayOf(guide.counts, 'Uint32Array') &&
    guide.counts.length === guide.keys.length &&
    isArrayOf(guide.starts, 'Float64Array') &&
    isArrayOf(guide.ends, 'Float64Array') &&
    guide.ends.length === n &&
    isArrayOf(guide.titles, 'Uint32Array') &&
    guide.titles.length === n &&
    isArrayOf(guide.descs, 'Uint32Array') &&
    guide.descs.length === n &&
    isArrayOf(guide.categories, 'Uint32Array') &&
    guide.categories.length === n &&
    isArrayOf(guide.text, 'Uint8Array') &&
    isArrayOf(guide.textEnds, 'Uint32Array') &&
    isArrayOf(guide.pieceEnds, 'Uint32Array') &&
    isArrayOf(guide.pieceByteEnds, 'Uint32Array') &&
    guide.pieceEnds.length === guide.pieceByteEnds.length
  );
}

// A damaged record must not build programmes from indices that point nowhere.
function fitsTogether(guide: CompactGuide): boolean {
  let total = 0;
  for (let k = 0; k < guide.counts.length; k++) total += guide.counts[k];
  if (total !== guide.starts.length) return false;
  const texts = guide.textEnds.length;
  for (const list of [guide.titles, guide.descs, guide.categories]) {
    for (let i = 0; i < list.length; i++) if (list[i] > texts) return false;
  }
  for (let i = 0; i < guide.titles.length; i++) if (guide.titles[i] === 0) return false;
  const pieces = guide.pieceEnds.length;
  return (
    (pieces === 0 ? texts === 0 : guide.pieceEnds[pieces - 1] === texts && guide.pieceByteEnds[pieces - 1] === guide.text.length)
  );
}

type NumberArray = Uint8Array | Uint32Array | Float64Array;

// A typed array's slice is several times slower than a new array and a set in JavaScriptCore.
function copyRange<T extends NumberArray>(array: T, from: number, to: number): T {
  const out = new (array.constructor as new (length: number) => T)(to - from);
  out.set(array.subarray(from, to) as never);
  return out;
}

// Large arrays grow fourfold: every byte copied on the way is fresh memory, dear in a web process,
// while the room above the end is never touched and so costs nothing.
function grownLength(length: number): number {
  return length >= 1 << 18 ? length * 4 : length * 2;
}

// One class per element type: a push shared by both would be polymorphic, and slow, in the JIT.
class GrowingArray {
  length = 0;
  data = new Uint32Array(1024);

  push(value: number): void {
    if (this.length === this.data.length) {
      const next = new Uint32Array(grownLength(this.data.length));
      next.set(this.data);
      this.data = next;
    }
    this.data[this.length++] = value;
  }

  done(): Uint32Array {
    return this.data.subarray(0, this.length);
  }
}

class GrowingFloats {
  length = 0;
  data = new Float64Array(1024);

  push(value: number): void {
    if (this.length === this.data.length) {
      const next = new Float64Array(grownLength(this.data.length));
      next.set(this.data);
      this.data = next;
    }
    this.data[this.length++] = value;
  }

  done(): Float64Array {
    return this.data.subarray(0, this.length);
  }
}

// About this many UTF-16 units of text per decoded piece: a millisecond or two of work.
const pieceChars = 1 << 19;

/** UTF-16 units of valid UTF-8 bytes, or -1 when they are not valid UTF-8. */
function utf16Length(bytes: Uint8Array, start: number, end: number): number {
  let units = 0;
  let i = start;
  while (i < end) {
    const b = bytes[i];
    units++;
    if (b < 0x80) {
      i++;
      continue;
    }
    let more: number;
    let low = 0x80;
    let high = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) more = 1;
    else if (b >= 0xe0 && b <= 0xef) {
      more = 2;
      if (b === 0xe0) low = 0xa0;
      else if (b === 0xed) high = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      more = 3;
      units++;
      if (b === 0xf0) low = 0x90;
      else if (b === 0xf4) high = 0x8f;
    } else return -1;
    if (i + more >= end) return -1;
    const second = bytes[i + 1];
    if (second < low || second > high) return -1;
    for (let k = 2; k <= more; k++) {
      const c = bytes[i + k];
      if (c < 0x80 || c > 0xbf) return -1;
    }
    i += more + 1;
  }
  return units;
}

/** The UTF-8 of every text one after another, written as the texts come. */
class TextTable {
  private bytes = new Uint8Array(1 << 16);
  private length = 0;
  private chars = 0;
  private pieceStartChars = 0;
  private readonly encoder = new TextEncoder();
  readonly textEnds = new GrowingArray();
  readonly byteEnds = new GrowingArray();
  private readonly pieceEnds: number[] = [];
  private readonly pieceByteEnds: number[] = [];

  private room(bytes: number): void {
    if (this.length + bytes <= this.bytes.length) return;
    let size = grownLength(this.bytes.length);
    while (size < this.length + bytes) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.bytes.subarray(0, this.length));
    this.bytes = next;
  }

  /** The bytes of the table so far; a later add may move them. */
  get data(): Uint8Array {
    return this.bytes;
  }

  /** Adds a text; its number is the table's new length. */
  add(value: string): void {
    this.room(value.length * 3);
    this.length += this.encoder.encodeInto(value, this.bytes.subarray(this.length)).written;
    this.ended(value.length);
  }

  /** Makes room for `bytes` more after the end; returns where they go. */
  reserve(bytes: number): number {
    this.room(bytes);
    return this.length;
  }

  /** Keeps the `bytes` written after the end as a text of `chars` UTF-16 units, valid UTF-8. */
  keep(bytes: number, chars: number): void {
    this.length += bytes;
    this.ended(chars);
  }

  private ended(chars: number): void {
    this.chars += chars;
    this.textEnds.push(this.chars);
    this.byteEnds.push(this.length);
    if (this.chars - this.pieceStartChars >= pieceChars) this.endPiece();
  }

  private endPiece(): void {
    this.pieceEnds.push(this.textEnds.length);
    this.pieceByteEnds.push(this.length);
    this.pieceStartChars = this.chars;
  }

  done(): Pick<CompactGuide, 'text' | 'textEnds' | 'pieceEnds' | 'pieceByteEnds'> {
    if (this.textEnds.length > (this.pieceEnds.at(-1) ?? 0)) this.endPiece();
    // The table's buffer is handed over whole, its room above the end too, which was never
    // touched: a copy would hold both for a while, and fresh memory is dear.
    const text = this.bytes.subarray(0, this.length);
    return {
      text,
      textEnds: this.textEnds.done(),
      pieceEnds: Uint32Array.from(this.pieceEnds),
      pieceByteEnds: Uint32Array.from(this.pieceByteEnds),
    };
  }
}

// Texts up to this many bytes are found again wherever they were met.
const shortText = 48;
// Slots of the fixed table of longer texts: 1 MiB, mostly in the cache.
const longSlots = 1 << 17;

/** Collects programmes in document order into a compact guide; same rules as GuideBuilder. */
export class CompactGuideBuilder {
  private readonly keyIndex = new Map<string, number>();
  private readonly keys: string[] = [];
  private readonly channelOf = new GrowingArray();
  private readonly starts = new GrowingFloats();
  private readonly ends = new GrowingFloats();
  private readonly titles = new GrowingArray();
  private readonly descs = new GrowingArray();
  private readonly categories = new GrowingArray();
  private readonly textIndex = new Map<string, number>();
  private readonly table = new TextTable();
  private lastChannel = '';
  private lastChannelIndex = -1;

  /** Makes sure a key is in the guide, with or without programmes. */
  addKey(channel: string): number {
    let c = this.keyIndex.get(channel);
    if (c === undefined) {
      c = this.keys.length;
      this.keys.push(channel);
      this.keyIndex.set(channel, c);
    }
    return c;
  }

  private intern(value: string): number {
    let index = this.textIndex.get(value);
    if (index === undefined) {
      this.table.add(value);
      index = this.table.textEnds.length;
      this.textIndex.set(value, index);
    }
    return index;
  }

  // Texts met as bytes are found again by their bytes, in tables of their own: no text is made
  // for them. A text may then be in the table twice, once from each side; that only costs room.
  // Short texts (titles, categories: few, and repeated all through a guide) are all kept in a
  // table that grows. Long ones (descriptions: a million, mostly different) only in a fixed
  // table holding the latest text of each slot, which finds the repeats near each other without
  // growing out of the cache; a repeat that lost its slot is kept again, which only costs room.
  // Each slot holds a text's index (0: empty) and its hash side by side.
  private shortSlots = new Int32Array(2 << 12);
  private shortCount = 0;
  private readonly longSlots = new Int32Array(2 * longSlots);

  /** The index of a field's text given as a span (not empty). */
  private internSpan(span: Utf8Span): number {
    const bytes = span.bytes;
    const start = span.start;
    const end = span.end;
    const n = end - start;
    // The bytes are written after the table's end while they are hashed: a new text is then
    // already in place, a known one is simply not kept.
    const tail = this.table.reserve(n);
    const table = this.table.data;
    let hash = 0x811c9dc5 | 0;
    let high = 0;
    for (let i = start, at = tail; i < end; i++, at++) {
      const b = bytes[i];
      table[at] = b;
      high |= b;
      hash = Math.imul(hash ^ b, 0x01000193);
    }
    const long = n > shortText;
    const slots = long ? this.longSlots : this.shortSlots;
    const mask = (slots.length >> 1) - 1;
    const byteEnds = this.table.byteEnds.data;
    let slot = hash & mask;
    for (; ; slot = (slot + 1) & mask) {
      const known = slots[slot << 1];
      if (known === 0) break;
      if (slots[(slot << 1) + 1] === hash && this.sameText(known, tail, n, byteEnds, table)) return known;
      // A long text has one slot only.
      if (long) break;
    }
    const chars = high & 0x80 ? utf16Length(table, tail, tail + n) : n;
    // Invalid bytes read as U+FFFD, as the decoder reads them.
    if (chars < 0) return this.intern(decodeUtf8(bytes.subarray(start, end)));
    this.table.keep(n, chars);
    const index = this.table.textEnds.length;
    slots[slot << 1] = index;
    slots[(slot << 1) + 1] = hash;
    if (!long && ++this.shortCount * 4 > slots.length) this.growShortSlots();
    return index;
  }

  /** Whether text `index` of the table is the `n` bytes at `at`. */
  private sameText(index: number, at: number, n: number, byteEnds: Uint32Array, table: Uint8Array): boolean {
    const to = byteEnds[index - 1];
    const from = index === 1 ? 0 : byteEnds[index - 2];
    if (to - from !== n) return false;
    for (let i = 0; i < n; i++) if (table[from + i] !== table[at + i]) return false;
    return true;
  }

  private growShortSlots(): void {
    const old = this.shortSlots;
    const slots = new Int32Array(old.length * 2);
    const mask = (slots.length >> 1) - 1;
    for (let i = 0; i < old.length; i += 2) {
      const index = old[i];
      if (index === 0) continue;
      const hash = old[i + 1];
      let slot = hash & mask;
      while (slots[slot << 1] !== 0) slot = (slot + 1) & mask;
      slots[slot << 1] = index;
      slots[(slot << 1) + 1] = hash;
    }
    this.shortSlots = slots;
  }

  /** add, with fields given as spans where their text is null. */
  addUtf8(
    channel: string,
    startTime: number,
    endTime: number,
    title: string | null | undefined,
    description: string | null | undefined,
    category: string | null | undefined,
    spans: FieldSpans,
  ): void {
    if (!keepsProgramme(channel, startTime)) {
      this.dropped++;
      return;
    }
    this.addChannel(channel, startTime, endTime);
    if (title === null) title = spans.title.end > spans.title.start ? title : '';
    this.titles.push(title === null ? this.internSpan(spans.title) : this.intern(title ? title : noTitle));
    if (description === null) description = spans.desc.end > spans.desc.start ? description : '';
    this.descs.push(description === null ? this.internSpan(spans.desc) : description ? this.intern(description) : 0);
    if (category === null) category = spans.category.end > spans.category.start ? category : '';
    this.categories.push(category === null ? this.internSpan(spans.category) : category !== undefined ? this.intern(category) : 0);
  }

  // Guides usually list each channel's programmes together and in order: then the arrays are
  // already the guide's, and build has nothing to sort or copy.
  private inOrder = true;
  private lastStart = -Infinity;
  // Some programme has no end (0) until its channel's next programme gives it one.
  private openEnds = false;
  /** Programmes left out: no channel, no readable start, or no end even from the next programme. */
  dropped = 0;

  private addChannel(channel: string, startTime: number, endTime: number): void {
    let c = this.lastChannelIndex;
    if (channel !== this.lastChannel || c < 0) {
      c = this.addKey(channel);
      // Each key's run must come after the runs of every key before it, and be its only run.
      if (c <= this.lastChannelIndex) this.inOrder = false;
      this.lastChannel = channel;
      this.lastChannelIndex = c;
      this.lastStart = -Infinity;
    }
    if (startTime < this.lastStart) this.inOrder = false;
    if (endTime === 0) this.openEnds = true;
    this.lastStart = startTime;
    this.channelOf.push(c);
    this.starts.push(startTime);
    this.ends.push(endTime);
  }

  add(
    channel: string,
    startTime: number,
    endTime: number,
    title: string | undefined,
    description: string | undefined,
    category: string | undefined,
  ): void {
    if (!keepsProgramme(channel, startTime)) {
      this.dropped++;
      return;
    }
    this.addChannel(channel, startTime, endTime);
    this.titles.push(this.intern(title ? title : noTitle));
    this.descs.push(description ? this.intern(description) : 0);
    this.categories.push(category !== undefined ? this.intern(category) : 0);
  }
  // Where the last batch ended: programmes, keys, texts.
  private batchedProgrammes = 0;
  private batchedKeys = 0;
  private batchedTexts = 0;

  /** Programmes added so far. */
  get count(): number {
    return this.starts.length;
  }

  /** How many programmes the next batch would hold. */
  get unbatched(): number {
    return this.starts.length - this.batchedProgrammes;
  }

  /** Programmes added since the last batch, in document order, or null when there are none. */
  takeBatch(): CompactBatch | null {
    const from = this.batchedProgrammes;
    const to = this.starts.length;
    if (to === from && this.keys.length === this.batchedKeys) return null;
    const textFrom = this.batchedTexts;
    const textTo = this.table.textEnds.length;
    const byteEnds = this.table.byteEnds.data;
    const byteFrom = textFrom === 0 ? 0 : byteEnds[textFrom - 1];
    const byteTo = textTo === 0 ? 0 : byteEnds[textTo - 1];
    const batch: CompactBatch = {
      form: compactBatchForm,
      keyStart: this.batchedKeys,
      keys: this.keys.slice(this.batchedKeys),
      channels: copyRange(this.channelOf.data, from, to),
      starts: copyRange(this.starts.data, from, to),
      ends: copyRange(this.ends.data, from, to),
      titles: copyRange(this.titles.data, from, to),
      descs: copyRange(this.descs.data, from, to),
      categories: copyRange(this.categories.data, from, to),
      textStart: textFrom,
      text: copyRange(this.table.data, byteFrom, byteTo),
      textEnds: copyRange(this.table.textEnds.data, textFrom, textTo),
    };
    this.batchedProgrammes = to;
    this.batchedKeys = this.keys.length;
    this.batchedTexts = textTo;
    return batch;
  }

  /**
   * The guide, programmes grouped by key and each key's list stably sorted by start; a programme
   * without an end ends where the next one of its key starts, or is left out with none.
   */
  build(): CompactGuide {
    const guide = this.grouped();
    if (!this.openEnds) return guide;
    const { guide: resolved, dropped } = resolveOpenEnds(guide);
    this.dropped += dropped;
    return resolved;
  }

  private grouped(): CompactGuide {
    const n = this.starts.length;
    const keyCount = this.keys.length;
    const channelOf = this.channelOf.done();
    const counts = new Uint32Array(keyCount);
    for (let i = 0; i < n; i++) counts[channelOf[i]]++;
    if (this.inOrder) {
      return {
        form: compactGuideForm,
        keys: this.keys,
        counts,
        starts: this.starts.done(),
        ends: this.ends.done(),
        titles: this.titles.done(),
        descs: this.descs.done(),
        categories: this.categories.done(),
        ...this.table.done(),
      };
    }
    const next = new Uint32Array(keyCount);
    for (let k = 1; k < keyCount; k++) next[k] = next[k - 1] + counts[k - 1];
    // Counting sort by key keeps document order within each key.
    const order = new Uint32Array(n);
    for (let i = 0; i < n; i++) order[next[channelOf[i]]++] = i;
    const srcStarts = this.starts.done();
    let from = 0;
    for (let k = 0; k < keyCount; k++) {
      const to = from + counts[k];
      let sorted = true;
      for (let i = from + 1; i < to; i++) {
        if (srcStarts[order[i - 1]] > srcStarts[order[i]]) {
          sorted = false;
          break;
        }
      }
      if (!sorted) {
        const range = Array.from(order.subarray(from, to));
        range.sort((a, b) => srcStarts[a] - srcStarts[b] || a - b);
        order.set(range, from);
      }
      from = to;
    }
    const starts = new Float64Array(n);
    const ends = new Float64Array(n);
    const titles = new Uint32Array(n);
    const descs = new Uint32Array(n);
    const categories = new Uint32Array(n);
    const srcEnds = this.ends.done();
    const srcTitles = this.titles.done();
    const srcDescs = this.descs.done();
    const srcCategories = this.categories.done();
    for (let i = 0; i < n; i++) {
      const j = order[i];
      starts[i] = srcStarts[j];
      ends[i] = srcEnds[j];
      titles[i] = srcTitles[j];
      descs[i] = srcDescs[j];
      categories[i] = srcCategories[j];
    }
    return { form: compactGuideForm, keys: this.keys, counts, starts, ends, titles, descs, categories, ...this.table.done() };
  }
}

/**
 * Ends the programmes of a grouped guide that have none (0) at the start of the next programme of
 * their key that starts after them; leaves out those with none, and keys left with no programme.
 */
export function resolveOpenEnds(guide: CompactGuide): { guide: CompactGuide; dropped: number } {
  const { counts, starts, ends } = guide;
  let dropped = 0;
  let from = 0;
  for (let k = 0; k < counts.length; k++) {
    const to = from + counts[k];
    let nextStart = 0;
    for (let i = to - 1; i >= from; i--) {
      if (ends[i] === 0) {
        if (nextStart === 0) dropped++;
        else ends[i] = nextStart;
      }
      if (i > from && starts[i - 1] < starts[i]) nextStart = starts[i];
    }
    from = to;
  }
  if (dropped === 0) return { guide, dropped };
  const { titles, descs, categories } = guide;
  const keys: string[] = [];
  const kept: number[] = [];
  let at = 0;
  from = 0;
  for (let k = 0; k < counts.length; k++) {
    const to = from + counts[k];
    const first = at;
    for (let i = from; i < to; i++) {
      if (ends[i] === 0) continue;
      starts[at] = starts[i];
      ends[at] = ends[i];
      titles[at] = titles[i];
      descs[at] = descs[i];
      categories[at] = categories[i];
      at++;
    }
    if (at > first) {
      keys.push(guide.keys[k]);
      kept.push(at - first);
    }
    from = to;
  }
  return {
    guide: {
      ...guide,
      keys,
      counts: Uint32Array.from(kept),
      starts: starts.subarray(0, at),
      ends: ends.subarray(0, at),
      titles: titles.subarray(0, at),
      descs: descs.subarray(0, at),
      categories: categories.subarray(0, at),
    },
    dropped,
  };
}

/** A guide map in compact form (an old cache record, a guide built on the page). */
export function compactFromMap(guide: ProgramsByChannel): CompactGuide {
  const builder = new CompactGuideBuilder();
  for (const [key, list] of guide) {
    builder.addKey(key);
    for (const p of list) {
      // Records keep their key even where their channelId says otherwise.
      builder.add(key, p.startTime, p.endTime, p.title, p.description, p.category);
    }
  }
  return builder.build();
}

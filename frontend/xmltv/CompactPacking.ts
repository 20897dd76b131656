// The compact guide laid out for the guide cache: its arrays in one Blob (packed), or cut into
// parts stored one by one (parted), and read back from either with every length checked.

import { compactGuideForm, isArrayOf, isCompactGuide, type CompactGuide } from './GuideCompact';

export const packedGuideForm = 'compact-blob-1';

/** A compact guide with its arrays in one Blob: the object database stores it without the page's copy. */
export interface PackedGuide {
  form: typeof packedGuideForm;
  keys: string[];
  /** Elements in each array, in the order below. */
  lengths: number[];
  blob: Blob;
}

type ArrayName = 'starts' | 'ends' | 'counts' | 'titles' | 'descs' | 'categories' | 'textEnds' | 'pieceEnds' | 'pieceByteEnds' | 'text';
// Eight-byte arrays first, then four-byte, then bytes: every view starts aligned.
const packedArrays: Array<[ArrayName, Float64ArrayConstructor | Uint32ArrayConstructor | Uint8ArrayConstructor]> = [
  ['starts', Float64Array],
  ['ends', Float64Array],
  ['counts', Uint32Array],
  ['titles', Uint32Array],
  ['descs', Uint32Array],
  ['categories', Uint32Array],
  ['textEnds', Uint32Array],
  ['pieceEnds', Uint32Array],
  ['pieceByteEnds', Uint32Array],
  ['text', Uint8Array],
];

export function packGuide(guide: CompactGuide): PackedGuide {
  const parts = packedArrays.map(([name]) => guide[name]);
  return { form: packedGuideForm, keys: guide.keys, lengths: parts.map((p) => p.length), blob: new Blob(parts as BlobPart[]) };
}

export function isPackedGuide(value: unknown): value is PackedGuide {
  if (!value || typeof value !== 'object') return false;
  const packed = value as PackedGuide;
  return (
    packed.form === packedGuideForm &&
    Array.isArray(packed.keys) &&
    Array.isArray(packed.lengths) &&
    packed.lengths.length === packedArrays.length &&
    packed.lengths.every((n) => Number.isSafeInteger(n) && n >= 0) &&
    isArrayOf(packed.blob, 'Blob')
  );
}

/** The compact guide of a packed one; fails when the bytes do not fit the lengths. */
export async function unpackGuide(packed: PackedGuide): Promise<CompactGuide> {
  return compactOfBuffer(packed.keys, packed.lengths, await packed.blob.arrayBuffer());
}

// Views over one buffer laid out as `packedArrays`; no copy.
function compactOfBuffer(keys: string[], lengths: readonly number[], buffer: ArrayBuffer): CompactGuide {
  let at = 0;
  const arrays: Partial<Record<ArrayName, Float64Array | Uint32Array | Uint8Array>> = {};
  packedArrays.forEach(([name, View], i) => {
    const length = lengths[i];
    if (at + length * View.BYTES_PER_ELEMENT > buffer.byteLength) throw new Error('A packed guide is shorter than its lengths');
    arrays[name] = new View(buffer, at, length);
    at += length * View.BYTES_PER_ELEMENT;
  });
  const guide = { form: compactGuideForm, keys, ...arrays } as CompactGuide;
  if (!isCompactGuide(guide)) throw new Error('A packed guide does not hold a guide');
  return guide;
}

export const partedGuideForm = 'compact-parts-1';

/**
 * A compact guide's arrays laid out as in a packed one, cut into parts of at most `guidePartBytes`
 * stored one by one: the web view moves every stored value through the page's thread, and small
 * parts keep each move short.
 */
export interface PartedGuide {
  form: typeof partedGuideForm;
  keys: string[];
  lengths: number[];
  /** Bytes over all parts. */
  bytes: number;
}

export const guidePartBytes = 4 << 20;

export function partCount(parted: PartedGuide): number {
  return Math.ceil(parted.bytes / guidePartBytes);
}

export function isPartedGuide(value: unknown): value is PartedGuide {
  if (!value || typeof value !== 'object') return false;
  const parted = value as PartedGuide;
  return (
    parted.form === partedGuideForm &&
    Array.isArray(parted.keys) &&
    Array.isArray(parted.lengths) &&
    parted.lengths.length === packedArrays.length &&
    parted.lengths.every((n) => Number.isSafeInteger(n) && n >= 0) &&
    Number.isSafeInteger(parted.bytes) &&
    parted.bytes === packedArrays.reduce((sum, [, View], i) => sum + parted.lengths[i] * View.BYTES_PER_ELEMENT, 0)
  );
}

/** The guide's header and its parts (copies: the guide keeps its arrays). */
export function partGuide(guide: CompactGuide): { header: PartedGuide; parts: ArrayBuffer[] } {
  const arrays = packedArrays.map(([name]) => guide[name]);
  const bytes = arrays.reduce((sum, a) => sum + a.byteLength, 0);
  const header: PartedGuide = { form: partedGuideForm, keys: guide.keys, lengths: arrays.map((a) => a.length), bytes };
  const parts: ArrayBuffer[] = [];
  let part = new Uint8Array(0);
  let filled = 0;
  for (const array of arrays) {
    const source = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
    let from = 0;
    while (from < source.length) {
      if (filled === part.length) {
        part = new Uint8Array(Math.min(guidePartBytes, bytes - parts.length * guidePartBytes));
        parts.push(part.buffer);
        filled = 0;
      }
      const n = Math.min(part.length - filled, source.length - from);
      part.set(source.subarray(from, from + n), filled);
      filled += n;
      from += n;
    }
  }
  return { header, parts };
}

/** The compact guide of its header and parts; fails when a part is missing or of the wrong size. */
export function unpartGuide(header: PartedGuide, parts: readonly unknown[]): CompactGuide {
  const count = partCount(header);
  if (parts.length !== count) throw new Error('A parted guide lacks parts');
  const buffer = new ArrayBuffer(header.bytes);
  const whole = new Uint8Array(buffer);
  parts.forEach((part, i) => {
    const size = Math.min(guidePartBytes, header.bytes - i * guidePartBytes);
    if (!isArrayOf(part, 'ArrayBuffer') || (part as ArrayBuffer).byteLength !== size) throw new Error('A part of a parted guide is damaged');
    whole.set(new Uint8Array(part as ArrayBuffer), i * guidePartBytes);
  });
  return compactOfBuffer(header.keys, header.lengths, buffer);
}

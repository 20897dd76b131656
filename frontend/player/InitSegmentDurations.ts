// Clears the durations of a fragmented MP4 init segment before it reaches a source buffer.
//
// The engine writes the playlist's length into the init segments it makes from transport
// streams; for a live stream that is the live window (a few seconds). WebKitGTK's demuxer, when
// a second init segment arrives on a source buffer (every quality switch), then drops the audio
// samples whose decode times lie past that length: the audio buffer stops growing and playback
// stalls. For a fragmented file the movie's own samples last 0, which is what these fields mean.

const containers = new Set(['moov', 'trak', 'mdia']);

// Offset of the duration field from the box start, for version 0 and version 1 boxes: after the
// header (8), version and flags (4), creation and modification times, and the timescale or
// track id (tkhd also has 4 reserved bytes before its duration).
const durationOffsets: Record<string, [number, number]> = {
  mvhd: [8 + 4 + 4 + 4 + 4, 8 + 4 + 8 + 8 + 4],
  mdhd: [8 + 4 + 4 + 4 + 4, 8 + 4 + 8 + 8 + 4],
  tkhd: [8 + 4 + 4 + 4 + 4 + 4, 8 + 4 + 8 + 8 + 4 + 4],
};

interface Box {
  type: string;
  start: number;
  end: number;
}

function childBoxes(view: DataView, start: number, end: number): Box[] | null {
  const list: Box[] = [];
  for (let at = start; at < end; ) {
    if (at + 8 > end) return null;
    const size = view.getUint32(at);
    // Sizes 0 (to the end) and 1 (64-bit) never occur in an init segment; leave such input alone.
    if (size < 8 || at + size > end) return null;
    const type = String.fromCharCode(view.getUint8(at + 4), view.getUint8(at + 5), view.getUint8(at + 6), view.getUint8(at + 7));
    list.push({ type, start: at, end: at + size });
    at += size;
  }
  return list;
}

/** Collects the duration fields under a box list; false when the structure does not parse. */
function durationFields(view: DataView, boxes: Box[], found: { at: number; wide: boolean }[]): boolean {
  for (const box of boxes) {
    if (containers.has(box.type)) {
      const inner = childBoxes(view, box.start + 8, box.end);
      if (inner === null || !durationFields(view, inner, found)) return false;
      continue;
    }
    const offsets = durationOffsets[box.type];
    if (!offsets || box.start + 9 > box.end) continue;
    const wide = view.getUint8(box.start + 8) === 1;
    const at = box.start + offsets[wide ? 1 : 0];
    if (at + (wide ? 8 : 4) > box.end) return false;
    found.push({ at, wide });
  }
  return true;
}

/**
 * Sets the movie, track and media durations of a fragmented init segment (one whose movie box
 * holds a movie-extends box) to 0, in place. Returns whether the segment is such a segment;
 * anything else is left as it is.
 */
export function clearInitSegmentDurations(segment: Uint8Array): boolean {
  const view = new DataView(segment.buffer, segment.byteOffset, segment.byteLength);
  const top = childBoxes(view, 0, segment.byteLength);
  const moov = top?.find((b) => b.type === 'moov');
  if (!moov) return false;
  const inMoov = childBoxes(view, moov.start + 8, moov.end);
  if (inMoov === null || !inMoov.some((b) => b.type === 'mvex')) return false;
  const found: { at: number; wide: boolean }[] = [];
  if (!durationFields(view, [moov], found)) return false;
  for (const { at, wide } of found) {
    if (wide) view.setBigUint64(at, 0n);
    else view.setUint32(at, 0);
  }
  return true;
}

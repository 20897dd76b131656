// Codec checks against the platform's media source: the HEVC probe, and the replacement of audio
// codecs it cannot decode (HE-AAC on some builds) by AAC-LC, which every platform plays and which
// decodes an HE-AAC stream's base layer.

/** A media-source constructor as far as the checks use it. */
export interface MediaSourceKind {
  isTypeSupported?: (type: string) => boolean;
  prototype?: object;
}

export type PatchReport = (level: 'recovery', message: string, detail: string) => void;

export const aacLcCodec = 'mp4a.40.2';

export const hevcProbeCodecs = ['hvc1.1.6.L93.B0', 'hev1.1.6.L93.B0', 'hvc1.1.6.L120.90', 'hev1.1.6.L120.90'];

const REMAPPABLE_AUDIO = /^mp4a(\.40\.\d+)?$/i;
const QUOTE = /["']/;

type AddSourceBuffer = (this: MediaSource, type: string) => SourceBuffer;

/** The standard media source, then the managed one when the platform has a different one. */
export function mediaSourceKinds(): MediaSourceKind[] {
  const scope = globalThis as { MediaSource?: MediaSourceKind; ManagedMediaSource?: MediaSourceKind };
  const kinds: MediaSourceKind[] = [];
  if (scope.MediaSource) kinds.push(scope.MediaSource);
  if (scope.ManagedMediaSource && scope.ManagedMediaSource !== scope.MediaSource) kinds.push(scope.ManagedMediaSource);
  return kinds;
}

function standardKind(): MediaSourceKind | undefined {
  return (globalThis as { MediaSource?: MediaSourceKind }).MediaSource;
}

export function audioMimeFor(codec: string): string {
  return 'audio/mp4;codecs="' + codec + '"';
}

/** A type test that throws counts as unsupported. */
export function mediaTypeSupported(type: string, kind?: MediaSourceKind): boolean {
  const owner = typeof kind?.isTypeSupported === 'function' ? kind : standardKind();
  const test = owner?.isTypeSupported;
  if (typeof test !== 'function') return false;
  try {
    return test.call(owner, type) === true;
  } catch {
    return false;
  }
}

export function hevcSupported(): boolean {
  const kind = mediaSourceKinds()[0];
  if (!kind) return false;
  return hevcProbeCodecs.some((codec) => mediaTypeSupported('video/mp4;codecs="' + codec + '"', kind));
}

function unquoted(codec: string): string {
  let name = codec.trim();
  if (QUOTE.test(name.charAt(0))) name = name.slice(1);
  if (QUOTE.test(name.charAt(name.length - 1))) name = name.slice(0, -1);
  return name;
}

/** "mp4a.40.2" for an MPEG-4 audio codec the kind cannot play while it plays AAC-LC; else null. */
export function audioFallbackFor(codec: unknown, kind?: MediaSourceKind): string | null {
  if (typeof codec !== 'string') return null;
  const name = unquoted(codec);
  if (!REMAPPABLE_AUDIO.test(name) || name.toLowerCase() === aacLcCodec) return null;
  if (mediaTypeSupported(audioMimeFor(name), kind)) return null;
  if (!mediaTypeSupported(audioMimeFor(aacLcCodec), kind)) return null;
  return aacLcCodec;
}

/** The codecs parameter of a media type, quoted either way or bare. */
export function codecsOf(type: string): string | null {
  const match =
    /codecs\s*=\s*"([^"]*)"/i.exec(type) ?? /codecs\s*=\s*'([^']*)'/i.exec(type) ?? /codecs\s*=\s*([^;]*)/i.exec(type);
  if (!match) return null;
  const codecs = match[1].trim();
  return codecs === '' ? null : codecs;
}

/** The audio/mp4 type with its unplayable codecs replaced, or null when nothing changes. */
export function remapAudioMime(type: string, kind?: MediaSourceKind): string | null {
  if (typeof type !== 'string' || !/^audio\/mp4/i.test(type)) return null;
  const codecs = codecsOf(type);
  if (codecs === null) return null;
  let changed = false;
  const next = codecs.split(',').map((part) => {
    const codec = part.trim();
    const fallback = audioFallbackFor(codec, kind);
    if (fallback === null) return codec;
    changed = true;
    return fallback;
  });
  return changed ? type.replace(codecs, next.join(',')) : null;
}

/** "old -> new" for an engine error about the audio source buffer that a remap would avoid. */
export function describeRemap(data: { sourceBufferName?: unknown; mimeType?: unknown } | null | undefined): string | null {
  if (!data || data.sourceBufferName !== 'audio' || typeof data.mimeType !== 'string') return null;
  const remapped = remapAudioMime(data.mimeType, standardKind());
  return remapped === null ? null : data.mimeType + ' -> ' + remapped;
}

/**
 * Wraps source-buffer creation of every media-source kind for the whole page, so a buffer the engine
 * asks for before it has seen a codec rewrite still gets a playable codec. Returns the undo.
 */
export function installSourceBufferPatch(report: PatchReport): () => void {
  const undos: Array<() => void> = [];
  for (const kind of mediaSourceKinds()) {
    const proto = kind.prototype as { addSourceBuffer?: AddSourceBuffer } | undefined;
    if (!proto || typeof proto.addSourceBuffer !== 'function') continue;
    const original = proto.addSourceBuffer;
    const wasOwn = Object.prototype.hasOwnProperty.call(proto, 'addSourceBuffer');
    const wrapper: AddSourceBuffer = function (this: MediaSource, type: string) {
      const remapped = remapAudioMime(type, kind);
      if (remapped !== null) {
        report('recovery', 'Remapped audio SourceBuffer codec', type + ' -> ' + remapped);
        return original.call(this, remapped);
      }
      return original.call(this, type);
    };
    proto.addSourceBuffer = wrapper;
    undos.push(() => {
      // Someone patched over us: leave their wrapper (and ours inside it) alone.
      if (proto.addSourceBuffer !== wrapper) return;
      if (wasOwn) proto.addSourceBuffer = original;
      else delete proto.addSourceBuffer;
    });
  }
  return () => {
    for (const undo of undos.reverse()) undo();
  };
}

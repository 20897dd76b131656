// LogoLoader: channel logos on a road that bounds them. A logo's address comes from any playlist or
// provider and any server may answer for it, so its bytes come through the shell's HTTP service (which
// counts stalls), are counted as they arrive, and reach the image decoder only when their own header
// says the decoded picture is small; the decoded pictures held at once are bounded together, and a
// small cache of object URLs keeps scrolling back from fetching them again. A logo that breaks a bound
// is not drawn, and the channel shows what it shows without one.

import { readBytesLimited } from './BodyLimits';
import { httpGet } from './ShellHttp';
import { countSvgElements, readImageHeader } from './ImageHeader';
import type { HttpRequestOptions, HttpResponse } from './types';

const KiB = 1024;
const MiB = 1024 * KiB;

export const logoBounds = {
  /** Bytes of one logo: real ones are a few to a few hundred KiB. */
  maxBytes: 1 * MiB,
  /** Either side of one decoded picture: wide banners stay in, a 16 000-pixel square does not. */
  maxSide: 4096,
  /** Decoded pixels of one logo, all its frames together (16 MiB at four bytes a pixel). */
  maxPixels: 4 * 1024 * 1024,
  /** Elements of one SVG logo: drawn at its box's size, its cost is its document. */
  maxSvgElements: 5000,
  /** What an SVG logo is counted as against the budget below. */
  svgPixels: 256 * 256,
  /** Decoded pixels of every logo held at once, in view or cached (192 MiB at four bytes a pixel). */
  budgetPixels: 48 * 1024 * 1024,
  /** Bytes of every logo held at once, in view or cached. */
  budgetBytes: 32 * MiB,
  /** Of a logo's body, the most the shell holds unread for the page. */
  bufferBytes: 64 * KiB,
  /** Logos fetched at once. */
  inFlight: 6,
  /** Logos remembered, drawn or refused. */
  cachedEntries: 400,
} as const;

/** What a logo is for its viewers: its object URL, null when it is not drawn, undefined while it loads. */
export type LogoView = string | null | undefined;

export interface LogoLoaderDeps {
  fetch: (url: string, options?: HttpRequestOptions) => Promise<HttpResponse>;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
}

export interface LogoLoader {
  /** Asks for the logo at `src`; `listener` hears its view now and at each change, until the returned release. */
  want(src: string, listener: (view: LogoView) => void): () => void;
  /** Resolves once no logo is waiting or loading. */
  idle(): Promise<void>;
}

type Status = 'queued' | 'loading' | 'ready' | 'refused';

interface Entry {
  src: string;
  status: Status;
  url?: string;
  pixels: number;
  bytes: number;
  users: number;
  listeners: Set<(view: LogoView) => void>;
  /** Refused for want of room, not for what it is: asked again once nobody holds it. */
  retry: boolean;
}

class Refused extends Error {}

function viewOf(entry: Entry): LogoView {
  if (entry.status === 'ready') return entry.url;
  if (entry.status === 'refused') return null;
  return undefined;
}

// "data:[type][;base64],payload", bounded by its length before it is decoded.
function dataUrlBytes(src: string): Uint8Array {
  if (src.length > Math.ceil(logoBounds.maxBytes / 3) * 4 + 1024) throw new Refused('data URL over the byte bound');
  const comma = src.indexOf(',');
  if (comma < 0) throw new Refused('no data URL');
  const meta = src.slice(5, comma);
  const payload = src.slice(comma + 1);
  if (/;base64$/i.test(meta)) {
    const text = atob(decodeURIComponent(payload).replace(/\s+/g, ''));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }
  return new TextEncoder().encode(decodeURIComponent(payload));
}

/** The type and decoded cost of `bytes`, or Refused when they break a bound or are no known image. */
export function checkLogo(bytes: Uint8Array): { type: string; pixels: number } {
  if (bytes.length > logoBounds.maxBytes) throw new Refused('over ' + logoBounds.maxBytes + ' bytes');
  const header = readImageHeader(bytes);
  if (header !== null) {
    if (header.width > logoBounds.maxSide || header.height > logoBounds.maxSide) {
      throw new Refused(header.width + ' × ' + header.height + ' pixels');
    }
    const pixels = header.width * header.height * header.frames;
    if (pixels > logoBounds.maxPixels) throw new Refused(header.frames + ' frames of ' + header.width + ' × ' + header.height);
    return { type: header.type, pixels };
  }
  const elements = countSvgElements(bytes);
  if (elements === null) throw new Refused('no image of a known kind');
  if (elements > logoBounds.maxSvgElements) throw new Refused('an SVG of ' + elements + ' elements');
  return { type: 'image/svg+xml', pixels: logoBounds.svgPixels };
}

export function createLogoLoader(deps: LogoLoaderDeps): LogoLoader {
  // In use order: the first entries are the longest unused.
  const entries = new Map<string, Entry>();
  const queue: Entry[] = [];
  let active = 0;
  let heldPixels = 0;
  let heldBytes = 0;
  let idleWaiters: (() => void)[] = [];

  function touch(entry: Entry): void {
    entries.delete(entry.src);
    entries.set(entry.src, entry);
  }

  function drop(entry: Entry): void {
    if (entries.get(entry.src) === entry) entries.delete(entry.src);
    if (entry.url !== undefined) deps.revokeObjectURL(entry.url);
    heldPixels -= entry.pixels;
    heldBytes -= entry.bytes;
    entry.pixels = 0;
    entry.bytes = 0;
    entry.url = undefined;
  }

  function unused(entry: Entry): boolean {
    return entry.users === 0 && (entry.status === 'ready' || entry.status === 'refused');
  }

  // Oldest unused first, until `fits` holds.
  function evictUntil(fits: () => boolean): void {
    for (const entry of [...entries.values()]) {
      if (fits()) return;
      if (unused(entry)) drop(entry);
    }
  }

  function notify(entry: Entry): void {
    const view = viewOf(entry);
    for (const listener of [...entry.listeners]) listener(view);
  }

  function settleIdle(): void {
    if (active > 0 || queue.length > 0) return;
    const waiters = idleWaiters;
    idleWaiters = [];
    for (const resolve of waiters) resolve();
  }

  async function bytesOf(src: string): Promise<Uint8Array> {
    let scheme: string;
    try {
      scheme = new URL(src).protocol;
    } catch {
      throw new Refused('no address');
    }
    if (scheme === 'data:') return dataUrlBytes(src);
    if (scheme !== 'http:' && scheme !== 'https:') throw new Refused(scheme + ' is not fetched');
    // A small buffer in the shell: a body past the byte bound is stopped with little of it read.
    const response = await deps.fetch(src, { headers: { Accept: 'image/*' }, bufferBytes: logoBounds.bufferBytes });
    if (!response.ok) {
      response.body?.cancel().catch(() => undefined);
      throw new Refused('status ' + response.status);
    }
    return readBytesLimited(response, logoBounds.maxBytes, 'logo');
  }

  async function load(entry: Entry): Promise<void> {
    try {
      const bytes = await bytesOf(entry.src);
      const { type, pixels } = checkLogo(bytes);
      const fits = () => heldPixels + pixels <= logoBounds.budgetPixels && heldBytes + bytes.length <= logoBounds.budgetBytes;
      evictUntil(fits);
      if (!fits()) {
        entry.retry = true;
        throw new Refused('no room among the logos in view');
      }
      entry.pixels = pixels;
      entry.bytes = bytes.length;
      heldPixels += pixels;
      heldBytes += bytes.length;
      entry.url = deps.createObjectURL(new Blob([bytes as BlobPart], { type }));
      entry.status = 'ready';
    } catch {
      // Refused or failed alike: the channel shows what it shows without a logo, with no word of it in
      // the console (a list of thousands pointing at one dead server would fill it).
      entry.status = 'refused';
    } finally {
      active -= 1;
      if (entry.users === 0 && entry.retry) drop(entry);
      notify(entry);
      trim();
      pump();
      settleIdle();
    }
  }

  function pump(): void {
    while (active < logoBounds.inFlight && queue.length > 0) {
      const entry = queue.shift()!;
      entry.status = 'loading';
      active += 1;
      void load(entry);
    }
  }

  function trim(): void {
    evictUntil(() => entries.size <= logoBounds.cachedEntries);
  }

  return {
    want(src, listener) {
      let entry = entries.get(src);
      if (entry === undefined) {
        entry = { src, status: 'queued', pixels: 0, bytes: 0, users: 0, listeners: new Set(), retry: false };
        entries.set(src, entry);
        queue.push(entry);
      } else {
        touch(entry);
      }
      const held = entry;
      held.users += 1;
      held.listeners.add(listener);
      listener(viewOf(held));
      pump();
      let released = false;
      return () => {
        if (released) return;
        released = true;
        held.users -= 1;
        held.listeners.delete(listener);
        if (held.users > 0) return;
        if (held.status === 'queued') {
          // Scrolled past before its turn: never fetched.
          queue.splice(queue.indexOf(held), 1);
          entries.delete(held.src);
          settleIdle();
        } else if (held.status === 'refused' && held.retry) {
          drop(held);
        }
        trim();
      };
    },
    idle() {
      if (active === 0 && queue.length === 0) return Promise.resolve();
      return new Promise((resolve) => idleWaiters.push(resolve));
    },
  };
}

/** The page's one logo loader: requests through the shell. */
export const pageLogoLoader: LogoLoader = createLogoLoader({
  fetch: httpGet,
  createObjectURL: (blob) => URL.createObjectURL(blob),
  revokeObjectURL: (url) => URL.revokeObjectURL(url),
});

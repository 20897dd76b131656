// BodyLimits: how much of an answer the page reads and how long one load may run. A broken or hostile
// server must neither fill the page's memory nor hold a load forever, so bodies are counted as they
// arrive (the shell hands over decoded bytes, so a compressed answer counts at its inflated size) and
// each load runs against a clock. The limits sit far above what real providers send.

import { pageTimers, type TimeoutTimers } from '../store/PageTimers';
import { joinByteList } from '../xmltv/Bytes';
import type { HttpResponse } from './types';

const MiB = 1024 * 1024;

/** An M3U playlist, a free-channel country list (large real ones are a few tens of MiB). */
export const playlistMaxBytes = 512 * MiB;
/** An Xtream category or stream list (a 100 000-channel provider sends about 40 MiB). */
export const providerListMaxBytes = 512 * MiB;
/** An Xtream account reply: a small object of a few hundred bytes. */
export const providerReplyMaxBytes = 16 * MiB;
/** One HLS segment (a 10 s 4K segment is about 30 MiB). */
export const streamSegmentMaxBytes = 64 * MiB;
/** One HLS playlist (long event playlists reach a few MiB). */
export const streamPlaylistMaxBytes = 16 * MiB;

/** One playlist or provider list, from the request to its last byte. */
export const listLoadLimitMs = 10 * 60_000;
/** One guide download with its parse: a 1 GB guide takes about 2 minutes at 8 MB/s. */
export const guideLoadLimitMs = 30 * 60_000;

function sizeText(bytes: number): string {
  return bytes >= MiB ? Math.round(bytes / MiB) + ' MiB' : Math.round(bytes / 1024) + ' KiB';
}

function durationText(ms: number): string {
  const minutes = ms / 60_000;
  if (Number.isInteger(minutes)) return minutes + (minutes === 1 ? ' minute' : ' minutes');
  return Math.round(ms / 1000) + ' s';
}

export function tooLargeText(what: string, maxBytes: number): string {
  return 'The ' + what + ' is too large (over ' + sizeText(maxBytes) + ')';
}

/** Whether a failure's text is one of `tooLargeText`'s, which travels as text through the engine. */
export function isTooLargeText(text: string): boolean {
  return /^The [^()]+ is too large \(over \d+ [KM]iB\)$/.test(text);
}

export function tookTooLongText(what: string, limitMs: number): string {
  return 'The ' + what + ' took too long (over ' + durationText(limitMs) + ')';
}

/** The body's bytes, failing with `tooLargeText` as soon as more than `maxBytes` have arrived. */
export async function readBytesLimited(response: HttpResponse, maxBytes: number, what: string): Promise<Uint8Array> {
  const chunks: Uint8Array[] = [];
  await eachChunk(response, maxBytes, what, (chunk) => {
    chunks.push(chunk);
  });
  return chunks.length === 1 ? chunks[0] : joinByteList(chunks);
}

/** The body as UTF-8 text (a leading byte-order mark dropped), under the same limit. */
export async function readTextLimited(response: HttpResponse, maxBytes: number, what: string): Promise<string> {
  // Decoded as it comes, so the raw bytes are never held beside the text.
  const decoder = new TextDecoder();
  const parts: string[] = [];
  await eachChunk(response, maxBytes, what, (chunk) => {
    parts.push(decoder.decode(chunk, { stream: true }));
  });
  parts.push(decoder.decode());
  return parts.join('');
}

export async function readJsonLimited(response: HttpResponse, maxBytes: number, what: string): Promise<unknown> {
  return JSON.parse(await readTextLimited(response, maxBytes, what));
}

/** Hands each chunk of the body to `take` as it arrives, under the same limit; `take` may hold the next read back. */
export async function eachChunk(
  response: HttpResponse,
  maxBytes: number,
  what: string,
  take: (chunk: Uint8Array) => void | Promise<void>,
): Promise<void> {
  if (response.bodyUsed) throw new TypeError('Response body is already used');
  const body = response.body;
  if (!body) return;
  const reader = body.getReader();
  let count = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      count += value.length;
      if (count > maxBytes) {
        // Cancelling tells the shell to drop the rest.
        reader.cancel().catch(() => undefined);
        throw new Error(tooLargeText(what, maxBytes));
      }
      const taken = take(value);
      if (taken !== undefined) await taken;
    }
  } finally {
    reader.releaseLock();
  }
}

/**
 * Runs `work` with a signal that ends its requests after `limitMs` or when `outer` aborts. At the limit the
 * wait ends at once, even if the work ignores the signal, with `tookTooLongText`; an outer abort ends it
 * with the abort's reason.
 */
export function withLoadLimit<T>(
  limitMs: number,
  what: string,
  work: (signal: AbortSignal) => Promise<T>,
  outer?: AbortSignal,
  timers: TimeoutTimers = pageTimers,
): Promise<T> {
  return withTimeLimit(limitMs, () => new Error(tookTooLongText(what, limitMs)), work, outer, timers);
}

/**
 * Runs `work` with a signal that ends its requests after `limitMs` or when `outer` aborts; the wait ends
 * then even if the work ignores the signal, with `atLimit()` or the abort's reason.
 */
export async function withTimeLimit<T>(
  limitMs: number,
  atLimit: () => Error,
  work: (signal: AbortSignal) => Promise<T>,
  outer?: AbortSignal,
  timers: TimeoutTimers = pageTimers,
): Promise<T> {
  const controller = new AbortController();
  let timer: unknown;
  let onOuterAbort: (() => void) | undefined;
  const limit = new Promise<never>((_resolve, reject) => {
    timer = timers.setTimeout(() => {
      controller.abort();
      reject(atLimit());
    }, limitMs);
    if (outer) {
      onOuterAbort = () => {
        controller.abort();
        reject(abortReason(outer));
      };
      if (outer.aborted) onOuterAbort();
      else outer.addEventListener('abort', onOuterAbort, { once: true });
    }
  });
  if (controller.signal.aborted) {
    timers.clearTimeout(timer);
    return limit;
  }
  const attempt = work(controller.signal);
  // Whatever the ended work rejects with later is not our failure any more.
  attempt.catch(() => undefined);
  try {
    return await Promise.race([attempt, limit]);
  } finally {
    timers.clearTimeout(timer);
    if (outer && onOuterAbort) outer.removeEventListener('abort', onOuterAbort);
  }
}

/** What an aborted load fails with: the signal's own reason when it is an Error, else "Request cancelled". */
export function abortReason(signal: AbortSignal): Error {
  return signal.reason instanceof Error && signal.reason.name !== 'AbortError' ? signal.reason : new Error('Request cancelled');
}

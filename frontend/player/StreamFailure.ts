// Why a stream did not play, as the error card says it: where the provider answered, what it
// answered; where nothing came back (refused, unknown host, no answer in time), the network text.

import { isTooLargeText } from '../sources/BodyLimits';
import { shellFetch, inShell } from '../sources/ShellHttp';
import type { HttpRequestOptions, HttpResponse } from '../sources/types';
import { pageTimers } from '../store/PageTimers';

export type FailureCause =
  /** The provider answered with this HTTP status. */
  | { kind: 'status'; status: number }
  /** The request got no answer: refused, unknown host, connection lost. */
  | { kind: 'network' }
  /** The server took the request and said nothing in time. */
  | { kind: 'timeout' }
  /** The provider answered, but not with a playlist. */
  | { kind: 'notPlaylist' }
  /** The provider's playlist lists more variants than the player reads. */
  | { kind: 'tooManyVariants' }
  /** A playlist or segment was larger than the player reads; `text` says which and the limit. */
  | { kind: 'tooLarge'; text: string };

export const streamUnavailableText = 'Stream unavailable - check your connection';
export const notPlaylistText = "The provider's answer is not a stream playlist";

/**
 * Variants (and renditions) a master playlist may list: real ones list a few dozen. The engine
 * reads a master playlist on the page's thread in one go; one of a hundred thousand variants
 * holds the page for tens of seconds, so it is refused before the engine sees it.
 */
export const maxStreamVariants = 1000;
export const tooManyVariantsText = 'The stream playlist is too large (over ' + maxStreamVariants + ' variants)';

/** What an HTTP status means for the user. */
export function answerText(status: number): string {
  if (status === 404 || status === 410) return 'The stream was not found (HTTP ' + status + ')';
  if (status >= 400 && status <= 499) return 'The provider refused the stream (HTTP ' + status + ')';
  if (status >= 500 && status <= 599) return "The provider's server failed (HTTP " + status + ')';
  return 'The provider answered HTTP ' + status;
}

// Kinds of stream that playlists list and that neither the web view nor the shell's HTTP service plays.
const unplayableSchemes: ReadonlySet<string> = new Set(['rtmp', 'rtmps', 'rtmpe', 'rtmpt', 'rtsp', 'rtsps', 'udp', 'rtp', 'mms', 'mmsh', 'mmst']);

/** The card's text for a stream of a kind Lumetra cannot play, or null for any other URL. */
export function unplayableStreamText(url: string): string | null {
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(url.trim())?.[1].toLowerCase();
  if (scheme === undefined || !unplayableSchemes.has(scheme)) return null;
  return 'This stream uses ' + scheme + '://, which Lumetra cannot play';
}

export function causeText(cause: FailureCause): string {
  switch (cause.kind) {
    case 'status':
      return answerText(cause.status);
    case 'notPlaylist':
      return notPlaylistText;
    case 'tooManyVariants':
      return tooManyVariantsText;
    case 'tooLarge':
      return cause.text;
    default:
      return streamUnavailableText;
  }
}

interface EngineNetworkError {
  type?: unknown;
  details?: unknown;
  response?: { code?: unknown; text?: unknown } | null;
}

/**
 * The cause behind one of the engine's network errors; null for an error that is not about the
 * network. The loader reports a transport failure as code 0 and an answer as its status, and a body
 * over its limit as code 0 with the limit's text.
 */
export function engineFailureCause(data: EngineNetworkError): FailureCause | null {
  if (data.type !== 'networkError') return null;
  // The loader's own limit: the answer came, and was too much.
  const text = data.response?.text;
  if (typeof text === 'string' && isTooLargeText(text)) return { kind: 'tooLarge', text };
  const details = typeof data.details === 'string' ? data.details : '';
  // The engine cancelled a request of its own (after a failed one, say): no word about the network,
  // so the cause known before stands.
  if (details === 'aborted') return null;
  if (/TimeOut$/.test(details)) return { kind: 'timeout' };
  if (details === 'manifestParsingError') return { kind: 'notPlaylist' };
  if (data.response?.text === tooManyVariantsText) return { kind: 'tooManyVariants' };
  const code = data.response?.code;
  if (typeof code === 'number' && code >= 100) return { kind: 'status', status: code };
  return { kind: 'network' };
}

export interface ProbeDeps {
  fetch: (url: string, options: HttpRequestOptions) => Promise<HttpResponse>;
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const shellProbeDeps: ProbeDeps = {
  fetch: (url, options) => shellFetch(url, options),
  setTimeout: pageTimers.setTimeout,
  clearTimeout: pageTimers.clearTimeout,
};

/**
 * Whether a master playlist lists more than `maxStreamVariants` variants and renditions; counts
 * only up to the first one over.
 */
export function listsTooManyVariants(text: string): boolean {
  let count = 0;
  for (const tag of ['STREAM-INF:', '#EXT-X-MEDIA:']) {
    for (let at = text.indexOf(tag); at >= 0; at = text.indexOf(tag, at + tag.length)) {
      if (++count > maxStreamVariants) return true;
    }
  }
  return false;
}

/**
 * Asks the stream's server once, the way the video element did, and reads only the head: the
 * element itself tells no HTTP status (a refusal and a 404 both read as an unsupported format).
 * Null when the server answers 2xx, or when there is no shell to ask through.
 */
export async function probeStream(url: string, limitMs: number, deps: ProbeDeps = shellProbeDeps): Promise<FailureCause | null> {
  if (deps === shellProbeDeps && !inShell()) return null;
  const controller = new AbortController();
  let timedOut = false;
  const timer = deps.setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, limitMs);
  try {
    const response = await deps.fetch(url, { method: 'GET', signal: controller.signal });
    // The head is all that is wanted; a live stream's body never ends.
    response.body?.cancel().catch(() => undefined);
    if (response.status >= 200 && response.status <= 299) return null;
    return { kind: 'status', status: response.status };
  } catch {
    return timedOut ? { kind: 'timeout' } : { kind: 'network' };
  } finally {
    deps.clearTimeout(timer);
    controller.abort();
  }
}

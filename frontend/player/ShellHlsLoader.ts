// The playback engine's network loader inside the shell: every playlist and segment request goes
// through the shell's HTTP service (the page itself could not reach providers without CORS).
// One instance per request; it never retries, the engine does.

import type {
  HlsConfig,
  Loader,
  LoaderCallbacks,
  LoaderConfiguration,
  LoaderContext,
  LoaderStats,
  NullableNetworkDetails,
} from 'hls.js/dist/hls.js';
import {
  readBytesLimited,
  readTextLimited,
  streamPlaylistMaxBytes,
  streamSegmentMaxBytes,
  tooLargeText,
} from '../sources/BodyLimits';
import { shellFetch } from '../sources/ShellHttp';
import { listsTooManyVariants, tooManyVariantsText } from './StreamFailure';
import { pageTimers } from '../store/PageTimers';
import type { HttpRequestOptions, HttpResponse } from '../sources/types';

/** Used when the engine gives neither a maximum load time nor a time-out. */
export const defaultLoaderTimeoutMs = 20_000;

export interface LoaderDeps {
  fetch: (url: string, options: HttpRequestOptions) => Promise<HttpResponse>;
  /** The page's monotonic clock, in fractional milliseconds. */
  now: () => number;
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const defaultDeps: LoaderDeps = {
  fetch: (url, options) => shellFetch(url, options),
  now: () => globalThis.performance.now(),
  setTimeout: pageTimers.setTimeout,
  clearTimeout: pageTimers.clearTimeout,
};

export function freshTransferStats(): LoaderStats {
  return {
    aborted: false,
    loaded: 0,
    retry: 0,
    total: 0,
    chunkCount: 0,
    bwEstimate: 0,
    loading: { start: 0, first: 0, end: 0 },
    parsing: { start: 0, end: 0 },
    buffering: { start: 0, first: 0, end: 0 },
  };
}

export function loadTimeoutMs(config: Partial<Pick<LoaderConfiguration, 'loadPolicy' | 'timeout'>>): number {
  const maxLoadTime = config.loadPolicy?.maxLoadTimeMs;
  if (typeof maxLoadTime === 'number' && Number.isFinite(maxLoadTime)) return maxLoadTime;
  if (config.timeout) return config.timeout;
  return defaultLoaderTimeoutMs;
}

/**
 * How long the head may take: the policy's time to first byte when it is finite and shorter than
 * the whole load may take, else the whole load's time (as the engine's own loaders do).
 */
export function headTimeoutMs(config: Partial<Pick<LoaderConfiguration, 'loadPolicy' | 'timeout'>>): number {
  const total = loadTimeoutMs(config);
  const head = config.loadPolicy?.maxTimeToFirstByteMs;
  return typeof head === 'number' && Number.isFinite(head) && head > 0 && head < total ? head : total;
}

const CONTENT_RANGE = /bytes\s+(\d+)-(\d+)\//i;

/** The size of what the server sends: from content-range, else content-length; null when unknown. */
export function contentTotal(headers: Headers): number | null {
  const range = CONTENT_RANGE.exec(headers.get('content-range') ?? '');
  if (range) return Number(range[2]) - Number(range[1]) + 1;
  const length = headers.get('content-length');
  if (length !== null && length.trim() !== '') {
    const value = Number(length);
    if (Number.isFinite(value)) return value;
  }
  return null;
}

function failureText(failure: unknown): string {
  const message = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  return message || 'Native HTTP load failed';
}

// The engine types the network details as a fetch Response or an XHR; ours is the shell's response.
function details(value: unknown): NullableNetworkDetails {
  return (value ?? null) as NullableNetworkDetails;
}

// The engine's first playlist request of a source: the one that may be a master playlist.
function isMasterRequest(context: LoaderContext): boolean {
  return (context as { type?: unknown }).type === 'manifest';
}

export class ShellHlsLoader implements Loader<LoaderContext> {
  context: LoaderContext | null = null;
  stats: LoaderStats = freshTransferStats();
  private callbacks: LoaderCallbacks<LoaderContext> | null = null;
  private controller: AbortController | null = null;
  private response: HttpResponse | null = null;
  private timer: unknown = null;
  /** When the whole load must be done, on the loader's clock; the head has a shorter limit. */
  private loadDeadline = 0;
  private started = false;
  // Set once an outcome was reported; from then on nothing calls the engine back.
  private settled = false;
  private readonly deps: LoaderDeps;
  /** Sent with every request of this loader (a stream's own User-Agent); the engine's own win. */
  protected readonly streamHeaders: Readonly<Record<string, string>> = {};

  // The engine constructs loaders with its configuration, which this loader does not need.
  constructor(_config?: HlsConfig, deps: Partial<LoaderDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
  }

  load(context: LoaderContext, config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
    if (this.started) throw new Error('Loader can only be used once.');
    this.started = true;
    this.context = context;
    this.callbacks = callbacks;
    const controller = new AbortController();
    this.controller = controller;
    const stats = this.stats;
    stats.loading.start = this.deps.now();

    const headers: Record<string, string> = { ...this.streamHeaders, ...context.headers };
    if (context.rangeEnd) {
      // The engine's end is exclusive, the header's inclusive.
      headers['Range'] = 'bytes=' + (context.rangeStart ?? 0) + '-' + (context.rangeEnd - 1);
    }

    this.loadDeadline = stats.loading.start + loadTimeoutMs(config);
    this.timer = this.deps.setTimeout(() => this.onTimer(), headTimeoutMs(config));
    void this.run(context, headers, controller.signal);
  }

  abort(): void {
    const wasLive = !this.settled;
    this.abortInternal();
    const { context, callbacks } = this;
    if (wasLive && context && callbacks?.onAbort) callbacks.onAbort(this.stats, context, details(this.response));
  }

  destroy(): void {
    this.abortInternal();
    this.context = null;
    this.callbacks = null;
    this.response = null;
  }

  getCacheAge(): number | null {
    const age = this.response?.headers.get('age');
    if (age == null || age.trim() === '') return null;
    const seconds = Number(age);
    return Number.isFinite(seconds) ? seconds : null;
  }

  getResponseHeader(name: string): string | null {
    return this.response?.headers.get(name) ?? null;
  }

  private async run(context: LoaderContext, headers: Record<string, string>, signal: AbortSignal): Promise<void> {
    const stats = this.stats;
    let response: HttpResponse;
    let body: ArrayBuffer | string;
    let total: number | null;
    try {
      response = await this.deps.fetch(context.url, { method: 'GET', headers, signal });
      if (this.settled) return;
      this.response = response;
      stats.loading.first = Math.max(this.deps.now(), stats.loading.start);
      // The head is in: the rest of the load's own time applies from here.
      this.stopTimer();
      this.timer = this.deps.setTimeout(() => this.onTimer(), Math.max(0, this.loadDeadline - stats.loading.first));
      if (response.status < 200 || response.status > 299) {
        this.finish();
        // Not read, but released, so the shell can drop it.
        response.body?.cancel().catch(() => undefined);
        this.callbacks?.onError(
          { code: response.status, text: response.statusText || 'HTTP load failed' },
          context,
          details(response),
          stats,
        );
        return;
      }
      total = contentTotal(response.headers);
      if (total) stats.total = total;
      // Binary answers are segments (and keys); text ones are playlists.
      const binary = context.responseType === 'arraybuffer';
      const init = (context as { frag?: { sn?: unknown } }).frag?.sn === 'initSegment';
      const what = binary ? (init ? 'stream init segment' : 'stream segment') : 'stream playlist';
      const maxBytes = binary ? streamSegmentMaxBytes : streamPlaylistMaxBytes;
      // A length over the limit is refused before a byte is read.
      if (total !== null && total > maxBytes) {
        response.body?.cancel().catch(() => undefined);
        throw new Error(tooLargeText(what, maxBytes));
      }
      if (binary) {
        const bytes = await readBytesLimited(response, maxBytes, what);
        body = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
          ? (bytes.buffer as ArrayBuffer)
          : (bytes.slice().buffer as ArrayBuffer);
      } else {
        const text = await readTextLimited(response, maxBytes, what);
        // The engine would read every variant on the page's thread before anything could end it.
        if (isMasterRequest(context) && listsTooManyVariants(text)) throw new Error(tooManyVariantsText);
        body = context.responseType === 'json' ? JSON.stringify(JSON.parse(text)) : text;
      }
    } catch (failure) {
      if (this.settled) return;
      this.finish();
      this.callbacks?.onError({ code: 0, text: failureText(failure) }, context, details(failure), stats);
      return;
    }
    if (this.settled) return;
    this.finish();
    stats.loading.end = Math.max(this.deps.now(), stats.loading.first);
    stats.loaded = typeof body === 'string' ? body.length : body.byteLength;
    stats.total = total || stats.loaded;
    const callbacks = this.callbacks;
    if (!callbacks) return;
    // The engine takes a segment's data from the progress call, so it comes first and carries it all.
    callbacks.onProgress?.(stats, context, body, details(response));
    callbacks.onSuccess({ url: response.url || context.url, data: body, code: response.status }, stats, context, details(response));
  }

  private onTimer(): void {
    this.timer = null;
    const { context, callbacks } = this;
    if (this.settled || !context || !callbacks) return;
    this.abortInternal();
    callbacks.onTimeout(this.stats, context, details(this.response));
  }

  // Reaching an outcome: the timer stops and no later step may call back.
  private finish(): void {
    this.settled = true;
    this.stopTimer();
  }

  private abortInternal(): void {
    // A finished load is not marked aborted: the engine keeps these statistics as the segment's, and
    // its bandwidth estimator ignores aborted ones.
    if (!this.settled) this.stats.aborted = true;
    this.settled = true;
    this.controller?.abort();
    this.stopTimer();
  }

  private stopTimer(): void {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
  }
}

/** The loader class for one stream whose requests carry these headers (the engine makes the instances). */
export function shellHlsLoaderWith(headers: Readonly<Record<string, string>>): typeof ShellHlsLoader {
  return class StreamShellHlsLoader extends ShellHlsLoader {
    protected override readonly streamHeaders = headers;
  };
}

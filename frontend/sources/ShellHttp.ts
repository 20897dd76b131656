// ShellHttp: the page's only request functions; every request leaves through the shell's HTTP service.

import { shellBridge } from '../bridge/ShellBridge';
import { redactedError } from './Redaction';
import type { HeaderInput, HttpRequestOptions, HttpResponse } from './types';

export const defaultUserAgent = 'Lumetra';

const DEFAULT_MAX_REDIRECTIONS = 10;
const DEFAULT_CONNECT_TIMEOUT_MS = 15_000;

type BridgeFetch = (url: string, options?: HttpRequestOptions) => Promise<HttpResponse>;

let bridgeFetchLoad: Promise<BridgeFetch> | undefined;

/** True while the page runs inside the shell; asked anew every time, the bridge may appear late. */
export function inShell(): boolean {
  return shellBridge() !== undefined;
}

function isPairList(headers: HeaderInput): headers is Iterable<readonly [string, string]> {
  return typeof (headers as Iterable<unknown>)[Symbol.iterator] === 'function';
}

/** Any header form as a plain record, with our User-Agent unless the caller names one. */
export function normalizeHeaders(headers?: HeaderInput | null): Record<string, string> {
  const out: Record<string, string> = {};
  if (headers) {
    const entries = isPairList(headers) ? headers : Object.entries(headers);
    for (const [name, value] of entries) out[String(name)] = String(value);
  }
  if (!Object.keys(out).some((name) => name.toLowerCase() === 'user-agent')) {
    out['User-Agent'] = defaultUserAgent;
  }
  return out;
}

// The shell-side adapter lives in its own script, fetched on the first request only.
function loadBridgeFetch(): Promise<BridgeFetch> {
  bridgeFetchLoad ??= import('./bridgeFetch').then(
    (module) => module.bridgeFetch,
    (failure: unknown) => {
      bridgeFetchLoad = undefined;
      throw failure;
    },
  );
  return bridgeFetchLoad;
}

/** A request through the shell with our redirection and connect limits unless the caller sets its own. */
export async function shellFetch(url: string, options: HttpRequestOptions = {}): Promise<HttpResponse> {
  try {
    const fetchThroughShell = await loadBridgeFetch();
    return await fetchThroughShell(url, {
      ...options,
      maxRedirections: options.maxRedirections ?? DEFAULT_MAX_REDIRECTIONS,
      connectTimeout: options.connectTimeout ?? DEFAULT_CONNECT_TIMEOUT_MS,
      headers: normalizeHeaders(options.headers),
    });
  } catch (failure) {
    throw redactedError(failure);
  }
}

/**
 * The source loaders' request function. Outside the shell (development) it asks the page's own server,
 * which forwards "/api/proxy" requests; the caller's options do not travel that way.
 */
export async function httpGet(url: string, options?: HttpRequestOptions): Promise<HttpResponse> {
  if (inShell()) return shellFetch(url, options);
  try {
    return await fetch('/api/proxy?url=' + encodeURIComponent(url));
  } catch (failure) {
    throw redactedError(failure);
  }
}

// Records shared by the source loaders, the request road and the views.

// `Channel` and `ProgressReporter` are defined once, beside the guide records.
export type { Channel, ProgressReporter } from '../records/types';

/** What the Xtream functions take; `server` and `fallbackServers` may be raw user input. */
export interface XtreamCredentials {
  server: string;
  username: string;
  password: string;
  fallbackServers?: string[];
  userAgent?: string;
}

export interface ServerTestResult {
  online: boolean;
  /** Whole milliseconds to the response head; only when online. */
  latencyMs?: number;
  /** Only when not online; never carries credentials. */
  error?: string;
}

/** Header forms a caller may give: a header map, name/value pairs or a plain record. */
export type HeaderInput = Headers | Iterable<readonly [string, string]> | Record<string, string>;

export interface HttpRequestOptions {
  method?: string;
  headers?: HeaderInput;
  body?: BodyInit | null;
  signal?: AbortSignal | null;
  /** 0 follows no redirection. */
  maxRedirections?: number;
  /** Milliseconds for the connection set-up only. */
  connectTimeout?: number;
  /** The most of the body the shell holds unread for the page; a reader of a body's start keeps it small. */
  bufferBytes?: number;
  proxy?: unknown;
  danger?: unknown;
}

/** The response every request function hands back; a fetch Response fits it too. */
export interface HttpResponse {
  readonly status: number;
  readonly statusText: string;
  readonly ok: boolean;
  readonly url: string;
  readonly headers: Headers;
  readonly body: ReadableStream<Uint8Array> | null;
  readonly bodyUsed: boolean;
  arrayBuffer(): Promise<ArrayBuffer>;
  text(): Promise<string>;
  json(): Promise<unknown>;
  clone(): HttpResponse;
}

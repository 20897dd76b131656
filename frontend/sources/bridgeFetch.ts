// bridgeFetch: one HTTP request carried out by the shell's HTTP service, the body streamed back chunk by chunk.
// Loaded on first use as its own script; ShellHttp is its only caller.

import { invoke } from '../bridge/ShellBridge';
import { joinByteList } from '../xmltv/Bytes';
import { redactedError } from './Redaction';
import type { HttpRequestOptions, HttpResponse } from './types';

// Statuses whose responses never carry a body.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

interface ClientConfig {
  method: string;
  url: string;
  headers: [string, string][];
  data: number[] | null;
  maxRedirections?: number;
  connectTimeout?: number;
  bufferBytes?: number;
  proxy?: unknown;
  danger?: unknown;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

function cancelled(): Error {
  return new Error('Request cancelled');
}

function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

// Fire-and-forget commands (cancellations) must never surface as unhandled rejections.
function send(cmd: string, rid: number): void {
  invoke(cmd, { rid }).catch(() => undefined);
}

function replyBytes(reply: unknown): Uint8Array | undefined {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[]);
  return undefined;
}

async function prepareRequest(url: string, options: HttpRequestOptions): Promise<ClientConfig> {
  const { maxRedirections, connectTimeout, bufferBytes, proxy, danger, headers, method, body } = options;
  // The caller's headers are taken as given; the Request only contributes what it derives (a content type).
  const given = new Headers(headers as HeadersInit | undefined);
  const target = new URL(url, globalThis.location?.href);
  const resolved = target.href;
  // A Request refuses user information in its URL; the shell accepts it, so only the copy without it is parsed.
  target.username = '';
  target.password = '';
  const request = new Request(target.href, { method: method ?? 'GET', headers: given, body: body ?? null });
  const list: [string, string][] = [...given];
  for (const [name, value] of request.headers) {
    if (!given.has(name)) list.push([name, value]);
  }
  const bytes = new Uint8Array(await request.arrayBuffer());
  return {
    method: request.method,
    url: resolved,
    headers: list,
    data: bytes.length === 0 ? null : Array.from(bytes),
    maxRedirections,
    connectTimeout,
    bufferBytes,
    proxy,
    danger,
  };
}

function bodyStream(rid: number, signal: AbortSignal | null | undefined): ReadableStream<Uint8Array> {
  let finished = false;
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  // Four reads are in flight at once, so the shell and the page's process prepare the next chunks while the
  // page takes this one, and a moment the page's thread is busy stalls none of them; each names its place
  // in the body, so the shell answers them in order. Answers after the end are ignored.
  type Read = { ok: true; reply: unknown } | { ok: false; failure: unknown };
  const READS_IN_FLIGHT = 4;
  const inFlight: Promise<Read>[] = [];
  let nextIndex = 0;
  const fillReads = () => {
    while (inFlight.length < READS_IN_FLIGHT) {
      inFlight.push(
        invoke('plugin:http|fetch_read_body', { rid, index: nextIndex++ }).then(
          (reply): Read => ({ ok: true, reply }),
          (failure: unknown): Read => ({ ok: false, failure }),
        ),
      );
    }
  };
  const finish = () => {
    finished = true;
    signal?.removeEventListener('abort', onAbort);
    // The shell still answers the reads asked past the end; the stream keeps none of their replies.
    inFlight.length = 0;
  };
  const fail = (error: Error) => {
    finish();
    controller.error(error);
    send('plugin:http|fetch_cancel_body', rid);
  };
  function onAbort() {
    if (!finished) fail(cancelled());
  }
  return new ReadableStream<Uint8Array>(
    {
      start(c) {
        controller = c;
        signal?.addEventListener('abort', onAbort, { once: true });
      },
      async pull(c) {
        fillReads();
        const read = await inFlight.shift()!;
        if (finished) return;
        if (!read.ok) {
          fail(redactedError(read.failure));
          return;
        }
        const bytes = replyBytes(read.reply);
        const trailer = bytes && bytes.length > 0 ? bytes[bytes.length - 1] : undefined;
        if (trailer === 1) {
          // The shell released the body when it reported the end.
          finish();
          c.close();
        } else if (trailer === 0) {
          fillReads();
          c.enqueue(bytes!.subarray(0, bytes!.length - 1));
        } else {
          fail(new Error('Invalid response body'));
        }
      },
      cancel() {
        if (finished) return;
        finish();
        send('plugin:http|fetch_cancel_body', rid);
      },
    },
    // Read on demand only: nothing is fetched before the reader asks.
    { highWaterMark: 0 },
  );
}

class ShellResponse implements HttpResponse {
  readonly ok: boolean;
  #body: ReadableStream<Uint8Array> | null;
  #consumed = false;

  constructor(
    readonly status: number,
    readonly statusText: string,
    readonly url: string,
    readonly headers: Headers,
    body: ReadableStream<Uint8Array> | null,
  ) {
    this.ok = status >= 200 && status <= 299;
    this.#body = body;
  }

  get body(): ReadableStream<Uint8Array> | null {
    return this.#body;
  }

  get bodyUsed(): boolean {
    return this.#consumed || (this.#body?.locked ?? false);
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    return (await this.#readAll()).buffer as ArrayBuffer;
  }

  async text(): Promise<string> {
    return new TextDecoder().decode(await this.#readAll());
  }

  async json(): Promise<unknown> {
    return JSON.parse(await this.text());
  }

  clone(): HttpResponse {
    if (this.bodyUsed) throw new TypeError('Response body is already used');
    let copy: ReadableStream<Uint8Array> | null = null;
    if (this.#body) [this.#body, copy] = this.#body.tee();
    return new ShellResponse(this.status, this.statusText, this.url, new Headers(this.headers), copy);
  }

  async #readAll(): Promise<Uint8Array> {
    if (this.bodyUsed) throw new TypeError('Response body is already used');
    this.#consumed = true;
    if (!this.#body) return new Uint8Array(0);
    const reader = this.#body.getReader();
    const chunks: Uint8Array[] = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
    }
    return joinByteList(chunks);
  }
}

/** Sends one request through the shell and answers once the response head has arrived. */
export async function bridgeFetch(url: string, options: HttpRequestOptions = {}): Promise<HttpResponse> {
  const signal = options.signal;
  if (signal?.aborted) throw cancelled();
  let clientConfig: ClientConfig;
  try {
    clientConfig = await prepareRequest(url, options);
  } catch (failure) {
    throw redactedError(failure);
  }
  if (signal?.aborted) throw cancelled();

  let requestRid: number;
  try {
    requestRid = await invoke<number>('plugin:http|fetch', { clientConfig });
  } catch (failure) {
    throw redactedError(failure);
  }
  if (signal?.aborted) {
    send('plugin:http|fetch_cancel', requestRid);
    throw cancelled();
  }

  const cancelRequest = () => send('plugin:http|fetch_cancel', requestRid);
  signal?.addEventListener('abort', cancelRequest, { once: true });
  let head: ResponseHead;
  try {
    head = await invoke<ResponseHead>('plugin:http|fetch_send', { rid: requestRid });
  } catch (failure) {
    throw redactedError(failure);
  } finally {
    signal?.removeEventListener('abort', cancelRequest);
  }

  const hasBody = !NULL_BODY_STATUSES.has(head.status);
  if (!hasBody || signal?.aborted) {
    // Nobody will read this body; let the shell drop it instead of holding it.
    send('plugin:http|fetch_cancel_body', head.rid);
    if (signal?.aborted) throw cancelled();
  }
  // The shell hands header bytes over one character per byte, which Headers accepts; a head that still
  // cannot be taken (a NUL in a value) fails the request, and its body is dropped.
  let headers: Headers;
  try {
    headers = new Headers(head.headers ?? []);
  } catch (failure) {
    if (hasBody) send('plugin:http|fetch_cancel_body', head.rid);
    throw redactedError(`invalid response headers for url (${head.url ?? clientConfig.url}): ${errorText(failure)}`);
  }
  return new ShellResponse(
    head.status,
    head.statusText ?? '',
    head.url ?? clientConfig.url,
    headers,
    hasBody ? bodyStream(head.rid, signal) : null,
  );
}

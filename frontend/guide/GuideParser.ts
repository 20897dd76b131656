// Turns a guide body into the guide: its bytes go to a worker of its own as they arrive, which
// answers with the compact guide. The page's thread parses only when no worker can be started.

import { pageTimers } from '../store/PageTimers';
import { GuideAssembly } from './GuideAssembly';
import { GuideBuilder } from './GuideBuilder';
import { writeGuideCache } from './GuideCache';
import { defaultBuildDeps, hasCompactShape, programmeCount, type CompactGuide } from './GuideCompact';
import { GuideJob, type GuideJobResult } from './GuideJob';
import type { ProgramsByChannel, ProgressReporter } from './types';
import { parseXmltvTime } from './XmltvTime';

export { parseXmltvTime };
export type { GuideJobResult };

/** How long a worker may take to answer after the body's last byte, in milliseconds. */
export const guideWorkerTimeoutMs = 60_000;

export const guideTimeoutText = 'The guide could not be read within a minute';
export const guideWorkerFailedText = 'The guide could not be read';

/** The part of a Worker the parse uses. */
export interface GuideWorker {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
}

export interface GuideParserDeps {
  createWorker: () => GuideWorker;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
  warn: (...data: unknown[]) => void;
  /** Lets the page paint between pieces of work. */
  yieldToPage: () => Promise<void>;
  /** Bytes of the body that may wait in the worker's queue before the page reads on. */
  maxUnreadBytes: number;
}

export const defaultGuideParserDeps: GuideParserDeps = {
  createWorker: () => new Worker(new URL('./xmltvWorker.ts', import.meta.url), { type: 'module' }),
  setTimeout: pageTimers.setTimeout,
  clearTimeout: pageTimers.clearTimeout,
  warn: (...data) => console.warn(...data),
  yieldToPage: defaultBuildDeps.yieldToPage,
  maxUnreadBytes: 32 << 20,
};

/** A guide body: the response's stream, or bytes already at hand. */
export type GuideBody = ReadableStream<Uint8Array> | Uint8Array | null;

async function* chunksOf(body: GuideBody): AsyncGenerator<Uint8Array> {
  if (body === null) return;
  if (body instanceof Uint8Array) {
    yield body;
    return;
  }
  const reader = body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      yield value;
    }
  } finally {
    // Cancels a body left unread (the worker failed); harmless after its end.
    reader.cancel().catch(() => undefined);
  }
}

/** Bytes of each copy made of a body chunk the page cannot hand over: a few milliseconds of work. */
export const copyPieceBytes = 1 << 20;

/**
 * Hands the body's chunks to the worker. A chunk's own buffer is handed over whole, without a copy;
 * the shell's buffers, though, are pinned, and the web view copies (or refuses to hand over) a pinned
 * buffer all at once on the page's thread, into fresh memory: tens of milliseconds per chunk. Once a
 * buffer is seen to stay behind, chunks are copied here instead, in pieces of `copyPieceBytes` each
 * handed over as it is made, and the page paints between pieces.
 */
class ChunkPoster {
  private pinned = false;
  // Bytes posted that the worker has not said it took; it says so after each chunk.
  private unread = 0;
  private wake: (() => void) | null = null;
  private stopped = false;

  constructor(
    private readonly worker: GuideWorker,
    private readonly yieldToPage: () => Promise<void>,
  ) {}

  /** The worker took this many bytes off its queue. */
  read(bytes: number): void {
    this.unread -= bytes;
    this.wake?.();
  }

  /** The parse is over: nothing waits for room any more. */
  stop(): void {
    this.stopped = true;
    this.wake?.();
  }

  /**
   * Waits until no more than `maxUnread` bytes wait in the worker's queue, so a worker slower than
   * the download does not hold the body twice over; false when the worker stayed silent for `silentMs`.
   */
  async room(maxUnread: number, silentMs: number, deps: Pick<GuideParserDeps, 'setTimeout' | 'clearTimeout'>): Promise<boolean> {
    while (!this.stopped && this.unread > maxUnread) {
      let silent = false;
      let timer: unknown;
      await new Promise<void>((resolve) => {
        this.wake = resolve;
        timer = deps.setTimeout(() => {
          silent = true;
          resolve();
        }, silentMs);
      });
      deps.clearTimeout(timer);
      this.wake = null;
      if (silent) return false;
    }
    return true;
  }

  async post(chunk: Uint8Array): Promise<void> {
    this.unread += chunk.length;
    if (!this.pinned && this.handOver(chunk)) return;
    for (let at = 0; at < chunk.length; at += copyPieceBytes) {
      if (at > 0) await this.yieldToPage();
      const piece = chunk.slice(at, at + copyPieceBytes);
      this.worker.postMessage({ chunk: piece }, [piece.buffer]);
    }
  }

  // False when the chunk is still to be sent.
  private handOver(chunk: Uint8Array): boolean {
    const buffer = chunk.buffer;
    if (!(buffer instanceof ArrayBuffer)) return false;
    try {
      this.worker.postMessage({ chunk }, [buffer]);
    } catch {
      this.pinned = true;
      return false;
    }
    // Handed over, or copied by the web view: either way sent.
    if (buffer.byteLength !== 0) this.pinned = true;
    return true;
  }
}

function answerOf(data: unknown): GuideJobResult {
  if (data && typeof data === 'object') {
    const answer = data as { xmltv?: unknown; guide?: unknown; error?: unknown; timings?: unknown };
    if (typeof answer.error === 'string') throw new Error(guideWorkerFailedText + ': ' + answer.error);
    if (answer.xmltv === false) return { xmltv: false };
    if (answer.xmltv === true && hasCompactShape(answer.guide)) {
      return { xmltv: true, guide: answer.guide, timings: answer.timings as GuideJobResult['timings'] };
    }
  }
  throw new Error(guideWorkerFailedText);
}

/** Takes each batch of programmes the worker posts while it reads. */
export type BatchListener = (batch: unknown) => void;

function readOf(data: unknown): number | null {
  if (!data || typeof data !== 'object' || !('read' in data)) return null;
  const read = (data as { read: unknown }).read;
  return typeof read === 'number' && Number.isSafeInteger(read) && read >= 0 ? read : null;
}

function batchOf(data: unknown): { batch: unknown } | null {
  return data && typeof data === 'object' && 'batch' in data ? (data as { batch: unknown }) : null;
}

async function parseInWorker(worker: GuideWorker, body: GuideBody, deps: GuideParserDeps, onBatch?: BatchListener): Promise<GuideJobResult> {
  let settle: { resolve: (r: GuideJobResult) => void; reject: (e: unknown) => void } | undefined;
  let failure: unknown;
  let timer: unknown;
  let over = false;
  const poster = new ChunkPoster(worker, deps.yieldToPage);
  const finish = () => {
    over = true;
    poster.stop();
    if (timer !== undefined) deps.clearTimeout(timer);
    worker.terminate();
  };
  const answered = new Promise<GuideJobResult>((resolve, reject) => (settle = { resolve, reject }));
  worker.onmessage = (event) => {
    if (over) return;
    const read = readOf(event.data);
    if (read !== null) {
      poster.read(read);
      return;
    }
    const batch = batchOf(event.data);
    if (batch) {
      onBatch?.(batch.batch);
      return;
    }
    finish();
    try {
      settle!.resolve(answerOf(event.data));
    } catch (error) {
      settle!.reject(error);
    }
  };
  worker.onerror = (event) => {
    if (over) return;
    finish();
    failure = new Error(guideWorkerFailedText + (event.message ? ': ' + event.message : ''));
    settle!.reject(failure);
  };
  answered.catch(() => undefined);
  try {
    for await (const chunk of chunksOf(body)) {
      if (over) break;
      await poster.post(chunk);
      if (!(await poster.room(deps.maxUnreadBytes, guideWorkerTimeoutMs, deps)) && !over) {
        finish();
        settle!.reject(new Error(guideTimeoutText));
      }
    }
  } catch (error) {
    if (!over) finish();
    throw error;
  }
  if (failure !== undefined) throw failure;
  if (!over) {
    worker.postMessage({ end: true });
    timer = deps.setTimeout(() => {
      if (over) return;
      finish();
      settle!.reject(new Error(guideTimeoutText));
    }, guideWorkerTimeoutMs);
  }
  return answered;
}

/** The page's own parse, with the worker's limits; only for a web view that cannot start a worker. */
async function parseOnPage(body: GuideBody): Promise<GuideJobResult> {
  const job = new GuideJob();
  for await (const chunk of chunksOf(body)) job.push(chunk);
  return job.end();
}

/**
 * The guide of one body. A document the parser refuses for its content (entity limits, broken
 * markup) gives what was read before the fault; a worker that fails or stays silent fails the
 * parse with a text, and its document is never parsed again on the page's thread.
 */
export async function parseGuideBody(
  body: GuideBody,
  deps: GuideParserDeps = defaultGuideParserDeps,
  onBatch?: BatchListener,
): Promise<GuideJobResult> {
  let worker: GuideWorker;
  try {
    worker = deps.createWorker();
  } catch (error) {
    deps.warn('Web Worker could not be started, parsing the guide on the page:', error);
    return parseOnPage(body);
  }
  return parseInWorker(worker, body, deps, onBatch);
}

export const noProgrammesText = 'The guide has no programmes';

export function notXmltvText(url: string): string {
  return 'The guide at ' + url + ' is not an XMLTV document';
}

/** The compact guide of a downloaded body; fails with a text when it is no XMLTV guide or an empty one. */
export async function readGuide(body: GuideBody, url: string, deps?: GuideParserDeps, onBatch?: BatchListener): Promise<CompactGuide> {
  const result = await parseGuideBody(body, deps, onBatch);
  if (!result.xmltv) throw new Error(notXmltvText(url));
  if (programmeCount(result.guide) === 0) throw new Error(noProgrammesText);
  return result.guide;
}

/**
 * A downloaded guide body read, written to the connection's cache and built into the guide;
 * the failure texts carry the URL unredacted (the loaders redact them).
 */
export async function loadGuideBody(
  body: GuideBody,
  url: string,
  connectionId: string,
  progress?: ProgressReporter,
): Promise<ProgramsByChannel> {
  progress?.('Parsing EPG data...');
  const assembly = new GuideAssembly();
  let compact: CompactGuide;
  try {
    compact = await readGuide(body, url, undefined, (batch) => assembly.add(batch));
  } catch (error) {
    assembly.drop();
    throw error;
  }
  progress?.('Caching guide data...');
  const guide = await assembly.finish(compact);
  // The write takes the compact guide's buffers, so it starts once the build is done with them.
  await writeGuideCache(compact, connectionId);
  progress?.('EPG loaded: ' + guide.size + ' channels with guide data');
  return guide;
}

/** Full text content of the first descendant with this name, or "" when there is none. */
function firstText(element: Element, name: string): string {
  return element.getElementsByTagName(name)[0]?.textContent ?? '';
}

/**
 * The guide read with the web view's XML parser, kept as the reference the scanner is checked
 * against (it expands entities without limit: never for a downloaded guide): every programme element anywhere in the
 * document, texts untrimmed. An unreadable document gives what the parser still returns.
 */
export function parseGuideOnMainThread(text: string): ProgramsByChannel {
  const doc = new DOMParser().parseFromString(text, 'text/xml');
  const builder = new GuideBuilder();
  const programmes = doc.getElementsByTagName('programme');
  for (let i = 0; i < programmes.length; i++) {
    const element = programmes[i];
    builder.add(
      element.getAttribute('channel') ?? '',
      parseXmltvTime(element.getAttribute('start') ?? ''),
      parseXmltvTime(element.getAttribute('stop') ?? ''),
      firstText(element, 'title'),
      firstText(element, 'desc'),
      firstText(element, 'category') || undefined,
    );
  }
  return builder.map();
}

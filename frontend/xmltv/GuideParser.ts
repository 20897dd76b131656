// Turns a guide body into the guide: its bytes go to a worker of its own as they arrive, which
// answers with the compact guide. The page's thread parses only when no worker can be started.

import { pageTimers } from '../store/PageTimers';
import { GuideAssembly } from './GuideAssembly';
import { GuideBuilder } from './GuideBuilder';
import { writeGuideCache } from './GuideCache';
import { hasCompactShape, programmeCount, type CompactGuide } from './GuideCompact';
import { defaultBuildDeps } from './GuideFromCompact';
import { markDropped, markPartialRead, partialGuideText } from './PartialRead';
import { compressedGuideText, GuideJob, type GuideJobResult, type OtherCompression } from './GuideJob';
import { bytesOfText, countText, nextPaint, programmesText, ProgressThrottle, reportPainted } from './Progress';
import type { ProgramsByChannel, ProgressReporter } from '../records/types';
import { parseXmltvTime } from './XmltvTime';

export { parseXmltvTime };
export type { GuideJobResult };

/**
 * How long a worker may go without progress once the body's last byte is in, in milliseconds: no
 * programme found and no byte read for this long. A parse that moves is never cut.
 */
export const guideWorkerTimeoutMs = 60_000;

/** Why a parse ended whose worker stood still. */
export const guideStalledReason = 'reading it made no progress for a minute';
export const guideWorkerFailedText = 'The guide could not be read';
export const guideTimeoutText = guideWorkerFailedText + ': ' + guideStalledReason;

/**
 * A parse whose worker made no progress for `guideWorkerTimeoutMs`; the batches it had sent are
 * still the caller's, to be kept as a guide read in part.
 */
export class GuideStalledError extends Error {
  constructor() {
    super(guideTimeoutText);
    this.name = 'GuideStalledError';
  }
}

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
  /** The clock the progress limit is measured on, in milliseconds; a late timer reads it. */
  now?: () => number;
  warn: (...data: unknown[]) => void;
  /** Lets the page paint between pieces of work. */
  yieldToPage: () => Promise<void>;
}

export const defaultGuideParserDeps: GuideParserDeps = {
  createWorker: () => new Worker(new URL('./xmltvWorker.ts', import.meta.url), { type: 'module' }),
  setTimeout: pageTimers.setTimeout,
  clearTimeout: pageTimers.clearTimeout,
  now: () => performance.now(),
  warn: (...data) => console.warn(...data),
  yieldToPage: defaultBuildDeps.yieldToPage,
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

/** Body chunks larger than this are copied for the worker in pieces of this size. */
export const copyPieceBytes = 1 << 20;

/**
 * Hands a body chunk to the worker. The shell's chunks sit in buffers it has pinned, and the web view
 * copies a pinned buffer it is asked to hand over (or refuses to) all at once on the page's thread,
 * into fresh memory: tens of milliseconds for a chunk of megabytes. A large chunk is therefore copied
 * here in pieces, each handed over as it is made, with a frame left to the page every few
 * milliseconds of copying; a small one is handed over whole. `fields` go with each piece.
 */
export async function post(worker: GuideWorker, chunk: Uint8Array, fields?: Record<string, unknown>): Promise<void> {
  if (chunk.length <= copyPieceBytes && chunk.buffer instanceof ArrayBuffer) {
    try {
      worker.postMessage({ ...fields, chunk }, [chunk.buffer]);
      return;
    } catch {
      // Not to be handed over: a copy is.
    }
  }
  // A pause since the last copy let the page run: the budget starts again.
  if (performance.now() - copiedUntil >= copyBudgetMs) copiedSince = performance.now();
  // No pause between pieces within the budget: a page that paints all the time (a scrolled grid, a
  // playing video) would take a whole frame at each one.
  for (let at = 0; at < chunk.length || at === 0; at += copyPieceBytes) {
    if (performance.now() - copiedSince >= copyBudgetMs) {
      // A stream of short tasks can still hold the frames back: leave the page a frame.
      await nextFrame();
      copiedSince = performance.now();
    }
    const piece = chunk.slice(at, at + copyPieceBytes);
    worker.postMessage({ ...fields, chunk: piece }, [piece.buffer]);
    copiedUntil = performance.now();
  }
}

/** Milliseconds of copying, with only short pauses, after which the page is left a frame. */
const copyBudgetMs = 8;
let copiedSince = 0;
let copiedUntil = 0;

// The next frame, or a short while where none come (a hidden page paints no frames).
function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 50);
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      });
    }
  });
}

const otherCompressions: readonly string[] = ['xz', 'bzip2', 'zip', 'zlib'] satisfies OtherCompression[];

function isOtherCompression(value: unknown): value is OtherCompression {
  return typeof value === 'string' && otherCompressions.includes(value);
}

function answerOf(data: unknown): GuideJobResult {
  if (data && typeof data === 'object') {
    const answer = data as { xmltv?: unknown; compressed?: unknown; guide?: unknown; partial?: unknown; dropped?: unknown; error?: unknown; timings?: unknown };
    if (typeof answer.error === 'string') throw new Error(guideWorkerFailedText + ': ' + answer.error);
    if (answer.xmltv === false) return isOtherCompression(answer.compressed) ? { xmltv: false, compressed: answer.compressed } : { xmltv: false };
    if (answer.xmltv === true && hasCompactShape(answer.guide)) {
      const result: GuideJobResult = { xmltv: true, guide: answer.guide, timings: answer.timings as GuideJobResult['timings'] };
      if (typeof answer.partial === 'string') result.partial = answer.partial;
      if (typeof answer.dropped === 'number' && Number.isSafeInteger(answer.dropped) && answer.dropped > 0) result.dropped = answer.dropped;
      return result;
    }
  }
  throw new Error(guideWorkerFailedText);
}

/** Takes each batch of programmes the worker posts while it reads. */
export type BatchListener = (batch: unknown) => void;

/** How far a parse has come: body bytes read, programmes found in them. */
export interface ParseProgress {
  bytes: number;
  programmes: number;
  /** The body has been read to its end (or as far as the parse needs); the parser finishes. */
  bodyRead?: true;
}

/** Told each time a parse comes further. */
export type ParseProgressListener = (progress: ParseProgress) => void;

function countOf(data: unknown): number | null {
  if (!data || typeof data !== 'object') return null;
  const n = (data as { programmes?: unknown }).programmes;
  return typeof n === 'number' && Number.isSafeInteger(n) && n >= 0 ? n : null;
}

function batchOf(data: unknown): { batch: unknown } | null {
  return data && typeof data === 'object' && 'batch' in data ? (data as { batch: unknown }) : null;
}

function isFinishedNotice(data: unknown): boolean {
  return data !== null && typeof data === 'object' && (data as { finished?: unknown }).finished === true;
}

/** A failure of the body that the caller asked for (a cancel): never read as a guide cut short. */
function isCancel(error: unknown): boolean {
  if (!(error instanceof Error)) return false;
  return error.name === 'AbortError' || error.message === 'Request cancelled' || error.message === 'Request canceled';
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function parseInWorker(
  worker: GuideWorker,
  body: GuideBody,
  deps: GuideParserDeps,
  onBatch?: BatchListener,
  onProgress?: ParseProgressListener,
): Promise<GuideJobResult> {
  const read: ParseProgress = { bytes: 0, programmes: 0 };
  const now = deps.now ?? (() => performance.now());
  // When the parse last came further: a byte read, a programme found, a batch, a count from the worker.
  let movedAt = now();
  const moved = () => {
    movedAt = now();
  };
  let settle: { resolve: (r: GuideJobResult) => void; reject: (e: unknown) => void } | undefined;
  let failure: unknown;
  let timer: unknown;
  let over = false;
  // The worker needs no more of the body (its scan ended, or a limit was reached).
  let enough = false;
  const finish = () => {
    over = true;
    if (timer !== undefined) deps.clearTimeout(timer);
    worker.terminate();
  };
  const answered = new Promise<GuideJobResult>((resolve, reject) => (settle = { resolve, reject }));
  worker.onmessage = (event) => {
    if (over) return;
    moved();
    const batch = batchOf(event.data);
    if (batch) {
      onBatch?.(batch.batch);
      return;
    }
    const count = countOf(event.data);
    if (count !== null) {
      read.programmes = count;
      onProgress?.({ ...read });
      return;
    }
    if (isFinishedNotice(event.data)) {
      enough = true;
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
  // The body broke off after some of it was read: what came before the break is the guide.
  let cut: string | undefined;
  let posted = false;
  try {
    for await (const chunk of chunksOf(body)) {
      if (over || enough) break;
      read.bytes += chunk.length;
      moved();
      await post(worker, chunk);
      posted = true;
      onProgress?.({ ...read });
    }
  } catch (error) {
    if (!posted || isCancel(error) || over) {
      if (!over) finish();
      throw error;
    }
    cut = failureText(error);
  }
  if (failure !== undefined) throw failure;
  if (!over) {
    worker.postMessage(cut === undefined ? { end: true } : { end: true, cut });
    onProgress?.({ ...read, bodyRead: true });
    moved();
    // Measured on the clock when the timer fires: a page held up past the timer's time still ends
    // a stalled parse then, and one that moved meanwhile is looked at again when its minute is up.
    const watch = () => {
      timer = undefined;
      if (over) return;
      const still = now() - movedAt;
      if (still < guideWorkerTimeoutMs) {
        timer = deps.setTimeout(watch, guideWorkerTimeoutMs - still);
        return;
      }
      finish();
      settle!.reject(new GuideStalledError());
    };
    timer = deps.setTimeout(watch, guideWorkerTimeoutMs);
  }
  return answered;
}

/** The page's own parse, with the worker's limits; only for a web view that cannot start a worker. */
async function parseOnPage(body: GuideBody, onProgress?: ParseProgressListener): Promise<GuideJobResult> {
  const job = new GuideJob();
  let posted = false;
  let bytes = 0;
  try {
    for await (const chunk of chunksOf(body)) {
      bytes += chunk.length;
      job.push(chunk);
      posted = true;
      onProgress?.({ bytes, programmes: job.programmes });
      if (job.finished) break;
    }
  } catch (error) {
    if (!posted || isCancel(error)) throw error;
    return job.end(failureText(error));
  }
  onProgress?.({ bytes, programmes: job.programmes, bodyRead: true });
  return job.end();
}

/**
 * The guide of one body. A document the parser refuses for its content (entity limits, broken
 * markup) gives what was read before the fault; a worker that fails fails the parse with a text,
 * one that stands still for `guideWorkerTimeoutMs` with `GuideStalledError` (its batches are the
 * caller's to keep), and its document is never parsed again on the page's thread.
 */
export async function parseGuideBody(
  body: GuideBody,
  deps: GuideParserDeps = defaultGuideParserDeps,
  onBatch?: BatchListener,
  onProgress?: ParseProgressListener,
): Promise<GuideJobResult> {
  let worker: GuideWorker;
  try {
    worker = deps.createWorker();
  } catch (error) {
    deps.warn('Web Worker could not be started, parsing the guide on the page:', error);
    return parseOnPage(body, onProgress);
  }
  return parseInWorker(worker, body, deps, onBatch, onProgress);
}

export const noProgrammesText = 'The guide has no programmes';

export function notXmltvText(url: string): string {
  return 'The guide at ' + url + ' is not an XMLTV document';
}

/**
 * The compact guide of a downloaded body, and what to say when it was read only in part; fails
 * with a text when it is no XMLTV guide or one without programmes.
 */
export async function readGuide(
  body: GuideBody,
  url: string,
  deps?: GuideParserDeps,
  onBatch?: BatchListener,
  onProgress?: ParseProgressListener,
): Promise<{ guide: CompactGuide; partial: string | null; dropped: number }> {
  const result = await parseGuideBody(body, deps, onBatch, onProgress);
  if (!result.xmltv) throw new Error(result.compressed !== undefined ? compressedGuideText(result.compressed) : notXmltvText(url));
  const count = programmeCount(result.guide);
  if (count === 0) throw new Error(result.partial === undefined ? noProgrammesText : noProgrammesText + ': ' + result.partial);
  const partial = result.partial === undefined ? null : partialGuideText(count, result.partial);
  return { guide: result.guide, partial, dropped: result.dropped ?? 0 };
}

/** The line while the body arrives: "Downloading EPG data... 120 MB of 303 MB — 1 200 000 programmes". */
export function downloadLine(read: ParseProgress, length: number | null): string {
  const bytes = 'Downloading EPG data... ' + bytesOfText(read.bytes, length);
  return read.programmes > 0 ? bytes + ' — ' + programmesText(read.programmes) : bytes;
}

/** The line once the last byte is in, while the worker reads the rest. */
export function parsingLine(programmes: number): string {
  return programmes > 0 ? 'Parsing EPG data... ' + programmesText(programmes) : 'Parsing EPG data...';
}

/**
 * A downloaded guide body read, written to the connection's cache and built into the guide;
 * the failure texts carry the URL unredacted (the loaders redact them). `length` is the body's
 * size when the response says it.
 */
export async function loadGuideBody(
  body: GuideBody,
  url: string,
  connectionId: string,
  progress?: ProgressReporter,
  length: number | null = null,
  deps?: GuideParserDeps,
): Promise<ProgramsByChannel> {
  const lines = new ProgressThrottle(progress);
  let bodyRead = false;
  const onProgress = (read: ParseProgress) => {
    if (bodyRead) return;
    if (read.bodyRead) {
      bodyRead = true;
      lines.offer(parsingLine(read.programmes), true);
    } else {
      lines.offer(downloadLine(read, length));
    }
  };
  const assembly = new GuideAssembly();
  let compact: CompactGuide;
  let partial: string | null;
  let dropped: number;
  try {
    const reading = readGuide(body, url, deps, (batch) => assembly.add(batch), onProgress);
    ({ guide: compact, partial, dropped } = await reading);
  } catch (error) {
    if (error instanceof GuideStalledError) {
      const kept = await keptOfStalled(assembly, progress);
      if (kept) return kept;
    }
    assembly.drop();
    throw error;
  }
  // The parse may end within the frame that was to show its line: that line gets its frame first.
  if (bodyRead && progress) await nextPaint();
  progress?.('Caching guide data...');
  const guide = await assembly.finish(compact);
  if (partial !== null) markPartialRead(guide, partial);
  if (dropped > 0) markDropped(guide, dropped);
  // The write takes the compact guide's buffers, so it starts once the build is done with them.
  const writing = (bytes: number, of: number) => lines.offer('Caching guide data... ' + bytesOfText(bytes, of));
  await writeGuideCache(compact, connectionId, undefined, partial, progress && writing);
  // Merging the guide holds the page's thread: the line is painted first.
  await reportPainted(progress, 'EPG loaded: ' + countText(guide.size) + ' channels with guide data');
  return guide;
}

/**
 * The programmes a stalled worker had sent, as a guide read in part; null when it had sent none.
 * The cache keeps its last record: a guide cut short by a reader that stopped is not written over
 * it (the worker took its compact form with it).
 */
async function keptOfStalled(assembly: GuideAssembly, progress: ProgressReporter | undefined): Promise<ProgramsByChannel | null> {
  const guide = await assembly.finishRead();
  if (guide === null) return null;
  let count = 0;
  for (const list of guide.values()) count += list.length;
  markPartialRead(guide, partialGuideText(count, guideStalledReason));
  await reportPainted(progress, 'EPG loaded: ' + guide.size + ' channels with guide data');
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

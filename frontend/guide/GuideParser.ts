// Turns an XMLTV document into the guide: in a worker of its own, given up after a minute,
// with the web view's XML parser on the page's thread as fallback.

import { pageTimers } from '../store/PageTimers';
import { GuideBuilder } from './GuideBuilder';
import type { GuidePairs, ProgramsByChannel } from './types';
import { parseXmltvTime } from './XmltvTime';

export { parseXmltvTime };

/** How long one background parse may take, in milliseconds. */
export const guideWorkerTimeoutMs = 60_000;

/** The part of a Worker the parse uses. */
export interface GuideWorker {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

export interface GuideParserDeps {
  createWorker: () => GuideWorker;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
  warn: (...data: unknown[]) => void;
}

export const defaultGuideParserDeps: GuideParserDeps = {
  createWorker: () => new Worker(new URL('./xmltvWorker.ts', import.meta.url), { type: 'module' }),
  setTimeout: pageTimers.setTimeout,
  clearTimeout: pageTimers.clearTimeout,
  warn: (...data) => console.warn(...data),
};

/** Parses in a new worker; rejects on its error event, on its time-out or when it cannot start. */
function parseInWorker(text: string, deps: GuideParserDeps): Promise<ProgramsByChannel> {
  return new Promise((resolve, reject) => {
    const worker = deps.createWorker();
    const timer = deps.setTimeout(() => {
      worker.terminate();
      reject(new Error('Worker timeout'));
    }, guideWorkerTimeoutMs);
    worker.onmessage = (event) => {
      deps.clearTimeout(timer);
      worker.terminate();
      try {
        resolve(new Map(event.data as GuidePairs));
      } catch (error) {
        reject(error);
      }
    };
    worker.onerror = (event) => {
      deps.clearTimeout(timer);
      worker.terminate();
      reject(new Error('Worker error: ' + (event.message ?? '')));
    };
    try {
      worker.postMessage(text);
    } catch (error) {
      deps.clearTimeout(timer);
      worker.terminate();
      reject(error);
    }
  });
}

/** The guide of one XMLTV document; fails only when the page's own parser fails too. */
export async function parseGuide(
  text: string,
  deps: GuideParserDeps = defaultGuideParserDeps,
): Promise<ProgramsByChannel> {
  try {
    return await parseInWorker(text, deps);
  } catch (error) {
    deps.warn('Web Worker parsing failed, falling back to main thread:', error);
    return parseGuideOnMainThread(text);
  }
}

/** Full text content of the first descendant with this name, or "" when there is none. */
function firstText(element: Element, name: string): string {
  return element.getElementsByTagName(name)[0]?.textContent ?? '';
}

/**
 * The guide read with the web view's XML parser: every programme element anywhere in the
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

// XtreamListRead: where an account's category and stream lists are read. Their bytes go to a worker of
// its own as they arrive, which answers with the channels in batches, each one message of a few
// milliseconds for the page; the page reads them itself only when no worker can be started.

import { post, type GuideWorker } from '../xmltv/GuideParser';
import type { XtreamChannelList } from './XtreamChannelReader';
import { XtreamListJob, type XtreamListName } from './XtreamListJob';
import type { Channel } from './types';

export const listWorkerFailedText = 'The channel list could not be read';

export interface XtreamListReader {
  /** One chunk of a list's body; the next read waits for the returned promise. */
  take(list: XtreamListName, chunk: Uint8Array): void | Promise<void>;
  /** Both bodies are in: the channels. */
  end(): Promise<XtreamChannelList>;
  /** The load is given up: the reading stops. */
  cancel(): void;
}

export interface XtreamListReadDeps {
  /** A worker for the lists, or undefined where none can run. */
  createWorker: () => GuideWorker | undefined;
}

export const defaultXtreamListReadDeps: XtreamListReadDeps = {
  createWorker: () =>
    typeof Worker === 'undefined' ? undefined : new Worker(new URL('./xtreamListWorker.ts', import.meta.url), { type: 'module' }),
};

/** Starts reading the lists of the account whose stream URLs begin with `streamBase`. */
export function startXtreamListRead(streamBase: string, deps: XtreamListReadDeps = defaultXtreamListReadDeps): XtreamListReader {
  let worker: GuideWorker | undefined;
  try {
    worker = deps.createWorker();
  } catch {
    worker = undefined;
  }
  return worker === undefined ? pageReader(streamBase) : workerReader(worker, streamBase);
}

function pageReader(streamBase: string): XtreamListReader {
  const job = new XtreamListJob(streamBase);
  return {
    take: (list, chunk) => job.push(list, chunk),
    end: async () => {
      const channels: Channel[] = [];
      const { skipped } = job.end((batch) => {
        for (const channel of batch) channels.push(channel);
      });
      return { channels, skipped };
    },
    cancel: () => undefined,
  };
}

function workerReader(worker: GuideWorker, streamBase: string): XtreamListReader {
  const channels: Channel[] = [];
  let settle: { resolve: (list: XtreamChannelList) => void; reject: (error: Error) => void } | undefined;
  const answer = new Promise<XtreamChannelList>((resolve, reject) => {
    settle = { resolve, reject };
  });
  // A failure before the end is the end's to report.
  answer.catch(() => undefined);
  const finish = (outcome: XtreamChannelList | Error): void => {
    worker.onmessage = null;
    worker.onerror = null;
    worker.terminate();
    if (outcome instanceof Error) settle?.reject(outcome);
    else settle?.resolve(outcome);
  };
  worker.onmessage = (event) => {
    const message = event.data as { channels?: unknown; done?: unknown; skipped?: unknown; error?: unknown };
    if (Array.isArray(message.channels)) {
      for (const channel of message.channels as Channel[]) channels.push(channel);
    } else if (message.done === true) {
      finish({ channels, skipped: typeof message.skipped === 'number' ? message.skipped : 0 });
    } else if (typeof message.error === 'string') {
      finish(new Error(message.error));
    }
  };
  worker.onerror = (event) => {
    event.preventDefault?.();
    finish(new Error(listWorkerFailedText));
  };
  worker.postMessage({ base: streamBase });
  return {
    take: (list, chunk) => post(worker, chunk, { list }),
    end: () => {
      worker.postMessage({ end: true });
      return answer;
    },
    cancel: () => finish(new Error('Request cancelled')),
  };
}

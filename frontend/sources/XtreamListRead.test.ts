// @vitest-environment node
// The lists read in their worker give the channels the page's own reading gives, for every shape of
// reply the field tests know and for a large generated list; the worker's channels reach the page in
// batches, never as one message.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GuideWorker } from '../xmltv/GuideParser';
import type { XtreamCredentials } from './types';

const { httpGet } = vi.hoisted(() => ({ httpGet: vi.fn() }));
vi.mock('./ShellHttp', () => ({ httpGet }));
vi.mock('../xmltv/GuideCache', () => ({ writeGuideCache: vi.fn() }));

import { loadXtreamChannels, readXtreamChannels } from './XtreamClient';
import { channelBatchSize } from './XtreamListJob';
import { listWorkerFailedText, type XtreamListReadDeps } from './XtreamListRead';

type Handler = ((event: { data: unknown }) => void) | null;
const scope = globalThis as unknown as { onmessage: Handler; postMessage: unknown };

/**
 * The list worker's own module behind a Worker's face: messages cross as structured clones (handed-over
 * buffers detached), each side's in a task of its own.
 */
class ModuleWorker implements GuideWorker {
  onmessage: ((event: MessageEvent<unknown>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  answers: unknown[] = [];
  terminated = false;
  constructor(private readonly crashOn?: (message: unknown) => boolean) {
    scope.postMessage = (message: unknown) => {
      const copy = structuredClone(message);
      this.answers.push(copy);
      setTimeout(() => {
        if (!this.terminated) this.onmessage?.({ data: copy } as MessageEvent<unknown>);
      }, 0);
    };
  }
  postMessage(message: unknown, transfer?: Transferable[]): void {
    if (this.terminated) return;
    const copy = structuredClone(message, { transfer });
    setTimeout(() => {
      if (this.terminated) return;
      if (this.crashOn?.(copy)) this.onerror?.({ preventDefault: () => undefined } as ErrorEvent);
      else scope.onmessage?.({ data: copy });
    }, 0);
  }
  terminate(): void {
    this.terminated = true;
  }
}

let saved: { onmessage: unknown; postMessage: unknown };
beforeAll(async () => {
  saved = { onmessage: scope.onmessage, postMessage: scope.postMessage };
  await import('./xtreamListWorker');
});
afterAll(() => {
  scope.onmessage = saved.onmessage as Handler;
  scope.postMessage = saved.postMessage;
});

const creds: XtreamCredentials = { server: ' tv.example:8080/portal/player_api.php ', username: 'a b&c', password: "p@ss/!'()*" };

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  httpGet.mockReset();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  return () => warn.mockRestore();
});

/** A body of the text's bytes in pieces of `size`, so characters and values are cut across chunks. */
function chunked(text: string, size: number): Response {
  const bytes = new TextEncoder().encode(text);
  let at = 0;
  return new Response(
    new ReadableStream<Uint8Array>({
      pull(controller) {
        if (at >= bytes.length) return controller.close();
        controller.enqueue(bytes.slice(at, at + size));
        at += size;
      },
    }),
  );
}

function serve(categories: string, streams: string, size = 7): void {
  httpGet.mockImplementation(async (url: string) => {
    if (url.includes('action=get_live_categories')) return chunked(categories, size);
    if (url.includes('action=get_live_streams')) return chunked(streams, size);
    return new Response('{"user_info":{"auth":1,"status":"Active"}}');
  });
}

async function workerRoad(categories: string, streams: string, size?: number) {
  serve(categories, streams, size);
  const workers: ModuleWorker[] = [];
  const deps: XtreamListReadDeps = { createWorker: () => workers[workers.push(new ModuleWorker()) - 1] };
  const { data } = await loadXtreamChannels(creds, undefined, undefined, deps);
  expect(workers).toHaveLength(1);
  return { channels: data.channels, worker: workers[0] };
}

const pageRoad = { createWorker: () => undefined };

// Every shape the field tests send, in every field a stream or a category has.
const shapes = ['{"toString":1}', '{"valueOf":{}}', '["A","B"]', '{"a":{"b":{"c":1}}}', 'null', 'true', 'false', '1e400', '"NaN"', '""', '"  "', '0', '-1', '1.5', '9007199254740993', '" 4 "'];
const streamFields = ['stream_id', 'name', 'num', 'epg_channel_id', 'stream_icon', 'category_id'];
const good = '"stream_id":7,"name":"Séven 📺","num":"7","epg_channel_id":"seven.tv","stream_icon":"http://i/7.png","category_id":"1"';
const fixtureStreams =
  '[' +
  [
    `{${good}}`,
    ...streamFields.flatMap((field) => shapes.map((shape) => `{${good},"${field}":${shape}}`)),
    ...shapes,
    '{"stream_id":"12","name":2024,"num":" 4 ","epg_channel_id":55}',
    '{"stream_id":8,"name":"Cat 5 number","category_id":5}',
    '{"stream_id":9,"name":"Cat 5 text","category_id":"5"}',
    '{"stream_id":"a/b?c#d","name":"Odd id"}',
  ].join(',') +
  ']';
const fixtureCategories =
  '[' +
  [
    '{"category_id":"1","category_name":"News ☕"}',
    '{"category_id":5,"category_name":"Number five"}',
    '{"category_id":"5","category_name":""}',
    ...shapes.map((shape) => `{"category_id":${shape},"category_name":"By shape"}`),
    ...shapes.map((shape) => `{"category_id":"1","category_name":${shape}}`),
    ...shapes,
  ].join(',') +
  ']';

function generated(count: number): { categories: string; streams: string } {
  const categories = Array.from({ length: 40 }, (_, i) => ({ category_id: String(i), category_name: 'Group ' + i + ' ü' }));
  const streams = Array.from({ length: count }, (_, i) => ({
    num: i % 9 === 0 ? null : i + 1,
    name: i % 1000 === 0 ? '' : 'Channel ' + i + (i % 3 === 0 ? ' HD ✓' : ''),
    stream_type: 'live',
    stream_id: i % 5 === 0 ? String(100000 + i) : 100000 + i,
    stream_icon: i % 4 === 0 ? '' : 'http://logos.example/' + i + '.png',
    epg_channel_id: i % 2 === 0 ? 'ch' + i + '.example' : null,
    added: '1700000000',
    category_id: String(i % 45),
    tv_archive: 0,
  }));
  return { categories: JSON.stringify(categories), streams: JSON.stringify(streams) };
}

describe('the lists read in their worker', () => {
  it.each([
    ['the field fixtures', fixtureCategories, fixtureStreams, 7],
    ['empty lists', '[]', '[]', 3],
    ['a generated list of 20 000 streams', generated(20_000).categories, generated(20_000).streams, 65_536],
  ])('give the channels of the page reading: %s', async (_name, categories, streams, size) => {
    const expected = readXtreamChannels(JSON.parse(streams), JSON.parse(categories), creds).channels;
    const { channels, worker } = await workerRoad(categories, streams, size);
    expect(channels).toStrictEqual(expected);
    serve(categories, streams, size);
    expect((await loadXtreamChannels(creds, undefined, undefined, pageRoad)).data.channels).toStrictEqual(expected);
    // The channels came in batches no larger than a batch's size, and nothing of the worker is left.
    const batches = worker.answers.filter((a): a is { channels: unknown[] } => Array.isArray((a as { channels?: unknown }).channels));
    expect(batches).toHaveLength(Math.ceil(expected.length / channelBatchSize));
    expect(batches.every((b) => b.channels.length <= channelBatchSize)).toBe(true);
    expect(worker.terminated).toBe(true);
  });

  it('counts the streams it leaves out as the page reading does', async () => {
    const { streams, categories } = generated(3_000);
    serve(categories, streams);
    const deps: XtreamListReadDeps = { createWorker: () => new ModuleWorker() };
    await loadXtreamChannels(creds, undefined, undefined, deps);
    expect(warn).toHaveBeenCalledWith('[Xtream] Left out 3 streams without a usable id or name');
  });

  it.each([
    ['streams not JSON', '[]', '[{"stream_id":1', undefined],
    ['categories not JSON', '{', '[]', undefined],
    ['an empty body', '[]', '', undefined],
    ['streams not a list', '[]', '{"stream_id":1}', 'Invalid response'],
    ['categories not a list', 'null', '[]', 'Invalid response'],
  ])('fails as the page reading does: %s', async (_name, categories, streams, text) => {
    serve(categories, streams);
    const onPage = await loadXtreamChannels(creds, undefined, undefined, pageRoad).catch((error: Error) => error.message);
    serve(categories, streams);
    const inWorker = await loadXtreamChannels(creds, undefined, undefined, { createWorker: () => new ModuleWorker() }).catch(
      (error: Error) => error.message,
    );
    expect(typeof onPage).toBe('string');
    expect(inWorker).toBe(onPage);
    if (text !== undefined) expect(inWorker).toBe(text);
  });

  it('says so when the worker fails, and does not wait for it', async () => {
    serve('[]', '[{"stream_id":1,"name":"One"}]');
    let worker: ModuleWorker | undefined;
    const deps = { createWorker: () => (worker = new ModuleWorker((message) => (message as { end?: unknown }).end === true)) };
    await expect(loadXtreamChannels(creds, undefined, undefined, deps)).rejects.toThrow(listWorkerFailedText);
    expect(worker?.terminated).toBe(true);
  });

  it('stops the worker when the load is cancelled', async () => {
    const controller = new AbortController();
    let worker: ModuleWorker | undefined;
    httpGet.mockImplementation(async (url: string) => {
      if (!url.includes('action=')) return new Response('{"user_info":{"auth":1}}');
      // The lists never end; the load is cancelled while they are read.
      return new Response(new ReadableStream<Uint8Array>({ start: (c) => c.enqueue(new TextEncoder().encode('[')) }));
    });
    const load = loadXtreamChannels(creds, undefined, controller.signal, { createWorker: () => (worker = new ModuleWorker()) });
    await vi.waitFor(() => expect(worker).toBeDefined());
    controller.abort();
    await expect(load).rejects.toThrow('Request cancelled');
    expect(worker?.terminated).toBe(true);
  });
});

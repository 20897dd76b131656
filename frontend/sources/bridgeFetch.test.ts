import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ShellBridgeApi } from '../bridge/ShellBridge';
import { bridgeFetch } from './bridgeFetch';
import { deferred } from '../testing/deferred';

type Call = [cmd: string, args: any];

interface Head {
  status: number;
  statusText?: string;
  url?: string;
  headers?: [string, string][];
}

function bytes(...values: number[]): ArrayBuffer {
  return Uint8Array.from(values).buffer;
}

function text(value: string): number[] {
  return [...new TextEncoder().encode(value)];
}

/**
 * A stand-in for the shell's HTTP service: one request (rid 7) whose body (rid 8) is answered from `reads`.
 * Each entry of `reads` is a reply (bytes) or an Error to reject with; hooks let a test act mid-call.
 */
class FakeShell {
  calls: Call[] = [];
  head: Head = { status: 200, statusText: 'OK', url: 'http://h/final', headers: [['Content-Type', 'text/plain']] };
  reads: (ArrayBuffer | Error)[] = [bytes(1)];
  fetchFailure: string | undefined;
  onFetch: (() => void) | undefined;
  pendingSend: ReturnType<typeof deferred<unknown>> | undefined;
  onRead: (() => void) | undefined;

  api(): ShellBridgeApi {
    return {
      invoke: (cmd: string, args?: unknown) => this.invoke(cmd, args) as any,
      transformCallback: () => 0,
      unregisterCallback: () => undefined,
      metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
    };
  }

  commands(): string[] {
    return this.calls.map(([cmd]) => cmd.replace('plugin:http|', ''));
  }

  private async invoke(cmd: string, args: any): Promise<unknown> {
    this.calls.push([cmd, args]);
    switch (cmd) {
      case 'plugin:http|fetch':
        this.onFetch?.();
        if (this.fetchFailure) throw this.fetchFailure;
        return 7;
      case 'plugin:http|fetch_send':
        if (this.pendingSend) return this.pendingSend.promise;
        return { rid: 8, statusText: '', url: args.url, headers: [], ...this.head };
      case 'plugin:http|fetch_cancel':
        this.pendingSend?.reject('Request canceled');
        return null;
      case 'plugin:http|fetch_read_body': {
        this.onRead?.();
        const next = this.reads.shift() ?? bytes(1);
        if (next instanceof Error) throw next.message;
        return next;
      }
      case 'plugin:http|fetch_cancel_body':
        return null;
      default:
        throw 'unexpected ' + cmd;
    }
  }
}

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  window.ShellBridge = shell.api();
});

afterEach(() => {
  delete window.ShellBridge;
});

async function chunksOf(body: ReadableStream<Uint8Array> | null): Promise<number[][]> {
  const out: number[][] = [];
  if (!body) return out;
  const reader = body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return out;
    out.push([...value]);
  }
}

describe('request sent to the shell', () => {
  it('carries method, resolved URL, headers, body bytes and limits', async () => {
    await bridgeFetch('/api/x?y=1', {
      method: 'post',
      headers: { 'X-Token': 'a', 'User-Agent': 'Lumetra' },
      body: 'hi',
      maxRedirections: 0,
      connectTimeout: 15000,
      bufferBytes: 65536,
    });
    const [cmd, args] = shell.calls[0];
    expect(cmd).toBe('plugin:http|fetch');
    const config = args.clientConfig;
    expect(config).toMatchObject({
      method: 'POST',
      url: new URL('/api/x?y=1', location.href).href,
      data: [104, 105],
      maxRedirections: 0,
      connectTimeout: 15000,
      bufferBytes: 65536,
    });
    expect(new Map(config.headers)).toEqual(
      new Map([
        ['x-token', 'a'],
        ['user-agent', 'Lumetra'],
        ['content-type', 'text/plain;charset=UTF-8'],
      ]),
    );
  });

  it.each([
    ['no body', {}, null, 'GET'],
    ['empty body', { method: 'PUT', body: '' }, null, 'PUT'],
    ['bytes', { method: 'POST', body: Uint8Array.from([0, 255]) }, [0, 255], 'POST'],
    ['non-standard method kept as written', { method: 'Purge' }, null, 'Purge'],
  ])('%s', async (_name, options, data, method) => {
    await bridgeFetch('http://h/', options as any);
    expect(shell.calls[0][1].clientConfig).toMatchObject({ data, method });
  });

  it('keeps the caller’s content type instead of the derived one', async () => {
    await bridgeFetch('http://h/', { method: 'POST', body: '{}', headers: [['Content-Type', 'application/json']] });
    expect(shell.calls[0][1].clientConfig.headers).toEqual([['content-type', 'application/json']]);
  });
});

describe('response', () => {
  it('exposes status, final URL and headers by any case', async () => {
    shell.head = { status: 201, statusText: 'Created', url: 'http://h/after-redirect', headers: [['X-Cache', 'HIT']] };
    const response = await bridgeFetch('http://h/before');
    expect(response).toMatchObject({ status: 201, statusText: 'Created', ok: true, url: 'http://h/after-redirect' });
    expect(response.headers.get('x-cache')).toBe('HIT');
    expect(shell.commands()).toEqual(['fetch', 'fetch_send']); // the body is read only on demand
  });

  it.each([
    ['chunks until the end marker', [[...text('hi'), 0], [33, 0], [1]], [text('hi'), [33]]],
    ['end marker alone: no data', [[1]], []],
    ['lone 0: an empty chunk', [[0], [65, 0], [1]], [[], [65]]],
    ['a reply ending in 1 ends the body, its bytes unused', [[65, 0], [66, 67, 1]], [[65]]],
  ])('body trailer: %s', async (_name, replies, expected) => {
    shell.reads = replies.map((reply) => bytes(...reply));
    const response = await bridgeFetch('http://h/');
    expect(await chunksOf(response.body)).toEqual(expected);
    // An ended body is released by the shell; nothing to cancel.
    expect(shell.commands()).not.toContain('fetch_cancel_body');
  });

  it('reads whole as text, JSON and bytes', async () => {
    shell.reads = [bytes(...text('{"a":'), 0), bytes(...text('[1,"é"]}'), 0), bytes(1)];
    const response = await bridgeFetch('http://h/');
    const copy = response.clone();
    expect(copy.url).toBe(response.url);
    expect(copy.headers.get('content-type')).toBe('text/plain');
    expect(await response.json()).toEqual({ a: [1, 'é'] });
    expect(await copy.text()).toBe('{"a":[1,"é"]}');
    expect(response.bodyUsed).toBe(true);
    await expect(response.text()).rejects.toThrow(TypeError);

    shell.reads = [bytes(9, 8, 0), bytes(1)];
    const raw = await bridgeFetch('http://h/');
    expect([...new Uint8Array(await raw.arrayBuffer())]).toEqual([9, 8]);
  });

  it.each([101, 103, 204, 205, 304])('status %i has no body', async (status) => {
    shell.head = { status };
    const response = await bridgeFetch('http://h/');
    expect(response.body).toBeNull();
    expect(await response.text()).toBe('');
    expect(shell.commands()).not.toContain('fetch_read_body');
  });

  it('keeps four reads in flight, each naming its place in the body, and no more', async () => {
    const answers = Array.from({ length: 6 }, () => deferred<ArrayBuffer>());
    const places: unknown[] = [];
    const plain = shell.api().invoke;
    window.ShellBridge!.invoke = ((cmd: string, args?: any) => {
      if (cmd !== 'plugin:http|fetch_read_body') return plain(cmd, args);
      places.push(args.index);
      return answers[places.length - 1].promise;
    }) as any;
    const response = await bridgeFetch('http://h/');
    const reader = response.body!.getReader();
    const first = reader.read();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(places).toEqual([0, 1, 2, 3]);
    answers[0].resolve(bytes(65, 0));
    expect([...(await first).value!]).toEqual([65]);
    expect(places).toEqual([0, 1, 2, 3, 4]); // asked while the reader still holds the first chunk
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(places).toHaveLength(5); // and no further
    answers[1].resolve(bytes(66, 0));
    expect([...(await reader.read()).value!]).toEqual([66]);
    answers[2].resolve(bytes(1));
    expect(await reader.read()).toEqual({ done: true, value: undefined });
    // The reads asked past the end are refused by the shell; nobody hears of them.
    expect(places).toEqual([0, 1, 2, 3, 4, 5]);
    for (const late of answers.slice(3)) late.reject('the response body has ended');
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  it('a failure of the read made ahead fails the stream when the reader gets there', async () => {
    shell.reads = [bytes(65, 0), new Error('connection reset')];
    const response = await bridgeFetch('http://h/');
    const reader = response.body!.getReader();
    expect([...(await reader.read()).value!]).toEqual([65]);
    await expect(reader.read()).rejects.toThrow('connection reset');
  });

  it('fails the stream with the shell’s read error, redacted, and drops the body', async () => {
    shell.reads = [bytes(65, 0), new Error('connection reset reading http://h/live/bob/pw/1.ts')];
    const response = await bridgeFetch('http://h/');
    await expect(response.text()).rejects.toThrow('connection reset reading http://h/live/[user]/[password]/1.ts');
    expect(shell.calls.at(-1)).toEqual(['plugin:http|fetch_cancel_body', { rid: 8 }]);
  });

  it('fails the stream on a reply without a trailer', async () => {
    shell.reads = [new ArrayBuffer(0)];
    const response = await bridgeFetch('http://h/');
    await expect(response.arrayBuffer()).rejects.toThrow('Invalid response body');
    expect(shell.commands()).toContain('fetch_cancel_body');
  });
});

describe('response heads as bytes', () => {
  // The shell hands every byte of a head over as one character (U+0000–U+00FF).
  it.each([
    ['a Latin-1 file name', 'content-disposition', 'attachment; filename="cha\u00eenes.m3u"'],
    ['UTF-8 above U+00FF, one character per byte', 'x-name', '\u00e3\u0083\u0081\u00e3\u0083\u00a3'],
    ['bytes of no encoding', 'x-raw', '\u00c3(\u00a0\u00ff'],
  ])('%s reaches the page as sent', async (_name, name, value) => {
    shell.head = { status: 200, statusText: 'Tr\u00e8s bien', headers: [[name, value]] };
    const response = await bridgeFetch('http://h/');
    expect(response.statusText).toBe('Très bien');
    expect(response.headers.get(name)).toBe(value);
  });

  it.each([
    ['a NUL in a value', [['x-nul', 'a\u0000b']]],
    ['a character no byte can be', [['x-name', 'チャンネル']]],
    ['a name that is no token', [['bad name', '1']]],
  ])('a head that cannot be taken (%s) fails with a text and drops the body', async (_name, headers) => {
    shell.head = { status: 200, url: 'http://h/list?password=pw', headers: headers as [string, string][] };
    await expect(bridgeFetch('http://h/list?password=pw')).rejects.toThrow(
      /^invalid response headers for url \(http:\/\/h\/list\?password=%5Bredacted%5D\): ./,
    );
    expect(shell.calls.at(-1)).toEqual(['plugin:http|fetch_cancel_body', { rid: 8 }]);
  });
});

describe('failures and cancellation', () => {
  it('passes the shell’s refusal on with the URL redacted', async () => {
    shell.fetchFailure = 'url not allowed on the configured scope: http://bob:pw@h/x?password=pw';
    await expect(bridgeFetch('http://bob:pw@h/x?password=pw')).rejects.toThrow(
      'url not allowed on the configured scope: http://%5Bredacted%5D:%5Bredacted%5D@h/x?password=%5Bredacted%5D',
    );
    // User information is the shell's to use, so it travels with the URL.
    expect(shell.calls[0][1].clientConfig.url).toBe('http://bob:pw@h/x?password=pw');
  });

  it('an abort before the call sends nothing', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(bridgeFetch('http://h/', { signal: controller.signal })).rejects.toThrow(/^Request cancelled$/);
    expect(shell.calls).toEqual([]);
  });

  it('an abort while the request is prepared cancels it before sending', async () => {
    const controller = new AbortController();
    shell.onFetch = () => controller.abort();
    await expect(bridgeFetch('http://h/', { signal: controller.signal })).rejects.toThrow(/^Request cancelled$/);
    expect(shell.calls.slice(1)).toEqual([['plugin:http|fetch_cancel', { rid: 7 }]]);
  });

  it('an abort while the send is pending cancels the request and fails with the shell’s text', async () => {
    const controller = new AbortController();
    shell.pendingSend = deferred();
    const request = bridgeFetch('http://h/', { signal: controller.signal });
    await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.commands()).toEqual(['fetch', 'fetch_send']);
    controller.abort();
    await expect(request).rejects.toThrow(/^Request canceled$/);
    expect(shell.commands()).toEqual(['fetch', 'fetch_send', 'fetch_cancel']);
  });

  it('an abort while the body is open fails the stream and drops the body', async () => {
    const controller = new AbortController();
    shell.reads = [bytes(65, 0), bytes(66, 0), bytes(1)];
    const response = await bridgeFetch('http://h/', { signal: controller.signal });
    const reader = response.body!.getReader();
    expect([...(await reader.read()).value!]).toEqual([65]);
    controller.abort();
    await expect(reader.read()).rejects.toThrow(/^Request cancelled$/);
    // The reads made ahead are answered, and their bytes are dropped.
    // Four asked at once, a fifth once the first chunk came.
    expect(shell.commands()).toEqual(['fetch', 'fetch_send', ...Array(5).fill('fetch_read_body'), 'fetch_cancel_body']);
  });

  it('an abort during a pending read wins over its late reply', async () => {
    const controller = new AbortController();
    shell.reads = [bytes(65, 0)];
    shell.onRead = () => controller.abort();
    const response = await bridgeFetch('http://h/', { signal: controller.signal });
    await expect(response.text()).rejects.toThrow(/^Request cancelled$/);
    expect(shell.commands().filter((cmd) => cmd === 'fetch_cancel_body')).toHaveLength(1);
  });

  it('a reader that cancels drops the body; an abort after the end sends nothing', async () => {
    shell.reads = [bytes(65, 0), bytes(1)];
    const cancelled = await bridgeFetch('http://h/');
    await cancelled.body!.cancel();
    expect(shell.commands()).toEqual(['fetch', 'fetch_send', 'fetch_cancel_body']);

    shell.calls = [];
    shell.reads = [bytes(65, 0), bytes(1)];
    const controller = new AbortController();
    const finished = await bridgeFetch('http://h/', { signal: controller.signal });
    expect(await finished.text()).toBe('A');
    controller.abort();
    expect(shell.commands()).toEqual(['fetch', 'fetch_send', ...Array(5).fill('fetch_read_body')]);
  });
});

describe('every read the page asks for settles, whichever way its body ends', () => {
  type Ending = 'end' | 'failure' | 'reader cancels' | 'abort' | 'no trailer';
  const READS_IN_FLIGHT = 4;
  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
  const cases = (['end', 'failure', 'reader cancels', 'abort', 'no trailer'] as Ending[]).flatMap((ending) =>
    [0, 1, 2].flatMap((chunks) => [false, true].map((lastFirst) => ({ ending, chunks, lastFirst }))),
  );

  it.each(cases)('$ending after $chunks chunks (answered last first: $lastFirst)', async ({ ending, chunks, lastFirst }) => {
    // The shell's side, as it answers: each place its own chunk, the first place past the bytes the
    // ending, later places that it is over; a dropped body answers what is still waiting as cancelled.
    const parked = new Map<number, ReturnType<typeof deferred<ArrayBuffer>>>();
    const asked: number[] = [];
    let settled = 0;
    let dropped = 0;
    const abandons = ending === 'reader cancels' || ending === 'abort';
    const plain = shell.api().invoke;
    window.ShellBridge!.invoke = ((cmd: string, args?: any) => {
      if (cmd === 'plugin:http|fetch_cancel_body') {
        dropped++;
        return Promise.resolve(null);
      }
      if (cmd !== 'plugin:http|fetch_read_body') return plain(cmd, args);
      asked.push(args.index);
      const answer = deferred<ArrayBuffer>();
      parked.set(args.index, answer);
      return answer.promise.finally(() => settled++);
    }) as any;
    const answerFor = (place: number) => (answer: ReturnType<typeof deferred<ArrayBuffer>>) => {
      if (place < chunks) return answer.resolve(bytes(65 + place, 0));
      if (dropped > 0) return answer.reject('Request canceled');
      if (ending === 'end') return place === chunks ? answer.resolve(bytes(1)) : answer.reject('the response body has ended');
      if (ending === 'failure') return answer.reject('the connection died');
      if (ending === 'no trailer') return answer.resolve(place === chunks ? new ArrayBuffer(0) : bytes(1));
    };
    // Answers every parked read whose answer the shell knows by now.
    const answerParked = () => {
      const places = [...parked.keys()].sort((a, b) => (lastFirst ? b - a : a - b));
      for (const place of places) {
        if (place >= chunks && abandons && dropped === 0) continue;
        const answer = parked.get(place)!;
        parked.delete(place);
        answerFor(place)(answer);
      }
    };

    const controller = new AbortController();
    const response = await bridgeFetch('http://h/', { signal: controller.signal });
    const reader = response.body!.getReader();
    const got: number[][] = [];
    let outcome = 'open';
    while (outcome === 'open') {
      if (abandons && got.length === chunks) {
        if (ending === 'abort') controller.abort();
        else await reader.cancel();
        outcome = 'abandoned';
        break;
      }
      const next = reader.read();
      // It may fail while the answers are given below, before it is awaited.
      next.catch(() => undefined);
      await tick();
      answerParked();
      try {
        const { done, value } = await next;
        if (done) outcome = 'done';
        else got.push([...value]);
      } catch (failure) {
        outcome = (failure as Error).message;
      }
    }
    // What the shell answers after the page has let go, as it does for every read it was asked.
    await tick();
    answerParked();
    await tick();

    expect(got).toEqual(Array.from({ length: chunks }, (_, i) => [65 + i]));
    const expected = { end: 'done', failure: 'the connection died', 'no trailer': 'Invalid response body' };
    expect(outcome).toBe(abandons ? 'abandoned' : expected[ending as keyof typeof expected]);
    expect(parked.size).toBe(0);
    expect(settled).toBe(asked.length);
    // Places asked once each, in order, never further than the reads in flight past the ending.
    expect(asked).toEqual(asked.map((_, i) => i));
    expect(asked.length).toBeLessThanOrEqual(chunks + READS_IN_FLIGHT);
    // The body is dropped when the page gives it up, never after it was read to its end.
    expect(dropped).toBe(ending === 'end' ? 0 : 1);
    if (ending === 'reader cancels') await expect(reader.read()).resolves.toEqual({ done: true, value: undefined });
    if (ending === 'abort') await expect(reader.read()).rejects.toThrow(/^Request cancelled$/);
  });
});

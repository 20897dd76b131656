// The injected bridge, run in a fresh jsdom window per test with a recording fetch.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ShellChannel, type ShellBridgeApi } from '../../frontend/bridge/ShellBridge';

const KEY = '0123456789abcdef'.repeat(4);
const SOURCE = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'bridge.js'), 'utf8')
  .replace('__LUMETRA_INVOKE_KEY__', KEY)
  .replace('__LUMETRA_WINDOW_LABEL__', 'main');

interface Bridge extends ShellBridgeApi {
  __deliver(id: number, payload: unknown): void;
  __collect(id: number, index: number, parkId: number): void;
  __bytes(ticket: unknown, buffer: unknown): boolean;
}

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

type Responder = (request: Sent) => Response | Promise<Response>;

function reply(status: string | null, type: string, body: BodyInit): Response {
  const headers: Record<string, string> = { 'Content-Type': type };
  if (status !== null) headers['Lumetra-Ipc-Status'] = status;
  return new Response(body, { status: 200, headers });
}

const okJson = (value: unknown) => reply('ok', 'application/json', JSON.stringify(value));

async function loadBridge(when: 'at-start' | 'after-load' = 'after-load') {
  const sent: Sent[] = [];
  let responder: Responder = () => okJson(null);
  const fakeFetch = async (url: string, init: RequestInit) => {
    const request: Sent = {
      url,
      method: String(init.method),
      headers: Object.fromEntries(new Headers(init.headers).entries()),
      body: init.body,
    };
    sent.push(request);
    return responder(request);
  };
  const beforeParse = (w: any) => {
    w.fetch = fakeFetch;
  };
  let dom: JSDOM;
  if (when === 'at-start') {
    // As the shell injects it: before the document has been parsed.
    const html = `<!doctype html><html><head><script>${SOURCE}</script></head><body></body></html>`;
    dom = new JSDOM(html, { runScripts: 'dangerously', beforeParse });
    await new Promise((resolve) => dom.window.document.addEventListener('DOMContentLoaded', resolve));
  } else {
    dom = new JSDOM('<!doctype html><html><body></body></html>', { runScripts: 'outside-only', beforeParse });
    await new Promise((resolve) => dom.window.addEventListener('load', resolve));
    dom.window.eval(SOURCE);
  }
  const window = dom.window as any;
  return {
    window,
    bridge: window.ShellBridge as Bridge,
    sent,
    respond(next: Responder) {
      responder = next;
    },
  };
}

// The bytes a body carries, whether it is an ArrayBuffer or a view over one.
function bytesOf(body: unknown): number[] {
  const view = ArrayBuffer.isView(body)
    ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength)
    : new Uint8Array(body as ArrayBuffer);
  return Array.from(view);
}

afterEach(() => {
  delete window.ShellBridge;
  vi.restoreAllMocks();
});

describe('argument encoding', () => {
  const u8 = (...bytes: number[]) => new Uint8Array(bytes);
  // raw: the whole argument goes as these bytes; json: it goes as this JSON value.
  const cases: { name: string; args: () => unknown; raw?: number[]; json?: (channelId: number) => unknown }[] = [
    { name: 'Uint8Array as the whole argument', args: () => u8(1, 2, 255), raw: [1, 2, 255] },
    { name: 'ArrayBuffer as the whole argument', args: () => u8(7, 8).buffer, raw: [7, 8] },
    { name: 'other typed array as the whole argument', args: () => new Uint16Array([1]), raw: [1, 0] },
    { name: 'view over part of a buffer', args: () => u8(1, 2, 3, 4).subarray(1, 3), raw: [2, 3] },
    { name: 'Uint8Array inside a field', args: () => ({ data: u8(1, 255) }), json: () => ({ data: [1, 255] }) },
    { name: 'ArrayBuffer inside a field', args: () => ({ buf: u8(3).buffer }), json: () => ({ buf: [3] }) },
    { name: 'Map', args: () => new Map<string, unknown>([['a', 1], ['b', 'x']]), json: () => ({ a: 1, b: 'x' }) },
    {
      name: 'Uint8Array nested in a Map',
      args: () => ({ outer: new Map([['bytes', u8(9, 10)]]) }),
      json: () => ({ outer: { bytes: [9, 10] } }),
    },
    { name: 'no arguments', args: () => undefined, json: () => ({}) },
    { name: 'plain values', args: () => ({ n: 1, s: 'é', l: [null] }), json: () => ({ n: 1, s: 'é', l: [null] }) },
    {
      name: 'ShellChannel',
      args: () => ({ onEvent: new ShellChannel() }),
      json: (channelId) => ({ onEvent: `__CHANNEL__:${channelId}` }),
    },
  ];

  it.each(cases)('$name', async ({ args, raw, json }) => {
    const { bridge, sent } = await loadBridge();
    window.ShellBridge = bridge;
    const value = args();
    await bridge.invoke('plugin:test|echo', value);
    expect(sent).toHaveLength(1);
    const [request] = sent;
    if (raw) {
      expect(request.headers['content-type']).toBe('application/octet-stream');
      expect(bytesOf(request.body)).toEqual(raw);
    } else {
      const channelId = (value as { onEvent?: ShellChannel })?.onEvent?.id ?? -1;
      expect(request.headers['content-type']).toBe('application/json');
      expect(JSON.parse(request.body as string)).toEqual(json!(channelId));
    }
  });

  it('rejects an argument that cannot be written as JSON instead of hanging', async () => {
    const { bridge, sent } = await loadBridge();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(bridge.invoke('plugin:test|echo', cyclic)).rejects.toMatch(/circular/i);
    expect(sent).toHaveLength(0);
  });
});

describe('request', () => {
  it('carries the command, credential, callback ids and the caller headers', async () => {
    const { bridge, sent } = await loadBridge();
    const path = encodeURIComponent('/home/me/a b.json');
    await bridge.invoke('plugin:fs|write_text_file', new Uint8Array([1]), {
      headers: { path, options: '{}', 'lumetra-invoke-key': 'forged', 'Content-Type': 'text/html' },
    });
    const [request] = sent;
    expect(request.url).toBe('lumetra-ipc://localhost/plugin%3Afs%7Cwrite_text_file');
    expect(request.method).toBe('POST');
    expect(request.headers).toMatchObject({
      'lumetra-invoke-key': KEY,
      'content-type': 'application/octet-stream',
      path,
      options: '{}',
    });
    const ids = [request.headers['lumetra-callback'], request.headers['lumetra-error']];
    for (const id of ids) {
      expect(id).toMatch(/^\d+$/);
      expect(Number(id)).toBeLessThanOrEqual(0xffffffff);
    }
    expect(ids[0]).not.toBe(ids[1]);
  });
});

describe('reply decoding', () => {
  const bytes = (type: string, ...b: number[]) => () => reply('ok', type, new Uint8Array(b));
  // resolves / bytes (an ArrayBuffer holding them) / rejects: how the call settles.
  const cases: { name: string; reply: Responder; resolves?: unknown; bytes?: number[]; rejects?: string }[] = [
    { name: 'JSON', reply: () => okJson({ a: [1, 'b'] }), resolves: { a: [1, 'b'] } },
    { name: 'JSON with charset', reply: () => reply('ok', 'application/json; charset=utf-8', '42'), resolves: 42 },
    { name: 'text', reply: () => reply('ok', 'text/plain', 'hello'), resolves: 'hello' },
    { name: 'bytes', reply: bytes('application/octet-stream', 0, 200), bytes: [0, 200] },
    { name: 'bytes of another type', reply: bytes('image/png', 137, 80), bytes: [137, 80] },
    {
      name: 'error as a JSON string',
      reply: () => reply('error', 'application/json', '"plugin:x|y not allowed"'),
      rejects: 'plugin:x|y not allowed',
    },
    { name: 'error as text', reply: () => reply('error', 'text/plain', 'bad'), rejects: 'bad' },
    { name: 'reply without a marker', reply: () => reply(null, 'text/plain', 'not found'), rejects: 'not found' },
    { name: 'transport failure', reply: () => Promise.reject(new TypeError('Load failed')), rejects: 'Load failed' },
  ];

  it.each(cases)('$name', async ({ reply: make, resolves, bytes: expectedBytes, rejects }) => {
    const { bridge, respond } = await loadBridge();
    respond(make);
    const call = bridge.invoke('plugin:test|echo');
    if (rejects !== undefined) {
      await expect(call).rejects.toBe(rejects);
      return;
    }
    const value = await call;
    if (expectedBytes) {
      expect(Object.prototype.toString.call(value)).toBe('[object ArrayBuffer]');
      expect(bytesOf(value)).toEqual(expectedBytes);
    } else {
      expect(value).toEqual(resolves);
    }
  });
});

describe('large byte replies without the extension', () => {
  it('are read from the reply itself: the bridge never opens a second connection', async () => {
    const { bridge, respond, sent } = await loadBridge();
    respond(
      () =>
        new Response(new Uint8Array([5, 6, 7]), {
          status: 200,
          headers: {
            'Content-Type': 'application/octet-stream',
            'Lumetra-Ipc-Status': 'ok',
            // Headers of a road that no longer exists are ignored.
            'Lumetra-Reply-Ticket': 'ab'.repeat(16),
            'Lumetra-Reply-Port': '4321',
          },
        }),
    );
    const value = await bridge.invoke('plugin:test|big');
    expect(bytesOf(value)).toEqual([5, 6, 7]);
    expect(sent).toHaveLength(1);
  });
});

describe('large byte replies handed over by the shell ahead of the reply', () => {
  const TICKET = 'cd'.repeat(16);
  const delivered = (ticket: string) => () =>
    new Response(null, {
      status: 200,
      headers: { 'Content-Type': 'application/octet-stream', 'Lumetra-Ipc-Status': 'ok', 'Lumetra-Reply-Delivered': ticket },
    });

  it('resolves with the buffer held under the reply\'s ticket, once, without another request', async () => {
    const { bridge, respond, sent } = await loadBridge();
    const buffer = new Uint8Array([9, 8, 7]).buffer;
    expect(bridge.__bytes(TICKET, buffer)).toBe(true);
    respond(delivered(TICKET));
    const value = await bridge.invoke('plugin:test|big');
    expect(value).toBe(buffer);
    expect(sent).toHaveLength(1);
    // The ticket is spent: a second reply naming it finds nothing.
    await expect(bridge.invoke('plugin:test|big')).rejects.toBe('the reply was not delivered');
  });

  it('drops a buffer that no reply claims within a minute', async () => {
    const { bridge, window, respond } = await loadBridge();
    // The bridge runs in its own jsdom window: fake that window's timers (an option the types leave out).
    vi.useFakeTimers({ toFake: ['setTimeout'], global: window } as Parameters<typeof vi.useFakeTimers>[0]);
    try {
      expect(bridge.__bytes(TICKET, new ArrayBuffer(4))).toBe(true);
      vi.advanceTimersByTime(60000);
    } finally {
      vi.useRealTimers();
    }
    respond(delivered(TICKET));
    await expect(bridge.invoke('plugin:test|big')).rejects.toBe('the reply was not delivered');
  });

  it('keeps nothing waiting once the reply has claimed its bytes', async () => {
    const { bridge, window, respond } = await loadBridge();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], global: window } as Parameters<typeof vi.useFakeTimers>[0]);
    try {
      const buffer = new ArrayBuffer(8);
      expect(bridge.__bytes(TICKET, buffer)).toBe(true);
      expect(vi.getTimerCount()).toBe(1);
      respond(delivered(TICKET));
      await expect(bridge.invoke('plugin:test|big')).resolves.toBe(buffer);
      // A timer left running for the minute would hold the reply's bytes alive that long.
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    { name: 'a malformed ticket', ticket: 'CD'.repeat(16), buffer: new ArrayBuffer(2) },
    { name: 'a ticket that is not text', ticket: 42, buffer: new ArrayBuffer(2) },
    { name: 'a view instead of a buffer', ticket: TICKET, buffer: new Uint8Array(2) },
    { name: 'no buffer', ticket: TICKET, buffer: undefined },
  ])('refuses $name and keeps nothing', async ({ ticket, buffer }) => {
    const { bridge, respond } = await loadBridge();
    expect(bridge.__bytes(ticket, buffer)).toBe(false);
    respond(delivered(TICKET));
    await expect(bridge.invoke('plugin:test|big')).rejects.toBe('the reply was not delivered');
  });
});

describe('callbacks', () => {
  it('drops both callbacks of a call once either has answered', async () => {
    const { window, bridge, sent, respond } = await loadBridge();
    const warn = vi.spyOn(window.console, 'warn').mockImplementation(() => {});
    let release!: (r: Response) => void;
    respond(() => new Promise<Response>((resolve) => (release = resolve)));

    const call = bridge.invoke('plugin:test|slow');
    const callbackId = Number(sent[0].headers['lumetra-callback']);
    const errorId = Number(sent[0].headers['lumetra-error']);
    bridge.__deliver(errorId, 'first');
    await expect(call).rejects.toBe('first');

    release(okJson('late'));
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(1));
    bridge.__deliver(errorId, 'again');
    expect(warn).toHaveBeenCalledTimes(2);
    expect(warn.mock.calls.map((c: unknown[]) => String(c[0]))).toEqual([
      expect.stringContaining(String(callbackId)),
      expect.stringContaining(String(errorId)),
    ]);
  });

  it.each(['ok', 'error'])('drops both callbacks after an %s reply', async (status) => {
    const { window, bridge, sent, respond } = await loadBridge();
    const warn = vi.spyOn(window.console, 'warn').mockImplementation(() => {});
    respond(() => reply(status, 'application/json', '"done"'));
    await bridge.invoke('plugin:test|echo').catch(() => {});
    bridge.__deliver(Number(sent[0].headers['lumetra-callback']), 'late');
    bridge.__deliver(Number(sent[0].headers['lumetra-error']), 'late');
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('runs a one-shot callback once and a lasting one until unregistered', async () => {
    const { window, bridge } = await loadBridge();
    const warn = vi.spyOn(window.console, 'warn').mockImplementation(() => {});
    const once = vi.fn();
    const lasting = vi.fn();
    const onceId = bridge.transformCallback(once, true);
    const lastingId = bridge.transformCallback(lasting, false);
    for (let i = 0; i < 2; i++) {
      bridge.__deliver(onceId, i);
      bridge.__deliver(lastingId, i);
    }
    bridge.unregisterCallback(lastingId);
    bridge.__deliver(lastingId, 2);
    expect(once.mock.calls).toEqual([[0]]);
    expect(lasting.mock.calls).toEqual([[0], [1]]);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('draws fresh random ids, skipping one already in use', async () => {
    const { window, bridge } = await loadBridge();
    const draws = [7, 7, 4294967295];
    vi.spyOn(window.crypto, 'getRandomValues').mockImplementation(((array: Uint32Array) => {
      array[0] = draws.shift()!;
      return array;
    }) as any);
    expect([bridge.transformCallback(() => {}), bridge.transformCallback(() => {})]).toEqual([7, 4294967295]);
  });

  it('warns about and drops a delivery for an unknown id', async () => {
    const { window, bridge } = await loadBridge();
    const warn = vi.spyOn(window.console, 'warn').mockImplementation(() => {});
    expect(() => bridge.__deliver(12345, { index: 0, message: 'x' })).not.toThrow();
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('12345'));
  });
});

describe('parked channel messages', () => {
  it('collects a parked message and delivers it in order with the direct ones', async () => {
    const { window: page, bridge, sent, respond } = await loadBridge();
    window.ShellBridge = bridge;
    respond(() => reply('ok', 'application/octet-stream', new Uint8Array([5, 6])));
    const seen: unknown[] = [];
    const channel = new ShellChannel((m) => seen.push(m));

    bridge.__collect(channel.id, 0, 17);
    bridge.__deliver(channel.id, { index: 1, message: 'direct' });
    bridge.__deliver(channel.id, { index: 2, end: true });
    expect(seen).toEqual([]);

    await vi.waitFor(() => expect(seen).toHaveLength(2));
    expect(bytesOf(seen[0])).toEqual([5, 6]);
    expect(seen[1]).toBe('direct');
    expect(sent[0].url).toBe('lumetra-ipc://localhost/plugin%3A__shell_channel__%7Cfetch');
    expect(sent[0].headers['lumetra-channel-message']).toBe('17');
    // The end came before the parked message arrived; only now is the callback gone.
    const warn = vi.spyOn(page.console, 'warn').mockImplementation(() => {});
    bridge.__deliver(channel.id, { index: 3, message: 'after the end' });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(seen).toHaveLength(2);
  });

  it('logs a failed collection and delivers nothing', async () => {
    const { window, bridge, respond } = await loadBridge();
    const error = vi.spyOn(window.console, 'error').mockImplementation(() => {});
    respond(() => reply('error', 'application/json', '"no parked message 3"'));
    const received = vi.fn();
    const id = bridge.transformCallback(received, false);
    bridge.__collect(id, 0, 3);
    await vi.waitFor(() => {
      expect(error).toHaveBeenCalledWith(expect.stringContaining('no parked message 3'));
    });
    expect(received).not.toHaveBeenCalled();
  });
});

describe('the bridge object', () => {
  it('is fixed on the window and frozen, with the window label', async () => {
    const { window, bridge } = await loadBridge();
    const descriptor = Object.getOwnPropertyDescriptor(window, 'ShellBridge')!;
    expect(descriptor).toMatchObject({ writable: false, configurable: false });
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(bridge.metadata).toEqual({ currentWindow: { label: 'main' }, currentWebview: { label: 'main' } });
    expect(() => window.eval('"use strict"; window.ShellBridge = {}')).toThrow();
    expect(window.ShellBridge).toBe(bridge);
  });
});

describe('developer-tools key', () => {
  const presses = [
    { keys: { ctrlKey: true, shiftKey: true, code: 'KeyI' }, toggles: true },
    { keys: { ctrlKey: true, code: 'KeyI' }, toggles: false },
    { keys: { shiftKey: true, code: 'KeyI' }, toggles: false },
    { keys: { ctrlKey: true, shiftKey: true, code: 'KeyJ' }, toggles: false },
  ];
  const cases = (['at-start', 'after-load'] as const).flatMap((when) => presses.map((p) => ({ when, ...p })));

  it.each(cases)('injected $when: $keys -> toggles $toggles', async ({ when, keys, toggles }) => {
    const { window, sent } = await loadBridge(when);
    window.document.body.dispatchEvent(new window.KeyboardEvent('keydown', { ...keys, bubbles: true }));
    expect(sent.map((r) => r.url)).toEqual(
      toggles ? ['lumetra-ipc://localhost/plugin%3Awebview%7Cinternal_toggle_devtools'] : [],
    );
  });
});

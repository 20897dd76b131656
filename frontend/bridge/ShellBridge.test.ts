import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, ShellChannel, ShellResource, shellBridge, type ShellBridgeApi } from './ShellBridge';

// A stand-in for the injected bridge that keeps the registered callbacks where a test can
// call them, as the shell's deliveries would.
function fakeBridge() {
  const callbacks = new Map<number, (payload: unknown) => void>();
  let nextId = 100;
  const invokeMock = vi.fn(async (..._call: unknown[]) => undefined as never);
  const api = {
    invoke: invokeMock as ShellBridgeApi['invoke'],
    transformCallback: vi.fn((fn: (payload: unknown) => void) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    }),
    unregisterCallback: vi.fn((id: number) => {
      callbacks.delete(id);
    }),
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
  } satisfies ShellBridgeApi;
  const deliver = (id: number, payload: unknown) => callbacks.get(id)?.(payload);
  return { api, invokeMock, callbacks, deliver };
}

let bridge: ReturnType<typeof fakeBridge>;

beforeEach(() => {
  bridge = fakeBridge();
  window.ShellBridge = bridge.api;
});

afterEach(() => {
  delete window.ShellBridge;
});

describe('ShellChannel', () => {
  // Each case: the payloads in arrival order, what onmessage sees, and after which arrival
  // (0-based) the callback is dropped.
  const cases = [
    {
      name: 'in order, end last',
      arrivals: [{ index: 0, message: 'a' }, { index: 1, message: 'b' }, { index: 2, end: true }],
      expected: ['a', 'b'],
      droppedAfter: 2,
    },
    {
      name: 'late message 0 releases the held message 1',
      arrivals: [{ index: 1, message: 'b' }, { index: 0, message: 'a' }, { index: 2, end: true }],
      expected: ['a', 'b'],
      droppedAfter: 2,
    },
    {
      name: 'end first waits for both messages',
      arrivals: [{ index: 2, end: true }, { index: 1, message: 'b' }, { index: 0, message: 'a' }],
      expected: ['a', 'b'],
      droppedAfter: 2,
    },
    {
      name: 'end between the messages',
      arrivals: [{ index: 0, message: 'a' }, { index: 2, end: true }, { index: 1, message: 'b' }],
      expected: ['a', 'b'],
      droppedAfter: 2,
    },
    {
      name: 'empty stream ends at once',
      arrivals: [{ index: 0, end: true }],
      expected: [],
      droppedAfter: 0,
    },
    {
      name: 'a repeated index is not delivered twice',
      arrivals: [{ index: 0, message: 'a' }, { index: 0, message: 'a' }, { index: 1, end: true }],
      expected: ['a'],
      droppedAfter: 2,
    },
  ];

  it.each(cases)('$name', ({ arrivals, expected, droppedAfter }) => {
    const seen: unknown[] = [];
    const channel = new ShellChannel<string>((m) => seen.push(m));
    expect(bridge.api.transformCallback).toHaveBeenCalledWith(expect.any(Function), false);

    arrivals.forEach((payload, i) => {
      const registered = bridge.callbacks.has(channel.id);
      expect(registered, `still registered before arrival ${i}`).toBe(true);
      bridge.deliver(channel.id, payload);
      expect(bridge.callbacks.has(channel.id), `registered after arrival ${i}`).toBe(i < droppedAfter);
    });
    expect(seen).toEqual(expected);
    expect(bridge.api.unregisterCallback).toHaveBeenCalledTimes(1);
  });

  it('takes messages without onmessage and still ends', () => {
    const channel = new ShellChannel();
    expect(() => {
      bridge.deliver(channel.id, { index: 1, message: 'b' });
      bridge.deliver(channel.id, { index: 0, message: 'a' });
      bridge.deliver(channel.id, { index: 2, end: true });
    }).not.toThrow();
    expect(bridge.callbacks.has(channel.id)).toBe(false);
  });

  it('uses the handler set after creation, and keeps going when it throws', () => {
    const seen: unknown[] = [];
    const channel = new ShellChannel<string>();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    channel.onmessage = (m) => {
      seen.push(m);
      if (m === 'a') throw new Error('handler fault');
    };
    bridge.deliver(channel.id, { index: 1, message: 'b' });
    bridge.deliver(channel.id, { index: 0, message: 'a' });
    expect(seen).toEqual(['a', 'b']);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it('has the bridge form of its id', () => {
    const channel = new ShellChannel();
    expect(channel.__shellForm()).toBe(`__CHANNEL__:${channel.id}`);
  });
});

describe('ShellResource', () => {
  it('closes through the resources command and keeps its rid read-only', async () => {
    const resource = new ShellResource(42);
    await resource.close();
    expect(bridge.invokeMock).toHaveBeenCalledWith('plugin:resources|close', { rid: 42 }, undefined);
    expect(() => {
      (resource as { rid: number }).rid = 7;
    }).toThrow(TypeError);
    expect(resource.rid).toBe(42);
  });
});

describe('outside the shell', () => {
  it('has no bridge, and calls and channels fail with a plain reason', async () => {
    delete window.ShellBridge;
    expect(shellBridge()).toBeUndefined();
    await expect(invoke('plugin:app|version')).rejects.toThrow('not running inside the shell');
    expect(() => new ShellChannel()).toThrow('not running inside the shell');
  });

  it('reads the bridge at every call', async () => {
    delete window.ShellBridge;
    await expect(invoke('plugin:app|name')).rejects.toThrow();
    window.ShellBridge = bridge.api;
    await invoke('plugin:app|name', { a: 1 }, { headers: { X: 'y' } });
    expect(bridge.invokeMock).toHaveBeenCalledWith('plugin:app|name', { a: 1 }, { headers: { X: 'y' } });
  });
});

// Page-side helpers over the shell's injected bridge: calls, ordered message channels and
// handles to shell-side objects. The service-bridge scripts import these from the main bundle.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface ShellBridgeApi {
  invoke<T = unknown>(cmd: string, args?: unknown, options?: InvokeOptions): Promise<T>;
  transformCallback(fn: (payload: any) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  metadata: { currentWindow: { label: string }; currentWebview: { label: string } };
}

declare global {
  interface Window {
    ShellBridge?: ShellBridgeApi;
  }
}

const NOT_IN_SHELL = 'not running inside the shell';

/** The shell's bridge, or undefined outside the shell. Read anew at every call. */
export function shellBridge(): ShellBridgeApi | undefined {
  return typeof window === 'undefined' ? undefined : window.ShellBridge;
}

export function invoke<T = unknown>(cmd: string, args?: unknown, options?: InvokeOptions): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) return Promise.reject(new Error(NOT_IN_SHELL));
  return bridge.invoke<T>(cmd, args, options);
}

type ChannelPayload<T> = { index: number; message: T } | { index: number; end: true };

/**
 * A stream of messages from the shell. The shell numbers them from 0; they may arrive out of
 * order (parked messages are fetched separately), so early ones are held back and every
 * message reaches onmessage in index order. The end marker carries the index after the last
 * message; the callback is dropped once everything before it has been delivered.
 */
export class ShellChannel<T = unknown> {
  readonly id: number;
  onmessage: ((message: T) => void) | undefined;

  #nextIndex = 0;
  #held = new Map<number, T>();
  #endIndex: number | undefined;
  #closed = false;

  constructor(onmessage?: (message: T) => void) {
    const bridge = shellBridge();
    if (!bridge) throw new Error(NOT_IN_SHELL);
    this.onmessage = onmessage;
    this.id = bridge.transformCallback((payload: ChannelPayload<T>) => this.#receive(payload), false);
  }

  /** The form in which the bridge sends a channel as a call argument. */
  __shellForm(): string {
    return `__CHANNEL__:${this.id}`;
  }

  #receive(payload: ChannelPayload<T>): void {
    if (this.#closed) return;
    if ('end' in payload && payload.end) {
      this.#endIndex = payload.index;
    } else if (payload.index === this.#nextIndex) {
      this.#deliver((payload as { message: T }).message);
      while (this.#nextIndex !== this.#endIndex && this.#held.has(this.#nextIndex)) {
        const message = this.#held.get(this.#nextIndex) as T;
        this.#held.delete(this.#nextIndex);
        this.#deliver(message);
      }
    } else if (payload.index > this.#nextIndex) {
      this.#held.set(payload.index, (payload as { message: T }).message);
    }
    if (this.#endIndex !== undefined && this.#nextIndex >= this.#endIndex) this.#close();
  }

  #deliver(message: T): void {
    this.#nextIndex += 1;
    try {
      this.onmessage?.(message);
    } catch (e) {
      // A failing handler must not stall the messages after it.
      console.error('[ShellChannel] onmessage failed:', e);
    }
  }

  #close(): void {
    this.#closed = true;
    this.#held.clear();
    shellBridge()?.unregisterCallback(this.id);
  }
}

/** A handle to an object that lives in the shell until closed. */
export class ShellResource {
  readonly #rid: number;

  constructor(rid: number) {
    this.#rid = rid;
  }

  get rid(): number {
    return this.#rid;
  }

  close(): Promise<void> {
    return invoke<void>('plugin:resources|close', { rid: this.#rid });
  }
}

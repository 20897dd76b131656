import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (cmd: string, args: unknown) => Promise<unknown>;

function installBridge(handler: Handler) {
  const calls: Array<{ cmd: string; args: unknown }> = [];
  window.ShellBridge = {
    invoke: ((cmd: string, args: unknown) => {
      calls.push({ cmd, args });
      return handler(cmd, args);
    }) as never,
    transformCallback: () => 7,
    unregisterCallback: () => {},
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
  };
  return calls;
}

const reply = { rid: 3, currentVersion: '0.5.9', version: '0.6.0', body: 'Notes', date: '2026-12-01T00:00:00Z' };

describe('UpdateService', () => {
  beforeEach(() => vi.resetModules());
  afterEach(() => {
    delete window.ShellBridge;
    vi.restoreAllMocks();
  });

  it('shares one pending check and starts a new one after it settles', async () => {
    let release!: (v: unknown) => void;
    const calls = installBridge(() => new Promise((r) => (release = r)));
    const { checkForUpdate } = await import('./UpdateService');
    const a = checkForUpdate();
    const b = checkForUpdate();
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    release(reply);
    expect(await a).toEqual({ version: '0.6.0', notes: 'Notes', date: '2026-12-01T00:00:00Z' });
    expect(await b).toBe(await a);
    release = () => {};
    const c = checkForUpdate();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    release(null);
    expect(await c).toBeNull();
  });

  it('turns a failed check into no update, but the strict check rejects', async () => {
    installBridge(() => Promise.reject('Could not fetch a valid release JSON from the remote'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { checkForUpdate, checkForUpdateOrFail } = await import('./UpdateService');
    expect(await checkForUpdate()).toBeNull();
    expect(warn).toHaveBeenCalledWith('[Updater] Check failed:', 'Could not fetch a valid release JSON from the remote');
    await expect(checkForUpdateOrFail()).rejects.toBe('Could not fetch a valid release JSON from the remote');
  });

  it('installs after a fresh check with a channel and the rid; no update does nothing', async () => {
    let next: unknown = reply;
    const calls = installBridge(async (cmd) => (cmd === 'plugin:updater|check' ? next : null));
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { installUpdate } = await import('./UpdateService');
    await installUpdate();
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install']);
    const args = calls[1].args as { rid: number; onEvent: { __shellForm(): string } };
    expect(args.rid).toBe(3);
    expect(args.onEvent.__shellForm()).toBe('__CHANNEL__:7');
    next = null;
    await installUpdate();
    expect(calls).toHaveLength(3);
  });

  it('runs one install at a time and keeps it findable while it runs', async () => {
    let finish!: (v: unknown) => void;
    const calls = installBridge((cmd) => (cmd === 'plugin:updater|check' ? Promise.resolve(reply) : new Promise((r) => (finish = r))));
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { installUpdate, runningInstall } = await import('./UpdateService');
    expect(runningInstall()).toBeNull();
    const first = installUpdate();
    const second = installUpdate();
    expect(second).toBe(first);
    expect(runningInstall()).toBe(first);
    await vi.waitFor(() => expect(calls.map((c) => c.cmd)).toContain('plugin:updater|download_and_install'));
    finish(null);
    await first;
    expect(calls.filter((c) => c.cmd === 'plugin:updater|download_and_install')).toHaveLength(1);
    expect(runningInstall()).toBeNull();
  });

  it('passes an install failure on', async () => {
    installBridge(async (cmd) => {
      if (cmd === 'plugin:updater|check') return reply;
      throw 'invalid updater binary format';
    });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { installUpdate } = await import('./UpdateService');
    await expect(installUpdate()).rejects.toBe('invalid updater binary format');
    expect(error).toHaveBeenCalledWith('[Updater] Install failed:', 'invalid updater binary format');
  });
});

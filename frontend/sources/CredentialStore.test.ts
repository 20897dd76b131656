import { describe, expect, it, vi } from 'vitest';
import {
  createCredentialStore,
  credentialStore,
  passwordReadLimitMs,
  passwordsKeptForRunOnly,
  subscribeCredentialStoreStatus,
  type CredentialStoreDeps,
} from './CredentialStore';

type Answer = { value?: unknown; error?: string } | 'never';

/** A credential service whose answers the test decides per command and connection. */
function service(answer: (cmd: string, args: { connectionId: string; password?: string }) => Answer) {
  const timers: Array<{ fn: () => void; ms: number }> = [];
  const late: Array<() => void> = [];
  const warn = vi.fn();
  const deps: CredentialStoreDeps = {
    invoke: vi.fn((cmd: string, args: unknown) => {
      const reply = answer(cmd, args as { connectionId: string });
      if (reply === 'never') return new Promise((resolve) => late.push(() => resolve('late-' + (args as { connectionId: string }).connectionId)));
      return reply.error !== undefined ? Promise.reject(new Error(reply.error)) : Promise.resolve(reply.value ?? null);
    }),
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    clearTimeout: () => undefined,
    warn,
  };
  return { store: createCredentialStore(deps), deps, timers, late, warn };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('createCredentialStore', () => {
  it('sends each command with the connection id and reports success', async () => {
    const { store, deps } = service(() => ({ value: null }));
    await expect(store.storePassword('c1', 'pw')).resolves.toBe(true);
    await expect(store.deletePassword('c1')).resolves.toBe(true);
    expect(vi.mocked(deps.invoke).mock.calls).toEqual([
      ['plugin:credentials|set', { connectionId: 'c1', password: 'pw' }],
      ['plugin:credentials|delete', { connectionId: 'c1' }],
    ]);
    expect(store.status()).toEqual({ state: 'available' });
  });

  it('turns "unavailable" on a failure, tells subscribers once per change and never logs the password', async () => {
    const { store, warn } = service(() => ({ error: 'Secret store unavailable: no session bus' }));
    const listener = vi.fn();
    const unsubscribe = store.subscribe(listener);
    await expect(store.storePassword('c1', 'hunter2')).resolves.toBe(false);
    await expect(store.storePassword('c2', 'hunter3')).resolves.toBe(false);
    expect(store.status()).toEqual({ state: 'unavailable', problem: 'Secret store unavailable: no session bus' });
    expect(listener).toHaveBeenCalledTimes(1);
    expect(JSON.stringify(warn.mock.calls)).not.toMatch(/hunter/);
    unsubscribe();
  });

  it('goes back to "available" when the store answers again', async () => {
    let down = true;
    const { store } = service(() => (down ? { error: 'Secret store unavailable' } : { value: null }));
    await store.storePassword('c1', 'pw');
    down = false;
    await store.storePassword('c1', 'pw');
    expect(store.status().state).toBe('available');
  });

  describe('loadPasswords', () => {
    it('answers with every stored password, null for no entry, without waiting for the bound', async () => {
      const { store, timers } = service((_, { connectionId }) => ({ value: connectionId === 'a' ? 'pa' : null }));
      const { found, failed } = await store.loadPasswords(['a', 'b']);
      expect([...found]).toEqual([['a', 'pa'], ['b', null]]);
      expect(failed.size).toBe(0);
      expect(timers.map((timer) => timer.ms)).toEqual([passwordReadLimitMs]);
    });

    it('waits past the shell\'s own 10 s for a slow keyring; only its own bound gives up, and hands late answers over', async () => {
      expect(passwordReadLimitMs).toBeGreaterThan(10_000);
      const { store, timers, late } = service((_, { connectionId }) => (connectionId === 'slow' ? 'never' : { value: 'p-' + connectionId }));
      const onLate = vi.fn();
      let result: Awaited<ReturnType<typeof store.loadPasswords>> | undefined;
      void store.loadPasswords(['fast', 'slow'], onLate).then((reads) => (result = reads));
      await flush();
      expect(result).toBeUndefined();

      timers[0].fn();
      await flush();
      expect([...(result?.found ?? [])]).toEqual([['fast', 'p-fast']]);
      expect([...(result?.failed ?? [])]).toEqual([['slow', 'The keyring did not answer in 12 s']]);
      expect(store.status().state).toBe('unavailable');

      late[0]();
      await flush();
      expect(onLate).toHaveBeenCalledWith('slow', 'late-slow');
      expect(store.status().state).toBe('available');
    });

    it('names the keyring\'s error for ids whose read fails, and does not wait for the bound', async () => {
      const { store } = service((_, { connectionId }) => (connectionId === 'bad' ? { error: 'Secret store unavailable' } : { value: 'ok' }));
      const { found, failed } = await store.loadPasswords(['good', 'bad']);
      expect([...found]).toEqual([['good', 'ok']]);
      expect([...failed]).toEqual([['bad', 'Secret store unavailable']]);
      expect(store.status().state).toBe('unavailable');
    });

    it('asks nothing for no ids', async () => {
      const { store, deps } = service(() => ({ value: null }));
      await expect(store.loadPasswords([])).resolves.toEqual({ found: new Map(), failed: new Map() });
      expect(deps.invoke).not.toHaveBeenCalled();
    });
  });
});

describe('the page client outside the shell', () => {
  it('keeps passwords for this run only and says so to its subscribers', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const listener = vi.fn();
    const unsubscribe = subscribeCredentialStoreStatus(listener);
    expect(passwordsKeptForRunOnly()).toBe(false);
    await expect(credentialStore.storePassword('c1', 'pw')).resolves.toBe(false);
    expect(passwordsKeptForRunOnly()).toBe(true);
    expect(listener).toHaveBeenCalled();
    unsubscribe();
    warn.mockRestore();
  });
});

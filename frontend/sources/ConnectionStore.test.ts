import { describe, expect, it, vi } from 'vitest';
import {
  afterFailover,
  connectionDisplayName,
  createConnectionStore,
  type Connection,
  type FreeConnection,
  type M3uConnection,
  type XtreamConnection,
} from './ConnectionStore';
import { createCredentialStore, type CredentialStore } from './CredentialStore';

class MemoryStorage implements Storage {
  #items = new Map<string, string>();
  get length() {
    return this.#items.size;
  }
  clear() {
    this.#items.clear();
  }
  getItem(key: string) {
    return this.#items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.#items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.#items.delete(key);
  }
  setItem(key: string, value: string) {
    this.#items.set(key, String(value));
  }
  dump(): Record<string, string> {
    return Object.fromEntries(this.#items);
  }
}

type KeyringMode = 'up' | 'down' | 'silent';

/** The shell's credential service over a map: up, down ("Secret store unavailable") or not answering. */
function keyring(mode: KeyringMode = 'up') {
  const entries = new Map<string, string>();
  const held: Array<() => void> = [];
  const timers: Array<() => void> = [];
  const keys = {
    entries,
    mode,
    /** Lets every unanswered call answer now. */
    answerHeld: () => held.splice(0).forEach((answer) => answer()),
    /** Ends the start-up wait. */
    expireWait: () => timers.splice(0).forEach((fire) => fire()),
    client: undefined as unknown as CredentialStore,
  };
  const run = (cmd: string, { connectionId, password }: { connectionId: string; password?: string }) => {
    if (cmd.endsWith('|set')) entries.set(connectionId, password ?? '');
    if (cmd.endsWith('|delete')) entries.delete(connectionId);
    return cmd.endsWith('|get') ? (entries.get(connectionId) ?? null) : null;
  };
  keys.client = createCredentialStore({
    invoke: (cmd, args) => {
      if (keys.mode === 'down') return Promise.reject(new Error('Secret store unavailable: no keyring daemon'));
      const call = args as { connectionId: string; password?: string };
      if (keys.mode === 'silent') return new Promise((resolve) => held.push(() => resolve(run(cmd, call))));
      return Promise.resolve(run(cmd, call));
    },
    setTimeout: (fire) => timers.push(fire),
    clearTimeout: () => undefined,
    warn: () => undefined,
  });
  return keys;
}

function setup(options: { storage?: MemoryStorage; keys?: ReturnType<typeof keyring> } = {}) {
  const storage = options.storage ?? new MemoryStorage();
  const keys = options.keys ?? keyring();
  const log = vi.fn();
  const warn = vi.fn();
  const store = createConnectionStore({ storage, credentials: keys.client, log, warn, randomId: () => 'new-uuid' });
  return { storage, keys, store, log, warn };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const xtream = (id: string, password = 'pw-' + id): XtreamConnection => ({
  id,
  type: 'xtream',
  name: 'Xtream Provider',
  createdAt: 1,
  server: 'http://' + id + '.example:8080',
  username: 'user-' + id,
  password,
});
const m3u = (id: string): M3uConnection => ({ id, type: 'm3u', name: 'M3U Playlist', createdAt: 2, playlistUrl: 'http://lists.example/' + id + '.m3u' });
const free = (id: string): FreeConnection => ({ id, type: 'free', name: 'Free Channels', createdAt: 3, countries: ['gb', 'fr'] });

const storedList = (storage: MemoryStorage) => JSON.parse(storage.getItem('lumetra-connections') ?? 'null');

describe('records and the active connection', () => {
  it.each([
    ['missing', undefined],
    ['empty', ''],
    ['not JSON', '{oops'],
    ['not a list', '{"id":"a"}'],
  ])('a %s list reads as empty', (_, raw) => {
    const { storage, store } = setup();
    if (raw !== undefined) storage.setItem('lumetra-connections', raw);
    expect(store.listConnections()).toEqual([]);
    expect(store.findActiveConnection()).toBeNull();
  });

  it('upserts in place or at the end and makes the record active', () => {
    const { store } = setup();
    store.upsertConnection(m3u('a'));
    store.upsertConnection(free('b'));
    store.upsertConnection({ ...m3u('a'), name: 'Renamed' });
    expect(store.listConnections().map((connection) => [connection.id, connection.name])).toEqual([
      ['a', 'Renamed'],
      ['b', 'Free Channels'],
    ]);
    expect(store.activeConnectionId()).toBe('a');
    expect(store.findActiveConnection()?.name).toBe('Renamed');
  });

  it('stores the active id as plain text and finds nothing for an id without record', () => {
    const { storage, store } = setup();
    store.saveConnections([m3u('a')]);
    store.setActiveConnectionId('gone');
    expect(storage.getItem('lumetra-active-connection')).toBe('gone');
    expect(store.findActiveConnection()).toBeNull();
  });
});

describe('Xtream passwords', () => {
  it('never reach local storage; reads still carry them', async () => {
    const { storage, keys, store } = setup();
    store.upsertConnection(xtream('x', 'hunter2'));
    await store.passwordWritesSettled();
    expect(JSON.stringify(storage.dump())).not.toContain('hunter2');
    expect(storedList(storage)[0]).not.toHaveProperty('password');
    expect(keys.entries.get('x')).toBe('hunter2');
    expect(store.findActiveConnection()).toMatchObject({ id: 'x', password: 'hunter2' });
  });

  it('come back from the credential store in the next run', async () => {
    const first = setup();
    first.store.saveConnections([xtream('x', 'hunter2'), m3u('m')]);
    await first.store.passwordWritesSettled();
    const next = setup({ storage: first.storage, keys: first.keys });
    await next.store.loadStoredPasswords();
    expect(next.store.listConnections().map((connection) => (connection as XtreamConnection).password)).toEqual(['hunter2', undefined]);
  });

  it('follow a change, the last one winning', async () => {
    const { keys, store } = setup();
    store.saveConnections([xtream('x', 'one')]);
    store.saveConnections([xtream('x', 'two')]);
    store.saveConnections([xtream('x', 'three')]);
    await store.passwordWritesSettled();
    expect(keys.entries.get('x')).toBe('three');
  });

  it('stay in memory only, with the notice state, when no secret store is reachable', async () => {
    const keys = keyring('down');
    const { storage, store } = setup({ keys });
    store.upsertConnection(xtream('x', 'hunter2'));
    await store.passwordWritesSettled();
    expect(JSON.stringify(storage.dump())).not.toContain('hunter2');
    expect(store.findActiveConnection()).toMatchObject({ password: 'hunter2' });
    expect(keys.client.status().state).toBe('unavailable');

    const nextRun = setup({ storage, keys });
    await nextRun.store.loadStoredPasswords();
    expect(nextRun.store.findActiveConnection()).toMatchObject({ password: '' });
  });

  it('reach the credential store once it answers again, at the next save', async () => {
    const keys = keyring('down');
    const { store } = setup({ keys });
    store.saveConnections([xtream('x', 'hunter2')]);
    await store.passwordWritesSettled();
    keys.mode = 'up';
    store.saveConnections(store.listConnections());
    await store.passwordWritesSettled();
    expect(keys.entries.get('x')).toBe('hunter2');
  });

  describe('written in clear before they moved out', () => {
    const legacyList = () => {
      const storage = new MemoryStorage();
      storage.setItem('lumetra-connections', JSON.stringify([{ ...xtream('x', 'old-clear') }, m3u('m')]));
      return storage;
    };

    it('are read with the record and moved at start, the clear text going once stored', async () => {
      const { storage, keys, store } = setup({ storage: legacyList() });
      expect(store.listConnections()[0]).toMatchObject({ password: 'old-clear' });
      await store.loadStoredPasswords();
      await store.passwordWritesSettled();
      expect(keys.entries.get('x')).toBe('old-clear');
      expect(storage.getItem('lumetra-connections')).not.toContain('old-clear');
      expect(store.listConnections()[0]).toMatchObject({ password: 'old-clear' });
    });

    it('keep their clear text through saves while the credential write fails', async () => {
      const keys = keyring('down');
      const { storage, store } = setup({ storage: legacyList(), keys });
      await store.loadStoredPasswords();
      store.saveConnections(store.listConnections().map((connection) => ({ ...connection, name: 'Renamed' })));
      await store.passwordWritesSettled();
      expect(storedList(storage)[0]).toMatchObject({ name: 'Renamed', password: 'old-clear' });

      keys.mode = 'up';
      store.saveConnections(store.listConnections());
      await store.passwordWritesSettled();
      expect(keys.entries.get('x')).toBe('old-clear');
      expect(storedList(storage)[0]).not.toHaveProperty('password');
    });

    it('give way to a new password, which is never written in clear', async () => {
      const keys = keyring('down');
      const { storage, store } = setup({ storage: legacyList(), keys });
      await store.loadStoredPasswords();
      store.saveConnections([xtream('x', 'brand-new')]);
      await store.passwordWritesSettled();
      expect(storage.getItem('lumetra-connections')).not.toMatch(/old-clear|brand-new/);
      expect(store.listConnections()[0]).toMatchObject({ password: 'brand-new' });
    });
  });

  describe('start-up wait', () => {
    async function storedThenSilent() {
      const keys = keyring('up');
      const first = setup({ keys });
      first.store.saveConnections([xtream('x', 'hunter2')]);
      await first.store.passwordWritesSettled();
      keys.mode = 'silent';
      return setup({ storage: first.storage, keys });
    }

    it('waits for a slow keyring and then knows the password', async () => {
      const { keys, store } = await storedThenSilent();
      let started = false;
      void store.loadStoredPasswords().then(() => (started = true));
      await flush();
      expect(started).toBe(false);
      keys.answerHeld();
      await flush();
      expect(started).toBe(true);
      expect(store.passwordProblem('x')).toBeNull();
      expect(store.findActiveConnection() ?? store.listConnections()[0]).toMatchObject({ password: 'hunter2' });
    });

    it('a keyring that never answers is a problem, not an empty password; the late answer is used', async () => {
      const { keys, store } = await storedThenSilent();
      const arrived = vi.fn();
      store.subscribeLatePasswords(arrived);
      const loading = store.loadStoredPasswords();
      keys.expireWait();
      await loading;
      expect(store.passwordProblem('x')).toEqual({ kind: 'unreadable', problem: 'The keyring did not answer in 12 s' });

      // A save while the password is still unknown must not wipe the stored one.
      store.saveConnections(store.listConnections());
      keys.answerHeld();
      await flush();
      keys.answerHeld();
      await store.passwordWritesSettled();
      expect(arrived).toHaveBeenCalledWith('x');
      expect(keys.entries.get('x')).toBe('hunter2');
      expect(store.passwordProblem('x')).toBeNull();
      expect(store.listConnections()[0]).toMatchObject({ password: 'hunter2' });
    });

    it('does not let a late answer override a password set meanwhile', async () => {
      const keys = keyring('up');
      keys.entries.set('x', 'stale');
      const storage = new MemoryStorage();
      storage.setItem('lumetra-connections', JSON.stringify([{ ...xtream('x'), password: undefined }]));
      keys.mode = 'silent';
      const { store } = setup({ storage, keys });
      const loading = store.loadStoredPasswords();
      keys.expireWait();
      await loading;
      store.saveConnections([xtream('x', 'fresh')]);
      keys.answerHeld(); // the late read
      await flush();
      keys.answerHeld(); // the write
      await store.passwordWritesSettled();
      expect(store.listConnections()[0]).toMatchObject({ password: 'fresh' });
      expect(keys.entries.get('x')).toBe('fresh');
    });
  });

  describe('that start-up could not get', () => {
    it.each([
      {
        case: 'the keyring fails: typed for this run only, the stored one left alone',
        mode: 'down' as KeyringMode,
        problem: { kind: 'unreadable', problem: 'Secret store unavailable: no keyring daemon' },
        stored: 'hunter2',
      },
      { case: 'the keyring holds none: typed and stored', mode: 'up' as KeyringMode, problem: { kind: 'missing' }, stored: 'typed' },
    ])('$case', async ({ mode, problem, stored }) => {
      const keys = keyring('up');
      const storage = new MemoryStorage();
      storage.setItem('lumetra-connections', JSON.stringify([{ ...xtream('x'), password: undefined }, m3u('m')]));
      if (mode === 'down') keys.entries.set('x', 'hunter2');
      keys.mode = mode;
      const { store } = setup({ storage, keys });
      await store.loadStoredPasswords();
      expect(store.passwordProblem('x')).toEqual(problem);
      expect(store.passwordProblem('m')).toBeNull();

      keys.mode = 'up';
      store.supplyPassword('x', 'typed');
      expect(store.passwordProblem('x')).toBeNull();
      expect(store.listConnections()[0]).toMatchObject({ password: 'typed' });
      // Saving the record as it is (after opening it, say) keeps a run-only password out of the keyring.
      store.upsertConnection(store.listConnections()[0]);
      await store.passwordWritesSettled();
      expect(keys.entries.get('x')).toBe(stored);
      expect(JSON.stringify(storage.dump())).not.toContain('typed');
    });
  });
});

describe('migrateLegacyConnection', () => {
  const legacy = (record: unknown, extra: Record<string, string> = {}) => {
    const storage = new MemoryStorage();
    storage.setItem('lumetra-connection', typeof record === 'string' ? record : JSON.stringify(record));
    for (const [key, value] of Object.entries(extra)) storage.setItem(key, value);
    return storage;
  };
  const perConnection = {
    'lumetra-favorites': '["m3u-1"]',
    'lumetra-filters': '{"group":"News"}',
    'lumetra-recently-watched': '[]',
    'lumetra-reminders': '[{"id":"r"}]',
    'lumetra-follows': '[]',
    'lumetra-notification-history': '[{"title":"t"}]',
  };

  it('moves the record, its id and its per-connection records', () => {
    const { storage, store, log } = setup({ storage: legacy(m3u('legacy-id'), perConnection) });
    store.migrateLegacyConnection();
    expect(storage.dump()).toEqual({
      'lumetra-connections': JSON.stringify([m3u('legacy-id')]),
      'lumetra-active-connection': 'legacy-id',
      'lumetra-favorites-legacy-id': '["m3u-1"]',
      'lumetra-filters-legacy-id': '{"group":"News"}',
      'lumetra-recently-watched-legacy-id': '[]',
      'lumetra-reminders-legacy-id': '[{"id":"r"}]',
      'lumetra-follows-legacy-id': '[]',
      // The history was never kept per connection before, so it stays where it is.
      'lumetra-notification-history': '[{"title":"t"}]',
    });
    expect(log).toHaveBeenCalledWith('[Migration] Migrated single connection "M3U Playlist" to multi-account format');
    expect(store.findActiveConnection()).toEqual(m3u('legacy-id'));
  });

  it.each([
    ['a numeric id, kept as text', { ...free('x'), id: 7 }, '7'],
    ['no id at all, which gets a new one', { ...free('x'), id: undefined }, 'new-uuid'],
    ['an id that is no UUID, kept', free('conn-1'), 'conn-1'],
  ])('gives a record with %s', (_, record, id) => {
    const { storage, store } = setup({ storage: legacy(record, { 'lumetra-favorites': '[]' }) });
    store.migrateLegacyConnection();
    expect(store.activeConnectionId()).toBe(id);
    expect(store.findActiveConnection()?.id).toBe(id);
    expect(storage.getItem('lumetra-favorites-' + id)).toBe('[]');
  });

  it('moves an Xtream password to the credential store, keeping the clear text until it is there', async () => {
    const keys = keyring('down');
    const { storage, store } = setup({ storage: legacy(xtream('x', 'legacy-pw')), keys });
    store.migrateLegacyConnection();
    await store.passwordWritesSettled();
    expect(storedList(storage)[0]).toMatchObject({ id: 'x', password: 'legacy-pw' });

    keys.mode = 'up';
    store.saveConnections(store.listConnections());
    await store.passwordWritesSettled();
    expect(keys.entries.get('x')).toBe('legacy-pw');
    expect(storage.getItem('lumetra-connections')).not.toContain('legacy-pw');
  });

  it.each([
    ['a list is already stored', legacy(m3u('old'), { 'lumetra-connections': JSON.stringify([free('new')]), 'lumetra-favorites': '[1]' })],
    ['there is no earlier record', legacy(m3u('old'))],
  ])('moves nothing when %s', (name, storage) => {
    if (name.startsWith('there')) storage.removeItem('lumetra-connection');
    const before = storage.dump();
    setup({ storage }).store.migrateLegacyConnection();
    expect(storage.dump()).toEqual(before);
  });

  it.each([['not JSON', '{broken'], ['JSON that is no record', '"text"'], ['null', 'null']])(
    'leaves a record that is %s in place with a warning',
    (_, raw) => {
      const storage = legacy(raw, { 'lumetra-favorites': '[]' });
      const before = storage.dump();
      const { store, warn } = setup({ storage });
      store.migrateLegacyConnection();
      expect(storage.dump()).toEqual(before);
      expect(warn).toHaveBeenCalledWith('[Migration] Failed to migrate old connection:', expect.anything());
    },
  );
});

describe('removeConnection', () => {
  function three(active: string) {
    const context = setup();
    context.store.saveConnections([xtream('a'), m3u('b'), free('c')]);
    context.store.setActiveConnectionId(active);
    return context;
  }

  it.each([
    ['the active one among three', 'b', 'b', 'a'],
    ['the first and active one', 'a', 'a', 'b'],
    ['an inactive one', 'a', 'c', 'a'],
  ])('removing %s', (_, active, removed, nextActive) => {
    const { store } = three(active);
    store.removeConnection(removed);
    expect(store.listConnections().map((connection) => connection.id)).toEqual(['a', 'b', 'c'].filter((id) => id !== removed));
    expect(store.activeConnectionId()).toBe(nextActive);
  });

  it('removing the last one removes the active key', () => {
    const { storage, store } = setup();
    store.upsertConnection(m3u('only'));
    store.removeConnection('only');
    expect(store.listConnections()).toEqual([]);
    expect(storage.getItem('lumetra-active-connection')).toBeNull();
  });

  it("purges the removed connection's records and password, and nothing of the others", async () => {
    const { storage, keys, store } = three('a');
    await store.passwordWritesSettled();
    const prefixes = ['favorites', 'filters', 'recently-watched', 'reminders', 'follows', 'notification-history', 'channel-ids'];
    for (const id of ['a', 'b']) for (const prefix of prefixes) storage.setItem(`lumetra-${prefix}-${id}`, id);
    storage.setItem('lumetra-theme', 'dark');

    store.removeConnection('a');
    await store.passwordWritesSettled();
    expect(Object.keys(storage.dump()).filter((key) => key.endsWith('-a'))).toEqual([]);
    expect(prefixes.every((prefix) => storage.getItem(`lumetra-${prefix}-b`) === 'b')).toBe(true);
    expect(storage.getItem('lumetra-theme')).toBe('dark');
    expect(keys.entries.has('a')).toBe(false);
  });

  it('does not touch the credential store for a connection without password', async () => {
    const keys = keyring('down');
    const { store } = setup({ keys });
    store.saveConnections([m3u('b')]);
    store.removeConnection('b');
    await store.passwordWritesSettled();
    expect(keys.client.status().state).toBe('unknown');
  });
});

describe('afterFailover', () => {
  const record: XtreamConnection = {
    id: 'x',
    type: 'xtream',
    name: 'P',
    createdAt: 1,
    server: 'http://a.example',
    username: 'u',
    password: 'p',
    fallbackServers: ['http://b.example', 'http://c.example'],
  };

  it.each([
    ['the primary answered: unchanged', record, 'http://a.example', 'http://a.example', ['http://b.example', 'http://c.example']],
    ['the last fallback answered: the primary takes its place', record, 'http://c.example', 'http://c.example', ['http://b.example', 'http://a.example']],
    ['the only fallback answered', { ...record, fallbackServers: ['b.example/'] }, 'http://b.example', 'http://b.example', ['http://a.example']],
    [
      'a record left doubled by an older failover loses the copy, not a server',
      { ...record, server: 'http://c.example', fallbackServers: ['http://b.example', 'http://c.example'] },
      'http://b.example',
      'http://b.example',
      ['http://c.example'],
    ],
  ])('%s', (_name, input, answered, server, fallbacks) => {
    const after = afterFailover(input, answered);
    expect(after.server).toBe(server);
    expect(after.fallbackServers).toEqual(fallbacks);
    expect({ ...after, server: undefined, fallbackServers: undefined }).toEqual({ ...input, server: undefined, fallbackServers: undefined });
  });
});

describe('connectionDisplayName', () => {
  it.each<[string, Connection, string]>([
    ['its own name', { ...m3u('a'), name: 'Living room' }, 'Living room'],
    ['the Xtream host without port', xtream('srv'), 'srv.example'],
    ['the Xtream server itself when it is no URL', { ...xtream('a'), server: 'not a url' }, 'not a url'],
    ['the playlist host', m3u('a'), 'lists.example'],
    ['the default for an unreadable playlist URL', { ...m3u('a'), playlistUrl: 'nowhere' }, 'M3U Playlist'],
    ['the countries of free channels', free('a'), 'Free - GB, FR'],
    ['the kind when the name is empty', { ...free('a'), name: '' }, 'Free - GB, FR'],
    ["the kind when the name is another kind's default", { ...m3u('a'), name: 'Free Channels' }, 'lists.example'],
  ])('uses %s', (_, connection, expected) => {
    expect(connectionDisplayName(connection)).toBe(expected);
  });
});

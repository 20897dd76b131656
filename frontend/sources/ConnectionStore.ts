// ConnectionStore: the stored connections, the active one, the move from the single-connection
// storage and the purge on removal. Reads are synchronous; Xtream passwords live apart from the
// records, in the operating system's credential store, with a copy in memory for those reads.

import { credentialStore as defaultCredentials, type CredentialStore } from './CredentialStore';
import type { XtreamCredentials } from './types';
import { normalizeServer } from './XtreamClient';

export type ConnectionType = 'xtream' | 'm3u' | 'free';

interface ConnectionBase {
  /** Random UUID; the suffix of the connection's per-connection keys and guide-cache record. */
  id: string;
  type: ConnectionType;
  name: string;
  /** Epoch milliseconds when the record was built. */
  createdAt: number;
}

export interface XtreamConnection extends ConnectionBase {
  type: 'xtream';
  server: string;
  username: string;
  password: string;
  userAgent?: string;
  fallbackServers?: string[];
}

export interface M3uConnection extends ConnectionBase {
  type: 'm3u';
  playlistUrl: string;
  epgUrl?: string;
}

export interface FreeConnection extends ConnectionBase {
  type: 'free';
  /** Lower-case two-letter codes, in the order the user picked them. */
  countries: string[];
}

export type Connection = XtreamConnection | M3uConnection | FreeConnection;

export const defaultConnectionNames: Readonly<Record<ConnectionType, string>> = {
  xtream: 'Xtream Provider',
  m3u: 'M3U Playlist',
  free: 'Free Channels',
};

export const connectionsKey = 'lumetra-connections';
export const activeConnectionKey = 'lumetra-active-connection';
export const legacyConnectionKey = 'lumetra-connection';

/** Records kept per connection: the prefix, "-" and the connection id. */
export const perConnectionKeyPrefixes = [
  'lumetra-favorites',
  'lumetra-filters',
  'lumetra-recently-watched',
  'lumetra-reminders',
  'lumetra-follows',
  'lumetra-notification-history',
  // Whether the records above hold content channel ids yet.
  'lumetra-channel-ids',
] as const;

// The single-connection storage kept these without a suffix; the notification history came later.
const legacyMovedKeys = perConnectionKeyPrefixes.slice(0, 5);

export function perConnectionKey(prefix: string, connectionId: string): string {
  return prefix + '-' + connectionId;
}

export function credentialsOf(connection: XtreamConnection): XtreamCredentials {
  const creds: XtreamCredentials = {
    server: connection.server,
    username: connection.username,
    password: connection.password,
  };
  if (connection.fallbackServers !== undefined) creds.fallbackServers = connection.fallbackServers;
  if (connection.userAgent !== undefined) creds.userAgent = connection.userAgent;
  return creds;
}

/**
 * The record after a load answered by `answered`: that server becomes `server`, so the next start tries it
 * first, and the previous primary takes its place among the fallbacks. No server the user entered is lost
 * and none appears twice.
 */
export function afterFailover(connection: XtreamConnection, answered: string): XtreamConnection {
  const servers: string[] = [];
  for (const entry of [connection.server, ...(connection.fallbackServers ?? [])]) {
    const url = normalizeServer(String(entry ?? ''));
    if (url !== '' && !servers.includes(url)) servers.push(url);
  }
  const primary = normalizeServer(answered);
  if (primary === '') return connection;
  const at = servers.indexOf(primary);
  if (at < 0) servers.unshift(primary);
  else if (at > 0) [servers[0], servers[at]] = [primary, servers[0]];
  const { fallbackServers: _old, ...rest } = connection;
  const record: XtreamConnection = { ...rest, server: servers[0] };
  if (servers.length > 1) record.fallbackServers = servers.slice(1);
  return record;
}

function hostName(url: string): string | undefined {
  try {
    return new URL(url).hostname;
  } catch {
    return undefined;
  }
}

const defaultNames = new Set(Object.values(defaultConnectionNames));

/** The name a connection is shown under: the user's own, else one made from what it connects to. */
export function connectionDisplayName(connection: Connection): string {
  const name = connection.name;
  if (typeof name === 'string' && name !== '' && !defaultNames.has(name)) return name;
  switch (connection.type) {
    case 'xtream':
      return hostName(connection.server) ?? connection.server;
    case 'm3u':
      return hostName(connection.playlistUrl) ?? defaultConnectionNames.m3u;
    case 'free':
      return 'Free - ' + (connection.countries ?? []).map((code) => String(code).toUpperCase()).join(', ');
    default:
      return typeof name === 'string' ? name : '';
  }
}

export interface ConnectionStoreDeps {
  storage: Storage;
  credentials: CredentialStore;
  log: (...data: unknown[]) => void;
  warn: (...data: unknown[]) => void;
  randomId: () => string;
}

/** Why an Xtream connection's password is not known after start-up. */
export type PasswordProblem =
  /** The keyring failed (or never answered); its text. */
  | { kind: 'unreadable'; problem: string }
  /** The keyring answered and holds none (it was kept for a run only, say). */
  | { kind: 'missing' };

export interface ConnectionStore {
  /** Waits for the keyring's answers; a password it could not give is a `passwordProblem`, never "". */
  loadStoredPasswords(): Promise<void>;
  /** What stands in the way of the connection's password, or null when it is known. */
  passwordProblem(id: string): PasswordProblem | null;
  /**
   * A password the user typed for a connection whose stored one could not be had. When the keyring failed
   * it is kept for this run only (the stored one may still be right); when it had none, it is stored.
   */
  supplyPassword(id: string, password: string): void;
  /** Calls the listener with the id of each password the keyring hands over after start-up went on. */
  subscribeLatePasswords(listener: (id: string) => void): () => void;
  migrateLegacyConnection(): void;
  listConnections(): Connection[];
  saveConnections(list: Connection[]): void;
  activeConnectionId(): string | null;
  setActiveConnectionId(id: string): void;
  findActiveConnection(): Connection | null;
  upsertConnection(connection: Connection): void;
  removeConnection(id: string): void;
  /** Resolves once every password write queued so far has ended (for callers that must know). */
  passwordWritesSettled(): Promise<void>;
}

type StoredRecord = Record<string, unknown> & { id: string };

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isStoredRecord(value: unknown): value is StoredRecord {
  return isRecord(value) && typeof value.id === 'string';
}

function clearTextPassword(record: Record<string, unknown>): string | undefined {
  return typeof record.password === 'string' ? record.password : undefined;
}

export function createConnectionStore(deps: ConnectionStoreDeps): ConnectionStore {
  const credentials = deps.credentials;
  // The password of each Xtream connection as this run knows it; no entry: not known (yet).
  const passwords = new Map<string, string>();
  // What the credential store is known to hold, per connection ("" for no entry).
  const persisted = new Map<string, string>();
  // Writes of one connection run one after another, so a later password never loses to an earlier one.
  const writeQueues = new Map<string, Promise<void>>();
  // Passwords that start-up could not get from the keyring, and why.
  const problems = new Map<string, PasswordProblem>();
  // Passwords typed for this run while the keyring failed: never written over the stored ones.
  const runOnly = new Set<string>();
  const lateListeners = new Set<(id: string) => void>();

  function readStoredList(): StoredRecord[] {
    const raw = deps.storage.getItem(connectionsKey);
    if (raw === null || raw === '') return [];
    try {
      const list: unknown = JSON.parse(raw);
      return Array.isArray(list) ? list.filter(isStoredRecord) : [];
    } catch {
      return [];
    }
  }

  function queue(id: string, work: () => Promise<void>): void {
    const next = (writeQueues.get(id) ?? Promise.resolve()).then(work).catch((failure: unknown) => {
      deps.warn('[Credentials] Password write failed:', failure instanceof Error ? failure.message : failure);
    });
    writeQueues.set(id, next);
    void next.then(() => {
      if (writeQueues.get(id) === next) writeQueues.delete(id);
    });
  }

  // A record written before passwords moved out keeps its clear text until the credential store
  // holds that same password; then the clear text goes.
  function dropClearText(id: string, password: string): void {
    const raw = deps.storage.getItem(connectionsKey);
    if (raw === null) return;
    let list: unknown;
    try {
      list = JSON.parse(raw);
    } catch {
      return;
    }
    if (!Array.isArray(list)) return;
    let changed = false;
    for (const record of list) {
      if (isStoredRecord(record) && record.id === id && record.password === password) {
        delete record.password;
        changed = true;
      }
    }
    if (changed) deps.storage.setItem(connectionsKey, JSON.stringify(list));
  }

  function syncPassword(id: string): void {
    queue(id, async () => {
      const wanted = passwords.get(id);
      if (wanted === undefined || persisted.get(id) === wanted) return;
      const stored = wanted === '' ? await credentials.deletePassword(id) : await credentials.storePassword(id, wanted);
      if (!stored) return; // stays in memory for this run; the next save tries again
      persisted.set(id, wanted);
      dropClearText(id, wanted);
    });
  }

  function forgetPassword(id: string): void {
    passwords.delete(id);
    problems.delete(id);
    runOnly.delete(id);
    queue(id, async () => {
      if (await credentials.deletePassword(id)) persisted.set(id, '');
    });
  }

  /**
   * Writes the list without Xtream passwords and sends changed passwords to the credential store.
   * `heldInClear` names passwords that storage holds only in clear text so far (by connection id).
   */
  function writeList(list: Connection[], heldInClear: ReadonlyMap<string, string>): void {
    const records = list.map((connection) => {
      if (connection.type !== 'xtream') return connection;
      const { password, ...rest } = connection;
      const text = typeof password === 'string' ? password : '';
      const clear = heldInClear.get(connection.id);
      const known = passwords.get(connection.id);
      // An empty password of a connection whose password never arrived is not a change, and a password
      // kept for this run stays out of the keyring until the user changes it.
      if (runOnly.has(connection.id) && text === known) {
        // unchanged
      } else if (known !== undefined || text !== '') {
        runOnly.delete(connection.id);
        if (text !== '') problems.delete(connection.id);
        passwords.set(connection.id, text);
        syncPassword(connection.id);
      }
      const keepClear = clear !== undefined && clear === text && persisted.get(connection.id) !== text;
      return keepClear ? { ...rest, password: clear } : rest;
    });
    deps.storage.setItem(connectionsKey, JSON.stringify(records));
  }

  function clearTextHeld(): Map<string, string> {
    const held = new Map<string, string>();
    for (const record of readStoredList()) {
      const clear = clearTextPassword(record);
      if (record.type === 'xtream' && clear !== undefined) held.set(record.id, clear);
    }
    return held;
  }

  function listConnections(): Connection[] {
    return readStoredList().map((record) => {
      if (record.type !== 'xtream') return { ...record } as unknown as Connection;
      const password = passwords.get(record.id) ?? clearTextPassword(record) ?? '';
      return { ...record, password } as unknown as Connection;
    });
  }

  function saveConnections(list: Connection[]): void {
    writeList(list, clearTextHeld());
  }

  function activeConnectionId(): string | null {
    const id = deps.storage.getItem(activeConnectionKey);
    return id === null || id === '' ? null : id;
  }

  function setActiveConnectionId(id: string): void {
    deps.storage.setItem(activeConnectionKey, id);
  }

  function findActiveConnection(): Connection | null {
    const id = activeConnectionId();
    if (id === null) return null;
    return listConnections().find((connection) => connection.id === id) ?? null;
  }

  function upsertConnection(connection: Connection): void {
    const list = listConnections();
    const index = list.findIndex((stored) => stored.id === connection.id);
    if (index >= 0) list[index] = connection;
    else list.push(connection);
    saveConnections(list);
    setActiveConnectionId(connection.id);
  }

  function removeConnection(id: string): void {
    const list = listConnections();
    const hadPassword = list.some((connection) => connection.id === id && connection.type === 'xtream') || passwords.has(id);
    const remaining = list.filter((connection) => connection.id !== id);
    saveConnections(remaining);
    if (activeConnectionId() === id) {
      if (remaining.length > 0) setActiveConnectionId(remaining[0].id);
      else deps.storage.removeItem(activeConnectionKey);
    }
    for (const prefix of perConnectionKeyPrefixes) deps.storage.removeItem(perConnectionKey(prefix, id));
    if (hadPassword) forgetPassword(id);
  }

  async function loadStoredPasswords(): Promise<void> {
    const toRead: string[] = [];
    const toMove: string[] = [];
    for (const record of readStoredList()) {
      if (record.type !== 'xtream') continue;
      const clear = clearTextPassword(record);
      if (clear !== undefined && clear !== '') {
        passwords.set(record.id, clear);
        toMove.push(record.id);
      } else {
        toRead.push(record.id);
      }
    }
    const { found, failed } = await credentials.loadPasswords(toRead, (id, password) => {
      // Arrived after start-up went on: the user may be looking at a password prompt for it.
      persisted.set(id, password ?? '');
      if (password === null || password === '') return;
      if (!passwords.has(id) || (passwords.get(id) === '' && problems.has(id))) {
        passwords.set(id, password);
        problems.delete(id);
      }
      for (const listener of [...lateListeners]) listener(id);
    });
    for (const [id, password] of found) {
      if (passwords.has(id)) continue;
      passwords.set(id, password ?? '');
      persisted.set(id, password ?? '');
      if (password === null || password === '') problems.set(id, { kind: 'missing' });
    }
    for (const [id, problem] of failed) {
      if (!passwords.has(id)) problems.set(id, { kind: 'unreadable', problem });
    }
    // Clear text left from before passwords moved out goes to the credential store now, not at some later save.
    for (const id of toMove) syncPassword(id);
  }

  function passwordProblem(id: string): PasswordProblem | null {
    const known = passwords.get(id);
    if (known !== undefined && known !== '') return null;
    return problems.get(id) ?? null;
  }

  function supplyPassword(id: string, password: string): void {
    const problem = problems.get(id);
    problems.delete(id);
    passwords.set(id, password);
    if (problem?.kind === 'unreadable') runOnly.add(id);
    else syncPassword(id);
  }

  function subscribeLatePasswords(listener: (id: string) => void): () => void {
    lateListeners.add(listener);
    return () => {
      lateListeners.delete(listener);
    };
  }

  function migrateLegacyConnection(): void {
    const current = deps.storage.getItem(connectionsKey);
    if (current !== null && current !== '') return;
    const raw = deps.storage.getItem(legacyConnectionKey);
    if (raw === null) return;
    try {
      const record: unknown = JSON.parse(raw);
      if (!isRecord(record)) throw new Error('the stored connection is not a record');
      // The id stays what it was (as text, since the active id and the key suffixes are text);
      // only a record without any id gets a new one.
      const id = typeof record.id === 'string' && record.id !== '' ? record.id
        : typeof record.id === 'number' ? String(record.id)
        : deps.randomId();
      const connection = { ...record, id } as unknown as Connection;
      const held = new Map<string, string>();
      const clear = clearTextPassword(record);
      if (connection.type === 'xtream' && clear !== undefined) held.set(id, clear);
      writeList([connection], held);
      setActiveConnectionId(id);
      for (const key of legacyMovedKeys) {
        const value = deps.storage.getItem(key);
        if (value === null) continue;
        deps.storage.setItem(perConnectionKey(key, id), value);
        deps.storage.removeItem(key);
      }
      deps.storage.removeItem(legacyConnectionKey);
      deps.log('[Migration] Migrated single connection "' + String(record.name) + '" to multi-account format');
    } catch (error) {
      deps.warn('[Migration] Failed to migrate old connection:', error);
    }
  }

  async function passwordWritesSettled(): Promise<void> {
    while (writeQueues.size > 0) await Promise.all([...writeQueues.values()]);
  }

  return {
    loadStoredPasswords,
    passwordProblem,
    supplyPassword,
    subscribeLatePasswords,
    migrateLegacyConnection,
    listConnections,
    saveConnections,
    activeConnectionId,
    setActiveConnectionId,
    findActiveConnection,
    upsertConnection,
    removeConnection,
    passwordWritesSettled,
  };
}

function browserStorage(): Storage {
  return globalThis.localStorage;
}

// The page's one store. Storage is looked up at each call, so the module loads before the page has it.
const connectionStore = createConnectionStore({
  get storage() {
    return browserStorage();
  },
  credentials: defaultCredentials,
  log: (...data) => console.log(...data),
  warn: (...data) => console.warn(...data),
  randomId: () => crypto.randomUUID(),
});

export const loadStoredPasswords = (): Promise<void> => connectionStore.loadStoredPasswords();
export const passwordProblem = (id: string): PasswordProblem | null => connectionStore.passwordProblem(id);
export const supplyPassword = (id: string, password: string): void => connectionStore.supplyPassword(id, password);
export const subscribeLatePasswords = (listener: (id: string) => void): (() => void) =>
  connectionStore.subscribeLatePasswords(listener);
export const migrateLegacyConnection = (): void => connectionStore.migrateLegacyConnection();
export const listConnections = (): Connection[] => connectionStore.listConnections();
export const saveConnections = (list: Connection[]): void => connectionStore.saveConnections(list);
export const activeConnectionId = (): string | null => connectionStore.activeConnectionId();
export const setActiveConnectionId = (id: string): void => connectionStore.setActiveConnectionId(id);
export const findActiveConnection = (): Connection | null => connectionStore.findActiveConnection();
export const upsertConnection = (connection: Connection): void => connectionStore.upsertConnection(connection);
export const removeConnection = (id: string): void => connectionStore.removeConnection(id);

// CredentialStore: the page's client of the shell's credential service, which keeps Xtream passwords
// in the operating system's credential store. It never throws: a password it cannot store stays in
// the caller's memory, and the state "unavailable" tells the interface that passwords last for this
// run only.

import { invoke as shellInvoke } from '../bridge/ShellBridge';

export const credentialCommands = {
  set: 'plugin:credentials|set',
  get: 'plugin:credentials|get',
  delete: 'plugin:credentials|delete',
} as const;

/**
 * The page's own bound on reading the stored passwords. The shell already ends each call after 10 s with an
 * error, so this only ends a wait for an answer that never comes back over the bridge; a slow keyring is
 * waited for, not taken for an empty one.
 */
export const passwordReadLimitMs = 12_000;

/** "unknown" until the first answer; "unavailable" after a call failed or went unanswered at start. */
export type CredentialStoreState = 'unknown' | 'available' | 'unavailable';

export interface CredentialStoreStatus {
  state: CredentialStoreState;
  /** Why the store is unavailable (the service's or the bridge's text); only then. */
  problem?: string;
}

/** What the interface shows while the state is "unavailable". */
export const passwordsForThisRunNotice =
  'Passwords cannot be saved: no system keyring is available. Xtream passwords are kept only until ' +
  'Lumetra closes and must be entered again next time.';

export interface CredentialStoreDeps {
  invoke: (cmd: string, args: unknown) => Promise<unknown>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  warn: (...data: unknown[]) => void;
}

export const defaultCredentialStoreDeps: CredentialStoreDeps = {
  invoke: (cmd, args) => shellInvoke(cmd, args),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  warn: (...data) => console.warn(...data),
};

/** A password that arrived after the start-up wait had ended. */
export type LatePasswordHandler = (connectionId: string, password: string | null) => void;

export interface PasswordReads {
  /** The stored password of each connection the store answered for (null: no entry). */
  found: Map<string, string | null>;
  /** Why the password of a connection could not be read: the store's error, or no answer in time. */
  failed: Map<string, string>;
}

export interface CredentialStore {
  /** Stores the password; true once the credential store holds it. */
  storePassword(connectionId: string, password: string): Promise<boolean>;
  /** Removes the entry; true when the store answered (also when there was none). */
  deletePassword(connectionId: string): Promise<boolean>;
  /**
   * The stored passwords of these connections, once every read has answered or failed, at most
   * `passwordReadLimitMs`. An answer that comes after that bound goes to `onLate`.
   */
  loadPasswords(connectionIds: readonly string[], onLate?: LatePasswordHandler): Promise<PasswordReads>;
  status(): CredentialStoreStatus;
  /** Calls the listener whenever the status changes; returns the unsubscribe function. */
  subscribe(listener: () => void): () => void;
}

function failureText(failure: unknown): string {
  if (failure instanceof Error && failure.message !== '') return failure.message;
  if (typeof failure === 'string' && failure !== '') return failure;
  return 'Secret store unavailable';
}

export function createCredentialStore(deps: CredentialStoreDeps = defaultCredentialStoreDeps): CredentialStore {
  let current: CredentialStoreStatus = { state: 'unknown' };
  const listeners = new Set<() => void>();

  function setStatus(next: CredentialStoreStatus): void {
    if (next.state === current.state && next.problem === current.problem) return;
    current = next;
    for (const listener of [...listeners]) listener();
  }

  function answered(): void {
    setStatus({ state: 'available' });
  }

  function failed(action: string, failure: unknown): void {
    const problem = failureText(failure);
    // The service's texts name the connection at most, never the password.
    deps.warn('[Credentials] Could not ' + action + ' a password:', problem);
    setStatus({ state: 'unavailable', problem });
  }

  async function storePassword(connectionId: string, password: string): Promise<boolean> {
    try {
      await deps.invoke(credentialCommands.set, { connectionId, password });
      answered();
      return true;
    } catch (failure) {
      failed('store', failure);
      return false;
    }
  }

  async function deletePassword(connectionId: string): Promise<boolean> {
    try {
      await deps.invoke(credentialCommands.delete, { connectionId });
      answered();
      return true;
    } catch (failure) {
      failed('remove', failure);
      return false;
    }
  }

  async function readPassword(connectionId: string): Promise<string | null> {
    const value = await deps.invoke(credentialCommands.get, { connectionId });
    answered();
    return typeof value === 'string' ? value : null;
  }

  function loadPasswords(connectionIds: readonly string[], onLate?: LatePasswordHandler): Promise<PasswordReads> {
    const reads: PasswordReads = { found: new Map(), failed: new Map() };
    if (connectionIds.length === 0) return Promise.resolve(reads);
    return new Promise((resolve) => {
      let waiting = true;
      let pending = connectionIds.length;
      const finish = () => {
        if (!waiting) return;
        waiting = false;
        deps.clearTimeout(timer);
        resolve(reads);
      };
      const timer = deps.setTimeout(() => {
        if (!waiting) return;
        const problem = 'The keyring did not answer in ' + Math.round(passwordReadLimitMs / 1000) + ' s';
        deps.warn('[Credentials] ' + problem + '; going on without ' + pending + ' stored password(s)');
        for (const id of connectionIds) {
          if (!reads.found.has(id) && !reads.failed.has(id)) reads.failed.set(id, problem);
        }
        setStatus({ state: 'unavailable', problem });
        finish();
      }, passwordReadLimitMs);
      for (const id of connectionIds) {
        readPassword(id).then(
          (password) => {
            pending--;
            if (waiting) reads.found.set(id, password);
            else onLate?.(id, password);
            if (pending === 0) finish();
          },
          (failure) => {
            pending--;
            failed('read', failure);
            if (waiting) reads.failed.set(id, failureText(failure));
            if (pending === 0) finish();
          },
        );
      }
    });
  }

  return {
    storePassword,
    deletePassword,
    loadPasswords,
    status: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** The page's one client. */
export const credentialStore: CredentialStore = createCredentialStore();

export function credentialStoreStatus(): CredentialStoreStatus {
  return credentialStore.status();
}

/** True while passwords cannot be saved, so the ones entered last for this run only. */
export function passwordsKeptForRunOnly(): boolean {
  return credentialStore.status().state === 'unavailable';
}

/** For the interface (React's useSyncExternalStore fits): called at every status change. */
export function subscribeCredentialStoreStatus(listener: () => void): () => void {
  return credentialStore.subscribe(listener);
}

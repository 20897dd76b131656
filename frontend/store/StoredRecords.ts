// Local-storage access for the per-connection records: reading never fails, writing is not
// guarded (a storage error reaches whoever changed the record, so a lost write never looks saved).

/** The base key, with "-" and the connection id appended once a connection is scoped. */
export function scopedKey(base: string, connectionId: string | null): string {
  return connectionId === null ? base : `${base}-${connectionId}`;
}

// Reminders, follows and the notice history switch connection together, so they share one scope.
let reminderScope: string | null = null;

/** Points the reminder, follow and notice-history records at one connection (null: the bare keys). */
export function setReminderNamespace(connectionId: string | null): void {
  reminderScope = connectionId;
  reminderRecordsChanged();
}

const reminderListeners = new Set<() => void>();
let changeQueued = false;

/**
 * Tells the listeners, once after the current task's writes, that the reminders or follows may have
 * changed (a write, or another connection's records). Never during a caller's own drawing.
 */
export function reminderRecordsChanged(): void {
  if (changeQueued || reminderListeners.size === 0) return;
  changeQueued = true;
  queueMicrotask(() => {
    changeQueued = false;
    for (const listener of [...reminderListeners]) listener();
  });
}

/** Calls the listener after reminders or follows change; returns the unsubscribe function. */
export function subscribeReminderRecords(listener: () => void): () => void {
  reminderListeners.add(listener);
  return () => {
    reminderListeners.delete(listener);
  };
}

/** The storage key of a record in the reminders' scope. */
export function reminderScopedKey(base: string): string {
  return scopedKey(base, reminderScope);
}

/** The parsed JSON stored under the key, or undefined when missing, unreadable or not JSON. */
export function readStoredJson(key: string): unknown {
  try {
    const text = globalThis.localStorage?.getItem(key);
    return text == null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

export function writeStoredJson(key: string, value: unknown): void {
  globalThis.localStorage.setItem(key, JSON.stringify(value));
}

/** The list stored under the key, keeping only the elements `isItem` accepts; a damaged record is empty. */
export function readStoredList<T>(key: string, isItem: (value: unknown) => value is T): T[] {
  const stored = readStoredJson(key);
  return Array.isArray(stored) ? stored.filter(isItem) : [];
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

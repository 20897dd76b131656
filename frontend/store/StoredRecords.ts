// Local-storage access for the per-connection records: reading never fails, writing is not
// guarded (a storage error reaches whoever changed the record).

/** The base key, with "-" and the connection id appended once a connection is scoped. */
export function scopedKey(base: string, connectionId: string | null): string {
  return connectionId === null ? base : `${base}-${connectionId}`;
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

// Which loads of which connection are running, kept in the page's session storage: when the page's
// process dies in the middle of one (a playlist or guide too big for its memory, say), the shell reloads
// the page, and that storage outlives the reload but not the program. The start after such a death finds
// the load still marked and does not repeat it by itself, instead of dying of it again and again. A
// channel load's mark holds until the guide's first view has drawn: its logos are part of that load.

export type RunningLoadKind = 'channels' | 'guide';

export interface RunningLoad {
  id: string;
  connectionId: string;
  connectionName: string;
  kind: RunningLoadKind;
}

export interface RunningLoads {
  /** Marks a load as running until the returned function is called (once it ends, either way). */
  begin(connection: { id: string; name: string }, kind: RunningLoadKind): () => void;
  /** The loads the page before this one left marked, taken out; read once, at the start. */
  takeLeftOver(): RunningLoad[];
}

export type MarkStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export const runningLoadsKey = 'lumetra-running-loads';

function isRunningLoad(value: unknown): value is RunningLoad {
  if (typeof value !== 'object' || value === null) return false;
  const load = value as Record<string, unknown>;
  return (
    typeof load.id === 'string' &&
    typeof load.connectionId === 'string' &&
    typeof load.connectionName === 'string' &&
    (load.kind === 'channels' || load.kind === 'guide')
  );
}

/** `storage` is looked up at each use; without one (or when it fails) nothing is remembered. */
export function createRunningLoads(storage: () => MarkStorage | undefined, newId: () => string): RunningLoads {
  function read(): RunningLoad[] {
    try {
      const text = storage()?.getItem(runningLoadsKey);
      if (text == null) return [];
      const parsed = JSON.parse(text) as unknown;
      return Array.isArray(parsed) ? parsed.filter(isRunningLoad) : [];
    } catch {
      return [];
    }
  }

  function write(loads: RunningLoad[]): void {
    try {
      const target = storage();
      if (loads.length === 0) target?.removeItem(runningLoadsKey);
      else target?.setItem(runningLoadsKey, JSON.stringify(loads));
    } catch {
      // A full or missing storage only loses the guard, never the load.
    }
  }

  return {
    begin(connection, kind) {
      const load: RunningLoad = { id: newId(), connectionId: connection.id, connectionName: connection.name, kind };
      write([...read(), load]);
      let ended = false;
      return () => {
        if (ended) return;
        ended = true;
        write(read().filter((running) => running.id !== load.id));
      };
    },
    takeLeftOver() {
      const left = read();
      write([]);
      return left;
    },
  };
}

function sessionStore(): MarkStorage | undefined {
  try {
    return globalThis.sessionStorage;
  } catch {
    return undefined;
  }
}

export const pageRunningLoads: RunningLoads = createRunningLoads(sessionStore, () => crypto.randomUUID());

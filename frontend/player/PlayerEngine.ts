// The stream player controller and its video engine, loaded on first use so the guide starts without them.

import { useCallback, useEffect, useState } from 'react';
import { redactText } from '../sources/Redaction';
// Types only: the module itself is what this loads.
import type { StreamPlayerOptions, StreamPlayerView } from './useStreamPlayer';

export type UseStreamPlayer = (options: StreamPlayerOptions) => StreamPlayerView;

let loadedEngine: UseStreamPlayer | null = null;
let pendingEngine: Promise<UseStreamPlayer> | null = null;

/** Loads the controller and its video engine once; a failed load is tried afresh on the next call. */
export function loadPlayerEngine(): Promise<UseStreamPlayer> {
  if (loadedEngine) return Promise.resolve(loadedEngine);
  if (!pendingEngine) {
    pendingEngine = import('./useStreamPlayer').then(
      (module) => {
        const hook: UseStreamPlayer = module.useStreamPlayer;
        loadedEngine = hook;
        return hook;
      },
      (error: unknown) => {
        pendingEngine = null;
        throw error;
      },
    );
  }
  return pendingEngine;
}

export const engineLoadFailedText = 'The stream player could not be loaded';

export function usePlayerEngine(): { engine: UseStreamPlayer | null; failed: boolean; reload: () => void } {
  const [engine, setEngine] = useState<UseStreamPlayer | null>(() => loadedEngine);
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (engine) return;
    let live = true;
    loadPlayerEngine().then(
      (loaded) => {
        if (live) setEngine(() => loaded);
      },
      (error: unknown) => {
        console.error('[Player] engine failed to load:', redactText(error instanceof Error ? error.message : String(error)));
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [engine, attempt]);
  const reload = useCallback(() => {
    setFailed(false);
    setAttempt((n) => n + 1);
  }, []);
  return { engine, failed, reload };
}

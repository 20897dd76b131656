// The web view starts its media framework on the page's thread at the page's first media question (can
// this stream form play, a source set on a video element). The shell brings the framework's plugin
// registry up to date at start; asked before that has ended, the framework would rebuild the registry
// itself and the page would paint nothing meanwhile. So the player asks its first question only once the
// shell says the registry is current.
import { invoke, shellBridge } from '../bridge/ShellBridge';

export interface MediaFrameworkGate {
  /** Asks the shell now (once), so that a later play finds the answer in. */
  prepare(): void;
  /** True once media questions no longer wait on the shell; asks the shell on first use. */
  isReady(): boolean;
  /** Resolves once isReady() is true; never rejects. The first call starts the time limit of the wait. */
  whenReady(): Promise<void>;
}

/**
 * The longest a play waits for the shell's answer. A registry update that never ends would hold the
 * player on its starting state; after this long the page asks its question anyway.
 */
export const mediaFrameworkWaitMs = 60_000;

export interface MediaFrameworkDeps {
  /** Asks the shell; null outside the shell, where nothing is waited for. */
  ask: (() => Promise<unknown>) | null;
  setTimeout: (run: () => void, ms: number) => unknown;
  warn: (message: string) => void;
}

export function createMediaFrameworkGate(deps: () => MediaFrameworkDeps): MediaFrameworkGate {
  let ready = false;
  let answered: Promise<void> | null = null;
  let open = () => undefined as void;
  let limited = false;

  function prepare(): Promise<void> {
    if (answered) return answered;
    const { ask, warn } = deps();
    answered = new Promise<void>((resolve) => {
      open = () => {
        ready = true;
        resolve();
      };
    });
    if (!ask) open();
    else
      ask().then(open, (error: unknown) => {
        warn('[Player] ' + (error instanceof Error ? error.message : String(error)));
        open();
      });
    return answered;
  }

  return {
    prepare() {
      void prepare();
    },
    isReady() {
      void prepare();
      return ready;
    },
    whenReady() {
      const waiting = prepare();
      if (!ready && !limited) {
        limited = true;
        const { setTimeout, warn } = deps();
        setTimeout(() => {
          if (ready) return;
          warn('[Player] The shell has not said the media framework is ready after ' + mediaFrameworkWaitMs / 1000 + ' s; playing anyway');
          open();
        }, mediaFrameworkWaitMs);
      }
      return waiting;
    },
  };
}

/** The page's one gate, over the shell's "media" service. */
export const mediaFramework: MediaFrameworkGate = createMediaFrameworkGate(() => ({
  ask: shellBridge() ? () => invoke('plugin:media|ready') : null,
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  warn: (message) => console.warn(message),
}));

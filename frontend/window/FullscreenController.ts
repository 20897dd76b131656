// The window's full-screen state for the page, switched behind a short black fade.
import { invoke, shellBridge } from '../bridge/ShellBridge';

type Listener = (fullscreen: boolean) => void;

let state = false;
const listeners = new Set<Listener>();

function windowLabel(): string | null {
  return shellBridge()?.metadata.currentWindow.label ?? null;
}

/** The page's current idea of the window's full-screen state. */
export function isFullscreen(): boolean {
  return state;
}

export function onFullscreenChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function notify(): void {
  for (const l of [...listeners]) l(state);
}

export function withFadeOverlay(action: () => Promise<void> | void): Promise<void> {
  return new Promise((resolve) => {
    const layer = document.createElement('div');
    Object.assign(layer.style, {
      position: 'fixed',
      inset: '0',
      top: '0',
      right: '0',
      bottom: '0',
      left: '0',
      background: '#000',
      zIndex: '99999',
      opacity: '0',
      transition: 'opacity 0.1s ease',
      pointerEvents: 'none',
    });
    document.body.appendChild(layer);
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      layer.remove();
      resolve();
    };
    requestAnimationFrame(() => {
      layer.style.opacity = '1';
    });
    setTimeout(async () => {
      try {
        await action();
      } catch (e) {
        console.error('[Fullscreen] switch failed:', e instanceof Error ? e.message : String(e));
      }
      setTimeout(() => {
        layer.style.opacity = '0';
        layer.addEventListener('transitionend', finish, { once: true });
        setTimeout(finish, 300);
      }, 100);
    }, 120);
  });
}

function failureText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

async function switchTo(target: boolean): Promise<void> {
  const label = windowLabel();
  if (!label) return;
  await withFadeOverlay(async () => {
    const before = state;
    state = target;
    try {
      await invoke('plugin:window|set_fullscreen', { label, value: target });
    } catch (e) {
      // The window did not switch: the page must not go on believing it did (the button's icon
      // and the next toggle follow this state). Ask the window; if that fails too, undo.
      console.error('[Fullscreen] switch failed:', failureText(e));
      try {
        state = Boolean(await invoke<boolean>('plugin:window|is_fullscreen', { label }));
      } catch {
        state = before;
      }
    }
  });
  notify();
}

export function toggleFullscreen(): Promise<void> {
  return switchTo(!state);
}

export async function setFullscreenState(value: boolean): Promise<void> {
  if (!windowLabel() || value === state) return;
  return switchTo(value);
}

/** Takes the window's state once at start; called by the page's bootstrap. */
export async function initFullscreenController(): Promise<void> {
  const label = windowLabel();
  if (!label) return;
  try {
    state = Boolean(await invoke<boolean>('plugin:window|is_fullscreen', { label }));
    notify();
  } catch (e) {
    console.warn('[Fullscreen] state query failed:', failureText(e));
  }
}

/** Test seam: forget state and listeners. */
export function resetFullscreenControllerForTests(): void {
  state = false;
  listeners.clear();
}

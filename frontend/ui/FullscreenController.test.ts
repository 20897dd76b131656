import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  initFullscreenController,
  isFullscreen,
  onFullscreenChange,
  resetFullscreenControllerForTests,
  setFullscreenState,
  toggleFullscreen,
} from './FullscreenController';

function installBridge(fullscreenAtStart = false) {
  const calls: Array<{ cmd: string; args: any }> = [];
  window.ShellBridge = {
    invoke: (async (cmd: string, args: unknown) => {
      calls.push({ cmd, args });
      return cmd === 'plugin:window|is_fullscreen' ? fullscreenAtStart : null;
    }) as never,
    transformCallback: () => 1,
    unregisterCallback: () => {},
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
  };
  return calls;
}

const fadeLayers = () => [...document.body.children].filter((e) => (e as HTMLElement).style.zIndex === '99999');

describe('FullscreenController', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    resetFullscreenControllerForTests();
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.ShellBridge;
    document.body.innerHTML = '';
  });

  it('switches behind a fade and tells listeners afterwards', async () => {
    const calls = installBridge();
    const heard: boolean[] = [];
    onFullscreenChange((v) => heard.push(v));
    const done = toggleFullscreen();
    expect(fadeLayers()).toHaveLength(1);
    expect(isFullscreen()).toBe(false); // changes only when the action runs
    await vi.advanceTimersByTimeAsync(130);
    expect(isFullscreen()).toBe(true);
    expect(calls).toEqual([{ cmd: 'plugin:window|set_fullscreen', args: { label: 'main', value: true } }]);
    expect(heard).toEqual([]);
    await vi.advanceTimersByTimeAsync(500);
    await done;
    expect(heard).toEqual([true]);
    expect(fadeLayers()).toHaveLength(0);
  });

  it('two toggles inside the first wait aim at the same state; a later one returns', async () => {
    const calls = installBridge();
    const a = toggleFullscreen();
    const b = toggleFullscreen();
    await vi.advanceTimersByTimeAsync(1000);
    await Promise.all([a, b]);
    expect(calls.map((c) => c.args.value)).toEqual([true, true]);
    const c = toggleFullscreen();
    await vi.advanceTimersByTimeAsync(1000);
    await c;
    expect(isFullscreen()).toBe(false);
  });

  it('does nothing when the state already matches or outside the shell', async () => {
    const calls = installBridge();
    await setFullscreenState(false);
    expect(calls).toHaveLength(0);
    expect(fadeLayers()).toHaveLength(0);
    delete window.ShellBridge;
    await toggleFullscreen();
    expect(fadeLayers()).toHaveLength(0);
  });

  it('takes the window state at start; later listeners hear nothing until a switch', async () => {
    installBridge(true);
    const early: boolean[] = [];
    onFullscreenChange((v) => early.push(v));
    await initFullscreenController();
    expect(isFullscreen()).toBe(true);
    expect(early).toEqual([true]);
    const late: boolean[] = [];
    onFullscreenChange((v) => late.push(v));
    expect(late).toEqual([]);
  });
});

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

  describe('a switch the window refuses', () => {
    // What the window answers when asked after the refusal: its state, or a failure too.
    const cases: Array<{ what: string; windowSays: boolean | 'fails'; after: boolean }> = [
      { what: 'takes the state the window reports', windowSays: false, after: false },
      { what: 'believes the window when it did switch after all', windowSays: true, after: true },
      { what: 'goes back to the state before when the window cannot be asked either', windowSays: 'fails', after: false },
    ];
    for (const c of cases) {
      it(c.what, async () => {
        const calls: Array<{ cmd: string; value?: boolean }> = [];
        let refuse = true;
        window.ShellBridge = {
          invoke: (async (cmd: string, args: any) => {
            calls.push({ cmd, value: args?.value });
            if (cmd === 'plugin:window|set_fullscreen' && refuse) throw new Error('no window manager');
            if (cmd === 'plugin:window|is_fullscreen') {
              if (c.windowSays === 'fails') throw new Error('gone');
              return c.windowSays;
            }
            return null;
          }) as never,
          transformCallback: () => 1,
          unregisterCallback: () => {},
          metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
        };
        const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
        const heard: boolean[] = [];
        onFullscreenChange((v) => heard.push(v));
        const done = toggleFullscreen();
        await vi.advanceTimersByTimeAsync(1000);
        await done;
        expect(isFullscreen()).toBe(c.after);
        expect(heard).toEqual([c.after]);
        expect(fadeLayers()).toHaveLength(0);
        expect(errors).toHaveBeenCalledWith('[Fullscreen] switch failed:', 'no window manager');
        // The next press aims at the opposite of the real state.
        refuse = false;
        calls.length = 0;
        const next = toggleFullscreen();
        await vi.advanceTimersByTimeAsync(1000);
        await next;
        expect(calls).toEqual([{ cmd: 'plugin:window|set_fullscreen', value: !c.after }]);
        errors.mockRestore();
      });
    }
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { createGuideStore } from '../store/GuideStore';
import { handleGuideKey, keyboardActive, type GuideKeyCallbacks } from './GuideKeyboard';
import type { Channel, Program } from '../records/types';

const HOUR = 3_600_000;
const NOW = 10 * HOUR;

function guide(rows: number) {
  const channels: Channel[] = [];
  const programs = new Map<string, Program[]>();
  for (let i = 0; i < rows; i++) {
    const id = `m3u-${i}`;
    channels.push({ id, name: `Channel ${i}`, streamUrl: `http://x/${i}.m3u8` });
    programs.set(
      id,
      [0, 1, 2].map((h) => ({
        id: `${id}-${NOW - HOUR + h * HOUR}`,
        channelId: id,
        title: `Show ${h}`,
        startTime: NOW - HOUR + h * HOUR,
        endTime: NOW + h * HOUR,
      })),
    );
  }
  return { channels, programs };
}

function setup(rows = 30) {
  localStorage.clear();
  const store = createGuideStore({ now: () => NOW });
  store.getState().switchConnection('c1');
  store.getState().setEPGData(guide(rows));
  const callbacks: Required<GuideKeyCallbacks> = {
    onQuickTune: vi.fn(),
    onOpenSearch: vi.fn(),
    onToggleFullscreen: vi.fn(),
    onChannelInfo: vi.fn(),
    onOpenSettings: vi.fn(),
    onShowShortcuts: vi.fn(),
    onEscape: vi.fn(),
  };
  const container = { scrollLeft: 0, scrollTop: 0, clientWidth: 1400, clientHeight: 600, scrollHeight: 2000 };
  const scrollToNow = vi.fn();
  const press = (key: string, init: KeyboardEventInit = {}, target: Element = document.body) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
    Object.defineProperty(event, 'target', { value: target });
    handleGuideKey(event, { now: NOW, scrollToNow, container, windowStart: NOW - 6 * HOUR, callbacks, store });
    return event;
  };
  return { store, callbacks, container, scrollToNow, press };
}

describe('guide keys', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('ArrowDown with no focused row focuses row 0; ArrowLeft without a programme does nothing', () => {
    const { store, press } = setup();
    store.getState().setFocus(-1, null);
    press('ArrowLeft');
    expect(store.getState().focusedChannelIndex).toBe(-1);
    press('ArrowDown');
    expect(store.getState().focusedChannelIndex).toBe(0);
  });

  it('PageDown near the end stops at the last row and scrolls it into view', () => {
    const { store, press, container } = setup(30);
    store.getState().setFocus(25, null);
    expect(press('PageDown').defaultPrevented).toBe(true);
    expect(store.getState().focusedChannelIndex).toBe(29);
    // row 29 spans 29*60+40 .. +60; the view shows scrollTop+40 .. scrollTop+600
    expect(container.scrollTop).toBe(29 * 60 + 40 + 60 - 600);
  });

  it('R resets every filter and the search text', () => {
    const { store, press } = setup();
    const s = store.getState();
    s.setShowRecentOnly(true);
    s.setShowHDOnly(true);
    s.setSearchQuery('news');
    press('r');
    const after = store.getState();
    expect([after.showRecentOnly, after.showHDOnly, after.showFavoritesOnly, after.showWithGuideOnly]).toEqual([
      false, false, false, false,
    ]);
    expect(after.searchQuery).toBe('');
  });

  it('N focuses the programme on air in the focused row', () => {
    const { store, press, scrollToNow } = setup();
    store.getState().setFocus(3, null);
    press('n');
    expect(scrollToNow).toHaveBeenCalledWith(true);
    expect(store.getState().focusedProgramId).toBe(`m3u-3-${NOW}`);
  });

  it.each([
    ['v', 'showFavoritesOnly'],
    ['G', 'showWithGuideOnly'],
    ['h', 'showHDOnly'],
  ] as const)('%s toggles %s', (key, field) => {
    const { store, press } = setup();
    press(key);
    expect(store.getState()[field]).toBe(true);
  });

  it.each([
    ['f', 'onToggleFullscreen'],
    ['F11', 'onToggleFullscreen'],
    ['i', 'onChannelInfo'],
    ['s', 'onOpenSettings'],
    ['/', 'onQuickTune'],
    ['?', 'onShowShortcuts'],
  ] as const)('%s calls %s', (key, cb) => {
    const { callbacks, press } = setup();
    press(key);
    expect(callbacks[cb]).toHaveBeenCalledTimes(1);
  });

  it('in the search box Ctrl+F opens search but a plain v is text', () => {
    const { store, callbacks, press } = setup();
    const input = document.createElement('input');
    document.body.append(input);
    input.focus();
    press('f', { ctrlKey: true }, input);
    expect(callbacks.onOpenSearch).toHaveBeenCalledTimes(1);
    const v = press('v', {}, input);
    expect(v.defaultPrevented).toBe(false);
    expect(store.getState().showFavoritesOnly).toBe(false);
  });

  it('is quiet while the focus is inside the player overlay', () => {
    const { store, callbacks, press } = setup();
    document.body.innerHTML = '<div class="player-overlay"><button id="b">x</button></div>';
    const button = document.getElementById('b')!;
    button.focus();
    expect(keyboardActive()).toBe(false);
    press('ArrowDown', {}, button);
    press(' ', { ctrlKey: true }, button);
    expect(store.getState().focusedChannelIndex).not.toBe(1);
    expect(callbacks.onQuickTune).not.toHaveBeenCalled();
  });

  it('Enter on a focused programme selects it, Escape clears and asks to leave full screen', () => {
    const { store, press, callbacks } = setup();
    store.getState().setFocus(2, `m3u-2-${NOW}`);
    press('Enter');
    expect(store.getState().selectedProgram?.id).toBe(`m3u-2-${NOW}`);
    expect(store.getState().selectedChannel?.id).toBe('m3u-2');
    expect(press('Escape').defaultPrevented).toBe(true);
    expect(store.getState().selectedProgram).toBeNull();
    expect(callbacks.onEscape).toHaveBeenCalledTimes(1);
  });
});

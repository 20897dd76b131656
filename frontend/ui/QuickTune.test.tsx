import { cleanup, fireEvent, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel } from '../records/types';
import { useGuideStore } from '../store/GuideStore';
import { addRecent, setRecentNamespace } from '../store/RecentlyWatched';
import { channel, program } from '../store/testFixtures';
import { fakeTimeouts } from '../testing/fakeTimeouts';
import { QuickTune, revealItem, type QuickTuneProps } from './QuickTune';

// Logos are handed over at once, as object URLs named after their addresses.
vi.mock('../sources/LogoLoader', async (original) => ({
  ...(await original<typeof import('../sources/LogoLoader')>()),
  pageLogoLoader: {
    want: (src: string, listener: (view: string) => void) => {
      listener('blob:' + src);
      return () => {};
    },
    idle: () => Promise.resolve(),
  },
}));

const NOW = Date.UTC(2024, 5, 10, 18, 10);
const HOUR = 3_600_000;

const channels: Channel[] = [
  { ...channel('bbc1', 'UK: BBC ONE HD'), logo: 'http://logo/bbc1.png' },
  channel('bbc2', 'UK: BBC TWO'),
  channel('cnn', 'US: CNN', undefined, 'cnn.us'),
  channel('markup', 'Sky <img src=x onerror=alert(1)> News'),
  channel('fox', 'FOX'),
];

beforeEach(() => {
  localStorage.clear();
  setRecentNamespace(null);
  useGuideStore.setState(useGuideStore.getInitialState(), true);
  useGuideStore.setState({
    allChannels: channels,
    favorites: new Set(['bbc2']),
    programsByChannel: new Map([
      // CNN's guide key is its epgId.
      ['cnn.us', [program('cnn.us', NOW - HOUR, NOW - 1), { ...program('cnn.us', NOW, NOW + HOUR), title: 'Newsroom <b>live</b>' }]],
      ['fox', [program('fox', NOW + 1, NOW + HOUR)]],
    ]),
  });
});

afterEach(cleanup);

function setup(overrides: Partial<QuickTuneProps> = {}, wrap = (el: ReactElement) => el) {
  const onChannelSelect = vi.fn();
  const onClose = vi.fn();
  const fake = fakeTimeouts();
  const props: QuickTuneProps = { visible: true, onChannelSelect, onClose, clock: () => NOW, timers: fake.timers, ...overrides };
  const view = render(wrap(<QuickTune {...props} />));
  const q = <T extends Element = HTMLElement>(selector: string) => view.container.querySelector<T & Element>(selector);
  const input = () => q<HTMLInputElement>('.channel-search-input')!;
  const type = (text: string) => fireEvent.change(input(), { target: { value: text } });
  const key = (name: string) => fireEvent.keyDown(input(), { key: name });
  const names = () => [...view.container.querySelectorAll('.channel-search-item-name')].map((n) => n.textContent);
  const selected = () => q('.channel-search-item.selected .channel-search-item-name')?.textContent ?? null;
  const rerender = (next: Partial<QuickTuneProps>) => view.rerender(wrap(<QuickTune {...props} {...next} />));
  return { ...view, q, input, type, key, names, selected, rerender, onChannelSelect, onClose, fake };
}

describe('QuickTune', () => {
  it('draws nothing while hidden', () => {
    const { container } = setup({ visible: false });
    expect(container.innerHTML).toBe('');
  });

  it('shows the recently watched channels under their label while nothing is typed', () => {
    addRecent('fox', 1);
    addRecent('gone', 2);
    addRecent('bbc1', 3);
    const t = setup();
    expect(t.q('.channel-search-section-label')?.textContent).toBe('Recently Watched');
    expect(t.names()).toEqual(['BBC One', 'FOX']);
    expect(t.q('.channel-search-input')?.getAttribute('placeholder')).toBe('Quick Tune — type a channel name...');
    expect(t.q('.channel-search-hint')?.textContent).toBe('↑↓ Navigate · Enter Select · Esc Close');
  });

  it.each([
    ['', 'No recently watched channels'],
    ['   ', 'No recently watched channels'],
    ['zzz', 'No channels found'],
  ])('with no results for %j says %j and draws no list', (query, text) => {
    const t = setup();
    t.type(query);
    expect(t.q('.channel-search-empty')?.textContent).toBe(text);
    expect(t.q('.channel-search-results')).toBeNull();
    expect(t.q('.channel-search-section-label')).toBeNull();
  });

  it('lists matches with the favourite star, the display name, the on-air title and the logo', () => {
    const t = setup();
    t.type('UK: BBC');
    expect(t.names()).toEqual(['★ BBC Two', 'BBC One']);
    expect(t.q('.channel-search-item-fav')?.textContent).toBe('★ ');
    expect(t.q('.channel-search-section-label')).toBeNull();
    const logos = t.container.querySelectorAll<HTMLImageElement>('img.channel-search-item-logo');
    expect([...logos].map((img) => img.getAttribute('src'))).toEqual(['blob:http://logo/bbc1.png']);

    const nowTitle = (query: string) => {
      t.type(query);
      return t.q('.channel-search-item-now')?.textContent ?? null;
    };
    // CNN's programme is on air at NOW (found under its epgId); FOX's starts a moment later.
    expect(nowTitle('cnn')).toBe('Newsroom <b>live</b>');
    expect(t.container.querySelector('b')).toBeNull();
    expect(nowTitle('fox')).toBeNull();
  });

  it('shows provider text as text', () => {
    const t = setup();
    t.type('sky');
    expect(t.names()).toEqual(['Sky <img src=x onerror=alert(1)> News']);
    expect(t.container.querySelector('img:not(.channel-search-item-logo)')).toBeNull();
  });

  it('moves the selection with the arrows within the results and picks it with Enter', () => {
    const t = setup();
    t.type('bbc');
    expect(t.selected()).toBe('★ BBC Two');
    t.key('ArrowUp');
    expect(t.selected()).toBe('★ BBC Two');
    t.key('ArrowDown');
    t.key('ArrowDown');
    expect(t.selected()).toBe('BBC One');
    t.key('Enter');
    expect(t.onChannelSelect).toHaveBeenCalledWith(channels[0]);
    expect(t.onClose).not.toHaveBeenCalled();
  });

  it('keeps the selection at 0 on an empty list, and Enter there does nothing', () => {
    const t = setup();
    t.type('zzz');
    t.key('ArrowDown');
    t.key('Enter');
    expect(t.onChannelSelect).not.toHaveBeenCalled();
    t.type('bbc');
    expect(t.selected()).toBe('★ BBC Two');
  });

  it('lowers the selection to the new last result when the list shortens', () => {
    const t = setup();
    t.type('o');
    t.key('ArrowDown');
    t.key('ArrowDown');
    t.key('ArrowDown');
    t.type('bbc');
    expect(t.names()).toHaveLength(2);
    expect(t.selected()).toBe('BBC One');
  });

  it('closes on Escape; stops its four keys and lets every other key travel on', () => {
    const outer = vi.fn();
    const t = setup({}, (el) => <div onKeyDown={(e) => outer(e.key)}>{el}</div>);
    t.type('bbc');
    for (const name of ['ArrowDown', 'ArrowUp', 'Enter', 'Escape']) t.key(name);
    expect(t.onClose).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
    t.key('a');
    t.key(' ');
    expect(outer.mock.calls).toEqual([['a'], [' ']]);
  });

  it('selects under a moving pointer and picks on a click', () => {
    const t = setup();
    t.type('bbc');
    const items = t.container.querySelectorAll('.channel-search-item');
    fireEvent.mouseMove(items[0], { clientX: 20, clientY: 10 }); // the first event only tells where it is
    fireEvent.mouseEnter(items[1], { clientX: 20, clientY: 60 });
    expect(t.selected()).toBe('BBC One');
    fireEvent.click(items[0]);
    expect(t.onChannelSelect).toHaveBeenCalledWith(channels[1]);
  });

  it('keeps the keyboard selection when the list scrolls under a resting pointer', () => {
    const t = setup();
    t.type('bbc');
    const items = () => t.container.querySelectorAll('.channel-search-item');
    fireEvent.mouseMove(items()[1], { clientX: 20, clientY: 60 });
    const before = t.selected();
    fireEvent.keyDown(t.input(), { key: 'ArrowDown' });
    const chosen = t.selected();
    expect(chosen).not.toBe(before);
    // What the web view sends when the rows move under the pointer: the same spot again.
    fireEvent.mouseEnter(items()[0], { clientX: 20, clientY: 60 });
    fireEvent.mouseMove(items()[0], { clientX: 20, clientY: 60 });
    expect(t.selected()).toBe(chosen);
    // A real movement takes over again.
    fireEvent.mouseMove(items()[0], { clientX: 21, clientY: 60 });
    expect(t.selected()).toBe(items()[0].querySelector('.channel-search-item-name')!.textContent);
  });

  it('closes on a click on the backdrop but not on one inside the panel', () => {
    const t = setup();
    fireEvent.click(t.q('.channel-search-overlay')!);
    fireEvent.click(t.input());
    expect(t.onClose).not.toHaveBeenCalled();
    fireEvent.click(t.q('.channel-search-backdrop')!);
    expect(t.onClose).toHaveBeenCalledTimes(1);
  });

  it('focuses the input when created and again after the opening event', () => {
    const t = setup();
    expect(document.activeElement).toBe(t.input());
    t.input().blur();
    expect(t.fake.delays()).toEqual([0]);
    t.fake.runAll();
    expect(document.activeElement).toBe(t.input());
  });

  it('starts every opening with an empty query, the first result selected and the recent list re-read', () => {
    addRecent('fox', 1);
    const t = setup();
    t.type('bbc');
    t.key('ArrowDown');
    t.rerender({ visible: false });
    expect(t.container.innerHTML).toBe('');
    addRecent('cnn', 2);
    t.rerender({ visible: true });
    expect(t.input().value).toBe('');
    expect(t.names()).toEqual(['CNN', 'FOX']);
    expect(t.selected()).toBe('CNN');
  });
});

describe('revealItem', () => {
  function list(scrollTop: number) {
    return { scrollTop, clientHeight: 100, getBoundingClientRect: () => ({ top: 50 }) };
  }
  const item = (top: number, bottom: number) => ({ getBoundingClientRect: () => ({ top, bottom }) });

  it.each([
    ['inside', 60, 90, 200],
    ['above', 30, 60, 180],
    ['below', 140, 170, 220],
    ['touching the bottom edge', 120, 150, 200],
  ])('an item %s the list moves the scroll just enough', (_, top, bottom, scrollTop) => {
    const box = list(200);
    revealItem(box, item(top, bottom));
    expect(box.scrollTop).toBe(scrollTop);
  });
});

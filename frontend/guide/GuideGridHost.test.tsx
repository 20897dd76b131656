import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useGuideStore } from '../store/GuideStore';
import { setDensity } from './DensitySetting';
import { guideWindowStart, timeToX, xToTime } from './GuideGeometry';
import { GuideGridHost } from './GuideGridHost';
import type { Channel, Program, ProgramsByChannel } from './types';

// jsdom lays nothing out: give the scroll container a 1000 × 600 viewport and a scrollTo that
// moves it, and keep every scrollTo call.
const viewport = { width: 1000, height: 600 };
const scrollCalls: Array<{ left?: number; top?: number; behavior?: string }> = [];
const isContainer = (el: Element) => el.classList.contains('epg-scroll-container');
const patched: Array<[keyof HTMLElement, PropertyDescriptor | undefined]> = [];

function patch(name: keyof HTMLElement, descriptor: PropertyDescriptor) {
  patched.push([name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)]);
  Object.defineProperty(HTMLElement.prototype, name, { configurable: true, ...descriptor });
}

const MIN = 60_000;
const HOUR = 60 * MIN;
const startOfTest = new Date(2025, 2, 10, 10, 59, 30).getTime();

function channelList(count: number): Channel[] {
  return Array.from({ length: count }, (_, i) => ({ id: `c${i}`, name: `Channel ${i}`, streamUrl: `http://s/${i}` }));
}

/** Half-hour programmes for every channel across the whole window around `now`. */
function guideFor(channels: Channel[], now: number): ProgramsByChannel {
  const from = guideWindowStart(now) - 2 * HOUR;
  const programs: ProgramsByChannel = new Map();
  for (const c of channels) {
    const row: Program[] = [];
    for (let t = from; t < from + 34 * HOUR; t += 30 * MIN) {
      row.push({ id: `${c.id}@${t}`, channelId: c.id, title: `${c.id} show`, startTime: t, endTime: t + 30 * MIN });
    }
    programs.set(c.id, row);
  }
  return programs;
}

function container(): HTMLElement {
  return document.querySelector<HTMLElement>('.epg-scroll-container')!;
}

function scrollBy(dx: number, dy = 0) {
  const el = container();
  el.scrollLeft += dx;
  el.scrollTop += dy;
  fireEvent.scroll(el);
}

/** Moves the fake clock in steps, letting React render between them as it would in a page. */
function advance(ms: number, step = 1000) {
  for (let left = ms; left > 0; left -= step) act(() => vi.advanceTimersByTime(Math.min(step, left)));
}

beforeEach(() => {
  vi.useFakeTimers({
    now: startOfTest,
    toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
  localStorage.clear();
  scrollCalls.length = 0;
  patch('clientWidth', { get(this: HTMLElement) { return isContainer(this) ? viewport.width : 0; } });
  patch('clientHeight', { get(this: HTMLElement) { return isContainer(this) ? viewport.height : 0; } });
  patch('scrollTo', {
    value(this: HTMLElement, options: ScrollToOptions) {
      scrollCalls.push({ ...options });
      if (options.left !== undefined) this.scrollLeft = options.left;
      if (options.top !== undefined) this.scrollTop = options.top;
    },
  });
  useGuideStore.setState(useGuideStore.getInitialState(), true);
  setDensity('comfortable');
});

afterEach(() => {
  cleanup();
  for (const [name, descriptor] of patched.splice(0).reverse()) {
    if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  }
  vi.useRealTimers();
});

function loadGuide(channels: Channel[], programs = guideFor(channels, Date.now())) {
  act(() => useGuideStore.getState().setEPGData({ channels, programs }));
}

/** scrollLeft that puts t a quarter of the visible programme width from the left. */
function leftFor(t: number, windowStart: number) {
  return timeToX(t, windowStart) - (viewport.width - 200) / 4;
}

describe('scroll position', () => {
  it('opens at the top, at the current time', () => {
    loadGuide(channelList(50));
    render(<GuideGridHost />);
    expect(container().scrollTop).toBe(0);
    expect(container().scrollLeft).toBe(leftFor(startOfTest, guideWindowStart(startOfTest)));
    expect(scrollCalls.at(-1)?.behavior).toBe('auto');
  });

  it('shifts by −240 px when the hour rolls over, keeping the same times in view', () => {
    loadGuide(channelList(50));
    render(<GuideGridHost />);
    scrollBy(500);
    advance(20);
    const before = { left: container().scrollLeft, start: guideWindowStart(Date.now()) };
    const block = () => document.querySelector<HTMLElement>('.epg-program-block[title="c0 show"]')!;
    const blockOnScreen = () => parseFloat(block().style.left) - container().scrollLeft;
    const shownBefore = blockOnScreen();

    advance(60_000); // the minute clock's next tick is in the next hour
    const start = guideWindowStart(Date.now());
    expect(start - before.start).toBe(HOUR);
    expect(container().scrollLeft).toBe(before.left - 240);
    expect(xToTime(container().scrollLeft, start)).toBe(xToTime(before.left, before.start));
    expect(blockOnScreen()).toBe(shownBefore);
  });

  const afternoon = new Date(2025, 2, 10, 14, 10).getTime();
  it.each([
    { name: '3 hours ahead, quiet for a minute: returns', start: afternoon, scrolls: [{ at: 0, dx: 720 }], returns: [300_000] },
    { name: 'far in the past: stays', start: afternoon, scrolls: [{ at: 0, dx: -1400 }], returns: [] },
    { name: 'scrolled 50 s before a check: waits for the next', start: afternoon, scrolls: [{ at: 250_000, dx: 720 }], returns: [600_000] },
    // The window moves at the first minute tick (60.5 s), which restarts the timer.
    { name: 'restarted by the hour roll-over', start: startOfTest, scrolls: [{ at: 0, dx: 720 }], returns: [360_000] },
  ])('the return timer, $name', ({ start, scrolls, returns }) => {
    vi.setSystemTime(start);
    loadGuide(channelList(50));
    render(<GuideGridHost />);
    const returned: number[] = [];
    let elapsed = 0;
    const watch = (until: number) => {
      for (; elapsed < until; elapsed += 1000) {
        scrollCalls.length = 0;
        advance(1000);
        const call = scrollCalls.find((c) => c.behavior === 'smooth');
        if (call) {
          returned.push(elapsed + 1000);
          expect(call.left).toBe(leftFor(Date.now(), guideWindowStart(Date.now())));
        }
      }
    };
    for (const { at, dx } of scrolls) {
      watch(at);
      scrollBy(dx);
    }
    watch(620_000);
    // Once back at the current time, every later check glides there again.
    expect(returned.slice(0, returns.length)).toEqual(returns);
    if (returns.length === 0) expect(returned).toEqual([]);
  });

  it('a new search, filter or density gives a new container at the top and at the current time', () => {
    loadGuide(channelList(50));
    const { rerender } = render(<GuideGridHost />);
    const steps: Array<() => void> = [
      () => act(() => useGuideStore.getState().setSearchQuery('Channel 1')),
      () => act(() => useGuideStore.getState().setSelectedRegion('us')),
      () => {
        setDensity('compact');
        rerender(<GuideGridHost />);
      },
    ];
    for (const step of steps) {
      const old = container();
      scrollBy(2000, 900);
      advance(20);
      step();
      expect(container()).not.toBe(old);
      expect(container().scrollTop).toBe(0);
      expect(container().scrollLeft).toBe(leftFor(Date.now(), guideWindowStart(Date.now())));
    }
    // The compact density: 40 px rows.
    expect(document.querySelector<HTMLElement>('.epg-grid-row')!.style.height).toBe('40px');
  });

  it('scrolls to the current time once the first channels arrive', () => {
    render(<GuideGridHost />);
    expect(container().scrollLeft).toBe(0);
    loadGuide(channelList(5));
    expect(container().scrollLeft).toBe(leftFor(startOfTest, guideWindowStart(startOfTest)));
  });
});

describe('rows and updates', () => {
  it('draws the rows near the viewport only', () => {
    loadGuide(channelList(2000));
    render(<GuideGridHost />);
    const indexes = () => [...document.querySelectorAll<HTMLElement>('.epg-grid-row')].map((r) => parseFloat(r.style.top));
    // 600 px of viewport at 60 px a row, and five more rows after them.
    expect(indexes()).toEqual(Array.from({ length: 15 }, (_, i) => 40 + i * 60));

    scrollBy(0, 60 * 1000);
    advance(20);
    const tops = indexes();
    // Row 999 is the one under the header; five more above it.
    expect(tops[0]).toBe(40 + 994 * 60);
    expect(tops.length).toBeLessThanOrEqual(10 + 11);
    expect(document.querySelectorAll('.epg-channel-item')).toHaveLength(tops.length);
  });

  it('a store change the grid does not read redraws nothing; a focus change does', () => {
    const channels = channelList(20);
    loadGuide(channels);
    const commits = vi.fn();
    render(
      <Profiler id="grid" onRender={commits}>
        <GuideGridHost />
      </Profiler>,
    );
    commits.mockClear();
    const program = useGuideStore.getState().programsByChannel.get('c3')![10];
    act(() => useGuideStore.getState().selectProgram(program, channels[3]));
    act(() => useGuideStore.getState().selectProgram(null));
    expect(commits).not.toHaveBeenCalled();

    act(() => useGuideStore.getState().setFocus(2, program.id));
    expect(commits).toHaveBeenCalled();
  });

  it('a click on a programme focuses it and opens its details', () => {
    const channels = channelList(10);
    loadGuide(channels);
    render(<GuideGridHost />);
    const block = document.querySelectorAll<HTMLElement>('.epg-grid-row')[4].querySelector<HTMLElement>('.epg-program-block')!;
    fireEvent.click(block);
    const state = useGuideStore.getState();
    const program = state.programsByChannel.get('c4')!.find((p) => p.id === state.focusedProgramId)!;
    expect(state.focusedChannelIndex).toBe(4);
    expect(block.className).toContain('focused');
    expect(state.selectedProgram).toBe(program);
    expect(state.selectedChannel).toBe(channels[4]);
  });

  it('the star changes the favourite without opening the channel information', () => {
    loadGuide(channelList(10));
    const onChannelInfo = vi.fn();
    render(<GuideGridHost onChannelInfo={onChannelInfo} />);
    const star = () => document.querySelectorAll<HTMLElement>('.epg-channel-fav')[2];
    fireEvent.click(star());
    expect(useGuideStore.getState().favorites.has('c2')).toBe(true);
    expect(star().textContent).toBe('★');
    expect(onChannelInfo).not.toHaveBeenCalled();
    fireEvent.click(document.querySelectorAll<HTMLElement>('.epg-channel-item')[2]);
    expect(onChannelInfo).toHaveBeenCalledWith(useGuideStore.getState().channels[2]);
  });

  it('a no-data cell plays a channel with a stream URL and does nothing without one', () => {
    const channels: Channel[] = [
      { id: 'live', name: 'Live', streamUrl: 'http://s/live' },
      { id: 'dead', name: 'Dead', streamUrl: '' },
    ];
    loadGuide(channels, new Map());
    const onPlay = vi.fn();
    render(<GuideGridHost onPlay={onPlay} />);
    const cells = document.querySelectorAll<HTMLElement>('.epg-no-data-block');
    fireEvent.click(cells[1]);
    expect(onPlay).not.toHaveBeenCalled();
    fireEvent.click(cells[0]);
    expect(onPlay).toHaveBeenCalledWith({ streamUrl: 'http://s/live', name: 'Live', id: 'live' });
  });

  it('the now line moves 4 px a minute', () => {
    loadGuide(channelList(3));
    render(<GuideGridHost />);
    const left = () => parseFloat(document.querySelector<HTMLElement>('.epg-now-indicator')!.style.left);
    const first = left();
    expect(first).toBe(timeToX(startOfTest, guideWindowStart(startOfTest)) + 200);
    advance(30_000);
    expect(left()).toBe(first);
    advance(30_000); // next tick: 11:00:30, a new window an hour later
    expect(left()).toBe(first + 4 - 240);
  });
});

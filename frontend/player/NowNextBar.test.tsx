import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { genreColor } from '../guide/GenrePalette';
import type { Channel, Program } from '../records/types';
import { useGuideStore } from '../store/GuideStore';
import { NowNextBar, nowNextAt, nowNextClockMs } from './NowNextBar';

const at = (h: number, m = 0) => new Date(2025, 0, 31, h, m).getTime();

function program(id: string, start: number, end: number, extra: Partial<Program> = {}): Program {
  return { id, channelId: 'news.de', title: 'Show ' + id, startTime: start, endTime: end, ...extra };
}

const channel: Channel = { id: 'c1', epgId: 'news.de', name: 'DE: NEWS 24 HD', streamUrl: 'http://tv.example/1.ts', group: 'News', number: 7 };

const initial = useGuideStore.getState();

function setPrograms(list: Program[]) {
  useGuideStore.setState({ programsByChannel: new Map([['news.de', list]]) });
}

function text(selector: string): string[] {
  return Array.from(document.querySelectorAll(selector)).map((e) => e.textContent ?? '');
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(at(20, 15));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  useGuideStore.setState(initial, true);
});

describe('nowNextAt', () => {
  const list = [
    program('a', at(19), at(20)),
    program('b', at(20), at(21)),
    program('late', at(23), at(24)),
    program('c', at(21, 30), at(22)),
  ];

  it.each([
    { what: 'on air, next is the first in list order from its end', t: at(20, 15), current: 'b', next: 'late', progress: 25 },
    { what: 'at the exact start', t: at(19), current: 'a', next: 'b', progress: 0 },
    { what: 'in a gap: nothing on air and no next', t: at(21, 10), current: null, next: null, progress: 0 },
    { what: 'after the last programme', t: at(24), current: null, next: null, progress: 0 },
  ])('$what', ({ t, current, next, progress }) => {
    const result = nowNextAt(list, t);
    expect(result.current?.id ?? null).toBe(current);
    expect(result.next?.id ?? null).toBe(next);
    expect(result.progress).toBeCloseTo(progress);
  });
});

describe('NowNextBar', () => {
  it('shows the channel, what is on with its genre colour and progress, and what comes next', () => {
    setPrograms([program('1', at(20), at(21), { category: 'Sports' }), program('2', at(21), at(22, 30))]);
    render(<NowNextBar channel={channel} visible />);
    expect(text('.now-next-channel-name')).toEqual(['News 24']);
    expect(text('.now-next-channel-number')).toEqual(['Ch. 7']);
    expect(text('.now-next-label')).toEqual(['NOW', 'NEXT']);
    expect(text('.now-next-title')).toEqual(['Show 1', 'Show 2']);
    expect(text('.now-next-time')).toEqual(['8:00 PM – 9:00 PM', '9:00 PM – 10:30 PM']);
    const current = document.querySelector('.now-next-current') as HTMLElement;
    expect(current.style.borderLeftColor).not.toBe('');
    const probe = document.createElement('div');
    probe.style.borderLeftColor = genreColor('Sports');
    expect(current.style.borderLeftColor).toBe(probe.style.borderLeftColor);
    expect((document.querySelector('.now-next-progress-fill') as HTMLElement).style.width).toBe('25%');
    expect(document.querySelector('.now-next-bar')?.className).toBe('now-next-bar now-next-bar-visible');
  });

  it("takes the channel's group colour for a programme without a category", () => {
    setPrograms([program('1', at(20), at(21))]);
    render(<NowNextBar channel={channel} visible />);
    const probe = document.createElement('div');
    probe.style.borderLeftColor = genreColor('News');
    expect((document.querySelector('.now-next-current') as HTMLElement).style.borderLeftColor).toBe(probe.style.borderLeftColor);
  });

  it.each([
    { what: 'no programmes', list: [] as Program[] },
    { what: 'only later programmes', list: [program('1', at(22), at(23))] },
  ])('shows "No guide data" and no NEXT with $what', ({ list }) => {
    setPrograms(list);
    render(<NowNextBar channel={{ ...channel, number: 0 }} visible={false} />);
    expect(document.querySelector('.now-next-current')?.className).toBe('now-next-current now-next-no-data');
    expect(text('.now-next-title')).toEqual(['No guide data']);
    expect(text('.now-next-label')).toEqual(['NOW']);
    expect(document.querySelector('.now-next-channel-number')).toBeNull();
    expect(document.querySelector('.now-next-bar')?.className).toBe('now-next-bar now-next-bar-hidden');
  });

  it('ticks on the half minute, not half a minute after its mount', () => {
    vi.setSystemTime(at(20, 59) + 50_000);
    setPrograms([program('1', at(20), at(21)), program('2', at(21), at(22))]);
    render(<NowNextBar channel={channel} visible />);
    act(() => vi.advanceTimersByTime(10_000 - 1));
    expect(text('.now-next-title')[0]).toBe('Show 1');
    expect((document.querySelector('.now-next-progress-fill') as HTMLElement).style.width).toMatch(/^9\d\.\d+%$/);
    act(() => vi.advanceTimersByTime(1));
    expect(text('.now-next-title')).toEqual(['Show 2']);
    act(() => vi.advanceTimersByTime(nowNextClockMs));
    expect((document.querySelector('.now-next-progress-fill') as HTMLElement).style.width).toBe(100 / 120 + '%');
  });

  it('follows new guide data at once', () => {
    setPrograms([]);
    render(<NowNextBar channel={channel} visible />);
    expect(text('.now-next-title')).toEqual(['No guide data']);
    act(() => setPrograms([program('1', at(20), at(21))]));
    expect(text('.now-next-title')).toEqual(['Show 1']);
  });

  it('draws provider titles as text', () => {
    setPrograms([program('1', at(20), at(21), { title: '<img src=x onerror=alert(1)>' })]);
    render(<NowNextBar channel={channel} visible />);
    expect(document.querySelector('.now-next-title img')).toBeNull();
    expect(text('.now-next-title')).toEqual(['<img src=x onerror=alert(1)>']);
  });
});

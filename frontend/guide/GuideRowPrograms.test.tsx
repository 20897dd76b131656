import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { followedKeySet, reminderKeySet } from './GuideGridMarks';
import { GuideRowPrograms, type GuideRowProgramsProps } from './GuideRowPrograms';
import type { Reminder } from '../store/ReminderStore';
import type { Follow } from '../store/FollowStore';
import type { Channel, Program } from '../records/types';

afterEach(cleanup);

const MIN = 60_000;
const epochStart = new Date(2025, 2, 10, 8, 0).getTime();
const at = (minutes: number) => epochStart + minutes * MIN;

function prog(id: string, from: number, to: number, extra: Partial<Program> = {}): Program {
  return { id, channelId: 'g1', title: `Show ${id}`, startTime: at(from), endTime: at(to), ...extra };
}

const channel: Channel = { id: 'c1', epgId: 'g1', name: 'One', group: 'UK | News', streamUrl: 'http://s/1' };

function props(overrides: Partial<GuideRowProgramsProps> = {}): GuideRowProgramsProps {
  return {
    channel,
    programs: [],
    epochStart,
    epochEnd: at(1800),
    now: at(0),
    visibleStart: at(0),
    visibleEnd: at(600),
    focusedProgramId: null,
    focusedChannelIndex: -1,
    onProgramSelect: vi.fn(),
    onProgramFocus: vi.fn(),
    onPlayChannel: vi.fn(),
    channelIndex: 3,
    reminderKeys: new Set(),
    followedKeys: new Set(),
    ...overrides,
  };
}

function blocks(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>('.epg-program-block')];
}

function reminder(channelId: string, startTime: number): Reminder {
  return {
    id: `${channelId}-${startTime}`,
    programTitle: 't',
    channelName: 'n',
    channelId,
    startTime,
    endTime: startTime + MIN,
    leadTime: 300_000,
    notified: false,
  };
}

function follow(title: string, channelId: string): Follow {
  return { id: 'follow-1-abcd', title, channelId, channelName: 'n', createdAt: 0 };
}

describe('programme blocks', () => {
  it.each([
    // [minutes long, drawn width]
    [60, 240],
    [30, 120],
    [11, 44],
    [10, 40],
    [5, 40],
    [1, 40],
  ])('a %i-minute programme is %i px wide', (minutes, width) => {
    const { container } = render(<GuideRowPrograms {...props({ programs: [prog('p', 90, 90 + minutes)] })} />);
    const [block] = blocks(container);
    expect(block.style.left).toBe('360px');
    expect(block.style.width).toBe(`${width}px`);
  });

  it('draws a short programme over the start of the next one', () => {
    const programs = [prog('short', 90, 95), prog('next', 95, 125)];
    const { container } = render(<GuideRowPrograms {...props({ programs })} />);
    const [short, next] = blocks(container);
    expect(parseFloat(short.style.left) + parseFloat(short.style.width)).toBeGreaterThan(parseFloat(next.style.left));
  });

  it('draws only the programmes that overlap the visible range', () => {
    const programs = Array.from({ length: 40 }, (_, i) => prog(`p${i}`, i * 30, (i + 1) * 30));
    const { container } = render(<GuideRowPrograms {...props({ programs, visibleStart: at(60), visibleEnd: at(150) })} />);
    // p1 ends exactly at the left edge, p5 starts exactly at the right edge: neither is visible.
    expect(blocks(container).map((b) => b.title)).toEqual(['Show p2', 'Show p3', 'Show p4']);
  });

  it('draws a long programme that later, shorter ones overlap', () => {
    const programs = [prog('A', 0, 400), prog('B', 100, 200), prog('C', 200, 300), prog('D', 300, 500)];
    const { container } = render(<GuideRowPrograms {...props({ programs, visibleStart: at(250), visibleEnd: at(350) })} />);
    expect(blocks(container).map((b) => b.title)).toEqual(['Show A', 'Show C', 'Show D']);
  });

  it('keeps the title of a running programme at the visible left edge', () => {
    const programs = [prog('running', 60, 180), prog('later', 180, 240)];
    const { container, rerender } = render(
      <GuideRowPrograms {...props({ programs, visibleStart: at(100), visibleEnd: at(400) })} />,
    );
    const title = (b: HTMLElement) => b.querySelector<HTMLElement>('.epg-program-title')!;
    let [running, later] = blocks(container);
    // Starts at 240 px, the visible area at 400 px.
    expect(title(running).style.paddingLeft).toBe('160px');
    expect(title(later).style.paddingLeft).toBe('');

    rerender(<GuideRowPrograms {...props({ programs, visibleStart: at(30), visibleEnd: at(330) })} />);
    [running, later] = blocks(container);
    expect(title(running).style.paddingLeft).toBe('');
  });

  it('colours the left border by category, else by the channel group', () => {
    const programs = [prog('a', 0, 30, { category: 'Football' }), prog('b', 30, 60)];
    const { container } = render(<GuideRowPrograms {...props({ programs })} />);
    const [sport, news] = blocks(container);
    expect(sport.style.borderLeftColor).toBe('rgb(34, 197, 94)');
    expect(news.style.borderLeftColor).toBe('rgb(239, 68, 68)');
  });

  it('marks the programme on air and the focused one of the focused row only', () => {
    const programs = [prog('a', 0, 30), prog('b', 30, 60)];
    const classes = (p: Partial<GuideRowProgramsProps>) => {
      const { container, unmount } = render(<GuideRowPrograms {...props({ programs, ...p })} />);
      const result = blocks(container).map((b) => b.className);
      unmount();
      return result;
    };
    expect(classes({ now: at(10), focusedChannelIndex: 3, focusedProgramId: 'b' })).toEqual([
      'epg-program-block now-playing',
      'epg-program-block focused',
    ]);
    expect(classes({ now: at(30), focusedChannelIndex: 4, focusedProgramId: 'b' })).toEqual([
      'epg-program-block',
      'epg-program-block now-playing',
    ]);
  });

  it('focuses the programme, then opens it, on a click', () => {
    const calls: string[] = [];
    const programs = [prog('a', 0, 30)];
    const { container } = render(
      <GuideRowPrograms
        {...props({
          programs,
          onProgramFocus: (row, id) => calls.push(`focus ${row} ${id}`),
          onProgramSelect: (p, c) => calls.push(`select ${p.id} ${c.id}`),
        })}
      />,
    );
    fireEvent.click(blocks(container)[0]);
    expect(calls).toEqual(['focus 3 a', 'select a c1']);
  });

  it('shows provider text as text', () => {
    const programs = [prog('a', 0, 30, { title: '<img src=x onerror=alert(1)>' })];
    const { container } = render(<GuideRowPrograms {...props({ programs })} />);
    expect(container.querySelector('img')).toBeNull();
    expect(blocks(container)[0].textContent).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('reminder and follow marks', () => {
  const start = at(0);
  it.each([
    { name: 'reminder only', reminders: [reminder('c1', start)], follows: [], mark: '🔔' },
    { name: 'followed only', reminders: [], follows: [follow('Show a', 'c1')], mark: '📺' },
    { name: 'both: the bell wins', reminders: [reminder('c1', start)], follows: [follow('Show a', 'c1')], mark: '🔔' },
    { name: 'title matched ignoring case and spaces', reminders: [], follows: [follow('  SHOW A ', 'c1')], mark: '📺' },
    { name: 'followed on another channel', reminders: [], follows: [follow('Show a', 'c2')], mark: '' },
    { name: 'reminder for another start', reminders: [reminder('c1', start + MIN)], follows: [], mark: '' },
    { name: 'reminder keyed by guide key, not id', reminders: [reminder('g1', start)], follows: [], mark: '' },
  ])('$name', ({ reminders, follows, mark }) => {
    const { container } = render(
      <GuideRowPrograms
        {...props({
          programs: [prog('a', 0, 30)],
          reminderKeys: reminderKeySet(reminders),
          followedKeys: followedKeySet(follows),
        })}
      />,
    );
    const marks = container.querySelectorAll('.epg-program-reminder, .epg-program-followed');
    expect([...marks].map((m) => m.textContent).join('')).toBe(mark);
    expect(container.querySelector('.epg-program-title')!.textContent).toBe(`${mark}Show a`);
  });
});

describe('a row without programmes', () => {
  it.each([
    [0, 200],
    [330, 530],
    [1500, 1800],
  ])('spans the visible range from minute %i to %i', (from, to) => {
    const { container } = render(<GuideRowPrograms {...props({ visibleStart: at(from), visibleEnd: at(to) })} />);
    const cell = container.querySelector<HTMLElement>('.epg-no-data-block')!;
    expect(cell.style.left).toBe(`${from * 4}px`);
    expect(cell.style.width).toBe(`${(to - from) * 4}px`);
    expect(blocks(container)).toHaveLength(0);
  });

  it.each([
    ['http://s/1', 'No Guide Data — Watch Channel'],
    ['', 'No Guide Data'],
  ])('with stream URL %j says %j and hands the channel over on a click', (streamUrl, text) => {
    const onPlayChannel = vi.fn();
    const withUrl = { ...channel, streamUrl };
    const { container } = render(<GuideRowPrograms {...props({ channel: withUrl, onPlayChannel })} />);
    const cell = container.querySelector<HTMLElement>('.epg-no-data-block')!;
    expect(cell.textContent).toBe(text);
    fireEvent.click(cell);
    expect(onPlayChannel).toHaveBeenCalledWith(withUrl);
  });

  it.each([
    ['all before the window', [prog('old1', -600, -300), prog('old2', -300, 0)]],
    ['all after the window', [prog('late', 1800, 1900)]],
  ])('draws the no-data cell when its programmes lie %s, so the channel can be watched', (_name, programs) => {
    const onPlayChannel = vi.fn();
    const { container } = render(<GuideRowPrograms {...props({ programs, onPlayChannel })} />);
    const cell = container.querySelector<HTMLElement>('.epg-no-data-block')!;
    expect(cell.textContent).toBe('No Guide Data — Watch Channel');
    fireEvent.click(cell);
    expect(onPlayChannel).toHaveBeenCalledWith(channel);
    expect(blocks(container)).toHaveLength(0);
  });

  it('draws no cell when a programme reaches into the window, even outside the visible part', () => {
    const programs = [prog('p', -60, 30)];
    const { container } = render(<GuideRowPrograms {...props({ programs, visibleStart: at(600), visibleEnd: at(800) })} />);
    expect(container.querySelector('.epg-no-data-block')).toBeNull();
  });

  it('is focused with its row', () => {
    const { container } = render(<GuideRowPrograms {...props({ focusedChannelIndex: 3 })} />);
    expect(container.querySelector('.epg-no-data-block')!.className).toBe('epg-no-data-block focused');
  });
});

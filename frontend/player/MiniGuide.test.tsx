import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel, Program, ProgramsByChannel } from '../records/types';
import { useGuideStore } from '../store/GuideStore';
import { channel } from '../store/testFixtures';
import { fakeTimeouts } from '../testing/fakeTimeouts';
import {
  MiniGuide,
  findCurrentProgramIndex,
  firstShownRow,
  miniGuideBlocks,
  miniGuideChannels,
  miniGuideTimeMarks,
  markLabelCentre,
  type MiniGuideProps,
} from './MiniGuide';

// Tests run in Europe/Berlin: in June local time is UTC+2.
const MIN = 60_000;
const HOUR = 60 * MIN;
const day = Date.UTC(2024, 5, 10);
const at = (h: number, m = 0) => day + h * HOUR + m * MIN;
const OPEN = at(18, 10); // 20:10 local; the time line runs 17:40 to 21:10 UTC

function prog(key: string, start: number, end: number, extra: Partial<Program> = {}): Program {
  return { id: `${key}@${start}`, channelId: key, title: `${key} ${new Date(start).getUTCHours()}h`, startTime: start, endTime: end, ...extra };
}

/** Back-to-back hour programmes from 15:00 to 24:00 UTC. */
function hours(key: string): Program[] {
  return Array.from({ length: 9 }, (_, i) => prog(key, at(15 + i), at(16 + i)));
}

const channels: Channel[] = Array.from({ length: 8 }, (_, i) => channel(`c${i}`, `Channel ${i}`));

function installStore(list: Channel[], programs: ProgramsByChannel, all: Channel[] = list, favorites = new Set<string>()) {
  act(() => useGuideStore.setState({ channelsNoSearch: list, allChannels: all, programsByChannel: programs, favorites }));
}

function guideFor(list: Channel[]): ProgramsByChannel {
  return new Map(list.map((c) => [c.id, hours(c.id)]));
}

beforeEach(() => {
  useGuideStore.setState(useGuideStore.getInitialState(), true);
});
afterEach(cleanup);

function setup(props: Partial<MiniGuideProps> = {}, wrap = (el: ReactElement) => el) {
  const onChannelSelect = vi.fn();
  const onClose = vi.fn();
  const fake = fakeTimeouts();
  let now = OPEN;
  const all: MiniGuideProps = {
    currentChannelId: 'c0',
    onChannelSelect,
    onClose,
    visible: true,
    clock: () => now,
    timers: fake.timers,
    ...props,
  };
  const view = render(wrap(<MiniGuide {...all} />));
  const root = () => view.container.querySelector<HTMLElement>('.mini-guide-overlay')!;
  const q = (selector: string) => view.container.querySelector<HTMLElement>(selector);
  const texts = (selector: string) => [...view.container.querySelectorAll(selector)].map((e) => e.textContent);
  return {
    ...view,
    root,
    q,
    texts,
    onChannelSelect,
    onClose,
    fake,
    setNow: (t: number) => (now = t),
    key: (name: string) => fireEvent.keyDown(root(), { key: name }),
    rows: () => texts('.mini-guide-row .mini-guide-name'),
    focusedRow: () => q('.mini-guide-row.focused .mini-guide-name')?.textContent ?? null,
    currentRow: () => q('.mini-guide-row.current .mini-guide-name')?.textContent ?? null,
    detailTitle: () => q('.mini-guide-detail-now .mini-guide-detail-title')?.textContent ?? null,
    marks: () => texts('.mini-guide-time-mark'),
    focusedBlockLeft: () => q('.mini-guide-program.focused-program')?.style.left ?? null,
    rerender: (next: Partial<MiniGuideProps>) => view.rerender(wrap(<MiniGuide {...all} {...next} />)),
  };
}

describe('mini guide pure parts', () => {
  const list = [prog('k', at(10), at(11)), prog('k', at(12), at(13))];

  it.each([
    ['an empty list', [], at(10), null],
    ['a programme on air', list, at(12, 30), 1],
    ['the start is inside', list, at(10), 0],
    ['the end is outside', list, at(11), 0],
    ['a gap falls back to the first', list, at(11, 30), 0],
    ['before the guide', list, at(1), 0],
  ] as const)('findCurrentProgramIndex: %s', (_, programs, time, index) => {
    expect(findCurrentProgramIndex(programs, time)).toBe(index);
  });

  it.each([
    ['in the filtered list', 'b', ['a', 'b', 'c'], 1],
    ['only in all channels, heading the list', 'x', ['x', 'a', 'b', 'c'], 0],
    ['in neither', 'zz', ['a', 'b', 'c'], 0],
  ])('channel list with the playing channel %s', (_, playing, ids, index) => {
    const filtered = ['a', 'b', 'c'].map((id) => channel(id));
    const result = miniGuideChannels(filtered, [...filtered, channel('x')], playing);
    expect(result.list.map((c) => c.id)).toEqual(ids);
    expect(result.currentIndex).toBe(index);
  });

  it.each([
    // focused row, list length, first shown row
    [0, 8, 0],
    [2, 8, 0],
    [3, 8, 1],
    [5, 8, 3],
    [7, 8, 3],
    [0, 3, 0],
    [2, 3, 0],
    [0, 0, 0],
  ])('firstShownRow(%i, %i) is %i', (focused, length, first) => {
    expect(firstShownRow(focused, length)).toBe(first);
  });

  it('marks the half hours from the start, labels them in local time and flags the one near now', () => {
    const marks = miniGuideTimeMarks(at(17, 40), at(21, 10), OPEN);
    expect(marks.map((m) => [m.label, m.leftPx, m.isNow])).toEqual([
      ['8:00 PM', 80, true], // 18:00 UTC, 10 min before the open time
      ['8:30 PM', 200, false], // 20 min after
      ['9:00 PM', 320, false],
      ['9:30 PM', 440, false],
      ['10:00 PM', 560, false],
      ['10:30 PM', 680, false],
      ['11:00 PM', 800, false],
    ]);
    // A mark on the start is drawn; one on the end is not.
    expect(miniGuideTimeMarks(at(18), at(19), 0).map((m) => m.leftPx)).toEqual([0, 120]);
  });

  it.each([
    ['Asia/Kathmandu', ['11:45 AM', '12:15 PM', '12:45 PM']], // UTC+05:45: quarter past and to
    ['America/New_York', ['2:00 AM', '2:30 AM', '3:00 AM']],
    ['UTC', ['6:00 AM', '6:30 AM', '7:00 AM']],
  ])('labels the epoch half hours in %s', (zone, labels) => {
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      expect(miniGuideTimeMarks(at(6), at(7, 30), 0).map((m) => m.label)).toEqual(labels);
    } finally {
      process.env.TZ = saved;
    }
  });

  it.each([
    // position, label width, centre: a label near an end is kept whole inside the 840 px track
    [120, 44, 120],
    [2, 44, 22],
    [0, 44, 22],
    [830, 44, 818],
    [21, 44, 22],
    [300, 900, 420],
  ])('a mark at %d px with a %d px label is centred at %d px', (left, width, centre) => {
    expect(markLabelCentre(left, width, 840)).toBe(centre);
  });

  it('cuts blocks at the edges, keeps 20 px at least and leaves out what lies outside', () => {
    const start = at(17, 40);
    const end = at(21, 10);
    const programs = [
      prog('k', at(16), at(17, 40)), // ends on the start: outside
      prog('k', at(17), at(18)), // runs in from the left
      prog('k', at(18), at(18, 2)), // 8 px long
      prog('k', at(21, 5), at(23)), // starts in the last 20 px
      prog('k', at(21, 10), at(22)), // starts on the end: outside
    ];
    expect(miniGuideBlocks(programs, start, end, 840).map((b) => [b.program.id, b.leftPx, b.widthPx])).toEqual([
      [programs[1].id, 0, 80],
      [programs[2].id, 80, 20],
      [programs[3].id, 820, 20],
    ]);
  });

  it('draws a programme cut to a sliver at the start at its own width, without a title over the next one', () => {
    // The time line starts at 17:40: the first programme shows its last 30 s, 2 px.
    const cut = at(17, 40) + 30_000;
    installStore([channels[0]], new Map([['c0', [prog('c0', at(17), cut, { title: 'Ending' }), prog('c0', cut, at(19), { title: 'Next' })]]]));
    const t = setup();
    const blocks = [...t.container.querySelectorAll<HTMLElement>('.mini-guide-row .mini-guide-program')];
    expect(blocks.map((b) => [b.style.left, b.style.width, b.textContent])).toEqual([
      ['0px', '2px', ''],
      ['2px', '318px', 'Next'],
    ]);
    expect(blocks[0].style.borderLeftWidth).toBe('2px');
    expect(blocks[0].title).toMatch(/^Ending\n/);
    expect(blocks[1].style.borderLeftWidth).toBe('');
  });
});

describe('MiniGuide rows and focus', () => {
  it.each([
    // playing channel, rows shown, moves, focused after, rows after
    ['c0', ['0', '1', '2', '3', '4'], ['ArrowUp'], '0', ['0', '1', '2', '3', '4']],
    ['c0', ['0', '1', '2', '3', '4'], ['ArrowDown', 'ArrowDown'], '2', ['0', '1', '2', '3', '4']],
    ['c0', ['0', '1', '2', '3', '4'], ['ArrowDown', 'ArrowDown', 'ArrowDown'], '3', ['1', '2', '3', '4', '5']],
    ['c4', ['2', '3', '4', '5', '6'], [], '4', ['2', '3', '4', '5', '6']],
    ['c7', ['3', '4', '5', '6', '7'], ['ArrowDown'], '7', ['3', '4', '5', '6', '7']],
    ['c7', ['3', '4', '5', '6', '7'], ['ArrowUp', 'ArrowUp'], '5', ['3', '4', '5', '6', '7']],
    ['c7', ['3', '4', '5', '6', '7'], ['ArrowUp', 'ArrowUp', 'ArrowUp'], '4', ['2', '3', '4', '5', '6']],
  ])('playing %s shows %j; after %j focus is on %s', (playing, shown, moves, focused, after) => {
    installStore(channels, guideFor(channels));
    const t = setup({ currentChannelId: playing });
    const names = (list: string[]) => list.map((n) => `Channel ${n}`);
    expect(t.rows()).toEqual(names(shown));
    expect(t.focusedRow()).toBe(`Channel ${playing.slice(1)}`);
    expect(t.currentRow()).toBe(`Channel ${playing.slice(1)}`);
    for (const move of moves) t.key(move);
    expect(t.focusedRow()).toBe(`Channel ${focused}`);
    expect(t.rows()).toEqual(names(after));
  });

  it('shows every row of a short list and keeps them in place', () => {
    const short = channels.slice(0, 3);
    installStore(short, guideFor(short));
    const t = setup({ currentChannelId: 'c2' });
    expect(t.rows()).toEqual(['Channel 0', 'Channel 1', 'Channel 2']);
    t.key('ArrowDown');
    t.key('ArrowUp');
    t.key('ArrowUp');
    t.key('ArrowUp');
    expect(t.focusedRow()).toBe('Channel 0');
    expect(t.rows()).toEqual(['Channel 0', 'Channel 1', 'Channel 2']);
  });

  it('puts a playing channel that the filter left out at the head, focused and current', () => {
    const filtered = channels.slice(1, 4);
    installStore(filtered, guideFor(channels), channels);
    const t = setup({ currentChannelId: 'c0' });
    expect(t.rows()).toEqual(['Channel 0', 'Channel 1', 'Channel 2', 'Channel 3']);
    t.key('ArrowUp');
    expect(t.focusedRow()).toBe('Channel 0');
    expect(t.currentRow()).toBe('Channel 0');
  });

  it('focuses the first row and marks none current when the playing channel is unknown', () => {
    installStore(channels.slice(0, 3), guideFor(channels));
    const t = setup({ currentChannelId: 'elsewhere' });
    expect(t.focusedRow()).toBe('Channel 0');
    expect(t.currentRow()).toBeNull();
  });

  it('with an empty list shows the header and hints but no rows and no pane', () => {
    installStore([], new Map());
    const t = setup();
    expect(t.rows()).toEqual([]);
    expect(t.q('.mini-guide-detail')).toBeNull();
    expect(t.q('.mini-guide-time-header')).not.toBeNull();
    expect(t.texts('.mini-guide-hints > span')).toEqual(['↑↓ Channels', '←→ Programs', 'Enter Switch', 'G / Esc Close']);
    t.key('ArrowDown');
    t.key('Enter');
    expect(t.onChannelSelect).not.toHaveBeenCalled();
  });

  it('keeps the time column across rows and falls back to a row’s first programme', () => {
    const late = [prog('c1', at(23), at(24))]; // after the time line
    const gap = [prog('c2', at(15), at(18)), prog('c2', at(19, 30), at(21))];
    installStore(channels.slice(0, 3), new Map([['c0', hours('c0')], ['c1', late], ['c2', gap]]));
    const t = setup();
    t.key('ArrowRight'); // reference time 19:30
    expect(t.detailTitle()).toBe('c0 19h');
    const marks = t.marks();
    t.key('ArrowDown');
    expect(t.detailTitle()).toBe('c1 23h');
    expect(t.q('.mini-guide-program.focused-program')).toBeNull(); // outside the time line
    t.key('ArrowDown');
    expect(t.detailTitle()).toBe('c2 19h'); // starts exactly at the reference time
    t.key('ArrowUp');
    t.key('ArrowUp');
    expect(t.detailTitle()).toBe('c0 19h');
    expect(t.marks()).toEqual(marks);
  });

  it('shows "No guide data" for a channel without programmes, where Left and Right do nothing', () => {
    installStore(channels.slice(0, 2), new Map([['c1', hours('c1')]]));
    const t = setup();
    expect(t.q('.mini-guide-row .mini-guide-no-data')?.textContent).toBe('No guide data');
    t.key('ArrowRight');
    t.key('ArrowLeft');
    expect(t.q('.mini-guide-detail-now .mini-guide-detail-label')?.textContent).toBe('NOW');
    expect(t.q('.mini-guide-detail-title.mini-guide-detail-no-data')?.textContent).toBe('No guide data');
    expect(t.q('.mini-guide-detail-next')).toBeNull();
  });
});

describe('MiniGuide time line', () => {
  it('shifts only when the focused programme’s middle leaves it, keeping 30 minutes around it', () => {
    installStore(channels.slice(0, 1), guideFor(channels));
    const t = setup();
    expect(t.detailTitle()).toBe('c0 18h');
    expect(t.focusedBlockLeft()).toBe('80px'); // 18:00 on a line from 17:40
    expect(t.q('.mini-guide-now-line')?.style.left).toBe('120px');

    t.key('ArrowRight');
    t.key('ArrowRight'); // 20-21, middle 20:30: inside, runs past the end
    expect(t.marks()[0]).toBe('8:00 PM');
    expect(t.focusedBlockLeft()).toBe('560px');

    t.key('ArrowRight'); // 21-22, middle 21:30 > 21:10: the line now runs 18:30 to 22:00
    expect(t.detailTitle()).toBe('c0 21h');
    expect(t.marks()[0]).toBe('8:30 PM');
    expect(t.focusedBlockLeft()).toBe('600px');
    // The open time now lies before the line: no now lines.
    expect(t.q('.mini-guide-now-line')).toBeNull();
    expect(t.q('.mini-guide-row-now')).toBeNull();

    for (let i = 0; i < 3; i++) t.key('ArrowLeft'); // back to 18-19, middle 18:30: on the start, no shift
    expect(t.focusedBlockLeft()).toBe('0px');
    t.key('ArrowLeft'); // 17-18, middle 17:30: the line now runs 17:00 to 20:30
    expect(t.marks()[0]).toBe('7:00 PM');
    expect(t.focusedBlockLeft()).toBe('0px');
    expect(t.q('.mini-guide-now-line')?.style.left).toBe('280px');
  });

  it('steps onto a zero-length or overlapping programme and stays there', () => {
    const odd = [
      prog('c0', at(18), at(20), { title: 'long' }),
      prog('c0', at(18, 30), at(18, 30), { title: 'zero' }),
      prog('c0', at(18, 40), at(19), { title: 'inside long' }),
    ];
    installStore(channels.slice(0, 1), new Map([['c0', odd]]));
    const t = setup();
    t.key('ArrowRight');
    expect(t.detailTitle()).toBe('zero');
    t.key('ArrowRight');
    expect(t.detailTitle()).toBe('inside long');
    t.key('ArrowLeft');
    expect(t.detailTitle()).toBe('zero');
  });

  it('does nothing on Left at the first programme and Right at the last but restart the timer', () => {
    const two = [prog('c0', at(18), at(19)), prog('c0', at(19), at(20))];
    installStore(channels.slice(0, 1), new Map([['c0', two]]));
    const t = setup();
    t.key('ArrowLeft');
    expect(t.detailTitle()).toBe('c0 18h');
    t.key('ArrowRight');
    t.key('ArrowRight');
    expect(t.detailTitle()).toBe('c0 19h');
    expect(t.fake.delays()).toEqual([10_000]);
  });
});

describe('MiniGuide detail pane', () => {
  const detailChannel: Channel = { ...channel('c0', 'UK: SKY NEWS HD', 'UK | News'), number: 7, logo: 'http://l/sky.png' };
  const guide = [
    prog('c0', at(17), at(18), { title: 'Earlier' }),
    prog('c0', at(18), at(18, 40), { title: 'Now <b>on</b>', category: 'Sport', description: 'Live <i>desc</i>' }),
    prog('c0', at(18, 40), at(19, 25), { title: 'Later' }),
  ];

  it('describes the focused programme and the next one', () => {
    installStore([detailChannel, channels[1]], new Map([['c0', guide]]), undefined, new Set(['c0']));
    const t = setup();
    expect(t.q('.mini-guide-detail-name')?.textContent).toBe('SKY News');
    expect(t.texts('.mini-guide-detail-meta > span')).toEqual(['Ch. 7', 'News']);
    expect(t.q('.mini-guide-detail-now .mini-guide-detail-label')?.textContent).toBe('NOW');
    expect(t.detailTitle()).toBe('Now <b>on</b>');
    expect(t.q('.mini-guide-detail-now .mini-guide-detail-time')?.textContent).toBe('8:00 PM – 8:40 PM40min');
    expect(t.q('.mini-guide-detail-progress-fill')?.style.width).toBe('25%');
    expect(t.q('.mini-guide-detail-desc')?.textContent).toBe('Live <i>desc</i>');
    expect(t.q('.mini-guide-detail-next .mini-guide-detail-title')?.textContent).toBe('Later');
    expect(t.q('.mini-guide-detail-next .mini-guide-detail-time')?.textContent).toBe('8:40 PM – 9:25 PM');
    expect(t.q('.mini-guide-detail-watching')?.textContent).toBe('● Watching');
    // Markup from the provider stays text.
    expect(t.container.querySelector('b, i')).toBeNull();
    // The favourite star and the sport colour on the border.
    expect(t.q('.mini-guide-row.focused .mini-guide-fav')?.textContent).toBe('★');
    expect(t.q('.mini-guide-detail')?.style.borderLeftColor).toBe('rgb(34, 197, 94)');

    t.key('ArrowRight');
    expect(t.q('.mini-guide-detail-now .mini-guide-detail-label')?.textContent).toBe('UPCOMING');
    expect(t.q('.mini-guide-detail-progress-track')).toBeNull();
    expect(t.q('.mini-guide-detail-next')).toBeNull();
    t.key('ArrowLeft');
    t.key('ArrowLeft');
    expect(t.q('.mini-guide-detail-now .mini-guide-detail-label')?.textContent).toBe('EARLIER');

    t.key('ArrowDown');
    expect(t.q('.mini-guide-detail-action')?.textContent).toBe('Press Enter to watch');
    expect(t.texts('.mini-guide-detail-meta > span')).toEqual([]);
  });

  it('says the day of a programme that is not today, none for the one on air', () => {
    // Opened at 8:10 PM local; on until 12:30 AM, then the night's first programme after midnight.
    const night = [prog('c0', at(18), at(22, 30), { title: 'Film' }), prog('c0', at(22, 30), at(23, 30), { title: 'Late' })];
    installStore([detailChannel], new Map([['c0', night]]));
    const t = setup();
    expect(t.q('.mini-guide-detail-now .mini-guide-detail-time')?.textContent).toBe('8:00 PM – 12:30 AM270min');
    expect(t.q('.mini-guide-detail-next .mini-guide-detail-time')?.textContent).toBe('Tomorrow, 12:30 AM – 1:30 AM');
    t.key('ArrowRight');
    expect(t.q('.mini-guide-detail-now .mini-guide-detail-time')?.textContent).toBe('Tomorrow, 12:30 AM – 1:30 AM60min');
  });

  it.each([
    [0, false],
    ['0', false],
    ['', false],
    [null, false],
    ['101', true],
  ])('shows the channel number %j: %s', (number, shown) => {
    installStore([{ ...channels[0], number }], new Map());
    const t = setup();
    expect(t.q('.mini-guide-detail-num') !== null).toBe(shown);
  });

  it('keeps a programme that ends during the opening labelled NOW', () => {
    installStore([detailChannel], new Map([['c0', guide]]));
    const t = setup();
    t.setNow(at(19)); // later than the programme's end, but the open time stands
    t.key('x');
    expect(t.q('.mini-guide-detail-now .mini-guide-detail-label')?.textContent).toBe('NOW');
  });
});

describe('MiniGuide keys, clicks and auto-hide', () => {
  beforeEach(() => installStore(channels, guideFor(channels)));

  it('switches with Enter or a double-click only to another channel', () => {
    const t = setup();
    t.key('Enter');
    fireEvent.doubleClick(t.container.querySelectorAll('.mini-guide-row')[0]);
    expect(t.onChannelSelect).not.toHaveBeenCalled();
    t.key('ArrowDown');
    t.key('Enter');
    fireEvent.doubleClick(t.container.querySelectorAll('.mini-guide-row')[3]);
    expect(t.onChannelSelect.mock.calls).toEqual([[channels[1]], [channels[3]]]);
  });

  it('a double-click switches to the row its first click hit, though that click moved the rows', () => {
    const t = setup();
    const rowNamed = (name: string) =>
      [...t.container.querySelectorAll('.mini-guide-row')].find((r) => r.textContent?.includes(name))!;
    const aimed = rowNamed('Channel 4');
    fireEvent.click(aimed, { detail: 1 });
    expect(t.focusedRow()).toBe('Channel 4');
    // The rows moved up: the second click of the pair lands on whatever row is under the pointer now.
    const under = t.container.querySelectorAll('.mini-guide-row')[4];
    expect(under).not.toBe(aimed);
    fireEvent.click(under, { detail: 2 });
    fireEvent.doubleClick(under);
    expect(t.onChannelSelect.mock.calls).toEqual([[channels[4]]]);
  });

  it('focuses a clicked row', () => {
    const t = setup();
    fireEvent.click(t.container.querySelectorAll('.mini-guide-row')[2]);
    expect(t.focusedRow()).toBe('Channel 2');
  });

  it.each(['Escape', 'g', 'G'])('asks to close on %s', (name) => {
    const t = setup();
    t.key(name);
    expect(t.onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps its keys from the player and passes on the others', () => {
    const outer = vi.fn();
    const t = setup({}, (el) => <div onKeyDown={(e) => outer(e.key)}>{el}</div>);
    for (const name of ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter', 'Escape', 'g', 'G']) t.key(name);
    expect(outer).not.toHaveBeenCalled();
    t.key('f');
    t.key(' ');
    expect(outer.mock.calls).toEqual([['f'], [' ']]);
  });

  it('closes after 10 s without input; keys and row clicks restart the timer', () => {
    const t = setup();
    expect(t.fake.delays()).toEqual([10_000]);
    t.key('f');
    fireEvent.click(t.container.querySelectorAll('.mini-guide-row')[1]);
    expect(t.fake.delays()).toEqual([10_000]);
    expect(t.onClose).not.toHaveBeenCalled();
    t.fake.runAll();
    expect(t.onClose).toHaveBeenCalledTimes(1);
  });

  it('clears the timer when hidden or removed, and takes no keys while hidden', () => {
    const t = setup();
    t.rerender({ visible: false });
    expect(t.root().className).toBe('mini-guide-overlay mini-guide-hidden');
    expect(t.fake.delays()).toEqual([]);
    t.key('Escape');
    expect(t.onClose).not.toHaveBeenCalled();
    t.rerender({ visible: true });
    expect(t.fake.delays()).toEqual([10_000]);
    t.unmount();
    expect(t.fake.delays()).toEqual([]);
  });

  it('takes the focus on opening and starts each opening afresh', () => {
    const t = setup({ visible: false });
    expect(t.root().className).toBe('mini-guide-overlay mini-guide-hidden');
    t.rerender({ visible: true });
    expect(document.activeElement).toBe(t.root());
    t.key('ArrowDown');
    t.key('ArrowRight');
    t.rerender({ visible: false });
    t.setNow(at(19, 10));
    t.rerender({ visible: true });
    expect(t.focusedRow()).toBe('Channel 0');
    expect(t.detailTitle()).toBe('c0 19h');
    expect(t.marks()[0]).toBe('9:00 PM'); // the line starts at 18:40 UTC
  });

  it('resets as if just opened when the guide changes while open', () => {
    const t = setup({ currentChannelId: 'c1' });
    t.key('ArrowDown');
    t.key('ArrowRight');
    t.key('ArrowRight');
    t.key('ArrowRight');
    t.setNow(at(18, 40));
    installStore(channels, guideFor(channels));
    expect(t.focusedRow()).toBe('Channel 1');
    expect(t.detailTitle()).toBe('c1 18h');
    expect(t.marks()[0]).toBe('8:30 PM'); // 18:10 UTC, offset back to 0
    expect(t.fake.delays()).toEqual([10_000]);
  });

  it('does not pull the focus out of a text field when the guide changes while open', () => {
    const t = setup();
    expect(document.activeElement).toBe(t.root());
    const field = document.createElement('input');
    document.body.append(field);
    field.focus();
    installStore(channels, guideFor(channels));
    expect(document.activeElement).toBe(field);
    field.remove();
  });
});

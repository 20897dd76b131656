import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Program } from '../records/types';
import {
  autoCreateFromGuide,
  createRemindersForShow,
  follow,
  isShowFollowed,
  listFollows,
  unfollow,
  type ChannelIndex,
} from './FollowStore';
import { addReminder, loadReminders, saveReminders } from './ReminderStore';
import { setReminderNamespace } from './StoredRecords';

const minute = 60_000;
const now = Date.UTC(2025, 5, 14, 18, 0);

function programme(guideKey: string, title: string, startOffsetMin: number): Program {
  const startTime = now + startOffsetMin * minute;
  return { id: guideKey + '-' + startTime, channelId: guideKey, title, startTime, endTime: startTime + 30 * minute };
}

beforeEach(() => {
  localStorage.clear();
  setReminderNamespace('conn-1');
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('follow', () => {
  it('creates a follow with a timestamped random id and the title unchanged', () => {
    const f = follow('  The News ', 'xtream-1', 'One', now);
    expect(f).toEqual({
      id: expect.stringMatching(new RegExp('^follow-' + now + '-[0-9a-z]{4}$')),
      title: '  The News ',
      channelId: 'xtream-1',
      channelName: 'One',
      createdAt: now,
    });
    expect(listFollows()).toEqual([f]);
    expect(Object.keys(JSON.parse(localStorage.getItem('lumetra-follows-conn-1')!)[0])).toEqual([
      'id',
      'title',
      'channelId',
      'channelName',
      'createdAt',
    ]);
  });

  it('spells the random part with base-36 digits at both ends of the range', () => {
    expect(follow('A', 'c', 'C', now, () => 0).id).toBe('follow-' + now + '-0000');
    expect(follow('B', 'c', 'C', now, () => 0.9999999).id).toBe('follow-' + now + '-zzzz');
  });

  it.each([
    { what: 'the same title', title: 'The News', channelId: 'xtream-1', same: true },
    { what: 'another case', title: 'THE NEWS', channelId: 'xtream-1', same: true },
    { what: 'surrounding spaces', title: '  the news\t', channelId: 'xtream-1', same: true },
    { what: 'on another channel', title: 'The News', channelId: 'xtream-2', same: false },
    { what: 'with other inner spaces', title: 'The  News', channelId: 'xtream-1', same: false },
  ])('following $what again returns the existing follow: $same', ({ title, channelId, same }) => {
    const first = follow('The News', 'xtream-1', 'One', now);
    const write = vi.spyOn(Storage.prototype, 'setItem');
    const second = follow(title, channelId, 'One', now + minute);
    expect(second.id === first.id).toBe(same);
    expect(write).toHaveBeenCalledTimes(same ? 0 : 1);
    expect(isShowFollowed(title, channelId)).toBe(true);
  });

  it.each([
    { what: 'matching title and channel', title: ' the news ', channelId: 'xtream-1', expected: true },
    { what: 'another channel', title: 'The News', channelId: 'xtream-9', expected: false },
    { what: 'another title', title: 'Weather', channelId: 'xtream-1', expected: false },
  ])('isShowFollowed with $what: $expected', ({ title, channelId, expected }) => {
    follow('The News', 'xtream-1', 'One', now);
    expect(isShowFollowed(title, channelId)).toBe(expected);
  });

  it('reads a damaged follow list as empty', () => {
    localStorage.setItem('lumetra-follows-conn-1', '[{"id":1}');
    expect(listFollows()).toEqual([]);
    expect(autoCreateFromGuide(new Map(), new Map(), now)).toBe(0);
  });
});

describe('unfollow', () => {
  it('drops only the pending reminders of that show on that channel', () => {
    const f = follow('The News', 'xtream-1', 'One', now);
    addReminder('the news', 'One', 'xtream-1', now + 60 * minute, now + 90 * minute); // pending: dropped
    addReminder('The News', 'One', 'xtream-1', now, now + 30 * minute); // started now: kept
    addReminder('The News', 'One', 'xtream-1', now - 60 * minute, now - 30 * minute); // past: kept
    addReminder('The News', 'Two', 'xtream-2', now + 60 * minute, now + 90 * minute); // other channel
    addReminder('Weather', 'One', 'xtream-1', now + 120 * minute, now + 130 * minute); // other show
    const fired = addReminder('The News', 'One', 'xtream-1', now + 10 * minute, now + 40 * minute);
    saveReminders(loadReminders().map((r) => (r.id === fired.id ? { ...r, notified: true } : r)));

    unfollow(f.id, now);

    expect(listFollows()).toEqual([]);
    expect(loadReminders().map((r) => [r.channelId, r.programTitle, (r.startTime - now) / minute])).toEqual([
      ['xtream-1', 'The News', 0],
      ['xtream-1', 'The News', -60],
      ['xtream-2', 'The News', 60],
      ['xtream-1', 'Weather', 120],
      ['xtream-1', 'The News', 10],
    ]);
  });

  it('leaves the reminders untouched for an unknown id', () => {
    const kept = follow('The News', 'xtream-1', 'One', now);
    addReminder('The News', 'One', 'xtream-1', now + 60 * minute, now + 90 * minute);
    unfollow('follow-0-zzzz', now);
    expect(listFollows()).toEqual([kept]);
    expect(loadReminders()).toHaveLength(1);
  });
});

describe('createRemindersForShow', () => {
  it('adds a reminder for every future airing of the title that has none', () => {
    addReminder('The News', 'One', 'xtream-1', now + 120 * minute, now + 150 * minute);
    const programmes = [
      programme('one.tv', 'The News', -30), // started
      programme('one.tv', 'The News', 0), // starts now: not after now
      programme('one.tv', ' THE NEWS', 60),
      programme('one.tv', 'Weather', 90),
      programme('one.tv', 'The News', 120), // already has a reminder
      programme('one.tv', 'The News', 60), // the same airing listed twice
    ];
    expect(createRemindersForShow('the news', 'xtream-1', 'One', programmes, now)).toBe(1);
    const created = loadReminders()[1];
    expect(created).toEqual({
      id: 'xtream-1-' + (now + 60 * minute),
      programTitle: ' THE NEWS',
      channelName: 'One',
      channelId: 'xtream-1',
      startTime: now + 60 * minute,
      endTime: now + 90 * minute,
      leadTime: 300_000,
      notified: false,
    });
  });

  it('writes nothing when no reminder is new', () => {
    const write = vi.spyOn(Storage.prototype, 'setItem');
    expect(createRemindersForShow('The News', 'xtream-1', 'One', [programme('k', 'Other', 10)], now)).toBe(0);
    expect(write).not.toHaveBeenCalled();
  });
});

describe('autoCreateFromGuide', () => {
  const channelIndex: ChannelIndex = new Map([
    ['one.tv', { id: 'xtream-1', name: 'One (guide name)' }],
    ['two.tv', { id: 'xtream-2', name: 'Two' }],
  ]);

  it('creates reminders for followed shows on indexed channels only, once each', () => {
    follow('The News', 'xtream-1', 'One', now);
    follow('Film', 'xtream-2', 'Two', now); // channel has no programmes in this guide
    follow('Quiz', 'xtream-9', 'Gone', now); // channel not in the index
    const programs = new Map([
      ['one.tv', [programme('one.tv', 'The News', 30), programme('one.tv', 'the news', 90), programme('one.tv', 'Sport', 60)]],
      ['nine.tv', [programme('nine.tv', 'Quiz', 30)]],
    ]);

    expect(autoCreateFromGuide(programs, channelIndex, now)).toBe(2);
    expect(loadReminders().map((r) => [r.id, r.channelName, r.programTitle])).toEqual([
      ['xtream-1-' + (now + 30 * minute), 'One', 'The News'],
      ['xtream-1-' + (now + 90 * minute), 'One', 'the news'],
    ]);
    expect(autoCreateFromGuide(programs, channelIndex, now)).toBe(0);
    expect(loadReminders()).toHaveLength(2);
  });

  it('never duplicates what createRemindersForShow already made', () => {
    const programmes = [programme('one.tv', 'The News', 30), programme('one.tv', 'The News', 90)];
    const f = follow('The News', 'xtream-1', 'One', now);
    expect(createRemindersForShow(f.title, f.channelId, f.channelName, programmes.slice(0, 1), now)).toBe(1);
    expect(autoCreateFromGuide(new Map([['one.tv', programmes]]), channelIndex, now)).toBe(1);
    expect(loadReminders().map((r) => (r.startTime - now) / minute)).toEqual([30, 90]);
  });

  it('with no follows returns 0 without touching the reminders', () => {
    const read = vi.spyOn(Storage.prototype, 'getItem');
    const write = vi.spyOn(Storage.prototype, 'setItem');
    expect(autoCreateFromGuide(new Map([['one.tv', [programme('one.tv', 'X', 30)]]]), channelIndex, now)).toBe(0);
    expect(read.mock.calls.map(([key]) => key)).toEqual(['lumetra-follows-conn-1']);
    expect(write).not.toHaveBeenCalled();
  });
});

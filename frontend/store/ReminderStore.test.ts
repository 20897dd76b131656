import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addReminder,
  loadReminders,
  prunedReminders,
  reminderExists,
  removeReminder,
  type Reminder,
} from './ReminderStore';
import { setReminderNamespace } from './StoredRecords';

const hour = 3_600_000;
const now = Date.UTC(2025, 5, 14, 18, 0);

function reminder(over: Partial<Reminder>): Reminder {
  return {
    id: 'xtream-1-' + (over.startTime ?? now),
    programTitle: 'News',
    channelName: 'One',
    channelId: 'xtream-1',
    startTime: now,
    endTime: now + hour,
    leadTime: 300_000,
    notified: false,
    ...over,
  };
}

beforeEach(() => {
  localStorage.clear();
  setReminderNamespace(null);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('stored reminder list', () => {
  it.each([
    ['missing', null],
    ['not JSON', '{oops'],
    ['an object', '{"id":"a"}'],
    ['a string', '"reminders"'],
    ['null', 'null'],
  ])('reads as empty when the record is %s', (_, text) => {
    if (text !== null) localStorage.setItem('lumetra-reminders', text);
    expect(loadReminders()).toEqual([]);
    expect(prunedReminders(now)).toEqual([]);
    expect(reminderExists('xtream-1', now)).toBe(false);
  });

  it('skips elements that are not reminders and keeps the rest', () => {
    const good = reminder({});
    localStorage.setItem(
      'lumetra-reminders',
      JSON.stringify([null, 5, 'x', [], { ...good, startTime: 'soon' }, good]),
    );
    expect(loadReminders()).toEqual([good]);
  });

  it('reads as empty when storage itself refuses to read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(loadReminders()).toEqual([]);
  });

  it('lets a failing write reach the caller', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => addReminder('News', 'One', 'xtream-1', now, now + hour)).toThrow('QuotaExceededError');
  });
});

describe('addReminder', () => {
  it('stores the fields in order with the default lead and not fired', () => {
    const created = addReminder('News', 'One HD', 'xtream-1', now, now + hour);
    expect(created).toEqual(reminder({ channelName: 'One HD' }));
    expect(localStorage.getItem('lumetra-reminders')).toBe(
      '[{"id":"xtream-1-' +
        now +
        '","programTitle":"News","channelName":"One HD","channelId":"xtream-1","startTime":' +
        now +
        ',"endTime":' +
        (now + hour) +
        ',"leadTime":300000,"notified":false}]',
    );
  });

  it('keeps a caller-given lead time', () => {
    expect(addReminder('News', 'One', 'xtream-1', now, now + hour, 60_000).leadTime).toBe(60_000);
  });

  it('returns the existing reminder for the same channel and start and stores nothing', () => {
    const first = addReminder('News', 'One', 'xtream-1', now, now + hour);
    const write = vi.spyOn(Storage.prototype, 'setItem');
    const second = addReminder('Other title', 'Two', 'xtream-1', now, now + 2 * hour, 10);
    expect(second).toEqual(first);
    expect(write).not.toHaveBeenCalled();
  });

  it('appends reminders in order of creation', () => {
    addReminder('B', 'One', 'xtream-1', now + hour, now + 2 * hour);
    addReminder('A', 'One', 'xtream-1', now, now + hour);
    addReminder('A', 'Two', 'xtream-2', now, now + hour);
    expect(loadReminders().map((r) => r.id)).toEqual([
      'xtream-1-' + (now + hour),
      'xtream-1-' + now,
      'xtream-2-' + now,
    ]);
  });
});

describe('removeReminder and reminderExists', () => {
  it('removes only the named reminder', () => {
    addReminder('A', 'One', 'xtream-1', now, now + hour);
    addReminder('B', 'Two', 'xtream-2', now, now + hour);
    removeReminder('xtream-1-' + now);
    expect(reminderExists('xtream-1', now)).toBe(false);
    expect(reminderExists('xtream-2', now)).toBe(true);
    expect(reminderExists('xtream-2', now + 1)).toBe(false);
  });
});

describe('prunedReminders', () => {
  it.each([
    { ended: 'just over an hour ago', endTime: now - hour - 1, kept: false },
    { ended: 'exactly an hour ago', endTime: now - hour, kept: false },
    { ended: 'just under an hour ago', endTime: now - hour + 1, kept: true },
    { ended: 'not yet', endTime: now + 1, kept: true },
  ])('a reminder whose programme ended $ended is kept: $kept', ({ endTime, kept }) => {
    const stored = reminder({ startTime: endTime - hour, endTime });
    localStorage.setItem('lumetra-reminders', JSON.stringify([stored]));
    expect(prunedReminders(now)).toEqual(kept ? [stored] : []);
    expect(loadReminders()).toEqual(kept ? [stored] : []);
  });

  it('writes only when something was dropped', () => {
    localStorage.setItem('lumetra-reminders', JSON.stringify([reminder({})]));
    const write = vi.spyOn(Storage.prototype, 'setItem');
    prunedReminders(now);
    expect(write).not.toHaveBeenCalled();
  });
});

describe('setReminderNamespace', () => {
  it('scopes the records by connection without copying, reading or writing', () => {
    addReminder('Bare', 'One', 'xtream-1', now, now + hour);
    const read = vi.spyOn(Storage.prototype, 'getItem');
    const write = vi.spyOn(Storage.prototype, 'setItem');
    setReminderNamespace('conn-a');
    expect(read).not.toHaveBeenCalled();
    expect(write).not.toHaveBeenCalled();
    vi.restoreAllMocks();

    expect(loadReminders()).toEqual([]);
    addReminder('A', 'One', 'xtream-1', now, now + hour);
    setReminderNamespace('conn-b');
    expect(reminderExists('xtream-1', now)).toBe(false);

    expect(Object.keys(localStorage).sort()).toEqual(['lumetra-reminders', 'lumetra-reminders-conn-a']);
    setReminderNamespace('conn-a');
    expect(loadReminders().map((r) => r.programTitle)).toEqual(['A']);
    setReminderNamespace(null);
    expect(loadReminders().map((r) => r.programTitle)).toEqual(['Bare']);
  });
});

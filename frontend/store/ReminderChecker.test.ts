import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listNotifications, setToastSink, type NotificationMessage } from './NotificationHistory';
import { checkReminders, startReminderChecker, stopReminderChecker, type CheckerTimers } from './ReminderChecker';
import { addReminder, loadReminders } from './ReminderStore';
import { setReminderNamespace } from './StoredRecords';

// 20:00 local time; the offsets below are read as a wall clock.
const eight = new Date(2025, 5, 14, 20, 0, 0).getTime();
const at = (hh: number, mm: number, ss = 0, ms = 0) => new Date(2025, 5, 14, hh, mm, ss, ms).getTime();

/** A hand-driven clock and interval: `advance` moves time and fires what fell due. */
function fakeTimers(start: number) {
  let time = start;
  const intervals = new Map<number, { callback: () => void; ms: number; next: number }>();
  let nextHandle = 1;
  const timers: CheckerTimers = {
    now: () => time,
    setInterval: (callback, ms) => {
      intervals.set(nextHandle, { callback, ms, next: time + ms });
      return nextHandle++;
    },
    clearInterval: (handle) => {
      intervals.delete(handle as number);
    },
  };
  const advance = (ms: number) => {
    const end = time + ms;
    for (;;) {
      const due = [...intervals.values()].filter((i) => i.next <= end).sort((a, b) => a.next - b.next)[0];
      if (!due) break;
      time = due.next;
      due.next += due.ms;
      due.callback();
    }
    time = end;
  };
  return { timers, advance, pending: () => intervals.size };
}

let toasts: NotificationMessage[];
let unregister: () => void;

beforeEach(() => {
  localStorage.clear();
  setReminderNamespace('conn-1');
  toasts = [];
  unregister = setToastSink((m) => toasts.push(m));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  stopReminderChecker();
  unregister();
  vi.restoreAllMocks();
});

describe('checkReminders timing for a 20:00 programme with the default lead', () => {
  it.each([
    { label: '19:54:59.999', now: at(19, 54, 59, 999), body: null },
    { label: '19:55:00', now: at(19, 55), body: 'Starting in 5 minutes on One' },
    { label: '19:55:10', now: at(19, 55, 10), body: 'Starting in 5 minutes on One' },
    { label: '19:57:30 (2.5 min rounds up)', now: at(19, 57, 30), body: 'Starting in 3 minutes on One' },
    { label: '19:59:00', now: at(19, 59), body: 'Starting in 1 minute on One' },
    { label: '19:59:30 (0.5 min rounds up)', now: at(19, 59, 30), body: 'Starting in 1 minute on One' },
    { label: '19:59:31', now: at(19, 59, 31), body: 'Now playing on One' },
    { label: '20:00:00', now: eight, body: 'Now playing on One' },
    { label: '20:01:59.999', now: at(20, 1, 59, 999), body: 'Now playing on One' },
    { label: '20:02:00', now: at(20, 2), body: null },
  ])('a first pass at $label gives $body', ({ now, body }) => {
    addReminder('News', 'One', 'xtream-1', eight, eight + 3_600_000);
    expect(checkReminders(now)).toBe(body === null ? 0 : 1);
    expect(toasts).toEqual(
      body === null ? [] : [{ title: 'News', body, channelId: 'xtream-1', channelName: 'One' }],
    );
    expect(loadReminders()[0].notified).toBe(body !== null);
  });

  it('honours a caller-given lead time', () => {
    addReminder('News', 'One', 'xtream-1', eight, eight + 3_600_000, 15 * 60_000);
    expect(checkReminders(at(19, 44, 59))).toBe(0);
    expect(checkReminders(at(19, 45))).toBe(1);
    expect(toasts[0].body).toBe('Starting in 15 minutes on One');
  });
});

describe('checkReminders', () => {
  it('fires each reminder once, records it and logs the road', () => {
    addReminder('News', 'One', 'xtream-1', eight, eight + 3_600_000);
    checkReminders(at(19, 56));
    checkReminders(at(19, 58));
    expect(toasts).toHaveLength(1);
    expect(listNotifications()).toMatchObject([
      { title: 'News', body: 'Starting in 4 minutes on One', channelId: 'xtream-1', channelName: 'One', timestamp: at(19, 56) },
    ]);
    expect(console.log).toHaveBeenCalledWith('[Reminders] Triggering notification for "News" on One');
    expect(console.log).toHaveBeenCalledWith('[Reminders] Notification sent: News');
  });

  it('writes nothing when no reminder is due', () => {
    addReminder('News', 'One', 'xtream-1', eight, eight + 3_600_000);
    const write = vi.spyOn(Storage.prototype, 'setItem');
    checkReminders(at(19, 0));
    expect(write).not.toHaveBeenCalled();
  });

  it('keeps a reminder whose window passed unobserved, unfired', () => {
    addReminder('News', 'One', 'xtream-1', eight, eight + 3_600_000);
    expect(checkReminders(at(20, 30))).toBe(0);
    expect(loadReminders()).toMatchObject([{ notified: false }]);
  });

  it('a failing sink is logged, still counts as fired and does not stop the pass', () => {
    addReminder('News', 'One', 'xtream-1', eight, eight + 3_600_000);
    addReminder('Film', 'Two', 'xtream-2', eight, eight + 3_600_000);
    const failure = new Error('toast host gone');
    unregister();
    unregister = setToastSink((m) => {
      if (m.title === 'News') throw failure;
      toasts.push(m);
    });
    expect(checkReminders(at(19, 58))).toBe(2);
    expect(console.warn).toHaveBeenCalledWith('[Reminders] Failed to send notification:', failure);
    expect(toasts.map((m) => m.title)).toEqual(['Film']);
    expect(loadReminders().map((r) => r.notified)).toEqual([true, true]);
    expect(checkReminders(at(19, 59))).toBe(0);
  });
});

describe('startReminderChecker', () => {
  it('checks at once, then every 30 s, until stopped', () => {
    addReminder('Early', 'One', 'xtream-1', at(19, 0), at(19, 30));
    addReminder('News', 'One', 'xtream-1', eight, eight + 3_600_000);
    const clock = fakeTimers(at(18, 55, 0));
    startReminderChecker(clock.timers);
    expect(toasts.map((m) => m.title)).toEqual(['Early']);

    clock.advance(60 * 60_000 - 1); // passes up to 19:54:30 find nothing new
    expect(toasts).toHaveLength(1);
    clock.advance(30_001); // the pass at 19:55:00
    expect(toasts.map((m) => m.body)).toEqual(['Starting in 5 minutes on One', 'Starting in 5 minutes on One']);

    stopReminderChecker();
    expect(clock.pending()).toBe(0);
  });

  it('does nothing while already running', () => {
    addReminder('News', 'One', 'xtream-1', eight, eight + 3_600_000);
    const clock = fakeTimers(at(19, 58));
    startReminderChecker(clock.timers);
    startReminderChecker(clock.timers);
    expect(clock.pending()).toBe(1);
    expect(toasts).toHaveLength(1);
  });

  it('can be started again after a stop', () => {
    const clock = fakeTimers(at(19, 0));
    startReminderChecker(clock.timers);
    stopReminderChecker();
    stopReminderChecker();
    addReminder('News', 'One', 'xtream-1', eight, eight + 3_600_000);
    clock.advance(58 * 60_000);
    expect(toasts).toHaveLength(0);
    startReminderChecker(clock.timers);
    expect(toasts).toHaveLength(1);
  });
});

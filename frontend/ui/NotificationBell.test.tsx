import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { addNotification, listNotifications, postNotification } from '../store/NotificationHistory';
import { checkReminders } from '../store/ReminderChecker';
import { addReminder } from '../store/ReminderStore';
import {
  notificationStart as start,
  unplayableChannelCases,
  useNotificationHarness,
} from '../testing/notificationHarness';
import { notificationAgeText } from './NotificationAge';
import { NotificationBell } from './NotificationBell';
import { ToastHost } from './ToastHost';

const MIN = 60_000;
const HOUR = 60 * MIN;

describe('notificationAgeText', () => {
  it.each([
    [0, 'Just now'],
    [30_000, 'Just now'],
    [MIN - 1, 'Just now'],
    [MIN, '1m ago'],
    [59 * MIN, '59m ago'],
    [60 * MIN, '1h ago'],
    [24 * HOUR - 1, '23h ago'],
    [24 * HOUR, '1d ago'],
    [49 * HOUR, '2d ago'],
  ])('%i ms old reads %s', (age, text) => {
    expect(notificationAgeText(start - age, start)).toBe(text);
  });
});

function mount(props: Parameters<typeof NotificationBell>[0] = {}) {
  const onPlay = vi.fn();
  const onOpenSettings = vi.fn();
  const view = render(<NotificationBell onPlay={onPlay} onOpenSettings={onOpenSettings} {...props} />);
  return { ...view, onPlay, onOpenSettings };
}

const bell = () => document.querySelector<HTMLButtonElement>('.notification-bell')!;
const badge = () => document.querySelector('.notification-badge')?.textContent ?? null;
const panel = () => document.querySelector('.notification-panel');
const items = () =>
  [...document.querySelectorAll('.notification-item')].map((item) => ({
    title: item.querySelector('.notification-item-title')!.textContent,
    unseen: item.classList.contains('unseen'),
  }));
const buttonsOf = (title: string) =>
  [...[...document.querySelectorAll('.notification-item')].find((i) => i.textContent!.includes(title))!
    .querySelectorAll('button')].map((b) => b.textContent);
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const reminderTitles = ['News', 'Film', 'Match'];

function fireThreeReminders() {
  for (const [i, title] of reminderTitles.entries()) {
    addReminder(title, 'BBC One', 'bbc1', start + 5 * MIN + i * MIN, start + 60 * MIN);
  }
  vi.setSystemTime(start + 2 * MIN);
  act(() => void checkReminders(Date.now()));
}

useNotificationHarness();

describe('NotificationBell', () => {
  it('draws the bell without a badge while nothing is unseen, and an empty panel', () => {
    mount();
    expect(bell().title).toBe('Notifications');
    expect(bell().classList.contains('has-unseen')).toBe(false);
    expect(badge()).toBeNull();
    expect(bell().querySelectorAll('path')).toHaveLength(2);

    fireEvent.click(bell());
    expect(panel()!.querySelector('.notification-panel-title')!.textContent).toBe('Notifications');
    expect(document.querySelector('.notification-empty')!.textContent).toBe('No notifications yet');
    expect(screen.queryByText('Clear all')).toBeNull();
  });

  it('counts fired reminders within one poll, shows them unseen once, and then seen', () => {
    mount();
    fireThreeReminders();
    advance(5_000);
    expect(badge()).toBe('3');
    expect(bell().classList.contains('has-unseen')).toBe(true);

    fireEvent.click(bell());
    expect(items()).toEqual(['Match', 'Film', 'News'].map((title) => ({ title, unseen: true })));
    expect(badge()).toBeNull();
    expect(document.querySelector('.notification-item-time')!.textContent).toBe('Just now');
    expect(document.querySelector('.notification-item-body')!.textContent).toBe('Starting in 5 minutes on BBC One');

    fireEvent.click(bell());
    expect(panel()).toBeNull();
    fireEvent.click(bell());
    expect(items().map((i) => i.unseen)).toEqual([false, false, false]);
  });

  it('reads the count at mount and shows ages as of the opening', () => {
    addNotification({ title: 'Old', body: '' }, start - 59 * MIN);
    addNotification({ title: 'Older', body: '' }, start - 25 * HOUR);
    mount();
    expect(badge()).toBe('2');
    fireEvent.click(bell());
    expect([...document.querySelectorAll('.notification-item-time')].map((t) => t.textContent)).toEqual([
      '1d ago',
      '59m ago',
    ]);
  });

  it('raises the badge for a notice that arrives while open, and lists it only at the next opening', () => {
    mount();
    postNotification('First', 'b');
    fireEvent.click(bell());
    act(() => postNotification('Second', 'b'));
    advance(5_000);
    expect(badge()).toBe('1');
    expect(items().map((i) => i.title)).toEqual(['First']);
    fireEvent.click(bell());
    fireEvent.click(bell());
    expect(items().map((i) => i.title)).toEqual(['Second', 'First']);
  });

  it('"Clear all" empties the history and keeps the panel open', () => {
    mount();
    postNotification('First', 'b');
    fireEvent.click(bell());
    fireEvent.click(screen.getByText('Clear all'));
    expect(listNotifications()).toEqual([]);
    expect(document.querySelector('.notification-empty')).not.toBeNull();
    expect(panel()).not.toBeNull();
  });

  it('closes on a press outside, not on one inside', () => {
    render(
      <>
        <div data-testid="grid" />
        <NotificationBell />
      </>,
    );
    fireEvent.click(bell());
    fireEvent.mouseDown(panel()!);
    expect(panel()).not.toBeNull();
    fireEvent.mouseDown(screen.getByTestId('grid'));
    expect(panel()).toBeNull();
  });

  it('takes Escape from everyone else while open, and only then', () => {
    const guideKeys = vi.fn();
    window.addEventListener('keydown', guideKeys);
    try {
      mount();
      fireEvent.click(bell());
      fireEvent.keyDown(document.body, { key: 'Escape' });
      expect(panel()).toBeNull();
      expect(guideKeys).not.toHaveBeenCalled();

      fireEvent.keyDown(document.body, { key: 'Escape' });
      expect(guideKeys).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('keydown', guideKeys);
    }
  });

  it('Watch plays the entry channel and closes the panel', () => {
    const { onPlay } = mount();
    postNotification('News', 'Starting', 'bbc1', 'BBC One');
    fireEvent.click(bell());
    fireEvent.click(screen.getByText('Watch'));
    expect(onPlay).toHaveBeenCalledWith('http://s/bbc1', 'BBC One', 'bbc1');
    expect(panel()).toBeNull();
  });

  it.each(unplayableChannelCases)('Watch on a channel %s warns and leaves the panel open', (_what, channelId, detail) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { onPlay } = mount();
    postNotification('News', 'Starting', channelId, 'Somewhere');
    fireEvent.click(bell());
    fireEvent.click(screen.getByText('Watch'));
    expect(onPlay).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith('[NotificationBell] Watch failed: ' + detail);
    expect(panel()).not.toBeNull();
  });

  it('offers Watch and Update only with their handlers', () => {
    postNotification('News', 'Starting', 'bbc1', 'BBC One');
    postNotification('Update Available: v1.2.0', 'A new version');
    const { unmount } = mount({ onPlay: undefined, onOpenSettings: undefined });
    fireEvent.click(bell());
    expect(buttonsOf('News')).toEqual([]);
    expect(buttonsOf('Update Available')).toEqual([]);
    unmount();
    mount();
    fireEvent.click(bell());
    expect(buttonsOf('News')).toEqual(['Watch']);
    expect(buttonsOf('Update Available')).toEqual(['Update']);
  });

  it('lists the update notice of the toast host with an Update button that opens the About tab', () => {
    const { onOpenSettings } = mount();
    render(<ToastHost onOpenSettings={vi.fn()} />);
    act(() => {
      document.dispatchEvent(new CustomEvent('lumetra-update-available', { detail: { version: '1.2.0' } }));
    });
    fireEvent.click(bell());
    expect(buttonsOf('Update Available: v1.2.0')).toEqual(['Update']);
    fireEvent.click(screen.getByText('Update'));
    expect(onOpenSettings).toHaveBeenCalledWith('about');
    expect(panel()).toBeNull();
  });
});

import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel } from '../../records/types';
import { follow } from '../../store/FollowStore';
import { useGuideStore } from '../../store/GuideStore';
import { addReminder, loadReminders } from '../../store/ReminderStore';
import { setReminderNamespace } from '../../store/StoredRecords';
import { SettingsPanel } from '../SettingsPanel';
import { channelNumberPrefix, reminderStartLabel } from './RemindersTab';

const MIN = 60_000;
const now = new Date(2025, 5, 14, 12, 0).getTime();
const todayEvening = new Date(2025, 5, 14, 19, 55).getTime();
const tomorrowEvening = new Date(2025, 5, 15, 20, 5).getTime();

const channels: Channel[] = [
  { id: 'bbc1', name: 'BBC One', streamUrl: 'http://s/1', number: 101 },
  { id: 'film', name: 'Film Channel', streamUrl: 'http://s/2', number: 0 },
];

const badge = () => document.querySelector('.settings-sidebar-badge')?.textContent ?? null;
const rows = () =>
  [...document.querySelectorAll('.reminder-item')].map((row) => [
    row.querySelector('.reminder-title')!.textContent,
    row.querySelector('.reminder-meta')!.textContent,
  ]);

function openReminders() {
  return render(<SettingsPanel onClose={vi.fn()} defaultTab="reminders" />);
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(now);
  setReminderNamespace('conn-1');
  useGuideStore.setState({ allChannels: channels });
});

afterEach(() => {
  cleanup();
  useGuideStore.setState({ allChannels: [] });
  setReminderNamespace(null);
  vi.useRealTimers();
});

describe('reminder labels', () => {
  it('show only the time for a start today and the date before it otherwise', () => {
    const today = reminderStartLabel(todayEvening, now);
    const tomorrow = reminderStartLabel(tomorrowEvening, now);
    expect(today).toMatch(/^\d{2}:\d{2}/);
    expect(tomorrow).toContain('15');
    expect(tomorrow.endsWith(' ' + reminderStartLabel(tomorrowEvening, tomorrowEvening))).toBe(true);
  });

  it.each([
    [101, 'Ch. 101 · '],
    ['7', 'Ch. 7 · '],
    [0, ''],
    ['0', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('channel number %j gives %j', (number, prefix) => {
    expect(channelNumberPrefix({ id: 'x', name: 'X', streamUrl: '', number })).toBe(prefix);
  });
});

describe('Reminders tab', () => {
  it('shows the empty texts and no badge with nothing followed or coming', () => {
    addReminder('Started', 'BBC One', 'bbc1', now - 10 * MIN, now + 20 * MIN);
    openReminders();
    expect(screen.getByText(/^No followed shows\. Click "Follow Show" on a program/)).toBeTruthy();
    expect(screen.getByText(/^No upcoming reminders\. Use "Remind Me" for a one-time reminder/)).toBeTruthy();
    expect(badge()).toBeNull();
  });

  it('lists follows and upcoming reminders earliest first, marking those of a followed show', () => {
    follow(' NEWS ', 'bbc1', 'BBC One', now - 60 * MIN);
    addReminder('Film Night', 'Film Channel', 'film', tomorrowEvening, tomorrowEvening + 90 * MIN);
    addReminder('News', 'BBC One', 'bbc1', todayEvening, todayEvening + 30 * MIN);
    addReminder('Started', 'BBC One', 'bbc1', now - 10 * MIN, now + 20 * MIN);
    openReminders();

    expect(badge()).toBe('2');
    expect(screen.getByText('Reminders are automatically created for upcoming airings of these shows.')).toBeTruthy();
    expect(screen.getByText("You'll be notified 5 minutes before each show starts.")).toBeTruthy();
    expect(rows()).toEqual([
      [' NEWS ', 'Ch. 101 · BBC One'],
      ['Newsvia Follow', 'Ch. 101 · BBC One · ' + reminderStartLabel(todayEvening, now)],
      ['Film Night', 'Film Channel · ' + reminderStartLabel(tomorrowEvening, now)],
    ]);
  });

  it('unfollowing drops the show’s coming reminders from the list and the badge at once', () => {
    follow('News', 'bbc1', 'BBC One', now - 60 * MIN);
    addReminder('News', 'BBC One', 'bbc1', todayEvening, todayEvening + 30 * MIN);
    addReminder('Film Night', 'Film Channel', 'film', tomorrowEvening, tomorrowEvening + 90 * MIN);
    openReminders();
    expect(badge()).toBe('2');

    fireEvent.click(screen.getByTitle('Unfollow show'));
    expect(badge()).toBe('1');
    expect(screen.getByText(/^No followed shows\./)).toBeTruthy();
    expect(rows().map(([title]) => title)).toEqual(['Film Night']);
    expect(loadReminders().map((r) => r.programTitle)).toEqual(['Film Night']);
  });

  it('cancelling a reminder removes it from storage and the list', () => {
    addReminder('Film Night', 'Film Channel', 'film', tomorrowEvening, tomorrowEvening + 90 * MIN);
    openReminders();
    const row = document.querySelector<HTMLElement>('.reminder-item')!;
    fireEvent.click(within(row).getByTitle('Cancel reminder'));
    expect(loadReminders()).toEqual([]);
    expect(rows()).toEqual([]);
    expect(badge()).toBeNull();
  });
});

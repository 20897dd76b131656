import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { follow, isShowFollowed, listFollows } from '../store/FollowStore';
import { useGuideStore } from '../store/GuideStore';
import { addReminder, loadReminders, reminderExists } from '../store/ReminderStore';
import { setReminderNamespace } from '../store/StoredRecords';
import { ProgramDetailsPanel, type ProgramDetailsPanelProps } from './ProgramDetailsPanel';
import type { Channel, Program } from '../records/types';

const MIN = 60_000;
// 9:00 PM local time.
const NOW = new Date(2025, 0, 15, 21, 0).getTime();

const channel: Channel = {
  id: 'xtream-7',
  epgId: 'news.uk',
  name: 'UK | NEWS CHANNEL HD',
  group: 'UK | Movies',
  number: 7,
  streamUrl: 'http://stream/7',
};

function airing(id: string, startMin: number, lengthMin: number, extra: Partial<Program> = {}): Program {
  return {
    id,
    channelId: 'news.uk',
    title: 'Evening News',
    startTime: NOW + startMin * MIN,
    endTime: NOW + (startMin + lengthMin) * MIN,
    ...extra,
  };
}

const future = airing('p-future', 30, 30);

function renderPanel(overrides: Partial<ProgramDetailsPanelProps> = {}) {
  const props: ProgramDetailsPanelProps = {
    program: future,
    channel,
    now: NOW,
    onClose: vi.fn(),
    onPlay: vi.fn(),
    isFavorite: false,
    onToggleFavorite: vi.fn(),
    onIndicatorsChanged: vi.fn(),
    ...overrides,
  };
  const view = render(<ProgramDetailsPanel {...props} />);
  return { ...view, props };
}

const remindButton = () => screen.queryByTitle(/this reminder|before this airing/);
const followButton = () => screen.getByTitle(/following this show|whenever this show airs/);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  setReminderNamespace(null);
  useGuideStore.setState({ programsByChannel: new Map() });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('programme details: what is shown', () => {
  it.each([
    { when: 'live', program: airing('p', -15, 60), live: true, remind: false, progress: '25%' },
    { when: 'ended', program: airing('p', -90, 60), live: false, remind: false, progress: null },
    { when: 'future', program: airing('p', 30, 30), live: false, remind: true, progress: null },
    { when: 'starting exactly now', program: airing('p', 0, 30), live: true, remind: false, progress: '0%' },
    { when: 'ending exactly now', program: airing('p', -30, 30), live: false, remind: false, progress: null },
  ])('a $when programme', ({ program, live, remind, progress }) => {
    const { container } = renderPanel({ program });
    expect(container.querySelector('.epg-live-badge')?.textContent ?? null).toBe(live ? 'LIVE' : null);
    const bar = container.querySelector<HTMLElement>('.epg-detail-progress-bar');
    expect(bar?.style.width ?? null).toBe(progress);
    expect(remindButton() !== null).toBe(remind);
    // Following is offered for every airing.
    expect(followButton().textContent).toBe('📺 Follow Show');
  });

  it.each([
    { length: 29.5 * MIN, shown: '30 min' },
    { length: 29.4 * MIN, shown: '29 min' },
    { length: 60 * MIN, shown: '60 min' },
    { length: 45 * 1000, shown: '1 min' },
  ])('a programme of $length ms lasts $shown', ({ length, shown }) => {
    const program = { ...future, endTime: future.startTime + length };
    const { container } = renderPanel({ program });
    expect(container.querySelector('.epg-detail-duration')?.textContent).toBe(shown);
  });

  it('shows the time range, the cleaned channel name with its number and the colour of the category', () => {
    const program = airing('p', 30, 30, { category: 'News', description: 'Headlines.' });
    const { container } = renderPanel({ program });
    expect(container.querySelector('.epg-detail-time')?.firstElementChild?.textContent).toBe('9:30 PM - 10:00 PM');
    expect(container.querySelector('.epg-detail-channel-number')?.textContent).toBe('Ch. 7');
    expect(container.querySelector('.epg-detail-channel-name')?.textContent).toBe('News Channel');
    expect(container.querySelector('.epg-detail-description')?.textContent).toBe('Headlines.');
    const badge = container.querySelector<HTMLElement>('.epg-category-badge');
    expect(badge?.textContent).toBe('News');
    expect(badge?.style.background).toBe('rgb(239, 68, 68)');
    expect(container.querySelector<HTMLElement>('.epg-detail-panel')?.style.borderTopColor).toBe('rgb(239, 68, 68)');
  });

  it.each([
    ['tomorrow', airing('p', 19 * 60 + 45, 45), 'Tomorrow, 4:45 PM - 5:30 PM'],
    ['on air now and ending after midnight', airing('p', -30, 240), '8:30 PM - 12:30 AM'],
    ['yesterday', airing('p', -22 * 60, 60), 'Yesterday, 11:00 PM - 12:00 AM'],
    ['later today', airing('p', 120, 30), '11:00 PM - 11:30 PM'],
  ])('a programme %s says its day with its times', (_case, program, shown) => {
    const { container } = renderPanel({ program });
    expect(container.querySelector('.epg-detail-time')?.firstElementChild?.textContent).toBe(shown);
  });

  it('takes the colour of the channel group when the programme has no category', () => {
    const { container } = renderPanel();
    expect(container.querySelector('.epg-category-badge')).toBeNull();
    // "UK | Movies" is a movie group.
    expect(container.querySelector<HTMLElement>('.epg-detail-panel')?.style.borderTopColor).toBe('rgb(168, 85, 247)');
  });

  it.each([0, '0', '', null, undefined])('shows no channel number for %j', (number) => {
    const { container } = renderPanel({ channel: { ...channel, number } });
    expect(container.querySelector('.epg-detail-channel-number')).toBeNull();
  });

  it('renders provider text as text, never as markup', () => {
    const program = airing('p', 30, 30, {
      title: '<img src=x onerror=alert(1)>Show',
      description: '<b>bold</b> <script>x()</script>',
      category: '<i>Drama</i>',
    });
    const { container } = renderPanel({ program });
    expect(container.querySelector('img, b, i, script')).toBeNull();
    expect(container.querySelector('.epg-detail-title')?.textContent).toBe('<img src=x onerror=alert(1)>Show');
    expect(container.querySelector('.epg-detail-description')?.textContent).toBe('<b>bold</b> <script>x()</script>');
  });
});

describe('programme details: buttons', () => {
  it('plays from a focused Watch button, or offers a disabled one with the focus on the close button inside the panel', () => {
    const outside = document.createElement('button');
    document.body.append(outside);
    outside.focus();

    const { props, unmount } = renderPanel();
    const watch = screen.getByRole('button', { name: 'Watch Now' });
    expect(document.activeElement).toBe(watch);
    fireEvent.click(watch);
    expect(props.onPlay).toHaveBeenCalledTimes(1);
    unmount();

    outside.focus();
    renderPanel({ onPlay: undefined });
    const disabled = screen.getByRole('button', { name: 'No Stream Available' });
    expect(disabled).toHaveProperty('disabled', true);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    outside.remove();
  });

  it('shows the information button only with a handler and toggles the favourite', () => {
    const onChannelInfo = vi.fn();
    const { props, rerender } = renderPanel({ onChannelInfo });
    fireEvent.click(screen.getByTitle('Channel info'));
    expect(onChannelInfo).toHaveBeenCalledTimes(1);

    const star = screen.getByTitle('Add to favorites');
    expect([star.textContent, star.className]).toEqual(['☆', 'epg-detail-fav']);
    fireEvent.click(star);
    expect(props.onToggleFavorite).toHaveBeenCalledTimes(1);

    rerender(<ProgramDetailsPanel {...props} isFavorite onChannelInfo={undefined} />);
    const set = screen.getByTitle('Remove from favorites');
    expect([set.textContent, set.className]).toEqual(['★', 'epg-detail-fav active']);
    expect(screen.queryByTitle('Channel info')).toBeNull();
  });

  it('sets a reminder and cancels it again, telling the grid each time', () => {
    const { props } = renderPanel();
    const button = remindButton()!;
    expect([button.textContent, button.className]).toEqual(['🔕 Remind Me', 'epg-detail-remind']);

    fireEvent.click(button);
    expect(loadReminders()).toEqual([
      {
        id: 'xtream-7-' + future.startTime,
        programTitle: 'Evening News',
        channelName: 'UK | NEWS CHANNEL HD',
        channelId: 'xtream-7',
        startTime: future.startTime,
        endTime: future.endTime,
        leadTime: 300_000,
        notified: false,
      },
    ]);
    expect([button.textContent, button.className, button.title]).toEqual([
      '🔔 Reminder Set',
      'epg-detail-remind active',
      'Cancel this reminder',
    ]);
    expect(props.onIndicatorsChanged).toHaveBeenCalledTimes(1);

    fireEvent.click(button);
    expect(loadReminders()).toEqual([]);
    expect(button.textContent).toBe('🔕 Remind Me');
    expect(props.onIndicatorsChanged).toHaveBeenCalledTimes(2);
  });

  it('reads an existing reminder and follow when it opens', () => {
    addReminder('Evening News', 'x', 'xtream-7', future.startTime, future.endTime);
    follow('  evening NEWS ', 'xtream-7', 'x');
    renderPanel();
    expect(remindButton()?.textContent).toBe('🔔 Reminder Set');
    expect(followButton().textContent).toBe('📺 Following');
  });

  it('following creates reminders for the future airings and marks this one; unfollowing drops them', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const later = airing('p-later', 24 * 60, 30);
    const other = airing('p-other', 90, 30, { title: 'Weather' });
    useGuideStore.setState({ programsByChannel: new Map([['news.uk', [airing('p-now', -10, 30), future, other, later]]]) });
    const { props } = renderPanel();

    fireEvent.click(followButton());
    expect(isShowFollowed('Evening News', 'xtream-7')).toBe(true);
    expect(loadReminders().map((r) => r.startTime)).toEqual([future.startTime, later.startTime]);
    expect(log).toHaveBeenCalledWith('[Follow] Immediately created 2 reminders for "Evening News"');
    expect(followButton().textContent).toBe('📺 Following');
    expect(remindButton()?.textContent).toBe('🔔 Reminder Set');
    expect(props.onIndicatorsChanged).toHaveBeenCalledTimes(1);

    fireEvent.click(followButton());
    expect(listFollows()).toEqual([]);
    expect(loadReminders()).toEqual([]);
    expect(followButton().textContent).toBe('📺 Follow Show');
    expect(remindButton()?.textContent).toBe('🔕 Remind Me');
    expect(props.onIndicatorsChanged).toHaveBeenCalledTimes(2);
  });

  it('following with no future airings in the guide logs nothing and leaves the reminder button', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    renderPanel();
    fireEvent.click(followButton());
    expect(log).not.toHaveBeenCalled();
    expect(remindButton()?.textContent).toBe('🔕 Remind Me');
    expect(followButton().textContent).toBe('📺 Following');
  });

  it('keeps a reminder that unfollowing does not own', () => {
    // A live airing's reminder has started, so unfollowing keeps it; the live panel has no reminder button.
    const live = airing('p-live', -10, 30);
    addReminder(live.title, channel.name, channel.id, live.startTime, live.endTime);
    follow(live.title, channel.id, channel.name);
    renderPanel({ program: live });
    fireEvent.click(followButton());
    expect(reminderExists(channel.id, live.startTime)).toBe(true);
    expect(followButton().textContent).toBe('📺 Follow Show');
  });

  it('shows the flags of the programme on screen when the host swaps it under the open panel', () => {
    const other = airing('p-other', 120, 30, { title: 'Late Film' });
    addReminder(future.title, channel.name, channel.id, future.startTime, future.endTime);
    follow(future.title, channel.id, channel.name);
    const { props, rerender } = renderPanel();
    expect(remindButton()?.textContent).toBe('🔔 Reminder Set');

    rerender(<ProgramDetailsPanel {...props} program={other} />);
    expect(remindButton()?.textContent).toBe('🔕 Remind Me');
    expect(followButton().textContent).toBe('📺 Follow Show');

    // A change made on the second programme belongs to it alone.
    fireEvent.click(remindButton()!);
    expect(reminderExists(channel.id, other.startTime)).toBe(true);

    rerender(<ProgramDetailsPanel {...props} program={future} />);
    expect(remindButton()?.textContent).toBe('🔔 Reminder Set');
    expect(followButton().textContent).toBe('📺 Following');
  });
});

describe('programme details: closing', () => {
  it('closes on a backdrop click and the close button, not on a click inside', () => {
    const { container, props } = renderPanel();
    fireEvent.click(container.querySelector('.epg-detail-panel')!);
    fireEvent.click(container.querySelector('.epg-detail-title')!);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector('.epg-detail-overlay')!);
    fireEvent.click(screen.getByText('×'));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });

  it('consumes Escape before any other key handler and leaves other keys alone', () => {
    const guideKeys = vi.fn();
    window.addEventListener('keydown', guideKeys);
    try {
      const { props, unmount } = renderPanel();
      const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
      document.body.dispatchEvent(escape);
      expect(props.onClose).toHaveBeenCalledTimes(1);
      expect(escape.defaultPrevented).toBe(true);
      expect(guideKeys).not.toHaveBeenCalled();

      fireEvent.keyDown(document.body, { key: 'ArrowDown' });
      expect(guideKeys).toHaveBeenCalledTimes(1);

      unmount();
      fireEvent.keyDown(document.body, { key: 'Escape' });
      expect(guideKeys).toHaveBeenCalledTimes(2);
      expect(props.onClose).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('keydown', guideKeys);
    }
  });
});

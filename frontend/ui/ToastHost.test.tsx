import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { listNotifications, postNotification } from '../store/NotificationHistory';
import { checkReminders } from '../store/ReminderChecker';
import { addReminder } from '../store/ReminderStore';
import {
  notificationStart as start,
  unplayableChannelCases,
  useNotificationHarness,
} from '../testing/notificationHarness';
import { pushLayer } from '../window/LayerStack';
import { nextToastId, toastLifetimeMs, ToastHost } from './ToastHost';


function mount(props: Parameters<typeof ToastHost>[0] = {}) {
  const onPlay = vi.fn();
  const onOpenSettings = vi.fn();
  const view = render(<ToastHost onPlay={onPlay} onOpenSettings={onOpenSettings} {...props} />);
  return { ...view, onPlay, onOpenSettings };
}

const cards = () => [...document.querySelectorAll('.toast-notification')];
const titles = () => cards().map((c) => c.querySelector('.toast-title')!.textContent);
const buttonsOf = (card: Element) => [...card.querySelectorAll('button')].map((b) => b.textContent);
const post = (title: string, channelId?: string, channelName?: string) =>
  act(() => postNotification(title, 'body of ' + title, channelId, channelName));
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const updateAvailable = (version: string) =>
  act(() => {
    document.dispatchEvent(new CustomEvent('lumetra-update-available', { detail: { version } }));
  });

useNotificationHarness();

describe('nextToastId', () => {
  it('stays unique within one millisecond and when the clock steps back', () => {
    const ids = [nextToastId(5_000_000), nextToastId(5_000_000), nextToastId(4_000_000)];
    expect(ids[0]).toBeGreaterThanOrEqual(5_000_000);
    expect(ids[1]).toBeGreaterThan(ids[0]);
    expect(ids[2]).toBeGreaterThan(ids[1]);
  });
});

describe('ToastHost', () => {
  it('renders nothing until something is posted, then lists cards in creation order', () => {
    const { container } = mount();
    expect(container.innerHTML).toBe('');
    post('First', 'bbc1', 'BBC One');
    advance(1000);
    post('Second');
    expect(document.querySelector('.toast-container')).not.toBeNull();
    expect(titles()).toEqual(['First', 'Second']);
    expect(cards()[0].querySelector('.toast-icon')!.textContent).toBe('🔔');
    expect(cards()[0].querySelector('.toast-body')!.textContent).toBe('body of First');
  });

  it.each([
    ['a reminder', 'bbc1', ['Watch Now', 'Dismiss']],
    ['a plain notice', undefined, ['OK']],
  ])('labels the buttons of %s', (_what, channelId, labels) => {
    mount();
    post('Notice', channelId, channelId && 'BBC One');
    expect(buttonsOf(cards()[0])).toEqual(labels);
  });

  it('shows two reminders of one checker pass as two cards that dismiss and expire independently', () => {
    addReminder('News', 'BBC One', 'bbc1', start + 5 * 60_000, start + 35 * 60_000);
    addReminder('Film', 'No Stream', 'silent', start + 5 * 60_000, start + 95 * 60_000);
    mount();
    act(() => void checkReminders(Date.now()));
    expect(titles()).toEqual(['News', 'Film']);
    expect(cards()[0].querySelector('.toast-body')!.textContent).toBe('Starting in 5 minutes on BBC One');

    fireEvent.click(screen.getAllByText('Dismiss')[0]);
    expect(titles()).toEqual(['Film']);

    advance(5_000);
    post('Later');
    advance(toastLifetimeMs - 5_000);
    expect(titles()).toEqual(['Later']);
    advance(5_000);
    expect(cards()).toHaveLength(0);
  });

  it('does not let the timer of a dismissed toast remove a newer one, even after the clock stepped back', () => {
    mount();
    post('Old');
    fireEvent.click(screen.getByText('OK'));
    advance(10_000);
    vi.setSystemTime(start); // the wall clock is set back to the old toast's creation time
    post('New');
    advance(toastLifetimeMs - 10_000); // the old toast's timer has run out now
    expect(titles()).toEqual(['New']);
    advance(10_000);
    expect(cards()).toHaveLength(0);
  });

  it('Watch Now plays the channel and removes the card', () => {
    const { onPlay } = mount();
    post('News', 'bbc1', 'BBC One');
    fireEvent.click(screen.getByText('Watch Now'));
    expect(onPlay).toHaveBeenCalledWith('http://s/bbc1', 'BBC One', 'bbc1');
    expect(cards()).toHaveLength(0);
  });

  it.each(unplayableChannelCases)('Watch Now on a channel %s warns and keeps the card', (_what, channelId, detail) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { onPlay } = mount();
    post('News', channelId, 'Somewhere');
    fireEvent.click(screen.getByText('Watch Now'));
    expect(onPlay).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith('[Toast] Watch failed: ' + detail);
    expect(cards()).toHaveLength(1);
  });

  it('Watch Now without a play handler does nothing', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    mount({ onPlay: undefined });
    post('News', 'bbc1', 'BBC One');
    fireEvent.click(screen.getByText('Watch Now'));
    expect(cards()).toHaveLength(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it('turns the update event into an action toast and a history entry without a channel', () => {
    const { onOpenSettings } = mount();
    updateAvailable('1.2.0');
    expect(titles()).toEqual(['Update Available: v1.2.0']);
    expect(cards()[0].querySelector('.toast-body')!.textContent).toBe(
      'A new version is ready to download and install.',
    );
    expect(buttonsOf(cards()[0])).toEqual(['View Update', 'Dismiss']);
    expect(listNotifications()).toEqual([
      expect.objectContaining({
        title: 'Update Available: v1.2.0',
        body: 'A new version is ready to download and install.',
        seen: false,
      }),
    ]);
    expect(listNotifications()[0]).not.toHaveProperty('channelId');

    fireEvent.click(screen.getByText('View Update'));
    expect(onOpenSettings).toHaveBeenCalledWith('about');
    expect(cards()).toHaveLength(0);
  });

  it('never takes the focus; Escape on a card dismisses that card alone and the focus goes back', () => {
    const before = document.createElement('button');
    document.body.append(before);
    const remove = pushLayer(() => ({ name: 'settings', root: () => before }));
    before.focus();
    mount();
    post('First', 'bbc1', 'BBC One');
    updateAvailable('2.0.0');
    expect(document.activeElement).toBe(before);

    const under = vi.fn();
    window.addEventListener('keydown', under);
    act(() => screen.getByText('View Update').focus());
    const notCancelled = fireEvent.keyDown(screen.getByText('View Update'), { key: 'Escape' });
    window.removeEventListener('keydown', under);
    expect(notCancelled).toBe(false);
    expect(under).not.toHaveBeenCalled();
    expect(titles()).toEqual(['First']);
    expect(document.activeElement).toBe(before);
    // With the focus elsewhere the toasts hear nothing.
    fireEvent.keyDown(before, { key: 'Escape' });
    expect(titles()).toEqual(['First']);
    remove();
    before.remove();
  });

  it('unregisters the sink and the update listener on unmount', () => {
    const { unmount } = mount();
    unmount();
    post('Unseen');
    expect(console.log).toHaveBeenCalledWith('[Notification] Unseen: body of Unseen');
    updateAvailable('3.0.0');
    expect(listNotifications().map((e) => e.title)).toEqual(['Unseen']);
    expect(cards()).toHaveLength(0);
  });
});

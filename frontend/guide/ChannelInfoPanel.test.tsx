import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ChannelInfoPanel, type ChannelInfoPanelProps } from './ChannelInfoPanel';
import type { Channel, Program, ProgramsByChannel } from '../records/types';

// Logos are handed over at once, as object URLs named after their addresses.
vi.mock('../sources/LogoLoader', async (original) => ({
  ...(await original<typeof import('../sources/LogoLoader')>()),
  pageLogoLoader: {
    want: (src: string, listener: (view: string) => void) => {
      listener('blob:' + src);
      return () => {};
    },
    idle: () => Promise.resolve(),
  },
}));

afterEach(cleanup);

const MIN = 60_000;
// 9:00 PM local time.
const NOW = new Date(2025, 0, 15, 21, 0).getTime();

const channel: Channel = {
  id: 'm3u-3',
  epgId: 'sky.main',
  name: 'UK | SKY SPORTS MAIN EVENT FHD HEVC',
  group: 'UK | Sports HD',
  logo: 'http://logo/sky.png',
  number: '103',
  streamUrl: 'http://stream/3',
};

function airing(title: string, startMin: number, endMin: number, description?: string): Program {
  return {
    id: title,
    channelId: 'sky.main',
    title,
    startTime: NOW + startMin * MIN,
    endTime: NOW + endMin * MIN,
    ...(description !== undefined ? { description } : {}),
  };
}

function renderPanel(programmes: Program[] | null, overrides: Partial<ChannelInfoPanelProps> = {}) {
  const programsByChannel: ProgramsByChannel = new Map(programmes ? [['sky.main', programmes]] : []);
  const props: ChannelInfoPanelProps = {
    channel,
    programsByChannel,
    now: NOW,
    onClose: vi.fn(),
    onPlay: vi.fn(),
    isFavorite: false,
    onToggleFavorite: vi.fn(),
    ...overrides,
  };
  return { ...render(<ChannelInfoPanel {...props} />), props };
}

const text = (root: HTMLElement, selector: string) => root.querySelector(selector)?.textContent ?? null;

describe('channel information', () => {
  it('shows the number, cleaned name, group, logo and quality tag pills', () => {
    const { container } = renderPanel(null);
    expect(text(container, '.channel-info-number')).toBe('Ch. 103');
    expect(text(container, '.channel-info-name')).toBe('Ch. 103SKY Sports Main Event');
    expect(text(container, '.channel-info-category')).toBe('Sports');
    expect(container.querySelector('img.channel-info-logo')?.getAttribute('src')).toBe('blob:http://logo/sky.png');
    expect([...container.querySelectorAll('.channel-info-tags > span')].map((t) => [t.className, t.textContent])).toEqual([
      ['channel-tag channel-tag-fhd', 'FHD'],
      ['channel-tag channel-tag-hevc', 'HEVC'],
    ]);
  });

  it('leaves out what the channel does not have', () => {
    const { container } = renderPanel(null, {
      channel: { id: 'c', name: 'Plain <b>One</b>', streamUrl: 'u', number: 0 },
    });
    expect(container.querySelector('.channel-info-number, .channel-info-category, .channel-info-tags, img')).toBeNull();
    // Provider text stays text.
    expect(container.querySelector('b')).toBeNull();
    expect(text(container, '.channel-info-name')).toBe('Plain <b>One</b>');
  });

  it.each([
    { when: 'no programmes at all', programmes: null },
    { when: 'an empty list', programmes: [] },
  ])('with $when shows "No guide data available" and no Up Next', ({ programmes }) => {
    const { container } = renderPanel(programmes);
    const title = container.querySelector('.channel-info-now .channel-info-prog-title');
    expect([title?.textContent, title?.className]).toEqual([
      'No guide data available',
      'channel-info-prog-title channel-info-no-data',
    ]);
    expect(container.querySelector('.channel-info-next')).toBeNull();
    expect(container.querySelector('.channel-info-progress')).toBeNull();
  });

  it.each([
    {
      when: 'back to back',
      programmes: [airing('Before', -60, -30), airing('Match', -30, 30), airing('Studio', 30, 60)],
      now: 'Match',
      next: 'Studio',
    },
    {
      when: 'a gap after the current one',
      programmes: [airing('Match', -30, 30), airing('Late', 45, 90), airing('Later', 90, 120)],
      now: 'Match',
      next: 'Late',
    },
    {
      when: 'nothing on now',
      programmes: [airing('Old', -90, -30), airing('Soon', 15, 45), airing('After', 45, 90)],
      now: null,
      next: 'Soon',
    },
    {
      when: 'nothing after the current one',
      programmes: [airing('Old', -90, -30), airing('Match', -30, 30)],
      now: 'Match',
      next: null,
    },
  ])('now and next with $when', ({ programmes, now, next }) => {
    const { container } = renderPanel(programmes);
    const nowTitle = container.querySelector('.channel-info-now .channel-info-prog-title');
    expect(nowTitle?.classList.contains('channel-info-no-data') ? null : nowTitle?.textContent).toBe(now);
    expect(text(container, '.channel-info-next .channel-info-prog-title')).toBe(next);
  });

  it('shows the current programme with its times, progress, remaining minutes and description', () => {
    const { container } = renderPanel([airing('Match', -30, 30, 'Live football.'), airing('Studio', 30, 60)]);
    expect(text(container, '.channel-info-now .channel-info-prog-time > span')).toBe('8:30 PM - 9:30 PM');
    expect(text(container, '.channel-info-prog-remaining')).toBe('30 min left');
    expect(container.querySelector<HTMLElement>('.channel-info-progress-bar')?.style.width).toBe('50%');
    expect(text(container, '.channel-info-prog-desc')).toBe('Live football.');
    expect(text(container, '.channel-info-next .channel-info-prog-time')).toBe('9:30 PM - 10:00 PM');
  });

  it('says the day of what comes next when it is not today, and none for what is on now', () => {
    // On now since yesterday evening, on until after midnight; next the morning after.
    const { container } = renderPanel([airing('Night', -25 * 60, 4 * 60), airing('Morning', 11 * 60, 12 * 60)]);
    expect(text(container, '.channel-info-now .channel-info-prog-time > span')).toBe('8:00 PM - 1:00 AM');
    expect(text(container, '.channel-info-next .channel-info-prog-time')).toBe('Tomorrow, 8:00 AM - 9:00 AM');
  });

  it.each([
    { leftMs: 30_000, shown: '1 min left' },
    { leftMs: 60_000, shown: '1 min left' },
    { leftMs: 61_000, shown: '2 min left' },
    { leftMs: 10 * MIN, shown: '10 min left' },
  ])('with $leftMs ms to go it reads $shown', ({ leftMs, shown }) => {
    const current: Program = { ...airing('Match', -60, 0), endTime: NOW + leftMs };
    const { container } = renderPanel([current]);
    expect(text(container, '.channel-info-prog-remaining')).toBe(shown);
  });

  describe('with the clock running', () => {
    afterEach(() => vi.useRealTimers());

    it('moves on with the minute clock from a time handed over once, as the player\'s host does', () => {
      vi.useFakeTimers({ now: NOW });
      const { container } = renderPanel([airing('Match', -30, 30), airing('Studio', 30, 60)]);
      expect(text(container, '.channel-info-prog-remaining')).toBe('30 min left');
      act(() => vi.advanceTimersByTime(15 * MIN));
      expect(text(container, '.channel-info-prog-remaining')).toBe('15 min left');
      expect(container.querySelector<HTMLElement>('.channel-info-progress-bar')?.style.width).toBe('75%');
      act(() => vi.advanceTimersByTime(16 * MIN));
      expect(text(container, '.channel-info-now .channel-info-prog-title')).toBe('Studio');
    });

    it('ticks on the whole minute: "min left" is never a minute behind', () => {
      // 23:25:49 with the programme ending at 23:30: 4.2 minutes left, shown as 5 until 23:26:00.
      vi.useFakeTimers({ now: NOW + 25 * MIN + 49_000 });
      const { container } = renderPanel([airing('Late', 0, 30)], { now: Date.now() });
      expect(text(container, '.channel-info-prog-remaining')).toBe('5 min left');
      act(() => vi.advanceTimersByTime(11_000 - 1));
      expect(text(container, '.channel-info-prog-remaining')).toBe('5 min left');
      act(() => vi.advanceTimersByTime(1));
      expect(text(container, '.channel-info-prog-remaining')).toBe('4 min left');
      act(() => vi.advanceTimersByTime(MIN));
      expect(text(container, '.channel-info-prog-remaining')).toBe('3 min left');
    });

    it('follows a host that hands in the new time itself without counting the minutes twice', () => {
      vi.useFakeTimers({ now: NOW });
      const { container, rerender, props } = renderPanel([airing('Match', -30, 30)]);
      act(() => vi.advanceTimersByTime(10 * MIN));
      rerender(<ChannelInfoPanel {...props} now={NOW + 10 * MIN} />);
      expect(text(container, '.channel-info-prog-remaining')).toBe('20 min left');
      act(() => vi.advanceTimersByTime(MIN));
      rerender(<ChannelInfoPanel {...props} now={NOW + 11 * MIN} />);
      expect(text(container, '.channel-info-prog-remaining')).toBe('19 min left');
    });
  });

  it('plays from a focused Watch button, or offers a disabled one with the focus on the close button inside the panel', () => {
    const outside = document.createElement('button');
    document.body.append(outside);
    outside.focus();

    const { props, unmount } = renderPanel(null);
    const watch = screen.getByRole('button', { name: 'Watch Channel' });
    expect(document.activeElement).toBe(watch);
    fireEvent.click(watch);
    expect(props.onPlay).toHaveBeenCalledTimes(1);
    unmount();

    outside.focus();
    renderPanel(null, { onPlay: undefined });
    expect(screen.getByRole('button', { name: 'No Stream Available' })).toHaveProperty('disabled', true);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    outside.remove();
  });

  it('toggles the favourite from its star', () => {
    const { props, rerender } = renderPanel(null);
    fireEvent.click(screen.getByTitle('Add to favorites'));
    expect(props.onToggleFavorite).toHaveBeenCalledTimes(1);
    rerender(<ChannelInfoPanel {...props} isFavorite />);
    const star = screen.getByTitle('Remove from favorites');
    expect([star.textContent, star.className]).toEqual(['★', 'channel-info-fav active']);
  });

  it('closes on the backdrop, the close button and Escape, not on a click inside', () => {
    const behind = vi.fn();
    window.addEventListener('keydown', behind);
    try {
      const { container, props } = renderPanel(null);
      fireEvent.click(container.querySelector('.channel-info-panel')!);
      expect(props.onClose).not.toHaveBeenCalled();
      fireEvent.click(container.querySelector('.epg-detail-overlay')!);
      fireEvent.click(screen.getByText('×'));
      fireEvent.keyDown(document.body, { key: 'Escape' });
      expect(props.onClose).toHaveBeenCalledTimes(3);
      // Over the player, Escape closes only this panel.
      expect(behind).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', behind);
    }
  });
});

import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ChannelLogo } from './ChannelLogo';
import type { LogoLoader, LogoView } from '../sources/LogoLoader';
import { GuideChannelColumn, type GuideChannelColumnProps } from './GuideChannelColumn';
import type { Channel } from '../records/types';

afterEach(cleanup);

const channels: Channel[] = [
  { id: 'a', name: 'UK | SKY SPORTS MAIN EVENT FHD', group: 'UK | Sports HD', logo: 'http://l/a.png', streamUrl: 'u' },
  { id: 'b', name: 'AR VIP: beIN Sports 1 HD', streamUrl: 'u' },
  { id: 'c', name: 'Plain <b>Channel</b>', group: 'Misc', streamUrl: 'u' },
];

function props(overrides: Partial<GuideChannelColumnProps> = {}): GuideChannelColumnProps {
  return {
    channels,
    virtualRows: channels.map((_, index) => ({ index, start: 40 + index * 60, size: 60 })),
    totalHeight: channels.length * 60,
    focusedChannelIndex: -1,
    favorites: new Set(),
    onToggleFavorite: vi.fn(),
    onChannelClick: vi.fn(),
    ...overrides,
  };
}

const items = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>('.epg-channel-item')];

describe('channel column', () => {
  it('shows cleaned names, the group and a pill per quality tag', () => {
    const { container } = render(<GuideChannelColumn {...props()} />);
    const shown = items(container).map((item) => ({
      name: item.querySelector('.epg-channel-name')?.textContent,
      group: item.querySelector('.epg-channel-group')?.textContent ?? null,
      tags: [...item.querySelectorAll('.epg-channel-tags > span')].map((t) => `${t.className}:${t.textContent}`),
    }));
    expect(shown).toEqual([
      { name: 'SKY Sports Main Event', group: 'Sports', tags: ['channel-tag-inline channel-tag-fhd:FHD'] },
      {
        name: 'beIN Sports 1',
        group: null,
        tags: ['channel-tag-inline channel-tag-hd:HD', 'channel-tag-inline channel-tag-vip:VIP'],
      },
      { name: 'Plain <b>Channel</b>', group: 'Misc', tags: [] },
    ]);
    // The provider's markup stays text.
    expect(container.querySelector('b')).toBeNull();
    expect(items(container)[2].querySelector('.epg-channel-tags')).toBeNull();
  });

  it('places one item per virtual row at the row start, the focused one marked', () => {
    const virtualRows = [
      { index: 1, start: 100, size: 60 },
      { index: 2, start: 160, size: 60 },
    ];
    const { container } = render(<GuideChannelColumn {...props({ virtualRows, focusedChannelIndex: 2 })} />);
    expect(items(container).map((i) => [i.style.top, i.style.height, i.className])).toEqual([
      ['100px', '60px', 'epg-channel-item'],
      ['160px', '60px', 'epg-channel-item focused'],
    ]);
    const fill = container.querySelector<HTMLElement>('.epg-channel-list-fill')!;
    // From the content top (40 px above the column) to the bottom of the last row.
    expect([fill.style.top, fill.style.height]).toEqual(['-40px', `${40 + 3 * 60}px`]);
  });

  it('items are buttons outside the tab order', () => {
    const { container } = render(<GuideChannelColumn {...props()} />);
    for (const item of items(container)) {
      expect(item.getAttribute('role')).toBe('button');
      expect(item.tabIndex).toBe(-1);
    }
  });

  it('toggles a favourite from the star without opening the channel', () => {
    const onToggleFavorite = vi.fn();
    const onChannelClick = vi.fn();
    const { container } = render(
      <GuideChannelColumn {...props({ favorites: new Set(['b']), onToggleFavorite, onChannelClick })} />,
    );
    const stars = [...container.querySelectorAll<HTMLElement>('.epg-channel-fav')];
    expect(stars.map((s) => [s.textContent, s.title, s.className])).toEqual([
      ['☆', 'Add to favorites', 'epg-channel-fav'],
      ['★', 'Remove from favorites', 'epg-channel-fav active'],
      ['☆', 'Add to favorites', 'epg-channel-fav'],
    ]);
    fireEvent.click(stars[1]);
    expect(onToggleFavorite).toHaveBeenCalledWith('b');
    expect(onChannelClick).not.toHaveBeenCalled();

    fireEvent.click(items(container)[1].querySelector('.epg-channel-name')!);
    expect(onChannelClick).toHaveBeenCalledWith(channels[1]);
    expect(onToggleFavorite).toHaveBeenCalledTimes(1);
  });
});

describe('channel logo', () => {
  it('is nothing without an address', () => {
    for (const src of [undefined, '']) {
      const { container, unmount } = render(<ChannelLogo src={src} className="epg-channel-logo" />);
      expect(container.innerHTML).toBe('');
      unmount();
    }
  });

  it('holds its place while the loader works, draws what it hands over and is gone when refused', () => {
    const listeners = new Map<string, (view: LogoView) => void>();
    const loader: LogoLoader = {
      want(src, listener) {
        listeners.set(src, listener);
        return () => listeners.delete(src);
      },
      idle: () => Promise.resolve(),
    };
    const { container, rerender } = render(<ChannelLogo src="http://l/a.png" className="epg-channel-logo" loader={loader} />);
    const box = container.querySelector('img.epg-channel-logo')!;
    expect([box.hasAttribute('src'), box.getAttribute('alt')]).toEqual([false, '']);

    act(() => listeners.get('http://l/a.png')!('blob:a'));
    const img = container.querySelector('img')!;
    expect([img.getAttribute('src'), img.getAttribute('decoding')]).toEqual(['blob:a', 'async']);

    act(() => listeners.get('http://l/a.png')!(null));
    expect(container.innerHTML).toBe('');

    // Another logo gets its chance, and the first is let go.
    rerender(<ChannelLogo src="http://l/b.png" className="epg-channel-logo" loader={loader} />);
    expect([...listeners.keys()]).toEqual(['http://l/b.png']);
    expect(container.querySelector('img.epg-channel-logo')).not.toBeNull();
  });
});

import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ShortcutKeys, ShortcutsOverlay, guideShortcuts, playerShortcuts } from './ShortcutsOverlay';

afterEach(cleanup);

/** The caps and "or" separators of a keys element, in order. */
function parts(keys: Element): string[] {
  return [...keys.children].map((child) =>
    child.tagName === 'KBD' && child.className === 'shortcuts-key' ? `[${child.textContent}]` : `${child.className}:${child.textContent}`,
  );
}

describe('shortcut keys', () => {
  it.each([
    { keys: ['Q'], drawn: ['[Q]'] },
    { keys: ['↑ ↓'], drawn: ['[↑ ↓]'] },
    { keys: ['P', 'Backspace'], drawn: ['[P]', 'shortcuts-or:or', '[Backspace]'] },
    { keys: ['←', '→', 'G'], drawn: ['[←]', 'shortcuts-or:or', '[→]', 'shortcuts-or:or', '[G]'] },
  ])('draws $keys with an "or" between neighbours only', ({ keys, drawn }) => {
    const { container } = render(<ShortcutKeys keys={keys} />);
    const root = container.firstElementChild!;
    expect(root.className).toBe('shortcuts-keys');
    expect(parts(root)).toEqual(drawn);
  });
});

describe('shortcut help', () => {
  it('lists the guide and player tables under their headings', () => {
    const { container } = render(<ShortcutsOverlay onClose={() => {}} />);
    expect(screen.getByRole('heading', { name: 'Keyboard Shortcuts' }).className).toBe('shortcuts-title');
    const sections = [...container.querySelectorAll('.shortcuts-columns > .shortcuts-section')].map((section) => ({
      title: section.querySelector('.shortcuts-section-title')?.textContent,
      rows: [...section.querySelectorAll('.shortcuts-list > .shortcuts-item')].map((item) => [
        [...item.querySelectorAll('.shortcuts-keys > kbd')].map((k) => k.textContent),
        item.querySelector('.shortcuts-label')?.textContent,
      ]),
    }));
    const expected = (rows: typeof guideShortcuts) => rows.map((r) => [r.keys, r.label]);
    expect(sections).toEqual([
      { title: 'Guide', rows: expected(guideShortcuts) },
      { title: 'Video Player', rows: expected(playerShortcuts) },
    ]);
    expect(sections[0].rows).toHaveLength(18);
    expect(sections[1].rows).toHaveLength(8);
    // The guide's arrows are one cap each pair, the player's are separate caps.
    expect(sections[0].rows.slice(0, 2)).toEqual([
      [['↑ ↓'], 'Navigate channels'],
      [['← →'], 'Navigate programs'],
    ]);
    expect(sections[1].rows[0]).toEqual([['↑', '↓'], 'Channel up / down']);
    expect(sections[1].rows[7]).toEqual([['Escape'], 'Close overlay / exit fullscreen / back to guide']);
    expect(container.querySelector('.shortcuts-hint')?.textContent).toBe('Press ? or Escape to close');
  });

  it('closes from the backdrop and the close button, not from a click in the card', () => {
    const onClose = vi.fn();
    const { container } = render(<ShortcutsOverlay onClose={onClose} />);
    fireEvent.click(container.querySelector('.shortcuts-panel')!);
    fireEvent.click(screen.getByText('Open mini guide'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector('.shortcuts-overlay')!);
    const close = screen.getByText('×');
    expect(close.className).toBe('epg-detail-close');
    fireEvent.click(close);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it.each(['?', 'Escape'])('closes on %s without the guide seeing the key', (key) => {
    const guideKeys = vi.fn();
    window.addEventListener('keydown', guideKeys);
    try {
      const onClose = vi.fn();
      render(<ShortcutsOverlay onClose={onClose} />);
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(event.defaultPrevented).toBe(true);
      expect(guideKeys).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', guideKeys);
    }
  });

  it('leaves every other key to the guide, and stops listening once removed', () => {
    const guideKeys = vi.fn();
    window.addEventListener('keydown', guideKeys);
    try {
      const onClose = vi.fn();
      const { unmount } = render(<ShortcutsOverlay onClose={onClose} />);
      const arrow = new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true });
      document.body.dispatchEvent(arrow);
      expect(arrow.defaultPrevented).toBe(false);
      expect(guideKeys).toHaveBeenCalledTimes(1);

      unmount();
      fireEvent.keyDown(document.body, { key: '?' });
      expect(guideKeys).toHaveBeenCalledTimes(2);
      expect(onClose).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', guideKeys);
    }
  });
});

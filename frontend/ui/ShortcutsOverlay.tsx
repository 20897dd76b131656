// The keyboard shortcut help: the guide's keys and the player's keys side by side. It only lists
// them; the guide and the player handle the keys themselves.
import { Fragment, useEffect, useRef, type MouseEvent } from 'react';
import { useLayer } from '../window/LayerStack';

export interface ShortcutRow {
  keys: readonly string[];
  label: string;
}

export const guideShortcuts: readonly ShortcutRow[] = [
  { keys: ['↑ ↓'], label: 'Navigate channels' },
  { keys: ['← →'], label: 'Navigate programs' },
  { keys: ['Enter'], label: 'Select program / Watch' },
  { keys: ['PgUp', 'PgDn'], label: 'Jump 10 channels' },
  { keys: ['/', 'Ctrl+Space'], label: 'Quick Tune' },
  { keys: ['Ctrl+F'], label: 'Search filter' },
  { keys: ['V'], label: 'Toggle favorites filter' },
  { keys: ['G'], label: 'Toggle guide filter' },
  { keys: ['H'], label: 'Toggle HD+ filter' },
  { keys: ['R'], label: 'Reset all filters' },
  { keys: ['N'], label: 'Scroll to now + focus current program' },
  { keys: ['T'], label: 'Jump to top' },
  { keys: ['B'], label: 'Jump to bottom' },
  { keys: ['F'], label: 'Toggle fullscreen' },
  { keys: ['S'], label: 'Open settings' },
  { keys: ['I'], label: 'Channel info' },
  { keys: ['?'], label: 'Show this help' },
  { keys: ['Escape'], label: 'Close popup / exit fullscreen' },
];

export const playerShortcuts: readonly ShortcutRow[] = [
  { keys: ['↑', '↓'], label: 'Channel up / down' },
  { keys: ['←', '→', 'G'], label: 'Open mini guide' },
  { keys: ['/', 'Ctrl+Space'], label: 'Quick Tune' },
  { keys: ['I', 'Enter'], label: 'Show now/next info' },
  { keys: ['P', 'Backspace'], label: 'Previous channel' },
  { keys: ['Q'], label: 'Quality / audio / subtitles' },
  { keys: ['F'], label: 'Toggle fullscreen' },
  { keys: ['Escape'], label: 'Close overlay / exit fullscreen / back to guide' },
];

export interface ShortcutKeysProps {
  keys: readonly string[];
}

/** A row's key caps with "or" between neighbours. */
export function ShortcutKeys({ keys }: ShortcutKeysProps) {
  return (
    <span className="shortcuts-keys">
      {keys.map((key, index) => (
        <Fragment key={index}>
          {index > 0 ? <span className="shortcuts-or">or</span> : null}
          <kbd className="shortcuts-key">{key}</kbd>
        </Fragment>
      ))}
    </span>
  );
}

function ShortcutSection({ title, rows }: { title: string; rows: readonly ShortcutRow[] }) {
  return (
    <div className="shortcuts-section">
      <h3 className="shortcuts-section-title">{title}</h3>
      <ul className="shortcuts-list">
        {rows.map((row) => (
          <li key={row.label} className="shortcuts-item">
            <ShortcutKeys keys={row.keys} />
            <span className="shortcuts-label">{row.label}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export interface ShortcutsOverlayProps {
  /** Asks the host to remove the help. */
  onClose: () => void;
}

export function ShortcutsOverlay({ onClose }: ShortcutsOverlayProps) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const panelRef = useRef<HTMLDivElement>(null);
  // On top it answers "?" and Escape; only quick tune's keys go on to the screen under it.
  useLayer(true, {
    name: 'shortcuts',
    root: () => panelRef.current?.parentElement ?? null,
    onKey: (event) => {
      if (event.key !== 'Escape' && event.key !== '?') return false;
      closeRef.current();
      return true;
    },
  });
  useEffect(() => panelRef.current?.focus({ preventScroll: true }), []);

  const keepInside = (event: MouseEvent) => event.stopPropagation();

  return (
    <div className="shortcuts-overlay" onClick={onClose}>
      <div
        ref={panelRef}
        className="shortcuts-panel"
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-label="Keyboard Shortcuts"
        onClick={keepInside}
      >
        <button type="button" className="epg-detail-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
        <h2 className="shortcuts-title">Keyboard Shortcuts</h2>
        <div className="shortcuts-columns">
          <ShortcutSection title="Guide" rows={guideShortcuts} />
          <ShortcutSection title="Video Player" rows={playerShortcuts} />
        </div>
        <div className="shortcuts-hint">
          Press <kbd className="shortcuts-key">?</kbd> or <kbd className="shortcuts-key">Escape</kbd> to close
        </div>
      </div>
    </div>
  );
}

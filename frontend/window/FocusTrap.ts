// Keeps Tab and Shift+Tab inside an open dialog: from its last stop the focus goes round to its first,
// and the other way, and never to the screen behind it. The layer stack uses it for its dialogs; a
// screen that is no layer (the setup wizard's card) uses it through `useFocusTrap`.
import { useEffect, useRef } from 'react';

const CANDIDATES =
  'a[href], area[href], button, input, select, textarea, summary, iframe, audio[controls], video[controls], [tabindex], [contenteditable]:not([contenteditable="false"])';

function shown(el: HTMLElement, root: HTMLElement): boolean {
  const view = el.ownerDocument.defaultView;
  for (let node: HTMLElement | null = el; node && node !== root.parentElement; node = node.parentElement) {
    if (node.hidden || node.hasAttribute('inert')) return false;
    const style = view?.getComputedStyle(node);
    if (style && (style.display === 'none' || style.visibility === 'hidden')) return false;
  }
  return true;
}

function disabled(el: HTMLElement): boolean {
  return (el as HTMLButtonElement).disabled === true || el.closest('fieldset[disabled]') !== null;
}

/** The places Tab stops at inside the root, in the order it visits them. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  const found = Array.from(root.querySelectorAll<HTMLElement>(CANDIDATES)).filter(
    (el) => el.tabIndex >= 0 && !disabled(el) && shown(el, root),
  );
  // A radio group is one stop: its checked button, else its first.
  const groups = new Map<string, HTMLInputElement>();
  for (const el of found) {
    if (!(el instanceof HTMLInputElement) || el.type !== 'radio' || el.name === '') continue;
    const key = el.form ? el.name : '#' + el.name;
    const held = groups.get(key);
    if (held === undefined || (!held.checked && el.checked)) groups.set(key, el);
  }
  const stops = found.filter(
    (el) => !(el instanceof HTMLInputElement && el.type === 'radio' && el.name !== '') || [...groups.values()].includes(el),
  );
  // Positive tab indices come first, as the browser orders them; the rest in document order.
  const ranked = stops.filter((el) => el.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex);
  return [...ranked, ...stops.filter((el) => el.tabIndex === 0)];
}

function follows(a: Node, b: Node): boolean {
  return (b.compareDocumentPosition(a) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

/** Tab, with or without Shift: WebKitGTK names Shift+Tab "Unidentified" (GTK's ISO_Left_Tab) but keeps its code. */
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || (event.code === 'Tab' && event.key === 'Unidentified');
}

/**
 * Moves the focus one stop on (back with Shift) inside the root, going round at its ends; a focus
 * outside the root comes in at its first (or last) stop. Whether the key was a Tab it took.
 */
export function trapTab(event: KeyboardEvent, root: HTMLElement): boolean {
  if (!isTabKey(event) || event.ctrlKey || event.metaKey || event.altKey) return false;
  const stops = tabStops(root);
  const doc = root.ownerDocument;
  const active = doc.activeElement;
  let next: HTMLElement | undefined;
  if (stops.length === 0) next = root;
  else if (!(active instanceof HTMLElement) || !root.contains(active) || active === root) {
    next = event.shiftKey ? stops[stops.length - 1] : stops[0];
  } else {
    const at = stops.indexOf(active);
    if (event.shiftKey) {
      const before = at >= 0 ? stops[at - 1] : [...stops].reverse().find((stop) => follows(active, stop));
      next = before ?? stops[stops.length - 1];
    } else {
      const after = at >= 0 ? stops[at + 1] : stops.find((stop) => follows(stop, active));
      next = after ?? stops[0];
    }
  }
  event.preventDefault();
  next.focus({ preventScroll: false });
  return true;
}

/** Holds Tab inside the element while `active`, for a screen that is not on the layer stack. */
export function useFocusTrap(active: boolean, root: () => HTMLElement | null): void {
  const latest = useRef(root);
  latest.current = root;
  useEffect(() => {
    if (!active) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const element = latest.current();
      if (element && trapTab(event, element)) event.stopPropagation();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [active]);
}

// The window's open layers, bottom to top, and the one key listener that serves them: a key goes to
// the topmost layer that hears it, and only on to the ones below when that layer lets it through.
// When a layer closes with the focus inside it (or lost to the body), the focus goes back to where
// it last was in the layer that is now on top. A dialog on top keeps Tab and Shift+Tab inside it.
import { useEffect, useRef } from 'react';
import { isTabKey, trapTab } from './FocusTrap';

export type LayerName =
  | 'guide'
  | 'player'
  | 'details'
  | 'channel-info'
  | 'shortcuts'
  | 'quick-tune'
  | 'bell'
  | 'dropdown'
  | 'search'
  | 'toasts'
  | 'settings'
  | 'mini-guide'
  | 'stream-settings';

export interface LayerKind {
  /** The bottom of the stack: the guide screen. */
  base?: boolean;
  /** Hears keys only while the focus is inside it, and never takes the focus itself. */
  focusScoped?: boolean;
  /** Takes the focus when it opens, so it can be given back to it; pop-up lists do not. */
  takesFocus: boolean;
  /** Which keys it leaves go on to the layer below; the rest stop here. */
  passes: (event: KeyboardEvent) => boolean;
  /** A dialog: on top, Tab goes round inside it and never to what lies behind. */
  holdsTab?: boolean;
}

const passAll = () => true;
const passNone = () => false;
/** Ctrl+Space opens quick tune over the player's panels that let it through. */
export function isQuickTuneChord(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && (event.key === ' ' || event.code === 'Space');
}

/** The shortcut help lets both of quick tune's keys through, so one can try what it lists. */
export function isQuickTuneKey(event: KeyboardEvent): boolean {
  return isQuickTuneChord(event) || (!event.ctrlKey && !event.metaKey && event.key === '/');
}

/** How each layer shares the keyboard; the panels and the tests read the same table. */
export const layerKinds: Readonly<Record<LayerName, LayerKind>> = {
  guide: { base: true, takesFocus: true, passes: passNone },
  player: { takesFocus: true, passes: passNone, holdsTab: true },
  details: { takesFocus: true, passes: passNone, holdsTab: true },
  'channel-info': { takesFocus: true, passes: passNone, holdsTab: true },
  settings: { takesFocus: true, passes: passNone, holdsTab: true },
  'quick-tune': { takesFocus: true, passes: passNone, holdsTab: true },
  shortcuts: { takesFocus: true, passes: isQuickTuneKey, holdsTab: true },
  'mini-guide': { takesFocus: true, passes: isQuickTuneChord, holdsTab: true },
  'stream-settings': { takesFocus: true, passes: isQuickTuneChord, holdsTab: true },
  bell: { takesFocus: false, passes: passAll },
  dropdown: { takesFocus: false, passes: passAll },
  search: { focusScoped: true, takesFocus: true, passes: passAll },
  toasts: { focusScoped: true, takesFocus: false, passes: passAll },
};

export interface LayerOptions {
  name: LayerName;
  /** The layer's outermost element; read when it opens and whenever it is needed after. */
  root: () => HTMLElement | null;
  /** Answers a key; true when it acted (the key's default is then prevented and it goes no further). */
  onKey?: (event: KeyboardEvent) => boolean;
}

interface Layer {
  name: LayerName;
  kind: LayerKind;
  options: () => LayerOptions;
  element: HTMLElement | null;
  lastFocus: HTMLElement | null;
  /** The place before `lastFocus`: a field focused as it is drawn is seen before its layer is on the stack. */
  previousFocus: HTMLElement | null;
}

const stack: Layer[] = [];
let listeningOn: Window | null = null;

function rootOf(layer: Layer): HTMLElement | null {
  const now = layer.options().root();
  if (now) layer.element = now;
  return layer.element;
}

function inside(layer: Layer, node: Node | null): boolean {
  const root = rootOf(layer);
  return root !== null && node !== null && root.contains(node);
}

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.tagName === 'TEXTAREA') return true;
  if (target.tagName !== 'INPUT') return false;
  const type = (target as HTMLInputElement).type;
  return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'color', 'file'].includes(type);
}

/** The layers that would hear a key with the focus (or the event's target) on `target`, top first. */
function hearers(target: Node | null): Layer[] {
  return stack.filter((layer) => !layer.kind.focusScoped || inside(layer, target)).reverse();
}

function onKeyDown(event: KeyboardEvent): void {
  const target = event.target instanceof Node ? event.target : null;
  // Plain keys typed into a field belong to the field once its own layer has had its say.
  const typing = isTextField(event.target) && !event.ctrlKey && !event.metaKey && !event.altKey;
  const layers = hearers(target);
  const top = layers[0];
  if (isTabKey(event) && top?.kind.holdsTab) {
    const root = rootOf(top);
    if (root && trapTab(event, root)) {
      event.stopPropagation();
      return;
    }
  }
  for (const layer of layers) {
    if (layer.options().onKey?.(event)) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    if (typing || !layer.kind.passes(event)) return;
  }
}

/** Remembers the focus as the last place of the topmost layer holding it (the base holds the rest). */
function onFocusIn(event: FocusEvent): void {
  const target = event.target;
  if (!(target instanceof HTMLElement)) return;
  for (let i = stack.length - 1; i >= 0; i--) {
    const layer = stack[i];
    if (layer.kind.base ? true : inside(layer, target)) {
      if (layer.lastFocus !== target) layer.previousFocus = layer.lastFocus;
      layer.lastFocus = target;
      return;
    }
  }
}

function listen(win: Window): void {
  if (listeningOn === win) return;
  if (listeningOn) unlisten();
  win.addEventListener('keydown', onKeyDown, true);
  win.document.addEventListener('focusin', onFocusIn, true);
  listeningOn = win;
}

function unlisten(): void {
  if (!listeningOn) return;
  listeningOn.removeEventListener('keydown', onKeyDown, true);
  listeningOn.document.removeEventListener('focusin', onFocusIn, true);
  listeningOn = null;
}

function tryFocus(el: HTMLElement | null, doc: Document): boolean {
  if (!el || !el.isConnected || el.closest('[inert]')) return false;
  el.focus({ preventScroll: true });
  return doc.activeElement === el;
}

/** Gives the focus to the topmost layer that can hold it: where it last was there, else its root. */
export function focusTopLayer(doc: Document = document, closing: HTMLElement | null = null): void {
  for (let i = stack.length - 1; i >= 0; i--) {
    const layer = stack[i];
    const root = rootOf(layer);
    const last = layer.lastFocus;
    const usable = last && !closing?.contains(last) && (layer.kind.base || root?.contains(last));
    if (usable && tryFocus(last, doc)) return;
    if (layer.kind.takesFocus && tryFocus(root, doc)) return;
  }
}

function focusLost(doc: Document, closed: HTMLElement | null): boolean {
  const active = doc.activeElement;
  return active === null || active === doc.body || !active.isConnected || (closed !== null && closed.contains(active));
}

/** Puts a layer on the stack; returns its removal, which gives the focus back when it was inside. */
export function pushLayer(options: () => LayerOptions): () => void {
  const first = options();
  const kind = layerKinds[first.name];
  const element = first.root();
  const doc = element?.ownerDocument ?? document;
  listen(doc.defaultView ?? window);
  // The focus before this layer opened is where the one below gets it back.
  const active = doc.activeElement;
  const activeInside = element !== null && active !== null && element.contains(active);
  if (active instanceof HTMLElement && active !== doc.body && !activeInside) {
    onFocusIn({ target: active } as unknown as FocusEvent);
  }
  for (const below of stack) {
    if (element && below.lastFocus && element.contains(below.lastFocus)) below.lastFocus = below.previousFocus;
  }
  const layer: Layer = { name: first.name, kind, options, element, lastFocus: null, previousFocus: null };
  if (activeInside && active instanceof HTMLElement) layer.lastFocus = active;
  if (kind.base) stack.unshift(layer);
  else stack.push(layer);
  return () => {
    const at = stack.indexOf(layer);
    if (at < 0) return;
    const closed = rootOf(layer);
    stack.splice(at, 1);
    if (focusLost(doc, closed)) focusTopLayer(doc, closed);
    if (stack.length === 0) unlisten();
  };
}

/** The names on the stack, bottom first. */
export function openLayers(): LayerName[] {
  return stack.map((layer) => layer.name);
}

/** Keeps a layer on the stack while `active`; the options are read afresh at every key. */
export function useLayer(active: boolean, options: LayerOptions): void {
  const latest = useRef(options);
  latest.current = options;
  // A passive effect: focus moved during the commit would be put back by React afterwards.
  useEffect(() => {
    if (!active) return;
    return pushLayer(() => latest.current);
  }, [active]);
}

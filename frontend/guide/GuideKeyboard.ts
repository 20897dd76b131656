// The guide's keys: focus moves, filters, jumps and the screen's pop-ups. The guide is the bottom of
// the window's layer stack: it hears a key only when no layer above took it or kept it.
import type { RefObject } from 'react';
import { useLayer } from '../window/LayerStack';
import { useGuideStore, type GuideStore } from '../store/GuideStore';
import { guideKey } from '../store/ChannelFilter';
import { channelColumnWidth, timeHeaderHeight, timeToX } from './GuideGeometry';
import { fullContentBox, type ScrollBox } from './GuideRowWindow';

export interface GuideKeyCallbacks {
  onQuickTune?: () => void;
  onOpenSearch?: () => void;
  onToggleFullscreen?: () => void;
  onChannelInfo?: () => void;
  onOpenSettings?: () => void;
  onShowShortcuts?: () => void;
  /** Escape with no layer open: leaves full screen, if the window is in it. */
  onEscape?: () => void;
}

export type GuideScrollBox = ScrollBox;

export interface GuideKeyContext {
  now: number;
  scrollToNow: (smooth?: boolean) => void;
  container: GuideScrollBox | null | undefined;
  windowStart: number;
  callbacks: GuideKeyCallbacks;
  rowHeight?: number;
  store?: { getState(): GuideStore };
}

const QUIET_INSIDE = ['player-overlay', 'epg-detail-overlay', 'mini-guide-overlay'];

export function keyboardActive(doc: Document = document): boolean {
  const el = doc.activeElement;
  if (!el) return true;
  return !QUIET_INSIDE.some((cls) => el.closest(`.${cls}`) !== null);
}

function isTag(target: EventTarget | null, ...tags: string[]): boolean {
  return target instanceof Element && tags.includes(target.tagName);
}

/** The id of the programme on air in a row, else the row's first programme, else null. */
export function programOnAirIn(state: GuideStore, row: number, now: number): string | null {
  const channel = state.channels[row];
  if (!channel) return null;
  const programs = state.programsByChannel.get(guideKey(channel)) ?? [];
  const onAir = programs.find((p) => p.startTime <= now && now < p.endTime);
  return (onAir ?? programs[0])?.id ?? null;
}

function revealFocus(ctx: GuideKeyContext, state: GuideStore, horizontal: boolean): void {
  const box = ctx.container;
  const index = state.focusedChannelIndex;
  if (!box || index < 0) return;
  const rowHeight = ctx.rowHeight ?? 60;
  const rowTop = index * rowHeight + timeHeaderHeight;
  const rowBottom = rowTop + rowHeight;
  if (rowTop < box.scrollTop + timeHeaderHeight) box.scrollTop = rowTop - timeHeaderHeight;
  else if (rowBottom > box.scrollTop + box.clientHeight) box.scrollTop = rowBottom - box.clientHeight;
  if (!horizontal) return;
  const channel = state.channels[index];
  const program = channel
    ? state.programsByChannel.get(guideKey(channel))?.find((p) => p.id === state.focusedProgramId)
    : undefined;
  if (!program) return;
  const left = timeToX(program.startTime, ctx.windowStart);
  const right = timeToX(program.endTime, ctx.windowStart);
  const visibleWidth = box.clientWidth - channelColumnWidth;
  if (left < box.scrollLeft) box.scrollLeft = Math.max(0, left - 20);
  else if (right > box.scrollLeft + visibleWidth) box.scrollLeft = right - visibleWidth + 20;
}

/** Handles one key-down event; whether it acted. Exported for tests. */
export function handleGuideKey(event: KeyboardEvent, given: GuideKeyContext): boolean {
  const store = given.store ?? useGuideStore;
  // Rows are placed in full-content pixels, which a very long list maps onto a shorter scroll.
  const rows = given.rowHeight ?? 60;
  const box = given.container;
  const fullHeight = () => timeHeaderHeight + store.getState().channels.length * rows;
  const ctx: GuideKeyContext = { ...given, container: box ? fullContentBox(box, fullHeight) : box };
  const cb = ctx.callbacks;
  const key = event.key;
  const mod = event.ctrlKey || event.metaKey;
  if (mod && key === ' ') {
    if (!keyboardActive()) return false;
    event.preventDefault();
    cb.onQuickTune?.();
    return true;
  }
  if (mod && key === 'f') {
    if (!keyboardActive()) return false;
    event.preventDefault();
    cb.onOpenSearch?.();
    return true;
  }
  const target = event.target;
  if (isTag(target, 'INPUT', 'TEXTAREA') || !keyboardActive()) return false;
  if (key.startsWith('Arrow') && isTag(target, 'BUTTON')) (target as HTMLElement).blur();

  const s = () => store.getState();
  const move = (dir: 'up' | 'down' | 'left' | 'right', horizontal: boolean) => {
    s().moveFocus(dir, ctx.now);
    revealFocus(ctx, s(), horizontal);
  };

  switch (key) {
    case 'ArrowUp':
      move('up', false);
      break;
    case 'ArrowDown':
      move('down', false);
      break;
    case 'ArrowLeft':
      move('left', true);
      break;
    case 'ArrowRight':
      move('right', true);
      break;
    case 'Enter': {
      if (isTag(target, 'BUTTON', 'A')) return false; // the element acts itself
      const st = s();
      const channel = st.channels[st.focusedChannelIndex];
      if (channel && st.focusedProgramId) {
        const program = st.programsByChannel.get(guideKey(channel))?.find((p) => p.id === st.focusedProgramId);
        if (program) st.selectProgram(program, channel);
      }
      break;
    }
    case 'Escape':
      s().selectProgram(null);
      cb.onEscape?.();
      break;
    case 'Home':
      ctx.scrollToNow(true);
      break;
    case 'PageUp':
    case 'PageDown': {
      const dir = key === 'PageUp' ? 'up' : 'down';
      for (let i = 0; i < 10; i++) s().moveFocus(dir, ctx.now);
      revealFocus(ctx, s(), false);
      break;
    }
    case 'n':
    case 'N': {
      ctx.scrollToNow(true);
      const row = Math.max(0, s().focusedChannelIndex);
      const id = programOnAirIn(s(), row, ctx.now);
      if (id) s().setFocus(row, id);
      break;
    }
    case 't':
    case 'T':
      s().setFocus(0, programOnAirIn(s(), 0, ctx.now));
      revealFocus(ctx, s(), false);
      if (ctx.container) ctx.container.scrollTop = 0;
      break;
    case 'b':
    case 'B': {
      const last = s().channels.length - 1;
      s().setFocus(last, programOnAirIn(s(), last, ctx.now));
      revealFocus(ctx, s(), false);
      if (ctx.container) ctx.container.scrollTop = ctx.container.scrollHeight ?? ctx.container.scrollTop;
      break;
    }
    case 'f':
    case 'F':
    case 'F11':
      cb.onToggleFullscreen?.();
      break;
    case 'v':
    case 'V':
      s().setShowFavoritesOnly(!s().showFavoritesOnly);
      break;
    case 'g':
    case 'G':
      s().setShowWithGuideOnly(!s().showWithGuideOnly);
      break;
    case 'h':
    case 'H':
      s().setShowHDOnly(!s().showHDOnly);
      break;
    case 'r':
    case 'R':
      s().setSelectedRegion(null);
      s().setSelectedCategory(null);
      s().setShowFavoritesOnly(false);
      s().setShowRecentOnly(false);
      s().setShowWithGuideOnly(false);
      s().setShowHDOnly(false);
      s().setSearchQuery('');
      break;
    case 'i':
    case 'I':
      cb.onChannelInfo?.();
      break;
    case 's':
    case 'S':
      cb.onOpenSettings?.();
      break;
    case '/':
      cb.onQuickTune?.();
      break;
    case '?':
      cb.onShowShortcuts?.();
      break;
    default:
      return false;
  }
  event.preventDefault();
  return true;
}

/** Puts the guide on the bottom of the layer stack while the guide screen is mounted. */
export function useGuideKeyBindings(
  now: number,
  scrollToNow: (smooth?: boolean) => void,
  containerRef: RefObject<GuideScrollBox | null>,
  windowStart: number,
  callbacks: GuideKeyCallbacks,
  rowHeight = 60,
  rootRef?: RefObject<HTMLElement | null>,
): void {
  useLayer(true, {
    name: 'guide',
    root: () => rootRef?.current ?? null,
    onKey: (event) =>
      handleGuideKey(event, { now, scrollToNow, container: containerRef.current, windowStart, callbacks, rowHeight }),
  });
}

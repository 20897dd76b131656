// Which rows of the guide are drawn, and where, for any number of channels. The engine lays pages out
// in 1/64 px held in 32 bits, so it cannot scroll a box taller than about 2^25 px (33 554 428): 600 000
// rows of 80 px would leave the last 180 000 out of reach. Past `maxShownHeight` the scroll box is
// given that height only, and its scroll range is mapped linearly onto the rows' full height: the top
// of the box shows the first row, the bottom the last, the scroll bar's thumb tells the place, and a
// scroll moves the rows by the ratio of the two heights. Below it the mapping is one to one.
import { useCallback, useLayoutEffect, useReducer, useRef, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import type { VirtualRow } from './GuideGridBody';

/** The tallest scroll content the grid gives the engine, clear of its limit. */
export const maxShownHeight = 32_000_000;

export interface RowScrollMap {
  /** Height of the content as laid out by the rows (time header included). */
  fullHeight: number;
  /** Height the scroll box is given. */
  shownHeight: number;
  /** Position in the full content shown at the top of the viewport, for the box's scroll position. */
  toFull(scrollTop: number): number;
  /** The box's scroll position that shows a full-content position at the top of the viewport. */
  toShown(offset: number): number;
}

export function rowScrollMap(fullHeight: number, viewportHeight: number, cap = maxShownHeight): RowScrollMap {
  const shownHeight = Math.min(fullHeight, cap);
  if (shownHeight === fullHeight) {
    return { fullHeight, shownHeight, toFull: (s) => s, toShown: (v) => v };
  }
  // The two scroll ranges: what the box can scroll, and what the rows need.
  const view = Math.max(0, Math.min(viewportHeight, shownHeight - 1));
  const ratio = (fullHeight - view) / (shownHeight - view);
  return {
    fullHeight,
    shownHeight,
    toFull: (s) => s * ratio,
    toShown: (v) => v / ratio,
  };
}

export interface ScrollBox {
  scrollLeft: number;
  scrollTop: number;
  clientWidth: number;
  clientHeight: number;
  scrollHeight?: number;
  scrollTo?(options: { top?: number; left?: number; behavior?: 'smooth' | 'auto' }): void;
}

/**
 * The box as the rows see it: scrollTop and scrollHeight in full-content pixels. A position set
 * through it is rounded towards where it was asked to move from, so a row revealed at an edge is
 * wholly inside the viewport whatever pixel the engine keeps.
 */
export function fullContentBox(box: ScrollBox, fullHeight: () => number): ScrollBox {
  const map = () => rowScrollMap(fullHeight(), box.clientHeight);
  return {
    get scrollLeft() {
      return box.scrollLeft;
    },
    set scrollLeft(left: number) {
      box.scrollLeft = left;
    },
    get scrollTop() {
      return map().toFull(box.scrollTop);
    },
    set scrollTop(offset: number) {
      const m = map();
      if (m.shownHeight === m.fullHeight) {
        box.scrollTop = offset;
        return;
      }
      const target = m.toShown(offset);
      box.scrollTop = offset > m.toFull(box.scrollTop) ? Math.ceil(target) : Math.floor(target);
    },
    get clientWidth() {
      return box.clientWidth;
    },
    get clientHeight() {
      return box.clientHeight;
    },
    get scrollHeight() {
      return box.scrollHeight === undefined ? undefined : fullHeight();
    },
  };
}

export interface RowWindow {
  rows: readonly VirtualRow[];
  /** Height to give the scroll content. */
  shownHeight: number;
  /** Attach to each layer that holds rows: they are drawn at `row.start - base` inside it. */
  layerRef: (layer: HTMLElement | null) => void;
  base: number;
}

interface Drawn {
  first: number;
  last: number; // exclusive
}

/**
 * The rows near the viewport of `containerRef`, `overscan` more on each side, drawn anew whenever
 * that set changes (in the same frame as the scroll). When the content is mapped, the row layers are
 * moved on every scroll so the rows stand where the mapping puts them. The box is read only when it
 * scrolls or changes size, never while drawing. A new `startKey` draws the rows from the top: the box
 * is moved there before the frame is painted (its own scroll event comes later).
 */
export function useRowWindow(
  containerRef: RefObject<HTMLElement | null>,
  count: number,
  rowHeight: number,
  paddingStart: number,
  overscan: number,
  startKey?: string,
): RowWindow {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const layers = useRef(new Set<HTMLElement>());
  const box = useRef({ scrollTop: 0, viewport: 0 });
  const started = useRef(startKey);
  if (started.current !== startKey) {
    started.current = startKey;
    box.current = { ...box.current, scrollTop: 0 };
  }
  const drawn = useRef<Drawn>({ first: 0, last: 0 });
  const fullHeight = paddingStart + count * rowHeight;

  const measure = useCallback(() => {
    const { scrollTop, viewport } = box.current;
    const map = rowScrollMap(fullHeight, viewport);
    const offset = map.toFull(scrollTop);
    const top = Math.floor((offset - paddingStart) / rowHeight);
    const bottom = Math.ceil((offset + viewport - paddingStart) / rowHeight);
    const range: Drawn = {
      first: Math.max(0, Math.min(count, top) - overscan),
      last: Math.min(count, Math.max(0, bottom) + overscan),
    };
    return { map, offset, scrollTop, range };
  }, [count, fullHeight, overscan, paddingStart, rowHeight]);

  const now = measure();
  drawn.current = now.range;
  const mapped = now.map.shownHeight !== now.map.fullHeight;
  const base = mapped ? paddingStart + now.range.first * rowHeight : 0;
  const baseRef = useRef(base);
  baseRef.current = base;

  // Rows at `row.start - base` in a layer at `base - offset + scrollTop` stand at `row.start - offset`
  // in the viewport: where the full content would put them.
  const place = useCallback(() => {
    const { map, offset, scrollTop } = measure();
    const top = map.shownHeight === map.fullHeight ? 0 : baseRef.current - offset + scrollTop;
    for (const layer of layers.current) {
      if (!layer.isConnected) layers.current.delete(layer);
      else layer.style.top = `${top}px`;
    }
  }, [measure]);

  const layerRef = useCallback(
    (layer: HTMLElement | null) => {
      if (layer) layers.current.add(layer);
    },
    [],
  );

  useLayoutEffect(place);

  // Subscribed once per container: a new list or row height is taken from the refs, so it never
  // re-reads the box before the screen has moved it for a new filter key.
  const latest = useRef({ measure, place });
  latest.current = { measure, place };
  useLayoutEffect(() => {
    const element = containerRef.current;
    if (!element) return;
    // Whether the rows to draw changed; the layers follow the scroll either way.
    const read = () => {
      box.current = { scrollTop: element.scrollTop, viewport: element.clientHeight };
      const { range } = latest.current.measure();
      const was = drawn.current;
      if (range.first !== was.first || range.last !== was.last) return true;
      latest.current.place();
      return false;
    };
    const onScroll = () => {
      // In this frame, so rows newly scrolled into view are never blank for one.
      if (read()) flushSync(rerender);
    };
    const onResize = () => {
      if (read()) rerender();
    };
    onResize();
    element.addEventListener('scroll', onScroll, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onResize);
    resize?.observe(element);
    return () => {
      element.removeEventListener('scroll', onScroll);
      resize?.disconnect();
    };
  }, [containerRef]);

  const rows: VirtualRow[] = [];
  for (let index = now.range.first; index < now.range.last; index++) {
    rows.push({ index, start: paddingStart + index * rowHeight, size: rowHeight });
  }
  return { rows, shownHeight: now.map.shownHeight, layerRef, base };
}

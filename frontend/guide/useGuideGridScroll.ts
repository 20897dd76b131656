// The guide screen's scroll behaviour: the visible time range updated at most once a frame and
// whenever the container changes size, the shift that keeps the view still when the window moves an
// hour, the jump to the current time for each new scroll container, and the automatic return to the
// current time after a quiet spell.
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { channelColumnWidth, timeToX, visibleRangeTracker, type VisibleRange } from './GuideGeometry';
import { scrollToTimeIn, useGuideScroll } from './GuideScroll';

/** How often the grid checks whether to glide back to the current time. */
export const returnToNowIntervalMs = 300_000;
/** A scroll this recent means the user is looking around: no automatic return. */
export const scrollQuietMs = 60_000;

export interface GuideGridScrollOptions {
  /** Window start of this render. */
  epochStart: number;
  /** Identity of the scroll container; a new key is a new container. */
  filterKey: string;
  channelCount: number;
  clock?: () => number;
}

export interface GuideGridScroll {
  /** Attach to the scroll container. */
  containerRef: RefObject<HTMLDivElement | null>;
  /** The container's scroll listener. */
  onScroll: () => void;
  /** The times at the left and right edges of the visible programme area. */
  visibleRange: VisibleRange;
  scrollToNow: (smooth?: boolean) => void;
  scrollToTime: (t: number, smooth?: boolean) => void;
}

export function useGuideGridScroll({
  epochStart,
  filterKey,
  channelCount,
  clock = Date.now,
}: GuideGridScrollOptions): GuideGridScroll {
  const containerRef = useRef<HTMLDivElement | null>(null);
  const epochStartRef = useRef(epochStart);
  epochStartRef.current = epochStart;
  const clockRef = useRef(clock);
  clockRef.current = clock;

  const [tracker] = useState(() => visibleRangeTracker(() => containerRef.current, () => epochStartRef.current));
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const lastScrollAt = useRef(Number.NEGATIVE_INFINITY);
  const pendingFrame = useRef<number | null>(null);
  const previousStart = useRef<number | null>(null);

  const refresh = useCallback(() => {
    tracker.updateVisibleRange();
    rerender();
  }, [tracker]);

  // Drawn in this frame, so newly uncovered programmes never show up a frame late.
  const redrawIfMoved = useCallback(() => {
    const before = tracker.visibleRangeRef.current;
    tracker.updateVisibleRange();
    const after = tracker.visibleRangeRef.current;
    if (after.startTime === before.startTime && after.endTime === before.endTime) return;
    flushSync(rerender);
  }, [tracker]);

  const onScroll = useCallback(() => {
    lastScrollAt.current = clockRef.current();
    if (pendingFrame.current !== null) return;
    pendingFrame.current = requestAnimationFrame(() => {
      pendingFrame.current = null;
      redrawIfMoved();
    });
  }, [redrawIfMoved]);

  useEffect(
    () => () => {
      if (pendingFrame.current !== null) cancelAnimationFrame(pendingFrame.current);
      pendingFrame.current = null;
    },
    [],
  );

  // Hour roll-over: every x moves by the change of the window start; move the view with it.
  useLayoutEffect(() => {
    const previous = previousStart.current;
    previousStart.current = epochStart;
    if (previous === null || previous === epochStart) return;
    const container = containerRef.current;
    if (!container) return;
    container.scrollLeft += timeToX(previous, epochStart);
    // At the left edge the shift is clamped and no scroll event follows; read the range now.
    refresh();
  }, [epochStart, refresh]);

  // A new container (new filter key), or the first channels in it: top of the list, current time.
  const hasChannels = channelCount > 0;
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    container.scrollTop = 0;
    if (!hasChannels) return;
    scrollToTimeIn(container, clockRef.current(), epochStartRef.current, false);
    refresh();
  }, [filterKey, hasChannels, refresh]);

  // A wider window (maximised, restored, full screen) uncovers more of every row without a scroll.
  useEffect(() => {
    const container = containerRef.current;
    if (!container || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(redrawIfMoved);
    observer.observe(container);
    return () => observer.disconnect();
  }, [filterKey, hasChannels, redrawIfMoved]);

  // Back to the current time after a quiet spell, unless the user is looking at the past.
  useEffect(() => {
    const timer = setInterval(() => {
      const container = containerRef.current;
      if (!container) return;
      const t = clockRef.current();
      if (t - lastScrollAt.current < scrollQuietMs) return;
      const start = epochStartRef.current;
      if (timeToX(t, start) <= container.scrollLeft + container.clientWidth + channelColumnWidth) {
        scrollToTimeIn(container, t, start, true);
      }
    }, returnToNowIntervalMs);
    return () => clearInterval(timer);
  }, [epochStart]);

  const { scrollToNow, scrollToTime } = useGuideScroll(containerRef, epochStart, clock);
  return { containerRef, onScroll, visibleRange: tracker.visibleRangeRef.current, scrollToNow, scrollToTime };
}

// Scrolls the guide so a time stands a quarter of the visible programme width from the left edge.
import { useCallback, type RefObject } from 'react';
import { channelColumnWidth, timeToX } from './GuideGeometry';

export interface ScrollTarget {
  clientWidth: number;
  scrollTo(options: { left: number; behavior: 'smooth' | 'auto' }): void;
}

export function scrollToTimeIn(container: ScrollTarget | null | undefined, t: number, windowStart: number, smooth = true): void {
  if (!container) return;
  const left = Math.max(0, timeToX(t, windowStart) - (container.clientWidth - channelColumnWidth) / 4);
  container.scrollTo({ left, behavior: smooth ? 'smooth' : 'auto' });
}

export function useGuideScroll(
  containerRef: RefObject<ScrollTarget | null>,
  windowStart: number,
  clock: () => number = Date.now,
): { scrollToNow: (smooth?: boolean) => void; scrollToTime: (t: number, smooth?: boolean) => void } {
  const scrollToTime = useCallback(
    (t: number, smooth = true) => scrollToTimeIn(containerRef.current, t, windowStart, smooth),
    [containerRef, windowStart],
  );
  const scrollToNow = useCallback((smooth = true) => scrollToTime(clock(), smooth), [scrollToTime, clock]);
  return { scrollToNow, scrollToTime };
}

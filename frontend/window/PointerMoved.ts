// Tells a real pointer movement from the pointer events a web view sends when content scrolls or
// appears under a resting pointer: those repeat the last position.
import { useCallback, useRef } from 'react';

export interface PointerPosition {
  clientX: number;
  clientY: number;
}

/**
 * A check to call from a list's pointer handlers: true when the pointer stands elsewhere than at
 * the previous call. The first call after `openKey` changes only records the position.
 */
export function usePointerMoved(openKey?: unknown): (event: PointerPosition) => boolean {
  const last = useRef<PointerPosition | null>(null);
  const seenKey = useRef(openKey);
  if (seenKey.current !== openKey) {
    seenKey.current = openKey;
    last.current = null;
  }
  return useCallback((event: PointerPosition) => {
    const before = last.current;
    last.current = { clientX: event.clientX, clientY: event.clientY };
    return before !== null && (before.clientX !== event.clientX || before.clientY !== event.clientY);
  }, []);
}

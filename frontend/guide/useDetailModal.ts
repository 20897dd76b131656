// What the programme details and the channel information share as modal panels: the Watch button takes
// the focus when it can act, and Escape (caught on the window before any other handler) closes the panel
// and goes no further — over the player it must not also close the player.
import { useEffect, useRef, type RefObject } from 'react';

export function useDetailModal(watchRef: RefObject<HTMLButtonElement | null>, onClose: () => void): void {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const button = watchRef.current;
    if (button && !button.disabled) button.focus();
  }, [watchRef]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      closeRef.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}

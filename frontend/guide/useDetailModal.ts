// What the programme details and the channel information share as modal panels: a layer on the
// window's stack that closes on Escape and keeps every other key from the layers under it, with the
// focus on the Watch button when it can act, else on the close button, so it is inside the panel.
import { useEffect, useRef, type RefObject } from 'react';
import { pushLayer } from '../window/LayerStack';

export function useDetailModal(watchRef: RefObject<HTMLButtonElement | null>, onClose: () => void): void {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const overlay = () => watchRef.current?.closest<HTMLElement>('.epg-detail-overlay') ?? null;
    const first = overlay();
    const name = first?.querySelector('.channel-info-panel') ? 'channel-info' : 'details';
    const remove = pushLayer(() => ({
      name,
      root: overlay,
      onKey: (event) => {
        if (event.key !== 'Escape') return false;
        closeRef.current();
        return true;
      },
    }));
    const button = watchRef.current;
    if (button && !button.disabled) button.focus();
    else first?.querySelector<HTMLElement>('.epg-detail-close')?.focus();
    return remove;
  }, [watchRef]);
}

// The Cancel offer of a long load: shown once a load has run this long, so a quick load never flashes it.

import { useEffect, useState } from 'react';
import { pageTimers, type TimeoutTimers } from '../store/PageTimers';

export const cancelOfferDelayMs = 10_000;

/** What a load ended by the user's Cancel says where the user lands. */
export const loadCancelledText = 'Loading was cancelled';

/** True once `running` has stayed true for `cancelOfferDelayMs`; false again as soon as it ends. */
export function useCancelOffer(running: boolean, timers: TimeoutTimers = pageTimers): boolean {
  const [offered, setOffered] = useState(false);
  useEffect(() => {
    setOffered(false);
    if (!running) return undefined;
    const timer = timers.setTimeout(() => setOffered(true), cancelOfferDelayMs);
    return () => timers.clearTimeout(timer);
  }, [running, timers]);
  return running && offered;
}

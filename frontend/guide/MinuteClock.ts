// The current time, refreshed every period; the guide screen redraws its now line from it.
import { useEffect, useState } from 'react';

export function useMinuteClock(period = 60_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), period);
    return () => clearInterval(timer);
  }, [period]);
  return now;
}

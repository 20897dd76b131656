// The red line at the current time, over the header, the channel column and the rows.
import { memo } from 'react';
import { channelColumnWidth, timeToX } from './GuideGeometry';

export interface NowIndicatorProps {
  epochStart: number;
  now: number;
  totalHeight: number;
}

export const NowIndicator = memo(function NowIndicator({ epochStart, now, totalHeight }: NowIndicatorProps) {
  return (
    <div
      className="epg-now-indicator"
      style={{ left: timeToX(now, epochStart) + channelColumnWidth, height: totalHeight }}
      aria-hidden="true"
    >
      <div className="epg-now-handle" />
    </div>
  );
});

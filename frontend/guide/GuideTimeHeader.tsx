// The sticky time header: the "Channels" corner and one label every half hour of the window.
import { memo, useMemo } from 'react';
import { channelColumnWidth, timeSlots, timeToX } from './GuideGeometry';

export interface GuideTimeHeaderProps {
  epochStart: number;
  epochEnd: number;
  totalWidth: number;
}

export const GuideTimeHeader = memo(function GuideTimeHeader({ epochStart, epochEnd, totalWidth }: GuideTimeHeaderProps) {
  const slots = useMemo(() => timeSlots(epochStart, epochEnd), [epochStart, epochEnd]);
  return (
    <div className="epg-time-header" style={{ width: totalWidth + channelColumnWidth }}>
      <div className="epg-corner-cell">
        <span className="epg-corner-text">Channels</span>
      </div>
      <div className="epg-time-track" style={{ width: totalWidth }}>
        {slots.map((slot) => (
          <div key={slot.time} className="epg-time-slot" style={{ left: timeToX(slot.time, epochStart) }}>
            <span className="epg-time-label">{slot.label}</span>
          </div>
        ))}
      </div>
    </div>
  );
});

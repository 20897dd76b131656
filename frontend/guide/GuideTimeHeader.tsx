// The sticky time header: the "Channels" corner and one label every half hour of the window, the
// first slot of each new day marked with that day ("Tue 17"), so the hours seen twice in the 30-hour
// window can be told apart.
import { memo, useMemo } from 'react';
import { channelColumnWidth, timeSlots, timeToX } from './GuideGeometry';
import { formatDayMark, isOtherDay } from './TimeFormat';

export interface GuideTimeHeaderProps {
  epochStart: number;
  epochEnd: number;
  totalWidth: number;
}

export const GuideTimeHeader = memo(function GuideTimeHeader({ epochStart, epochEnd, totalWidth }: GuideTimeHeaderProps) {
  const slots = useMemo(
    () =>
      timeSlots(epochStart, epochEnd).map((slot, i, all) => ({
        ...slot,
        day: i > 0 && isOtherDay(slot.time, all[i - 1].time) ? formatDayMark(slot.time) : null,
      })),
    [epochStart, epochEnd],
  );
  return (
    <div className="epg-time-header" style={{ width: totalWidth + channelColumnWidth }}>
      <div className="epg-corner-cell">
        <span className="epg-corner-text">Channels</span>
      </div>
      <div className="epg-time-track" style={{ width: totalWidth }}>
        {slots.map((slot) => (
          <div
            key={slot.time}
            className={slot.day === null ? 'epg-time-slot' : 'epg-time-slot day-start'}
            style={{ left: timeToX(slot.time, epochStart) }}
          >
            {slot.day !== null && <span className="epg-time-day">{slot.day}</span>}
            <span className="epg-time-label">{slot.label}</span>
          </div>
        ))}
      </div>
    </div>
  );
});

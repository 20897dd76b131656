import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { guideWindowEnd, guideWindowStart } from './GuideGeometry';
import { GuideTimeHeader } from './GuideTimeHeader';
import { NowIndicator } from './NowIndicator';

afterEach(cleanup);

it('labels every half hour of the window, the last one on its end', () => {
  const now = new Date(2025, 2, 10, 14, 25).getTime();
  const [start, end] = [guideWindowStart(now), guideWindowEnd(now)];
  const { container } = render(<GuideTimeHeader epochStart={start} epochEnd={end} totalWidth={7200} />);
  const slots = [...container.querySelectorAll<HTMLElement>('.epg-time-slot')];
  expect(container.querySelector('.epg-corner-cell')!.textContent).toBe('Channels');
  expect(container.querySelector<HTMLElement>('.epg-time-header')!.style.width).toBe('7400px');
  expect(slots).toHaveLength(61);
  expect(slots.slice(0, 3).map((s) => [s.style.left, s.textContent])).toEqual([
    ['0px', '8:00 AM'],
    ['120px', '8:30 AM'],
    ['240px', '9:00 AM'],
  ]);
  expect([slots[60].style.left, slots[60].textContent]).toEqual(['7200px', '2:00 PM']);
});

it.each([
  ['a weekday', new Date(2025, 2, 10, 14, 25), 32, 'Tue 11'],
  // The night the clocks go forward: the window still holds 30 fixed hours.
  ['the daylight-saving night', new Date(2025, 2, 29, 22, 10), 16, 'Sun 30'],
])('marks the slot where a new day begins with the day, on %s, and no other', (_case, at, index, day) => {
  const now = at.getTime();
  const { container } = render(<GuideTimeHeader epochStart={guideWindowStart(now)} epochEnd={guideWindowEnd(now)} totalWidth={7200} />);
  const slots = [...container.querySelectorAll<HTMLElement>('.epg-time-slot')];
  const marked = slots.flatMap((s, i) => (s.querySelector('.epg-time-day') ? [[i, s.querySelector('.epg-time-day')!.textContent]] : []));
  expect(marked).toEqual([[index, day]]);
  expect(slots[index].className).toBe('epg-time-slot day-start');
  expect(slots[index].querySelector('.epg-time-label')!.textContent).toBe('12:00 AM');
});

it('puts the now line at the current time, past the channel column', () => {
  const start = new Date(2025, 2, 10, 8, 0).getTime();
  const { container } = render(<NowIndicator epochStart={start} now={start + 90 * 60_000} totalHeight={1240} />);
  const line = container.querySelector<HTMLElement>('.epg-now-indicator')!;
  expect([line.style.left, line.style.height]).toEqual(['560px', '1240px']);
  expect(line.querySelector('.epg-now-handle')).not.toBeNull();
});

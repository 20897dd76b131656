import { describe, expect, it } from 'vitest';
import { dayWord, formatDayMark, formatTime, withDay } from './TimeFormat';

// Local times in the test zone (Europe/Berlin); 30 March 2025 is the night the clocks go forward.
const at = (d: number, h: number, m = 0, month = 2) => new Date(2025, month, d, h, m).getTime();

describe('times and their days', () => {
  it('writes the hour, minutes and AM/PM, and the day mark', () => {
    expect([formatTime(at(10, 0)), formatTime(at(10, 12, 5)), formatTime(at(10, 23, 59))]).toEqual(['12:00 AM', '12:05 PM', '11:59 PM']);
    expect([formatDayMark(at(11, 0)), formatDayMark(at(30, 3))]).toEqual(['Tue 11', 'Sun 30']);
  });

  it.each([
    ['later today', at(10, 23, 59), at(10, 0, 1), null],
    ['just after midnight', at(11, 0, 0), at(10, 23, 59), 'Tomorrow'],
    ['just before midnight', at(9, 23, 59), at(10, 0, 0), 'Yesterday'],
    ['the day after tomorrow', at(12, 9), at(10, 9), 'Wed 12'],
    ['across the short night of the clock change', at(30, 3, 30), at(29, 23, 30), 'Tomorrow'],
    ['noon to noon across the clock change, 23 hours apart', at(30, 12), at(29, 12), 'Tomorrow'],
  ])('the day of a time %s', (_case, t, now, word) => {
    expect(dayWord(t, now)).toBe(word);
  });

  it('leaves a programme on air without its day, even one that began yesterday', () => {
    const now = at(11, 0, 30);
    expect(withDay('11:00 PM - 1:00 AM', at(10, 23), at(11, 1), now)).toBe('11:00 PM - 1:00 AM');
    expect(withDay('11:00 PM - 12:00 AM', at(10, 23), at(11, 0), now)).toBe('Yesterday, 11:00 PM - 12:00 AM');
    expect(withDay('4:45 PM - 5:30 PM', at(11, 16, 45), at(11, 17, 30), at(10, 21))).toBe('Tomorrow, 4:45 PM - 5:30 PM');
  });
});

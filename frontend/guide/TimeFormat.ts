// "h:mm a" in local time with a plain space before AM/PM, the same in every engine
// (Intl's newer data puts a narrow no-break space there).

export function formatTime(t: number): string {
  const d = new Date(t);
  const h24 = d.getHours();
  const h12 = h24 % 12 === 0 ? 12 : h24 % 12;
  const mm = String(d.getMinutes()).padStart(2, '0');
  return `${h12}:${mm} ${h24 < 12 ? 'AM' : 'PM'}`;
}

const weekdays = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

/** The local day as the time header marks it: short weekday and day of the month ("Tue 17"). */
export function formatDayMark(t: number): string {
  const d = new Date(t);
  return `${weekdays[d.getDay()]} ${d.getDate()}`;
}

/** Whole local calendar days from `now`'s date to `t`'s date (a daylight-saving day counts as one). */
function calendarDaysBetween(now: number, t: number): number {
  const a = new Date(now);
  const b = new Date(t);
  return Math.round((Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / 86_400_000);
}

/** Whether two times fall on different local dates. */
export function isOtherDay(t: number, reference: number): boolean {
  return calendarDaysBetween(reference, t) !== 0;
}

/** The day of `t` seen from `now`: null for today, "Tomorrow", "Yesterday", else the day mark ("Thu 19"). */
export function dayWord(t: number, now: number): string | null {
  switch (calendarDaysBetween(now, t)) {
    case 0:
      return null;
    case 1:
      return 'Tomorrow';
    case -1:
      return 'Yesterday';
    default:
      return formatDayMark(t);
  }
}

/** A programme's times with its day in front when it is not on air and not today ("Tomorrow, 4:45 PM - 5:30 PM"). */
export function withDay(label: string, start: number, end: number, now: number): string {
  if (start <= now && now < end) return label;
  const day = dayWord(start, now);
  return day === null ? label : `${day}, ${label}`;
}

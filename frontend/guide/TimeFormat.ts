// "h:mm a" in local time with a plain space before AM/PM, the same in every engine
// (Intl's newer data puts a narrow no-break space there).

export function formatTime(t: number): string {
  const d = new Date(t);
  const h24 = d.getHours();
  const h12 = h24 % 12 === 0 ? 12 : h24 % 12;
  const mm = String(d.getMinutes()).padStart(2, '0');
  return `${h12}:${mm} ${h24 < 12 ? 'AM' : 'PM'}`;
}

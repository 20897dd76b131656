// How long ago a notice was made, as the bell's list shows it.

const minuteMs = 60_000;

export function notificationAgeText(timestamp: number, now: number = Date.now()): string {
  const minutes = Math.floor((now - timestamp) / minuteMs);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

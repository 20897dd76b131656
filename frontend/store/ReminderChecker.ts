// Turns due reminders into notices while a connection is open. A reminder fires once, from its
// lead time before the start until shortly after it; one whose window passed unobserved stays
// silent and is pruned later.

import { postNotification } from './NotificationHistory';
import { pageTimers, type IntervalTimers, type PageClock } from './PageTimers';
import { loadReminders, saveReminders, type Reminder } from './ReminderStore';

export const reminderCheckIntervalMs = 30_000;
/** A reminder may still fire this long after its programme started. */
export const reminderLateWindowMs = 120_000;

export type CheckerTimers = PageClock & IntervalTimers;

export const defaultCheckerTimers: CheckerTimers = pageTimers;

let running: { timers: CheckerTimers; handle: unknown } | null = null;

export function isReminderDue(reminder: Reminder, now: number): boolean {
  return (
    !reminder.notified &&
    reminder.startTime - reminder.leadTime <= now &&
    now < reminder.startTime + reminderLateWindowMs
  );
}

/** "Starting in 5 minutes on X", or "Now playing on X" once less than half a minute is left. */
export function reminderBody(startTime: number, now: number, channelName: string): string {
  const minutes = Math.max(0, Math.round((startTime - now) / 60_000));
  if (minutes > 0) {
    return 'Starting in ' + minutes + ' minute' + (minutes === 1 ? '' : 's') + ' on ' + channelName;
  }
  return 'Now playing on ' + channelName;
}

/** One pass over the stored reminders; returns how many fired. */
export function checkReminders(now: number): number {
  const reminders = loadReminders();
  let fired = 0;
  for (const reminder of reminders) {
    if (!isReminderDue(reminder, now)) continue;
    console.log(
      '[Reminders] Triggering notification for "' + reminder.programTitle + '" on ' + reminder.channelName,
    );
    try {
      const body = reminderBody(reminder.startTime, now, reminder.channelName);
      postNotification(reminder.programTitle, body, reminder.channelId, reminder.channelName, now);
      console.log('[Reminders] Notification sent: ' + reminder.programTitle);
    } catch (error) {
      console.warn('[Reminders] Failed to send notification:', error);
    }
    // Fired even when posting failed, so a broken sink cannot repeat a notice every pass.
    reminder.notified = true;
    fired += 1;
  }
  if (fired > 0) saveReminders(reminders);
  return fired;
}

/** Checks at once and then every 30 s; does nothing while already running. */
export function startReminderChecker(timers: CheckerTimers = defaultCheckerTimers): void {
  if (running) return;
  const handle = timers.setInterval(() => checkReminders(timers.now()), reminderCheckIntervalMs);
  running = { timers, handle };
  checkReminders(timers.now());
}

export function stopReminderChecker(): void {
  if (!running) return;
  running.timers.clearInterval(running.handle);
  running = null;
}

export function isReminderCheckerRunning(): boolean {
  return running !== null;
}

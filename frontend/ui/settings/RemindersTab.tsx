// Reminders tab: followed shows and the reminders still to come, each removable.

import { channelNumberLabel } from '../../guide/ChannelNumber';
import type { Channel } from '../../records/types';
import type { Follow } from '../../store/FollowStore';
import type { Reminder } from '../../store/ReminderStore';

/** The reminders that start after now, earliest first. */
export function upcomingReminders(reminders: readonly Reminder[], now: number): Reminder[] {
  return reminders.filter((r) => r.startTime > now).sort((a, b) => a.startTime - b.startTime);
}

function showKey(title: string, channelId: string): string {
  return title.trim().toLowerCase() + '::' + channelId;
}

/** The keys that tell whether a reminder belongs to one of these followed shows. */
export function followedShowKeys(follows: readonly Follow[]): Set<string> {
  return new Set(follows.map((f) => showKey(f.title, f.channelId)));
}

export function isFromFollow(reminder: Reminder, keys: ReadonlySet<string>): boolean {
  return keys.has(showKey(reminder.programTitle, reminder.channelId));
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The time alone for a start today, else the short weekday, month and day before it. */
export function reminderStartLabel(startTime: number, now: number): string {
  const start = new Date(startTime);
  const time = start.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  if (sameLocalDay(start, new Date(now))) return time;
  return start.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' }) + ' ' + time;
}

/** "Ch. <number> · " for a channel of the list with a number other than 0, else nothing. */
export function channelNumberPrefix(channel: Channel | undefined): string {
  const label = channelNumberLabel(channel?.number);
  return label === null ? '' : label + ' · ';
}

export interface RemindersTabProps {
  follows: readonly Follow[];
  reminders: readonly Reminder[];
  upcomingReminders: readonly Reminder[];
  allChannels: readonly Channel[];
  onUnfollow: (followId: string) => void;
  onCancelReminder: (reminderId: string) => void;
  now?: number;
}

export function RemindersTab(props: RemindersTabProps) {
  const { follows, allChannels, onUnfollow, onCancelReminder } = props;
  const now = props.now ?? Date.now();
  const upcoming = props.upcomingReminders;
  const channelById = new Map(allChannels.map((channel) => [channel.id, channel]));
  const keys = followedShowKeys(follows);
  return (
    <>
      <h3 className="settings-tab-title">Followed Shows</h3>
      {follows.length === 0 ? (
        <p className="settings-description">
          No followed shows. Click "Follow Show" on a program to automatically get reminded whenever it airs on that
          channel.
        </p>
      ) : (
        <>
          <p className="settings-description">Reminders are automatically created for upcoming airings of these shows.</p>
          <div className="reminder-list reminder-follow-list">
            {follows.map((f) => (
              <div className="reminder-item" key={f.id}>
                <div className="reminder-info">
                  <span className="reminder-title" title={f.title}>
                    {f.title}
                  </span>
                  <span className="reminder-meta">
                    {channelNumberPrefix(channelById.get(f.channelId))}
                    {f.channelName}
                  </span>
                </div>
                <button
                  type="button"
                  className="server-action-btn server-action-remove"
                  title="Unfollow show"
                  onClick={() => onUnfollow(f.id)}
                >
                  ✕
                </button>
              </div>
            ))}
          </div>
        </>
      )}
      <h3 className="settings-tab-title">Upcoming Reminders</h3>
      {upcoming.length === 0 ? (
        <p className="settings-description">
          No upcoming reminders. Use "Remind Me" for a one-time reminder, or "Follow Show" to be reminded automatically.
        </p>
      ) : (
        <>
          <p className="settings-description">You'll be notified 5 minutes before each show starts.</p>
          <div className="reminder-list">
            {upcoming.map((r) => (
              <div className="reminder-item" key={r.id}>
                <div className="reminder-info">
                  <span className="reminder-title" title={r.programTitle}>
                    {r.programTitle}
                    {isFromFollow(r, keys) && <span className="reminder-via-follow">via Follow</span>}
                  </span>
                  <span className="reminder-meta">
                    {channelNumberPrefix(channelById.get(r.channelId))}
                    {r.channelName} · {reminderStartLabel(r.startTime, now)}
                  </span>
                </div>
                <button
                  type="button"
                  className="server-action-btn server-action-remove"
                  title="Cancel reminder"
                  onClick={() => onCancelReminder(r.id)}
                >
                  ✕
                </button>
              </div>
            ))}
          </div>
        </>
      )}
    </>
  );
}

// What the bell and the toasts share: the openers they are handed and playing a notice's channel.

import type { Channel } from '../records/types';

/** What the bell and the toasts are handed by the screen that mounts them. */
export interface NotificationViewProps {
  /** Plays a channel and records it as recently watched. */
  onPlay?: (streamUrl: string, channelName: string, channelId: string) => void;
  /** Opens the settings page on a tab. */
  onOpenSettings?: (tab: string) => void;
}

/**
 * Plays the notice's channel when it is still in the list with a stream URL; otherwise logs why
 * not under `tag`. Returns whether it played.
 */
export function playNotifiedChannel(
  tag: string,
  channelId: string | undefined,
  channels: readonly Channel[],
  onPlay: NotificationViewProps['onPlay'],
): boolean {
  if (!onPlay || !channelId) return false;
  const channel = channels.find((c) => c.id === channelId);
  if (channel?.streamUrl) {
    onPlay(channel.streamUrl, channel.name, channel.id);
    return true;
  }
  console.warn(
    `${tag} Watch failed: channelId="${channelId}", found=${channel !== undefined}, ` +
      `hasUrl=${Boolean(channel?.streamUrl)}, totalChannels=${channels.length}`,
  );
  return false;
}

// XtreamChannelReader: an Xtream account's live channels from its parsed category and stream lists. Kept
// apart from the client so the list worker takes it without the page's network code.

import { channelNumberField, idField, isRecord, nonEmptyTextField, textField } from './ProviderFields';
import type { Channel } from './types';

/** A live stream's URL from its account's `liveStreamBase`. */
export function liveStreamUrlFrom(base: string, streamId: unknown): string {
  return base + String(streamId) + '.m3u8';
}

// Empty texts leave the field absent, as providers write "" for "none".
function presentText(value: unknown): string | undefined {
  const text = textField(value);
  return text === '' ? undefined : text;
}

export interface XtreamChannelList {
  channels: Channel[];
  /** Streams left out for want of a usable id or name. */
  skipped: number;
}

/**
 * One channel per live stream, in reply order, grouped by the provider's category names. Every field is
 * read by its type; a stream without a usable id or name is left out and counted.
 */
export function readXtreamChannelsFrom(streams: unknown[], categories: unknown[], streamBase: string): XtreamChannelList {
  // Ids are matched exactly as written: a number 5 does not find a category "5".
  const categoryNames = new Map<number | string, string>();
  for (const category of categories) {
    if (!isRecord(category)) continue;
    const id = idField(category.category_id);
    const name = presentText(category.category_name);
    if (id !== undefined && name !== undefined) categoryNames.set(id, name);
  }
  const channels: Channel[] = [];
  let skipped = 0;
  for (const stream of streams) {
    const streamId = isRecord(stream) ? idField(stream.stream_id) : undefined;
    const name = isRecord(stream) ? nonEmptyTextField(stream.name) : undefined;
    if (!isRecord(stream) || streamId === undefined || name === undefined) {
      skipped++;
      continue;
    }
    const channel: Channel = {
      id: 'xtream-' + String(streamId),
      name,
      streamUrl: liveStreamUrlFrom(streamBase, streamId),
      // Passed on as the provider wrote it (null included) when it reads as a number.
      number: channelNumberField(stream.num),
    };
    const epgId = presentText(stream.epg_channel_id);
    if (epgId !== undefined) channel.epgId = epgId;
    const logo = presentText(stream.stream_icon);
    if (logo !== undefined) channel.logo = logo;
    const categoryId = idField(stream.category_id);
    const group = categoryId === undefined ? undefined : categoryNames.get(categoryId);
    if (group !== undefined) channel.group = group;
    channels.push(channel);
  }
  return { channels, skipped };
}

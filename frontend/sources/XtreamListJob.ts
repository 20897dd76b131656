// XtreamListJob: reads an account's category and stream lists from their bytes as they arrive and makes
// its channels, in the list worker (or on the page when no worker starts). The texts are decoded as the
// bytes come; each list is parsed once its last byte is in.

import { readXtreamChannelsFrom, type XtreamChannelList } from './XtreamChannelReader';
import type { Channel } from './types';

export type XtreamListName = 'categories' | 'streams';

/** Channels handed to the page per message: each batch decodes within a few milliseconds there. */
export const channelBatchSize = 4000;

export function isListName(value: unknown): value is XtreamListName {
  return value === 'categories' || value === 'streams';
}

export class XtreamListJob {
  private readonly decoders: Record<XtreamListName, TextDecoder> = { categories: new TextDecoder(), streams: new TextDecoder() };
  private readonly parts: Record<XtreamListName, string[]> = { categories: [], streams: [] };

  constructor(private readonly streamBase: string) {}

  push(list: XtreamListName, chunk: Uint8Array): void {
    this.parts[list].push(this.decoders[list].decode(chunk, { stream: true }));
  }

  /**
   * Both lists are in: their channels go to `send` in batches of `channelBatchSize`, in reply order.
   * Fails with the parser's text for a list that is not JSON, "Invalid response" for one that is no list.
   */
  end(send: (channels: Channel[]) => void): Pick<XtreamChannelList, 'skipped'> {
    const categories: unknown = JSON.parse(this.text('categories'));
    const streams: unknown = JSON.parse(this.text('streams'));
    if (!Array.isArray(categories) || !Array.isArray(streams)) throw new Error('Invalid response');
    const { channels, skipped } = readXtreamChannelsFrom(streams, categories, this.streamBase);
    for (let at = 0; at < channels.length; at += channelBatchSize) send(channels.slice(at, at + channelBatchSize));
    return { skipped };
  }

  private text(list: XtreamListName): string {
    const parts = this.parts[list];
    parts.push(this.decoders[list].decode());
    const text = parts.join('');
    this.parts[list] = [];
    return text;
  }
}

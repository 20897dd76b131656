// Records shared by the channel sources, the guide parsers, the cache and the store.

/** One playable channel of the active connection. */
export interface Channel {
  id: string;
  epgId?: string;
  name: string;
  logo?: string;
  group?: string;
  streamUrl: string;
  /** The User-Agent the playlist names for this stream's requests (its "|User-Agent=" suffix). */
  streamUserAgent?: string;
  /** The provider's channel number as it wrote it (a number, a text or null). */
  number?: number | string | null;
}

/** One guide entry; times are epoch milliseconds. */
export interface Program {
  id: string;
  channelId: string;
  title: string;
  description?: string;
  startTime: number;
  endTime: number;
  category?: string;
}

/** Guide key -> that channel's programmes sorted by start time, keys in first-seen order. */
export type ProgramsByChannel = Map<string, Program[]>;

/** The guide as it travels between worker and page and sits in the cache: pairs in key order. */
export type GuidePairs = Array<[string, Program[]]>;

/** What every source loader returns. */
export interface GuideData {
  channels: Channel[];
  programs: ProgramsByChannel;
}

/** Receives one human-readable status line while a source loads. */
export type ProgressReporter = (message: string) => void;

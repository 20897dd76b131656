// Small channel and programme records for the store tests, and names from real playlists.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Channel, Program, ProgramsByChannel } from '../records/types';
import { realCorpus } from '../testing/realCorpus';

export function channel(id: string, name = id, group?: string, epgId?: string): Channel {
  const record: Channel = { id, name, streamUrl: `http://stream/${id}` };
  if (group !== undefined) record.group = group;
  if (epgId !== undefined) record.epgId = epgId;
  return record;
}

export function program(channelId: string, startTime: number, endTime: number): Program {
  return { id: `${channelId}-${startTime}`, channelId, title: `${channelId} at ${startTime}`, startTime, endTime };
}

/** Guide key -> programmes of back-to-back [start, end) spans. */
export function guide(rows: Record<string, Array<[number, number]>>): ProgramsByChannel {
  return new Map(Object.entries(rows).map(([key, spans]) => [key, spans.map(([s, e]) => program(key, s, e))]));
}

/** Channel names, tvg-names and group titles of the public playlists; none when they are absent. */
export function realPlaylistNames(): string[] {
  const { dir, files } = realCorpus('m3u', '.m3u');
  const names = new Set<string>();
  for (const file of files) {
    for (const line of readFileSync(join(dir, file), 'utf8').split(/\r?\n/)) {
      if (!line.startsWith('#EXTINF')) continue;
      names.add(line.slice(line.lastIndexOf(',') + 1));
      for (const m of line.matchAll(/(?:tvg-name|group-title)="([^"]*)"/g)) names.add(m[1]);
    }
  }
  return [...names];
}

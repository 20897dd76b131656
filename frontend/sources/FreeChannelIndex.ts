// FreeChannelIndex: the countries of the public free-channel index and the load of their playlists.

import { countText, reportPainted } from '../xmltv/Progress';
import { abortReason, listLoadLimitMs, playlistMaxBytes, readTextLimited, withLoadLimit } from './BodyLimits';
import { freeIndexBaseUrl } from './buildSettings';
import { assignChannelIds } from './ChannelIds';
import { parseM3u } from './M3uParser';
import { redactText } from './Redaction';
import { httpGet } from './ShellHttp';
import type { Channel, ProgressReporter } from './types';

export interface FreeCountry {
  /** Two-letter lower-case code, as connections store it. */
  code: string;
  name: string;
  /** The country's flag emoji. */
  flag: string;
}

/** The pair of regional-indicator symbols of the upper-case code. */
function flagOf(code: string): string {
  return String.fromCodePoint(...[...code.toUpperCase()].map((letter) => 0x1f1e6 + letter.charCodeAt(0) - 65));
}

const countryRows: Array<[string, string]> = [
  ['us', 'United States'],
  ['gb', 'United Kingdom'],
  ['ca', 'Canada'],
  ['de', 'Germany'],
  ['fr', 'France'],
  ['es', 'Spain'],
  ['it', 'Italy'],
  ['br', 'Brazil'],
  ['mx', 'Mexico'],
  ['in', 'India'],
  ['au', 'Australia'],
  ['jp', 'Japan'],
  ['kr', 'South Korea'],
  ['ru', 'Russia'],
  ['tr', 'Turkey'],
  ['ar', 'Argentina'],
  ['nl', 'Netherlands'],
  ['pl', 'Poland'],
  ['pt', 'Portugal'],
  ['se', 'Sweden'],
];

/** The countries the index offers, in picker order. */
export const freeCountries: readonly FreeCountry[] = countryRows.map(([code, name]) => ({ code, name, flag: flagOf(code) }));

const countryByCode = new Map(freeCountries.map((country) => [country.code, country]));

// The index files the United Kingdom under "uk"; connections keep the ISO code "gb".
const indexFileCodes: Readonly<Record<string, string>> = { gb: 'uk' };

export function freeCountryPlaylistUrl(code: string, baseUrl: string = freeIndexBaseUrl): string {
  const fileCode = indexFileCodes[code] ?? code;
  return baseUrl.replace(/\/+$/, '') + '/countries/' + encodeURIComponent(fileCode) + '.m3u';
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return typeof failure === 'string' ? failure : String(failure);
}

export interface FreeChannelLoad {
  channels: Channel[];
  /** The countries whose playlist could not be had, in the given order, each with its reason. */
  failures: { code: string; reason: string }[];
}

/**
 * The channels of the given countries, numbered on across countries in the given order. Countries
 * load one after another; a country that fails is skipped (with a console warning) and uses no
 * numbers. Fails only when `signal` aborts.
 */
export async function loadFreeChannels(codes: readonly string[], progress?: ProgressReporter): Promise<Channel[]> {
  return (await loadFreeChannelSet(codes, progress)).channels;
}

/** `loadFreeChannels`, also saying which countries failed and why. */
export async function loadFreeChannelSet(
  codes: readonly string[],
  progress?: ProgressReporter,
  signal?: AbortSignal,
): Promise<FreeChannelLoad> {
  const channels: Channel[] = [];
  const failures: { code: string; reason: string }[] = [];
  // A channel's id is made within its country, so other countries added or failing never move it.
  const taken = new Set<string>();
  for (const code of codes) {
    // A cancelled load ends here; the countries not yet fetched are not failures.
    if (signal?.aborted) throw abortReason(signal);
    progress?.('Fetching ' + code.toUpperCase() + ' channels...');
    try {
      const text = await withLoadLimit(
        listLoadLimitMs,
        'playlist',
        async (limited) => {
          const response = await httpGet(freeCountryPlaylistUrl(code), { signal: limited });
          if (response.status < 200 || response.status > 299) {
            response.body?.cancel().catch(() => undefined);
            console.warn('Failed to fetch ' + code + ' playlist: ' + response.status);
            return { failed: 'HTTP ' + response.status };
          }
          return readTextLimited(response, playlistMaxBytes, 'playlist');
        },
        signal,
      );
      if (typeof text !== 'string') {
        failures.push({ code, reason: text.failed });
        continue;
      }
      const { channels: parsed, idUrls } = parseM3u(text, freeCountryPlaylistUrl(code));
      const country = countryByCode.get(code);
      const ofCountry = parsed.map((channel, k) => {
        const free: Channel = { ...channel, number: channels.length + k + 1 };
        if (country) free.group = channel.group !== undefined ? country.name + ': ' + channel.group : country.name;
        return free;
      });
      assignChannelIds(ofCountry, 'free-', code, taken, idUrls);
      for (const channel of ofCountry) channels.push(channel);
      // The next country's line follows within the same task: this one gets its frame.
      await reportPainted(progress, code.toUpperCase() + ': ' + countText(parsed.length) + ' channels');
    } catch (failure) {
      if (signal?.aborted) throw abortReason(signal);
      const reason = redactText(messageOf(failure));
      console.warn('Error fetching ' + code + ' playlist:', reason);
      failures.push({ code, reason });
    }
  }
  await reportPainted(progress, countText(channels.length) + ' free channels loaded');
  return { channels, failures };
}

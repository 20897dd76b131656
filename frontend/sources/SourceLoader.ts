// SourceLoader: the channels and the guide of any connection, by its kind. The loaders store nothing;
// the caller keeps the connection as it ended up.

import { loadGuideBody } from '../xmltv/GuideParser';
import { contentLength, countText, reportPainted } from '../xmltv/Progress';
import type { GuideData, ProgramsByChannel } from '../records/types';
import {
  guideLoadLimitMs,
  listLoadLimitMs,
  playlistMaxBytes,
  readTextLimited,
  withLoadLimit,
} from './BodyLimits';
import { afterFailover, credentialsOf, type Connection, type M3uConnection } from './ConnectionStore';
import { freeCountries, loadFreeChannelSet, type FreeChannelLoad } from './FreeChannelIndex';
import { guideUrlList, parseM3u } from './M3uParser';
import { redactText, type KnownCredentials } from './Redaction';
import { httpGet } from './ShellHttp';
import type { HttpResponse, ProgressReporter } from './types';
import { errorText, loadXtreamChannels, loadXtreamGuide } from './XtreamClient';

export interface SourceLoadResult {
  /** The channels; the programme map is always empty (the guide comes from `loadGuide` or the cache). */
  data: GuideData;
  activeConnection: Connection;
  /** Part of the source could not be had (a free country): the list is not the whole source. */
  partial?: true;
  /** What of the source could not be had, and why; a text for the user. */
  sourceProblem?: string;
}

function isSuccess(response: HttpResponse): boolean {
  return response.status >= 200 && response.status <= 299;
}

function discard(response: HttpResponse): void {
  response.body?.cancel().catch(() => undefined);
}

function knownSecrets(connection: Connection): KnownCredentials | undefined {
  return connection.type === 'xtream' ? { username: connection.username, password: connection.password } : undefined;
}

// Every failure leaves here as a text for the user, with the URLs in it redacted.
async function withRedactedFailure<T>(connection: Connection, load: () => Promise<T>): Promise<T> {
  try {
    return await load();
  } catch (failure) {
    throw new Error(redactText(errorText(failure), knownSecrets(connection)));
  }
}

/** The failure of a load that got no channel. */
export function noChannelsText(type: Connection['type']): string {
  switch (type) {
    case 'free':
      return 'No channels could be loaded for the chosen countries';
    case 'xtream':
      return 'The provider has no channels';
    default:
      return 'The playlist has no channels';
  }
}

const countryNames = new Map(freeCountries.map((country) => [country.code, country.name]));

/** The countries that could not be loaded, each with its reason: "Could not load Germany (HTTP 404)". */
export function failedCountriesText(failures: FreeChannelLoad['failures']): string | null {
  if (failures.length === 0) return null;
  const each = failures.map(({ code, reason }) => (countryNames.get(code) ?? code.toUpperCase()) + ' (' + reason + ')');
  return 'Could not load ' + each.join(', ');
}

function unknownKind(connection: never): Error {
  return new Error('Unknown connection type: ' + String((connection as { type?: unknown }).type));
}

async function loadM3uChannels(
  connection: M3uConnection,
  progress?: ProgressReporter,
  signal?: AbortSignal,
): Promise<SourceLoadResult> {
  progress?.('Downloading playlist...');
  const { text, base } = await withLoadLimit(
    listLoadLimitMs,
    'playlist',
    async (limited) => {
      const response = await httpGet(connection.playlistUrl, { signal: limited });
      if (!isSuccess(response)) {
        discard(response);
        throw new Error('Failed to download playlist: ' + response.status);
      }
      // Relative stream URLs are links of the playlist: they resolve against where it came from.
      const base = response.url !== '' && /^https?:/i.test(response.url) ? response.url : connection.playlistUrl;
      return { text: await readTextLimited(response, playlistMaxBytes, 'playlist'), base };
    },
    signal,
  );
  // The parse holds the page's thread: the line is painted first.
  await reportPainted(progress, 'Parsing playlist...');
  const playlist = parseM3u(text, base);
  // An empty or unreadable playlist is a failed load, not an empty guide.
  if (playlist.channels.length === 0) throw new Error(noChannelsText('m3u'));
  // The next line follows within the same task: this one gets its frame.
  await reportPainted(progress, countText(playlist.channels.length) + ' channels loaded');
  const activeConnection: M3uConnection = { ...connection };
  const epgUrl = connection.epgUrl !== undefined && connection.epgUrl !== '' ? connection.epgUrl : playlist.epgUrl;
  if (epgUrl !== undefined) activeConnection.epgUrl = epgUrl;
  else delete activeConnection.epgUrl;
  return { data: { channels: playlist.channels, programs: new Map() }, activeConnection };
}

async function loadM3uGuide(
  connection: M3uConnection,
  progress?: ProgressReporter,
  signal?: AbortSignal,
): Promise<ProgramsByChannel | null> {
  const urls = guideUrlList(connection.epgUrl);
  if (urls.length === 0) return null;
  // A header may list several guides: each is tried in turn, the first that loads is the guide.
  const failures: string[] = [];
  for (const epgUrl of urls) {
    progress?.('Downloading EPG data...');
    try {
      return await withLoadLimit(
        guideLoadLimitMs,
        'guide',
        async (limited) => {
          const response = await httpGet(epgUrl, { signal: limited });
          if (!isSuccess(response)) {
            discard(response);
            throw new Error('EPG download failed: ' + response.status);
          }
          return loadGuideBody(response.body, epgUrl, connection.id, progress, contentLength(response.headers));
        },
        signal,
      );
    } catch (failure) {
      if (signal?.aborted || urls.length === 1) throw failure;
      failures.push(epgUrl + ': ' + errorText(failure));
    }
  }
  throw new Error('None of the ' + urls.length + ' guide URLs could be loaded (' + failures.join('; ') + ')');
}

/**
 * The connection's channels, and the connection as the load left it. Fails with a text for the user,
 * also when the load got no channel at all: an empty guide would hide why.
 */
export function loadChannels(
  connection: Connection,
  progress?: ProgressReporter,
  signal?: AbortSignal,
): Promise<SourceLoadResult> {
  return withRedactedFailure(connection, async () => {
    switch (connection.type) {
      case 'xtream': {
        const { data, activeCreds } = await loadXtreamChannels(credentialsOf(connection), progress, signal);
        if (data.channels.length === 0) throw new Error(noChannelsText('xtream'));
        // After a failover the answering server leads; the one it replaced stays among the fallbacks.
        return { data, activeConnection: afterFailover(connection, activeCreds.server) };
      }
      case 'm3u':
        return loadM3uChannels(connection, progress, signal);
      case 'free': {
        const { channels, failures } = await loadFreeChannelSet(connection.countries ?? [], progress, signal);
        if (channels.length === 0) {
          const reasons = failures.map(({ code, reason }) => code.toUpperCase() + ': ' + reason);
          throw new Error(noChannelsText('free') + (reasons.length > 0 ? ' (' + reasons.join('; ') + ')' : ''));
        }
        const result: SourceLoadResult = { data: { channels, programs: new Map() }, activeConnection: connection };
        const problem = failedCountriesText(failures);
        if (problem !== null) {
          result.partial = true;
          result.sourceProblem = problem;
        }
        return result;
      }
      default:
        throw unknownKind(connection);
    }
  });
}

/** The connection's fresh guide, written to the guide cache; null for a connection without one. */
export function loadGuide(
  connection: Connection,
  progress?: ProgressReporter,
  signal?: AbortSignal,
): Promise<ProgramsByChannel | null> {
  return withRedactedFailure(connection, async () => {
    switch (connection.type) {
      case 'xtream':
        return loadXtreamGuide(credentialsOf(connection), progress, connection.id, signal);
      case 'm3u':
        return loadM3uGuide(connection, progress, signal);
      case 'free':
        return null;
      default:
        throw unknownKind(connection);
    }
  });
}

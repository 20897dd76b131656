// The setup wizard's tables and pure rules: step lists, choices, validity, test targets and the
// connection record it builds.

import type { Density } from '../../guide/DensitySetting';
import { channelCountText, guideCoverageText } from '../../guide/GuideOutcome';
import { programmesText } from '../../xmltv/Progress';
import {
  defaultConnectionNames,
  type Connection,
  type ConnectionType,
  type FreeConnection,
  type M3uConnection,
  type XtreamConnection,
} from '../../sources/ConnectionStore';
import { guideUrlList } from '../../sources/M3uParser';
import { redactText } from '../../sources/Redaction';
import { cleanUserAgent } from '../../sources/UserAgent';
import { normalizeServer } from '../../sources/XtreamClient';

export type WizardStep = 'welcome' | 'type' | 'credentials' | 'theme' | 'loading' | 'done';

export const firstRunSteps: readonly WizardStep[] = ['welcome', 'type', 'credentials', 'theme', 'loading', 'done'];
export const addConnectionSteps: readonly WizardStep[] = ['type', 'credentials', 'loading', 'done'];

export interface SourceTypeCard {
  type: ConnectionType;
  icon: string;
  name: string;
  description: string;
}

export const sourceTypeCards: readonly SourceTypeCard[] = [
  { type: 'xtream', icon: '📡', name: 'Xtream Codes', description: 'Connect with server URL, username, and password' },
  { type: 'm3u', icon: '📋', name: 'M3U Playlist', description: 'Load channels from an M3U playlist URL' },
  { type: 'free', icon: '🌍', name: 'Free Channels', description: 'Browse free-to-air channels from around the world' },
];

export function sourceTypeName(type: ConnectionType): string {
  return sourceTypeCards.find((card) => card.type === type)?.name ?? '';
}

export interface DensityChoice {
  mode: Density;
  label: string;
  description: string;
}

export const densityChoices: readonly DensityChoice[] = [
  { mode: 'spacious', label: 'Spacious', description: 'Larger rows, great for TV' },
  { mode: 'comfortable', label: 'Comfortable', description: 'Balanced default' },
  { mode: 'compact', label: 'Compact', description: 'Dense, more channels visible' },
];

export const maxFallbackServers = 2;

/** Everything the user types or picks; it outlives step changes and source-type changes. */
export interface WizardForm {
  sourceType: ConnectionType | null;
  name: string;
  server: string;
  username: string;
  password: string;
  userAgent: string;
  playlistUrl: string;
  epgUrl: string;
  fallbackServers: string[];
  countries: string[];
}

export const emptyForm: WizardForm = {
  sourceType: null,
  name: '',
  server: '',
  username: '',
  password: '',
  userAgent: '',
  playlistUrl: '',
  epgUrl: '',
  fallbackServers: [],
  countries: [],
};

/** Whether the details may go on; texts are judged as typed, so blanks count. */
export function detailsValid(form: WizardForm): boolean {
  switch (form.sourceType) {
    case 'xtream':
      return form.server !== '' && form.username !== '' && form.password !== '';
    case 'm3u':
      return form.playlistUrl !== '';
    case 'free':
      return form.countries.length > 0;
    default:
      return false;
  }
}

export const notHttpUrlText = 'Not an http:// or https:// URL';

/** Why a typed address cannot be requested, or null: only what parses as an http(s) URL can. */
export function httpUrlProblem(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return notHttpUrlText;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? null : notHttpUrlText;
}

export interface UrlProblem {
  label: string;
  error: string;
}

/**
 * The playlist's and the guide's addresses that cannot be requested, each with its field's label;
 * empty when the step may go on. The guide field may list several URLs, as playlist headers do.
 */
export function m3uUrlProblems(form: Pick<WizardForm, 'playlistUrl' | 'epgUrl'>): UrlProblem[] {
  const problems: UrlProblem[] = [];
  const playlist = httpUrlProblem(form.playlistUrl);
  if (playlist !== null) problems.push({ label: 'Playlist URL', error: playlist });
  const guide = guideUrlList(form.epgUrl.trim()).map(httpUrlProblem).find((problem) => problem !== null);
  if (guide !== undefined && guide !== null) problems.push({ label: 'EPG / XMLTV URL', error: guide });
  return problems;
}

export interface ServerTestTarget {
  url: string;
  label: string;
}

/**
 * The servers a connection test probes, in order: the primary always (even when it normalises to
 * nothing), then every fallback that names a server. A fallback keeps its position's number.
 */
export function serverTestTargets(server: string, fallbackServers: readonly string[]): ServerTestTarget[] {
  const targets: ServerTestTarget[] = [{ url: normalizeServer(server), label: 'Primary' }];
  fallbackServers.forEach((entry, i) => {
    const url = normalizeServer(entry);
    if (url !== '') targets.push({ url, label: 'Fallback ' + (i + 1) });
  });
  return targets;
}

export interface RecordIdentity {
  id: string;
  createdAt: number;
}

function newIdentity(): RecordIdentity {
  return { id: crypto.randomUUID(), createdAt: Date.now() };
}

/** A fresh connection record of the chosen kind; every call gets its own id unless one is given. */
export function buildConnectionRecord(form: WizardForm, identity: RecordIdentity = newIdentity()): Connection {
  const type = form.sourceType;
  if (type === null) throw new Error('No connection type selected');
  const name = form.name.trim() || defaultConnectionNames[type];
  const base = { id: identity.id, createdAt: identity.createdAt, name };
  switch (type) {
    case 'xtream': {
      const record: XtreamConnection = {
        ...base,
        type,
        server: normalizeServer(form.server),
        username: form.username.trim(),
        password: form.password.trim(),
      };
      const userAgent = cleanUserAgent(form.userAgent);
      if (userAgent !== '') record.userAgent = userAgent;
      const fallbacks = form.fallbackServers.map((entry) => normalizeServer(entry)).filter((url) => url !== '');
      if (fallbacks.length > 0) record.fallbackServers = fallbacks;
      return record;
    }
    case 'm3u': {
      const record: M3uConnection = { ...base, type, playlistUrl: form.playlistUrl.trim() };
      const epgUrl = form.epgUrl.trim();
      if (epgUrl !== '') record.epgUrl = epgUrl;
      return record;
    }
    case 'free': {
      const record: FreeConnection = { ...base, type, countries: [...form.countries] };
      return record;
    }
    default:
      throw new Error('No connection type selected');
  }
}

/** What the error screen shows for a failed load. */
export function loadFailureText(failure: unknown): string {
  if (failure instanceof Error && failure.message !== '') return redactText(failure.message);
  if (typeof failure === 'string' && failure !== '') return redactText(failure);
  return 'Connection failed';
}

/** What one load got: the channels, and the guide when the source has one. */
export interface LoadOutcome {
  sourceType: ConnectionType;
  channelCount: number;
  /** Whether the source has a guide, loaded or failed (a playlist without a guide address has none). */
  guideGiven: boolean;
  /** Channels that have at least one programme. */
  withGuide: number;
  /** Why the guide serves no channel: its load's failure, or what the loaded guide lacks. */
  guideProblem: string | null;
  /** How far a guide read only in part got, and why it ended there. */
  guidePartial?: string | null;
  /** What of the source itself could not be loaded (free countries that failed), and why. */
  sourceProblem?: string | null;
  /** Programmes of the guide that could not be read (no channel, no readable start, no end). */
  guideDropped?: number;
}

export interface DoneSummary {
  /** Only a load whose guide serves, or that had no guide to get, is "all set". */
  allSet: boolean;
  heading: string;
  /** "<count> channels loaded from <type name>". */
  loadedLine: string;
  /**
   * "<count> channels, <n> with guide data" when the source has a guide, and ", <n> programmes
   * could not be read" when some could not.
   */
  coverageLine: string | null;
  warning: string | null;
}

export function doneSummary({
  sourceType,
  channelCount,
  guideGiven,
  withGuide,
  guideProblem,
  guidePartial = null,
  sourceProblem = null,
  guideDropped = 0,
}: LoadOutcome): DoneSummary {
  const warnings = [sourceProblem, guideProblem, guidePartial].filter((text) => text !== null);
  let heading = "You're all set!";
  if (guideProblem !== null) heading = 'Channels loaded without guide data';
  else if (guidePartial !== null) heading = 'Channels loaded with part of the guide';
  else if (sourceProblem !== null) heading = 'Some channels could not be loaded';
  return {
    allSet: warnings.length === 0,
    heading,
    loadedLine: channelCountText(channelCount) + ' loaded from ' + sourceTypeName(sourceType),
    coverageLine: guideGiven ? guideCoverageText(channelCount, withGuide) + droppedText(guideDropped) : null,
    warning: warnings.length === 0 ? null : warnings.join(' — '),
  };
}

function droppedText(count: number): string {
  if (count === 0) return '';
  return ', ' + programmesText(count) + ' could not be read';
}

export type DotState = { active: boolean; current: boolean };

/** One dot per step but the last; on the last step every dot is active and none current. */
export function progressDots(steps: readonly WizardStep[], current: WizardStep): DotState[] {
  const index = steps.indexOf(current);
  return steps.slice(0, -1).map((_step, i) => ({ active: i <= index, current: i === index }));
}

// XtreamClient: a provider's Xtream Codes player interface — account check, server test, failover,
// live channels and the guide download.

import { loadGuideBody } from '../xmltv/GuideParser';
import { contentLength, countText, reportPainted } from '../xmltv/Progress';
import type { GuideData, ProgramsByChannel } from '../records/types';
import { redactText, redactedError, type KnownCredentials } from './Redaction';
import { numberField, textField } from './ProviderFields';
import { liveStreamUrlFrom, readXtreamChannelsFrom, type XtreamChannelList } from './XtreamChannelReader';
import { startXtreamListRead, type XtreamListReadDeps } from './XtreamListRead';
import {
  abortReason,
  eachChunk,
  guideLoadLimitMs,
  listLoadLimitMs,
  providerListMaxBytes,
  providerReplyMaxBytes,
  readJsonLimited,
  withLoadLimit,
  withTimeLimit,
} from './BodyLimits';
import { httpGet } from './ShellHttp';
import { pageTimers, type TimeoutTimers } from '../store/PageTimers';
import type { Channel, HttpRequestOptions, HttpResponse, ProgressReporter, ServerTestResult, XtreamCredentials } from './types';

export type { XtreamChannelList };

/** Path words that start the provider's own endpoints; everything from them on is not part of the base. */
const ENDPOINT_SEGMENTS = new Set(['player_api.php', 'xmltv.php', 'get.php', 'live', 'movie', 'series', 'timeshift']);
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

export interface XtreamUserInfo {
  auth?: number | string | null;
  status?: string | null;
  message?: string | null;
}

export interface XtreamAuthReply {
  user_info?: XtreamUserInfo | null;
  [field: string]: unknown;
}

export interface XtreamCategory {
  category_id: unknown;
  category_name: unknown;
}

export interface XtreamStream {
  stream_id: unknown;
  name: unknown;
  stream_icon?: unknown;
  epg_channel_id?: unknown;
  category_id?: unknown;
  num?: unknown;
}

export interface FailoverResult {
  auth: XtreamAuthReply;
  activeCreds: XtreamCredentials;
}

export interface XtreamChannelsResult {
  data: GuideData;
  activeCreds: XtreamCredentials;
}

/**
 * How long one candidate's account check, or one server test, may take before it is cancelled: a server
 * that accepts the connection and never answers must not hold the failover or the test for ever.
 */
export const serverAnswerTimeoutMs = 15_000;

const answerLimitText = (): string => Math.round(serverAnswerTimeoutMs / 1000) + ' s';
/** The failure of a request that hit the answer limit (the server test row's error). */
export const noAnswerText = (): string => 'No answer in ' + answerLimitText();

type Clock = () => number;
const monotonicNow: Clock = () => globalThis.performance?.now() ?? Date.now();

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function trimTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, '');
}

/** The base URL of a server as typed by a user, or "" for blank input. */
export function normalizeServer(text: string): string {
  const trimmed = typeof text === 'string' ? text.trim() : '';
  if (trimmed === '') return '';
  const withScheme = HAS_SCHEME.test(trimmed) ? trimmed : 'http://' + trimmed;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return trimTrailingSlashes(withScheme.split(/[?#]/, 1)[0]);
  }
  const segments = url.pathname.split('/').filter((segment) => segment !== '');
  const endpoint = segments.findIndex((segment) => ENDPOINT_SEGMENTS.has(segment.toLowerCase()));
  if (endpoint >= 0) url.pathname = endpoint === 0 ? '' : '/' + segments.slice(0, endpoint).join('/');
  url.search = '';
  url.hash = '';
  return trimTrailingSlashes(url.href);
}

/**
 * Percent-encodes every character outside the unreserved set (letters, digits, "-", "_", ".", "~"), so
 * no credential character can end a URL or a component where a reader of the text would cut it.
 */
export function encodeCredential(text: string): string {
  return encodeURIComponent(text).replace(/[!'()*]/g, (char) => '%' + char.charCodeAt(0).toString(16).toUpperCase());
}

function credentialQuery(creds: XtreamCredentials): string {
  return 'username=' + encodeCredential(creds.username) + '&password=' + encodeCredential(creds.password);
}

export function playerApiUrl(creds: XtreamCredentials): string {
  return normalizeServer(creds.server) + '/player_api.php?' + credentialQuery(creds);
}

export function xmltvUrl(creds: XtreamCredentials): string {
  return normalizeServer(creds.server) + '/xmltv.php?' + credentialQuery(creds);
}

/** Everything of a live stream's URL before its id: the same for every stream of one account. */
export function liveStreamBase(creds: XtreamCredentials): string {
  return normalizeServer(creds.server) + '/live/' + encodeCredential(creds.username) + '/' + encodeCredential(creds.password) + '/';
}

export function liveStreamUrl(creds: XtreamCredentials, streamId: unknown): string {
  return liveStreamUrlFrom(liveStreamBase(creds), streamId);
}

/** Why the provider refuses the account, or undefined when it does not. */
export function authProblem(reply: unknown): string | undefined {
  const info = isObject(reply) ? reply.user_info : undefined;
  if (!isObject(info)) return undefined;
  const { auth } = info;
  const message = providerMessage(info.message);
  const status = textField(info.status);
  const inactive = status !== undefined && status !== '' && status.toLowerCase() !== 'active';
  // Any value but 1 or "1" refuses, whatever its shape; only the texts are read by type.
  const refused = auth !== undefined && auth !== null && auth !== 1 && auth !== '1';
  if (!refused && !inactive) return undefined;
  const account = inactive ? accountText(status, info.exp_date) : undefined;
  if (refused) {
    const problem = message ?? 'Invalid credentials';
    // The status tells why the provider refused: an expired or banned account, not a wrong password.
    return account === undefined ? problem : problem + ' (' + account + ')';
  }
  // The provider's own words say what to do about it (renew, ask them).
  return message === undefined || sameText(message, account!) ? account : account + ': ' + message;
}

// The longest piece of a provider's message shown: a reply may carry a page of text.
const providerMessageMaxChars = 200;

function providerMessage(value: unknown): string | undefined {
  const text = textField(value)?.replace(/[\s\u0000-\u001f\u007f]+/g, ' ').trim();
  if (text === undefined || text === '') return undefined;
  return text.length > providerMessageMaxChars ? text.slice(0, providerMessageMaxChars - 1).trimEnd() + '…' : text;
}

function sameText(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

/** "Account " and the status; an expired one with the day it ended ("exp_date", epoch seconds). */
function accountText(status: string, expiry: unknown): string {
  const text = 'Account ' + status;
  if (status.toLowerCase() !== 'expired') return text;
  const seconds = numberField(expiry);
  if (seconds === undefined || seconds <= 0) return text;
  const day = new Date(seconds * 1000);
  if (Number.isNaN(day.getTime())) return text;
  return text + ' on ' + day.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

/** The connection's own User-Agent, when it has one. */
export function requestOptions(creds: Pick<XtreamCredentials, 'userAgent'>): HttpRequestOptions | undefined {
  const agent = typeof creds.userAgent === 'string' ? creds.userAgent.trim() : '';
  return agent === '' ? undefined : { headers: { 'User-Agent': agent } };
}

function plainErrorText(value: unknown): string {
  if (value instanceof Error && value.message !== '') return value.message;
  if (typeof value === 'string' && value !== '') return value;
  if (isObject(value)) {
    try {
      const json = JSON.stringify(value);
      if (typeof json === 'string') return json;
    } catch {
      // fall through to the plain text form
    }
    try {
      return String(value);
    } catch {
      return 'Connection failed';
    }
  }
  return 'Connection failed';
}

/** Readable text of any failure value, with every URL in it redacted. */
export function errorText(value: unknown): string {
  return redactText(plainErrorText(value));
}

// A failure text that may leave this module: redacted with the credentials at hand.
function failureText(value: unknown, creds: XtreamCredentials): string {
  return redactText(plainErrorText(value), knownOf(creds));
}

function knownOf(creds: XtreamCredentials): KnownCredentials {
  return { username: creds.username, password: creds.password };
}

function isSuccess(response: HttpResponse): boolean {
  return response.status >= 200 && response.status <= 299;
}

// A body nobody reads is cancelled, so the shell does not hold it.
function discard(response: HttpResponse): void {
  response.body?.cancel().catch(() => undefined);
}

class NoAnswer extends Error {
  constructor() {
    super(noAnswerText());
  }
}

/**
 * Runs `work` with a signal that cancels its request after `serverAnswerTimeoutMs`; the wait ends then
 * even if the request ignores the signal, and fails with a NoAnswer.
 */
function withAnswerLimit<T>(
  work: (signal: AbortSignal) => Promise<T>,
  outer?: AbortSignal,
  timers: TimeoutTimers = pageTimers,
): Promise<T> {
  return withTimeLimit(serverAnswerTimeoutMs, () => new NoAnswer(), work, outer, timers);
}

function withSignal(options: HttpRequestOptions | undefined, signal: AbortSignal | undefined): HttpRequestOptions | undefined {
  return signal === undefined ? options : { ...options, signal };
}

interface AnswerKind {
  /** How the answer is named in a failure: "The " + what + " is too large ...". */
  what: string;
  maxBytes: number;
}

const accountReply: AnswerKind = { what: 'account reply', maxBytes: providerReplyMaxBytes };
const categoryList: AnswerKind = { what: 'category list', maxBytes: providerListMaxBytes };
const channelList: AnswerKind = { what: 'channel list', maxBytes: providerListMaxBytes };

async function getJson(
  url: string,
  creds: XtreamCredentials,
  failurePrefix: string,
  kind: AnswerKind,
  signal?: AbortSignal,
): Promise<unknown> {
  const response = await httpGet(url, withSignal(requestOptions(creds), signal));
  if (!isSuccess(response)) {
    discard(response);
    throw new Error(failurePrefix + response.status);
  }
  return readJsonLimited(response, kind.maxBytes, kind.what);
}

// One list of a load: its own time limit, and the load's cancel.
function getList(url: string, creds: XtreamCredentials, failurePrefix: string, kind: AnswerKind, signal?: AbortSignal): Promise<unknown> {
  return withLoadLimit(listLoadLimitMs, kind.what, (limited) => getJson(url, creds, failurePrefix, kind, limited), signal);
}

// One list of a load handed to `take` chunk by chunk as it arrives, under the same limits as `getList`.
function streamList(
  url: string,
  creds: XtreamCredentials,
  failurePrefix: string,
  kind: AnswerKind,
  take: (chunk: Uint8Array) => void | Promise<void>,
  signal: AbortSignal,
): Promise<void> {
  return withLoadLimit(
    listLoadLimitMs,
    kind.what,
    async (limited) => {
      const response = await httpGet(url, withSignal(requestOptions(creds), limited));
      if (!isSuccess(response)) {
        discard(response);
        throw new Error(failurePrefix + response.status);
      }
      await eachChunk(response, kind.maxBytes, kind.what, take);
    },
    signal,
  );
}

/**
 * The provider's account reply; fails with a text when the server or the account is not usable, or with
 * "No answer in 15 s" when the server does not answer within `serverAnswerTimeoutMs`.
 */
export async function authenticate(creds: XtreamCredentials, signal?: AbortSignal): Promise<XtreamAuthReply> {
  try {
    const reply = await withAnswerLimit(
      (limited) => getJson(playerApiUrl(creds), creds, 'Auth failed: ', accountReply, limited),
      signal,
    );
    const problem = authProblem(reply);
    if (problem !== undefined) throw new Error(problem);
    return reply as XtreamAuthReply;
  } catch (error) {
    throw redactedError(plainErrorText(error), knownOf(creds));
  }
}

/**
 * Whether the server answers for this account, and how fast its response head arrives. Never fails;
 * a server that does not answer within `serverAnswerTimeoutMs` is offline with "No answer in 15 s".
 */
export async function testServer(
  server: string,
  username: string,
  password: string,
  userAgent?: string,
  now: Clock = monotonicNow,
): Promise<ServerTestResult> {
  const started = now();
  const creds: XtreamCredentials = { server: normalizeServer(server), username, password, userAgent };
  try {
    return await withAnswerLimit(async (signal) => {
      const response = await httpGet(playerApiUrl(creds), withSignal(requestOptions(creds), signal));
      const latencyMs = Math.round(now() - started);
      if (!isSuccess(response)) {
        discard(response);
        return { online: false, error: 'HTTP ' + response.status };
      }
      const reply = await readJsonLimited(response, accountReply.maxBytes, accountReply.what);
      if (!isObject(reply) || !isObject(reply.user_info)) return { online: false, error: 'Invalid response' };
      const problem = authProblem(reply);
      if (problem !== undefined) return { online: false, error: failureText(problem, creds) };
      return { online: true, latencyMs };
    });
  } catch (error) {
    return { online: false, error: failureText(error, creds) };
  }
}

function capitalized(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Tries the primary server, then each fallback in order, until one accepts the account. */
export async function connectWithFailover(
  creds: XtreamCredentials,
  progress?: ProgressReporter,
  signal?: AbortSignal,
): Promise<FailoverResult> {
  const candidates = [creds.server, ...(creds.fallbackServers ?? [])]
    .map((server) => normalizeServer(server))
    .filter((server) => server !== '');
  if (candidates.length === 0) throw new Error('All servers failed');
  let lastMessage = '';
  // A silent server's line stays in front of the next attempt, so the long wait before it is explained.
  let silentBefore = '';
  for (const [index, candidate] of candidates.entries()) {
    const label = index === 0 ? 'primary' : 'fallback ' + index;
    progress?.(silentBefore + 'Trying ' + label + ' server...');
    silentBefore = '';
    const attempt: XtreamCredentials = { ...creds, server: candidate };
    try {
      const auth = await authenticate(attempt, signal);
      if (index > 0) progress?.('Connected via ' + label + ' server');
      return { auth, activeCreds: attempt };
    } catch (error) {
      // A cancelled load tries no further server.
      if (signal?.aborted) throw abortReason(signal);
      lastMessage = failureText(error, creds);
      if (lastMessage === noAnswerText()) {
        const silent = capitalized(label) + ' server did not answer in ' + answerLimitText();
        if (index === candidates.length - 1) progress?.(silent);
        else silentBefore = silent + '. ';
      }
      // The candidate itself may carry user information, so the whole line is redacted.
      console.warn(failureText('Server ' + candidate + ' (' + label + ') failed: ' + lastMessage, creds));
    }
  }
  throw redactedError('All ' + countText(candidates.length) + ' servers failed. Last error: ' + lastMessage, knownOf(creds));
}

export async function fetchLiveCategories(creds: XtreamCredentials, signal?: AbortSignal): Promise<unknown> {
  try {
    return await getList(playerApiUrl(creds) + '&action=get_live_categories', creds, 'Failed to get categories: ', categoryList, signal);
  } catch (error) {
    throw redactedError(plainErrorText(error), knownOf(creds));
  }
}

export async function fetchLiveStreams(creds: XtreamCredentials, signal?: AbortSignal): Promise<unknown> {
  try {
    return await getList(playerApiUrl(creds) + '&action=get_live_streams', creds, 'Failed to get streams: ', channelList, signal);
  } catch (error) {
    throw redactedError(plainErrorText(error), knownOf(creds));
  }
}

/**
 * One channel per live stream, in reply order, grouped by the provider's category names. Every field is
 * read by its type; a stream without a usable id or name is left out and counted.
 */
export function readXtreamChannels(streams: unknown[], categories: unknown[], creds: XtreamCredentials): XtreamChannelList {
  // The server's normal form and the encoded credentials are the same for every stream: made once.
  return readXtreamChannelsFrom(streams, categories, liveStreamBase(creds));
}

/** One channel per live stream, in reply order; streams without a usable id or name are left out. */
export function toXtreamChannels(streams: unknown[], categories: unknown[], creds: XtreamCredentials): Channel[] {
  return readXtreamChannels(streams, categories, creds).channels;
}

/** Connects (with failover) and loads the live channels; the guide comes separately. */
export async function loadXtreamChannels(
  creds: XtreamCredentials,
  progress?: ProgressReporter,
  signal?: AbortSignal,
  listReadDeps?: XtreamListReadDeps,
): Promise<XtreamChannelsResult> {
  try {
    progress?.('Authenticating...');
    const { activeCreds } = await connectWithFailover(creds, progress, signal);
    progress?.('Loading channels...');
    // Both lists end together: when one fails, the other is not left running.
    const both = new AbortController();
    const onAbort = (): void => both.abort();
    signal?.addEventListener('abort', onAbort, { once: true });
    // The lists are read off the page's thread as their bytes arrive.
    const reader = startXtreamListRead(liveStreamBase(activeCreds), listReadDeps);
    const api = playerApiUrl(activeCreds);
    let read: XtreamChannelList;
    try {
      await Promise.all([
        streamList(api + '&action=get_live_categories', activeCreds, 'Failed to get categories: ', categoryList, (chunk) => reader.take('categories', chunk), both.signal),
        streamList(api + '&action=get_live_streams', activeCreds, 'Failed to get streams: ', channelList, (chunk) => reader.take('streams', chunk), both.signal),
      ]);
      read = await reader.end();
    } catch (error) {
      both.abort();
      reader.cancel();
      if (signal?.aborted) throw abortReason(signal);
      throw error;
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
    const { channels, skipped } = read;
    if (skipped > 0) console.warn('[Xtream] Left out ' + skipped + ' streams without a usable id or name');
    // The guide's first line follows within the same task: this one gets its frame.
    await reportPainted(progress, countText(channels.length) + ' channels loaded');
    const programs: ProgramsByChannel = new Map();
    return { data: { channels, programs }, activeCreds };
  } catch (error) {
    throw redactedError(plainErrorText(error), knownOf(creds));
  }
}

/** Downloads, parses and caches the guide from the credentials' own server (no failover). */
export async function loadXtreamGuide(
  creds: XtreamCredentials,
  progress: ProgressReporter | undefined,
  connectionId: string,
  signal?: AbortSignal,
): Promise<ProgramsByChannel> {
  try {
    progress?.('Downloading EPG data...');
    const url = xmltvUrl(creds);
    return await withLoadLimit(
      guideLoadLimitMs,
      'guide',
      async (limited) => {
        const response = await httpGet(url, withSignal(requestOptions(creds), limited));
        if (!isSuccess(response)) {
          discard(response);
          throw new Error('EPG download failed: ' + response.status);
        }
        return loadGuideBody(response.body, url, connectionId, progress, contentLength(response.headers));
      },
      signal,
    );
  } catch (error) {
    throw redactedError(plainErrorText(error), knownOf(creds));
  }
}

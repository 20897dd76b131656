// The logic half of the root component: which phase the window shows, opening a stored connection
// (channels, then the cached guide, then a fresh guide in the background), the guide refresh, the
// reminder checker, the one update check, and the handlers the root hands to its children.
// It stores nothing itself; every dependency is injected (AppSessionDeps), so the whole flow runs
// without a DOM.

import { channelsWithGuide, guideCoverageText, guideProblemText } from '../guide/GuideOutcome';
import { partialReadOf } from '../xmltv/PartialRead';
import type { Channel, GuideData, ProgressReporter } from '../records/types';
import { connectionDisplayName, type Connection, type PasswordProblem } from '../sources/ConnectionStore';
import type { KnownCredentials } from '../sources/Redaction';
import { loadCancelledText } from './LoadCancel';
import { guideKey } from '../store/ChannelFilter';
import type { ChannelIndex } from '../store/FollowStore';
import type { RunningLoad } from './RunningLoads';
import { defaultSessionDeps, type AppSessionDeps } from './AppSessionDeps';

/**
 * "failed": the stored connection could not be opened (the failed-open screen); "password": its password
 * could not be had from the keyring and is asked for.
 */
export type SessionPhase = 'splash' | 'loading' | 'onboarding' | 'ready' | 'failed' | 'password';

/** The channel the player plays. */
export interface PlayerTarget {
  url: string;
  channelName: string;
  channelId: string;
}

/** A stored connection that could not be opened. */
export interface OpenFailure {
  connectionId: string;
  connectionName: string;
  /** The load's failure text, redacted. */
  reason: string;
  /** A new attempt is running (by "Try Again" or the timer). */
  retrying: boolean;
  /** The page died while it loaded the connection last time: only "Try Again" loads it again. */
  stoppedPage?: boolean;
}

/** A stored Xtream connection whose password the keyring did not give. */
export interface PasswordRequest {
  connectionId: string;
  connectionName: string;
  /** What the user is told about the keyring. */
  reason: string;
}

export interface SessionState {
  phase: SessionPhase;
  /** Start-up has waited a while for the keyring and still does. */
  keyringWait: boolean;
  /** The line of the connection being opened, under the splash screen's icon; null for none. */
  startProgress: string | null;
  openFailure: OpenFailure | null;
  passwordRequest: PasswordRequest | null;
  /** The wizard adds a connection instead of running a first setup. */
  isAddingConnection: boolean;
  /** Status line of the guide load or refresh; null for none. */
  epgStatus: string | null;
  /** A guide load or refresh is under way. */
  guideLoading: boolean;
  /** The page died while it loaded this connection's guide last time: it is loaded only when asked. */
  guideHeld: boolean;
  player: PlayerTarget | null;
  /** The channel whose information panel is open over the player. */
  infoChannel: Channel | null;
}

export const updateCheckDelayMs = 5_000;
export const guideRefreshIntervalMs = 14_400_000;
export const failedLoadStatusMs = 8_000;
/** The failed-open screen tries again by itself this often. */
export const openRetryIntervalMs = 30_000;
/** A keyring slower than this gets the "Waiting for the keyring…" line on the splash screen. */
export const keyringWaitNoticeMs = 1_000;

export const openSettingsEvent = 'lumetra-open-settings';
export const updateAvailableEvent = 'lumetra-update-available';

export interface AppSession {
  getState(): SessionState;
  /** Calls the listener after every state change; returns the unsubscribe function. */
  subscribe(listener: () => void): () => void;
  /** Favourites of the guide store, for the player's and the information panel's flags. */
  favorites(): ReadonlySet<string>;
  subscribeFavorites(listener: () => void): () => void;
  /** The connection whose guide is shown, as it ended up after loading. */
  connectionInUse(): Connection | null;
  /** The stored connections, as stored now. */
  storedConnections(): Connection[];

  /** Runs the start once; calling it again after `dispose` only re-arms the timers. */
  start(): void;
  /** Cancels every timer of the session and stops the reminder checker. */
  dispose(): void;

  scopeToConnection(connectionId: string): void;
  openConnection(connection: Connection): Promise<void>;
  loadGuideInBackground(connection: Connection, isRefresh: boolean): Promise<void>;

  /**
   * `guideStatus`: what the wizard found wrong with the guide, kept in the status line;
   * `sourceProblem`: what of the source could not be loaded, said with every later line too.
   */
  onComplete(connection: Connection, data: GuideData, guideStatus?: string | null, sourceProblem?: string | null): void;
  onCancel(): void;
  onSwitchAccount(connectionId: string): void;
  onAddConnection(): void;
  onRemoveConnection(connectionId: string): void;
  onPlay(url: string, channelName: string, channelId: string): void;
  onClosePlayer(): void;
  onSwitchChannel(channel: Channel): void;
  onChannelInfo(): void;
  onTogglePlayerFavorite(): void;
  onCloseChannelInfo(): void;
  onPlayChannelInfo(): void;
  onToggleInfoFavorite(): void;
  onOpenSettings(tab: string): void;
  /** The failed-open screen's "Try Again" (also run by its timer). */
  onRetryOpen(): void;
  /** The splash screen's Cancel: ends the open under way and shows the failed-open screen. */
  onCancelOpen(): void;
  /** The password typed on the password screen. */
  onSubmitPassword(password: string): void;
  /** Loads the guide that was held back after the page died loading it. */
  onLoadHeldGuide(): void;
}

// The message of a failure, its text form when it has none. Never the object itself: the shell's
// texts may name URLs with passwords in them, so only the redacted text is ever logged or shown.
function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message !== '' ? failure.message : String(failure);
  if (typeof failure === 'object' && failure !== null) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  try {
    return String(failure);
  } catch {
    return 'Unknown error';
  }
}

function knownOf(connection: Connection | null): KnownCredentials | null {
  return connection !== null && connection.type === 'xtream'
    ? { username: connection.username, password: connection.password }
    : null;
}

export function createAppSession(overrides: Partial<AppSessionDeps> = {}): AppSession {
  const deps: AppSessionDeps = { ...defaultSessionDeps, ...overrides };
  const { connections, loaders, cache, store, reminders, records, updates, timers, page, redaction, loadMarks } = deps;
  const out = deps.console;

  let state: SessionState = {
    phase: 'splash',
    keyringWait: false,
    startProgress: null,
    openFailure: null,
    passwordRequest: null,
    isAddingConnection: false,
    epgStatus: null,
    guideLoading: false,
    guideHeld: false,
    player: null,
    infoChannel: null,
  };
  const listeners = new Set<() => void>();

  let inUse: Connection | null = null;
  let generation = 0;
  // Grows with every open, wizard completion, added or removed connection: an open that was overtaken
  // while it loaded (a retry behind the failed-open screen, say) leaves the screen to the newer one.
  let openSequence = 0;
  // Ends the requests of the open under way (the splash screen's Cancel).
  let openAbort: AbortController | null = null;
  // The connection the playing channel and the information channel came from.
  let playerConnectionId: string | null = null;
  let infoConnectionId: string | null = null;
  let retryTimer: unknown = null;
  // What to tell of the guide on screen when it was read only in part (the cache keeps it with the
  // guide): said after every line of a load until a newer guide replaces it.
  let shownPartial: string | null = null;
  // What of the open source could not be loaded (free countries that failed), until it is opened again.
  let sourceProblem: string | null = null;
  let unsubscribeLate: (() => void) | null = null;
  // The guide load the page before this one died in, when it was of the connection opened at the start.
  let heldGuideOf: string | null = null;
  let heldHadCache = false;
  // The loads the page before this one left marked, taken at the start before anything loads.
  let leftOver: RunningLoad[] = [];
  // Ends the mark of the connection whose guide is drawing its first view, if one is.
  let firstDrawMark = () => {};

  let booted = false;
  let disposed = false;
  let updateChecked = false;
  let updateTimer: unknown = null;
  let refreshTimer: unknown = null;
  const statusClearTimers = new Set<unknown>();

  const redacted = (failure: unknown): string => redaction.redactText(messageOf(failure));

  function update(changes: Partial<SessionState>): void {
    const next = { ...state, ...changes };
    if ((Object.keys(next) as Array<keyof SessionState>).every((key) => next[key] === state[key])) return;
    const wasReady = state.phase === 'ready';
    state = next;
    if (wasReady !== (state.phase === 'ready')) syncRefreshTimer();
    for (const listener of [...listeners]) listener();
  }

  // The refresh timer exists only during "ready", with a full period from each entry.
  function syncRefreshTimer(): void {
    const wanted = state.phase === 'ready' && !disposed;
    if (wanted && refreshTimer === null) {
      refreshTimer = timers.setInterval(refreshTick, guideRefreshIntervalMs);
    } else if (!wanted && refreshTimer !== null) {
      timers.clearInterval(refreshTimer);
      refreshTimer = null;
    }
  }

  function refreshTick(): void {
    if (inUse === null || state.guideHeld) return;
    out.log('[EPG] Auto-refreshing guide data...');
    void loadGuideInBackground(inUse, true);
  }

  function startChecker(): void {
    if (!disposed) reminders.startReminderChecker();
  }

  function armUpdateCheck(): void {
    if (updateChecked || updateTimer !== null) return;
    updateTimer = timers.setTimeout(() => {
      updateTimer = null;
      updateChecked = true;
      void updates.checkForUpdate().then(
        (found) => {
          if (found === null || disposed) return;
          out.log('[Updater] Update available: v' + found.version);
          page.dispatch(updateAvailableEvent, { version: found.version });
        },
        // The check never fails; should it still, it counts as no update.
        () => undefined,
      );
    }, updateCheckDelayMs);
  }

  async function boot(): Promise<void> {
    // A slow keyring is waited for, visibly: a password it has not given yet is not an empty one.
    const notice = timers.setTimeout(() => update({ keyringWait: true }), keyringWaitNoticeMs);
    try {
      await connections.loadStoredPasswords();
    } catch (failure) {
      // Xtream passwords the store could not read stay unknown; the start goes on with what it has.
      out.warn('[Session] Stored passwords could not be loaded:', redacted(failure));
    } finally {
      timers.clearTimeout(notice);
      update({ keyringWait: false });
    }
    let active: Connection | null = null;
    try {
      connections.migrateLegacyConnection();
      active = connections.findActiveConnection();
    } catch (failure) {
      out.warn('[Session] Stored connections could not be read:', redacted(failure));
    }
    if (active === null) {
      update({ phase: 'onboarding' });
      return;
    }
    const stopped = stoppedLoadOf(leftOver, 'channels');
    const stoppedConnection = stopped !== undefined ? storedConnection(stopped.connectionId) : undefined;
    if (stopped !== undefined && stoppedConnection !== undefined) {
      showStoppedOpen(stoppedConnection);
      return;
    }
    heldGuideOf = stoppedLoadOf(leftOver, 'guide')?.connectionId ?? null;
    await openConnection(active);
  }

  // The channel load the page before died in takes the lead over a guide load.
  function stoppedLoadOf(loads: RunningLoad[], kind: RunningLoad['kind']): RunningLoad | undefined {
    return loads.find((load) => load.kind === kind);
  }

  // The failed-open screen for the connection whose load the page died in: no timer tries it again.
  function showStoppedOpen(connection: Connection): void {
    const name = connectionDisplayName(connection);
    out.warn('[Session] The page stopped while it loaded ' + redaction.redactText(name) + '; not loading it again by itself');
    redaction.setKnownCredentials(knownOf(connection));
    scopeToConnection(connection.id);
    update({
      phase: 'failed',
      passwordRequest: null,
      openFailure: {
        connectionId: connection.id,
        connectionName: name,
        reason: 'Loading ' + name + ' stopped the page last time.',
        retrying: false,
        stoppedPage: true,
      },
    });
  }

  function scopeToConnection(connectionId: string): void {
    store.setRecentNamespace(connectionId);
    reminders.setReminderNamespace(connectionId);
    store.getState().switchConnection(connectionId);
  }

  // A newer connection or wizard completion owns the guide from here: loads started before it are
  // dropped when they settle, so the status line they set would otherwise stay for good.
  function supersedeGuideLoads(): void {
    generation += 1;
    clearStatusTimers();
    update({ epgStatus: null, guideLoading: false, guideHeld: false });
  }

  function cancelRetry(): void {
    if (retryTimer !== null) timers.clearTimeout(retryTimer);
    retryTimer = null;
  }

  function armRetry(): void {
    cancelRetry();
    if (disposed || state.phase !== 'failed' || state.openFailure?.stoppedPage === true) return;
    retryTimer = timers.setTimeout(() => {
      retryTimer = null;
      onRetryOpen();
    }, openRetryIntervalMs);
  }

  function passwordReason(problem: PasswordProblem): string {
    return problem.kind === 'unreadable'
      ? "The password could not be read from the keyring (" + redaction.redactText(problem.problem) + '). Enter it to use it until Lumetra closes.'
      : 'The keyring holds no password for this connection. Enter it to go on; it will be saved.';
  }

  // Everything a different connection's guide leaves behind goes: its player and information panel too.
  function leaveConnection(): Partial<SessionState> {
    playerConnectionId = null;
    infoConnectionId = null;
    return { player: null, infoChannel: null };
  }

  async function openConnection(connection: Connection, { retry = false }: { retry?: boolean } = {}): Promise<void> {
    // The guide drawn before is left: a death from here is this open's.
    firstDrawMark();
    firstDrawMark = () => {};
    supersedeGuideLoads();
    cancelRetry();
    openSequence += 1;
    const sequence = openSequence;
    const overtaken = () => openSequence !== sequence;
    let endMark = () => {};
    openAbort?.abort();
    const abort = new AbortController();
    openAbort = abort;
    try {
      const problem = connection.type === 'xtream' ? connections.passwordProblem(connection.id) : null;
      if (retry && state.openFailure !== null) update({ openFailure: { ...state.openFailure, retrying: true }, startProgress: null });
      else update({ phase: 'loading', openFailure: null, passwordRequest: null, startProgress: null, ...leaveConnection() });
      reminders.stopReminderChecker();
      redaction.setKnownCredentials(knownOf(connection));
      scopeToConnection(connection.id);
      connections.setActiveConnectionId(connection.id);
      if (problem !== null) {
        update({
          phase: 'password',
          openFailure: null,
          passwordRequest: { connectionId: connection.id, connectionName: connectionDisplayName(connection), reason: passwordReason(problem) },
        });
        return;
      }

      // Until the channels and the cached guide are in the store: a page that died of any of it
      // opens none of it again by itself.
      endMark = loadMarks.begin({ id: connection.id, name: connectionDisplayName(connection) }, 'channels');
      const shown: ProgressReporter = (text) => {
        if (!overtaken()) update({ startProgress: text });
      };
      const { data, activeConnection, partial, sourceProblem: problemOfSource } = await loaders.loadChannels(
        connection,
        shown,
        abort.signal,
      );
      if (overtaken()) return;
      sourceProblem = problemOfSource ?? null;
      // A list with a part missing does not say which position was which channel.
      if (partial !== true) moveChannelIds(connection, data.channels);
      const cached = await cache.loadCachedGuide(shown, connection.id);
      if (overtaken()) return;
      const installed: GuideData = cached !== null ? { ...data, programs: cached } : data;
      store.getState().setEPGData(installed);
      shownPartial = cached !== null ? partialReadOf(cached) : null;
      connections.upsertConnection(activeConnection);
      redaction.setKnownCredentials(knownOf(activeConnection));
      inUse = activeConnection;
      holdUntilDrawn(endMark);
      endMark = () => {};
      const holdGuide = heldGuideOf === activeConnection.id;
      heldGuideOf = null;
      heldHadCache = cached !== null;
      update({ phase: 'ready', openFailure: null, passwordRequest: null, startProgress: null, guideHeld: holdGuide });
      startChecker();
      if (holdGuide) {
        const name = connectionDisplayName(activeConnection);
        out.warn('[EPG] The page stopped while it loaded the guide of ' + redaction.redactText(name) + '; not loading it again by itself');
        settleStatus(
          withShownPartial(
            'Loading the guide of ' + name + ' stopped the page last time' + (cached !== null ? ' — showing the saved guide' : ''),
          ),
          false,
        );
      } else {
        void loadGuideInBackground(activeConnection, cached !== null);
      }
    } catch (failure) {
      if (overtaken()) return;
      // The active id stays the failed connection, so the next start tries it again; until then the
      // failed-open screen says what failed and tries again by itself.
      const reason = redacted(failure);
      out.warn('Connection failed:', reason);
      update({
        phase: 'failed',
        passwordRequest: null,
        openFailure: { connectionId: connection.id, connectionName: connectionDisplayName(connection), reason, retrying: false },
      });
      armRetry();
    } finally {
      endMark();
    }
  }

  // The guide's first view draws the logos of its rows: a page that dies of them is told like one that
  // died in the load, so the load's mark holds until that view has drawn.
  function holdUntilDrawn(endMark: () => void): void {
    firstDrawMark();
    firstDrawMark = endMark;
    page.guideDrawn().then(endMark, endMark);
  }

  // Before the channels are installed: the store reads the favourites and the recent list again.
  function moveChannelIds(connection: Connection, channels: readonly Channel[]): void {
    let changed = true;
    try {
      changed = records.migrateChannelIds(connection, channels);
    } catch (failure) {
      out.warn('[Session] Stored records could not be moved to the new channel ids:', redacted(failure));
    }
    if (changed) scopeToConnection(connection.id);
  }

  function storedConnection(id: string): Connection | undefined {
    return connections.listConnections().find((connection) => connection.id === id);
  }

  function onCancelOpen(): void {
    if (state.phase !== 'loading' || openAbort === null) return;
    const target = connections.findActiveConnection();
    // Overtaken: what the cancelled load still does lands nowhere, and no retry is armed.
    openSequence += 1;
    openAbort.abort();
    openAbort = null;
    if (target === null) {
      update({ phase: 'onboarding', openFailure: null, isAddingConnection: false });
      return;
    }
    update({
      phase: 'failed',
      passwordRequest: null,
      openFailure: { connectionId: target.id, connectionName: connectionDisplayName(target), reason: loadCancelledText, retrying: false },
    });
  }

  function onRetryOpen(): void {
    const failure = state.openFailure;
    if (state.phase !== 'failed' || failure === null || failure.retrying) return;
    // The record as stored now: its servers may have been edited in the settings meanwhile.
    const target = storedConnection(failure.connectionId) ?? connections.findActiveConnection();
    if (target === null) {
      cancelRetry();
      update({ phase: 'onboarding', openFailure: null, isAddingConnection: false });
      return;
    }
    void openConnection(target, { retry: target.id === failure.connectionId });
  }

  function onSubmitPassword(password: string): void {
    const request = state.passwordRequest;
    if (state.phase !== 'password' || request === null || password === '') return;
    connections.supplyPassword(request.connectionId, password);
    const target = storedConnection(request.connectionId);
    if (target !== undefined) void openConnection(target);
  }

  // A password the keyring hands over late is used if it is still being asked for.
  function onLatePassword(id: string): void {
    if (state.phase !== 'password' || state.passwordRequest?.connectionId !== id) return;
    if (connections.passwordProblem(id) !== null) return;
    const target = storedConnection(id);
    if (target !== undefined) void openConnection(target);
  }

  function channelIndexOf(channels: readonly Channel[]): ChannelIndex {
    const index: ChannelIndex = new Map();
    for (const channel of channels) index.set(guideKey(channel), { id: channel.id, name: channel.name });
    return index;
  }

  function clearStatusTimers(): void {
    for (const timer of statusClearTimers) timers.clearTimeout(timer);
    statusClearTimers.clear();
  }

  // A passing outcome clears itself; one that leaves the guide without data stands until the next load.
  function settleStatus(text: string, transient: boolean): void {
    clearStatusTimers();
    update({ epgStatus: text, guideLoading: false });
    if (!transient) return;
    const timer = timers.setTimeout(() => {
      statusClearTimers.delete(timer);
      update({ epgStatus: null });
    }, failedLoadStatusMs);
    statusClearTimers.add(timer);
  }

  // What stands while the connection is open: the part of the source missing, the guide read in part.
  const standingNotes = (): string | null => {
    const notes = [sourceProblem, shownPartial].filter((text) => text !== null);
    return notes.length === 0 ? null : notes.join(' — ');
  };
  // A line of a load, with the notes that stand.
  const withShownPartial = (text: string): string => {
    const notes = standingNotes();
    return notes === null ? text : text + ' — ' + notes;
  };

  async function loadGuideInBackground(connection: Connection, isRefresh: boolean): Promise<void> {
    const started = generation;
    clearStatusTimers();
    update({
      epgStatus: withShownPartial(isRefresh ? 'Refreshing guide data...' : 'Loading EPG...'),
      guideLoading: true,
      guideHeld: false,
    });
    // Until the guide is in the store, merged and its reminders made.
    const endMark = loadMarks.begin({ id: connection.id, name: connectionDisplayName(connection) }, 'guide');
    try {
      const guide = await loaders.loadGuide(connection, (message) => {
        // A load that a newer connection has overtaken would leave its text standing for good.
        if (generation === started) update({ epgStatus: withShownPartial(message) });
      });
      if (generation !== started) return;
      if (guide === null) {
        update({ epgStatus: standingNotes(), guideLoading: false });
        return;
      }
      shownPartial = partialReadOf(guide);
      store.getState().mergeEPG(guide);
      const channels = store.getState().allChannels;
      const index = channelIndexOf(channels);
      const created = reminders.autoCreateFromGuide(guide, index, timers.now());
      if (created > 0) out.log('Auto-created ' + created + ' reminders from followed shows');
      const coverage = guideCoverageText(channels.length, channelsWithGuide(channels, guide));
      // What the guide lacks, and whether it was read only in part: either stands until the next load.
      const warnings = [guideProblemText(connection.type, channels, guide, timers.now()), partialReadOf(guide)].filter((text) => text !== null);
      settleStatus([coverage, ...warnings].join(' — '), warnings.length === 0);
    } catch (failure) {
      if (generation !== started) return;
      const message = redacted(failure);
      out.warn('EPG load failed:', message);
      // A refresh keeps the cached guide on screen (and what was said of it); a first load that failed leaves none.
      const text = isRefresh ? 'EPG refresh failed — using cached data' : 'EPG load failed: ' + message;
      settleStatus(withShownPartial(text), isRefresh && shownPartial === null);
    } finally {
      endMark();
    }
  }

  // The wizard's channels have content ids already: its records never need the move.
  function markNewConnection(connectionId: string): void {
    try {
      records.markChannelIdsMigrated(connectionId);
    } catch (failure) {
      // Harmless: a move finds no position ids in records made with content ids.
      out.warn('[Session] The new connection could not be marked:', redacted(failure));
    }
  }

  function onComplete(
    connection: Connection,
    data: GuideData,
    guideStatus: string | null = null,
    problemOfSource: string | null = null,
  ): void {
    supersedeGuideLoads();
    cancelRetry();
    openSequence += 1;
    try {
      connections.upsertConnection(connection);
      inUse = connection;
      redaction.setKnownCredentials(knownOf(connection));
      markNewConnection(connection.id);
      scopeToConnection(connection.id);
      store.getState().setEPGData(data);
      shownPartial = partialReadOf(data.programs);
      sourceProblem = problemOfSource;
      // A player or an information panel kept across the wizard belongs to the connection before it.
      const kept: Partial<SessionState> = {};
      if (state.player !== null && playerConnectionId !== connection.id) Object.assign(kept, { player: null });
      if (state.infoChannel !== null && infoConnectionId !== connection.id) Object.assign(kept, { infoChannel: null });
      if (kept.player === null) playerConnectionId = null;
      if (kept.infoChannel === null) infoConnectionId = null;
      update({ phase: 'ready', isAddingConnection: false, openFailure: null, passwordRequest: null, ...kept });
      // Stored and active now: a death as its guide first draws must not open it again by itself.
      holdUntilDrawn(loadMarks.begin({ id: connection.id, name: connectionDisplayName(connection) }, 'channels'));
      if (guideStatus !== null) settleStatus(guideStatus, false);
      startChecker();
      // Only a guide that serves some loaded channel now may hide the others.
      if (data.programs.size > 0 && guideProblemText(connection.type, data.channels, data.programs, timers.now()) === null) {
        store.getState().setShowWithGuideOnly(true);
      }
    } catch (failure) {
      out.warn('Connection failed:', redacted(failure));
    }
  }

  function onCancel(): void {
    update({ isAddingConnection: false });
    const active = connections.findActiveConnection();
    if (active !== null) void openConnection(active);
    else update({ phase: 'onboarding' });
  }

  function onSwitchAccount(connectionId: string): void {
    const target = connections.listConnections().find((connection) => connection.id === connectionId);
    if (target !== undefined) void openConnection(target);
  }

  function onAddConnection(): void {
    // Neither a retry behind the failed-open screen nor its timer may take the wizard away.
    cancelRetry();
    openSequence += 1;
    update({ isAddingConnection: true, phase: 'onboarding', openFailure: null, passwordRequest: null });
  }

  function onRemoveConnection(connectionId: string): void {
    try {
      connections.removeConnection(connectionId);
      // Its cached guide goes with it, and so does any guide write for it still under way.
      cache.deleteCachedGuide(connectionId).catch(() => undefined);
      const remaining = connections.listConnections();
      const troubled = state.phase === 'failed' || state.phase === 'password';
      const shownId = troubled ? (state.openFailure?.connectionId ?? state.passwordRequest?.connectionId ?? null) : (inUse?.id ?? null);
      if (remaining.length === 0) {
        // A guide still loading for the removed connection must not land in the emptied store,
        // nor write reminders back under its purged records.
        supersedeGuideLoads();
        cancelRetry();
        openSequence += 1;
        reminders.stopReminderChecker();
        inUse = null;
        redaction.setKnownCredentials(null);
        store.getState().setEPGData({ channels: [], programs: new Map() });
        update({ phase: 'onboarding', isAddingConnection: false, openFailure: null, passwordRequest: null, ...leaveConnection() });
      } else if (shownId === connectionId) {
        void openConnection(remaining[0]);
      }
    } catch (failure) {
      out.warn('[Session] Removing the connection failed:', redacted(failure));
    }
  }

  function onPlay(url: string, channelName: string, channelId: string): void {
    store.addRecent(channelId, timers.now());
    // The channel that already plays keeps its stream.
    if (state.player !== null && state.player.channelId === channelId) return;
    playerConnectionId = inUse?.id ?? null;
    const changes: Partial<SessionState> = { player: { url, channelName, channelId } };
    // An information panel open over the player goes on showing the channel that plays.
    if (state.infoChannel !== null) {
      const playing = store.getState().allChannels.find((candidate) => candidate.id === channelId);
      infoConnectionId = playing !== undefined ? playerConnectionId : null;
      changes.infoChannel = playing ?? null;
    }
    update(changes);
  }

  // Whether the panel's channel id means a channel of the connection shown now.
  const ofConnectionInUse = (connectionId: string | null) => connectionId !== null && connectionId === (inUse?.id ?? null);

  function onSwitchChannel(channel: Channel): void {
    if (channel.streamUrl) onPlay(channel.streamUrl, channel.name, channel.id);
  }

  function onChannelInfo(): void {
    const player = state.player;
    if (player === null || !ofConnectionInUse(playerConnectionId)) return;
    const channel = store.getState().allChannels.find((candidate) => candidate.id === player.channelId);
    if (channel === undefined) return;
    infoConnectionId = playerConnectionId;
    update({ infoChannel: channel });
  }

  function onCloseChannelInfo(): void {
    update({ infoChannel: null });
    // The panel is gone by the next frame; the player's keys work again once it has the focus.
    timers.requestAnimationFrame(() => page.focusPlayerOverlay());
  }

  function onPlayChannelInfo(): void {
    const channel = state.infoChannel;
    if (channel === null || !channel.streamUrl) return;
    onPlay(channel.streamUrl, channel.name, channel.id);
    update({ infoChannel: null });
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    favorites: () => store.getState().favorites,
    subscribeFavorites: (listener) => store.subscribe(listener),
    connectionInUse: () => inUse,
    storedConnections: () => connections.listConnections(),

    start() {
      disposed = false;
      armUpdateCheck();
      syncRefreshTimer();
      if (state.phase === 'ready') reminders.startReminderChecker();
      if (state.phase === 'failed' && retryTimer === null) armRetry();
      unsubscribeLate ??= connections.subscribeLatePasswords(onLatePassword);
      if (booted) return;
      booted = true;
      leftOver = loadMarks.takeLeftOver();
      void boot();
    },
    dispose() {
      disposed = true;
      if (updateTimer !== null) {
        timers.clearTimeout(updateTimer);
        updateTimer = null;
      }
      syncRefreshTimer();
      clearStatusTimers();
      cancelRetry();
      unsubscribeLate?.();
      unsubscribeLate = null;
      reminders.stopReminderChecker();
    },

    scopeToConnection,
    openConnection,
    loadGuideInBackground,

    onComplete,
    onCancel,
    onSwitchAccount,
    onAddConnection,
    onRemoveConnection,
    onPlay,
    onClosePlayer: () => update({ player: null }),
    onSwitchChannel,
    onChannelInfo,
    onTogglePlayerFavorite() {
      // Never the id of another connection's channel into this connection's favourites.
      if (state.player !== null && ofConnectionInUse(playerConnectionId)) store.getState().toggleFavorite(state.player.channelId);
    },
    onCloseChannelInfo,
    onPlayChannelInfo,
    onToggleInfoFavorite() {
      if (state.infoChannel !== null && ofConnectionInUse(infoConnectionId)) store.getState().toggleFavorite(state.infoChannel.id);
    },
    onOpenSettings: (tab) => page.dispatch(openSettingsEvent, { tab }),
    onRetryOpen,
    onCancelOpen,
    onSubmitPassword,
    onLoadHeldGuide() {
      if (state.phase !== 'ready' || !state.guideHeld || inUse === null) return;
      // A saved guide on screen makes the load a refresh of it.
      void loadGuideInBackground(inUse, heldHadCache);
    },
  };
}

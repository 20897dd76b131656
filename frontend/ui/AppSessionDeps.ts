// What the session takes from outside, each a small interface so a test hands in fakes, and the
// page's own wiring of them to the connection store, the loaders, the guide cache, the store, the
// reminders, the update check, the timers and the document.

import { deleteGuideCache, loadCachedGuide } from '../xmltv/GuideCache';
import type { Channel, ProgramsByChannel, ProgressReporter } from '../records/types';
import {
  findActiveConnection,
  listConnections,
  loadStoredPasswords,
  migrateLegacyConnection,
  passwordProblem,
  removeConnection,
  setActiveConnectionId,
  subscribeLatePasswords,
  supplyPassword,
  upsertConnection,
  type Connection,
  type PasswordProblem,
} from '../sources/ConnectionStore';
import { redactText, setKnownCredentials, type KnownCredentials } from '../sources/Redaction';
import { loadChannels, loadGuide, type SourceLoadResult } from '../sources/SourceLoader';
import { markChannelIdsMigrated, migrateChannelIds } from '../store/ChannelIdMigration';
import { autoCreateFromGuide, type ChannelIndex } from '../store/FollowStore';
import { useGuideStore, type GuideStore } from '../store/GuideStore';
import { pageTimers } from '../store/PageTimers';
import { addRecent, setRecentNamespace } from '../store/RecentlyWatched';
import { startReminderChecker, stopReminderChecker } from '../store/ReminderChecker';
import { setReminderNamespace } from '../store/StoredRecords';
import { pageRunningLoads, type RunningLoads } from './RunningLoads';
import { pageLogoLoader } from '../sources/LogoLoader';
import { checkForUpdate } from './UpdateService';

export interface SessionConnections {
  loadStoredPasswords(): Promise<void>;
  migrateLegacyConnection(): void;
  findActiveConnection(): Connection | null;
  listConnections(): Connection[];
  setActiveConnectionId(id: string): void;
  upsertConnection(connection: Connection): void;
  removeConnection(id: string): void;
  passwordProblem(id: string): PasswordProblem | null;
  supplyPassword(id: string, password: string): void;
  subscribeLatePasswords(listener: (id: string) => void): () => void;
}

export interface SessionLoaders {
  loadChannels(connection: Connection, progress?: ProgressReporter, signal?: AbortSignal): Promise<SourceLoadResult>;
  loadGuide(connection: Connection, progress?: ProgressReporter): Promise<ProgramsByChannel | null>;
}

export interface SessionCache {
  loadCachedGuide(progress: ProgressReporter | undefined, connectionId: string): Promise<ProgramsByChannel | null>;
  /** Drops the connection's cached guide (and any write of it still to come). */
  deleteCachedGuide(connectionId: string): Promise<void>;
}

/** The part of the guide store the session reads and calls. */
export type SessionGuideState = Pick<
  GuideStore,
  'allChannels' | 'favorites' | 'setEPGData' | 'mergeEPG' | 'switchConnection' | 'toggleFavorite' | 'setShowWithGuideOnly'
>;

export interface SessionStore {
  getState(): SessionGuideState;
  subscribe(listener: () => void): () => void;
  setRecentNamespace(connectionId: string | null): void;
  addRecent(channelId: string, now: number): void;
}

export interface SessionReminders {
  setReminderNamespace(connectionId: string | null): void;
  startReminderChecker(): void;
  stopReminderChecker(): void;
  autoCreateFromGuide(programs: ProgramsByChannel, channelIndex: ChannelIndex, now: number): number;
}

export interface SessionRecords {
  /** Moves the connection's stored records to content channel ids, once; whether any changed. */
  migrateChannelIds(connection: Connection, channels: readonly Channel[]): boolean;
  markChannelIdsMigrated(connectionId: string): void;
}

export interface SessionUpdates {
  checkForUpdate(): Promise<{ version: string } | null>;
}

export interface SessionTimers {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  requestAnimationFrame(callback: () => void): void;
}

export interface SessionConsole {
  log(...data: unknown[]): void;
  warn(...data: unknown[]): void;
}

/** The page around the root: its document events and the player's focus. */
export interface SessionPage {
  dispatch(eventName: string, detail: unknown): void;
  focusPlayerOverlay(): void;
  /** Resolves once the guide just put on screen has drawn, the logos it asked for settled. */
  guideDrawn(): Promise<void>;
}

const nextFrame = () => new Promise<void>((resolve) => globalThis.requestAnimationFrame(() => resolve()));

// Two frames for the grid to mount and ask for its logos, then the logos, then the frame that shows them.
async function guideDrawn(): Promise<void> {
  await nextFrame();
  await nextFrame();
  await pageLogoLoader.idle();
  await nextFrame();
}

/** Marks of the running loads that outlive the page's death (`RunningLoads`). */
export type SessionLoadMarks = RunningLoads;

export interface SessionRedaction {
  redactText(text: string): string;
  setKnownCredentials(known: KnownCredentials | null): void;
}

export interface AppSessionDeps {
  connections: SessionConnections;
  loaders: SessionLoaders;
  cache: SessionCache;
  store: SessionStore;
  reminders: SessionReminders;
  records: SessionRecords;
  updates: SessionUpdates;
  timers: SessionTimers;
  console: SessionConsole;
  page: SessionPage;
  redaction: SessionRedaction;
  loadMarks: SessionLoadMarks;
}

export const defaultSessionDeps: AppSessionDeps = {
  connections: {
    loadStoredPasswords,
    migrateLegacyConnection,
    findActiveConnection,
    listConnections,
    setActiveConnectionId,
    upsertConnection,
    removeConnection,
    passwordProblem,
    supplyPassword,
    subscribeLatePasswords,
  },
  loaders: { loadChannels, loadGuide },
  cache: {
    loadCachedGuide: (progress, connectionId) => loadCachedGuide(progress, connectionId),
    deleteCachedGuide: (connectionId) => deleteGuideCache(connectionId),
  },
  store: {
    getState: () => useGuideStore.getState(),
    subscribe: (listener) => useGuideStore.subscribe(listener),
    setRecentNamespace,
    addRecent,
  },
  reminders: {
    setReminderNamespace,
    startReminderChecker: () => startReminderChecker(),
    stopReminderChecker,
    autoCreateFromGuide,
  },
  records: { migrateChannelIds, markChannelIdsMigrated },
  updates: { checkForUpdate },
  timers: {
    ...pageTimers,
    requestAnimationFrame: (callback) => {
      globalThis.requestAnimationFrame(() => callback());
    },
  },
  console: {
    log: (...data) => console.log(...data),
    warn: (...data) => console.warn(...data),
  },
  page: {
    dispatch: (eventName, detail) => {
      document.dispatchEvent(new CustomEvent(eventName, { detail }));
    },
    focusPlayerOverlay: () => {
      document.querySelector<HTMLElement>('.player-overlay')?.focus();
    },
    guideDrawn,
  },
  redaction: { redactText: (text) => redactText(text), setKnownCredentials },
  loadMarks: pageRunningLoads,
};

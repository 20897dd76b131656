import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Channel, GuideData, ProgramsByChannel, ProgressReporter } from '../records/types';
import { markPartialRead, partialGuideText } from '../xmltv/PartialRead';
import type { Connection, PasswordProblem, XtreamConnection } from '../sources/ConnectionStore';
import { redactText, type KnownCredentials } from '../sources/Redaction';
import type { SourceLoadResult } from '../sources/SourceLoader';
import type { ChannelIndex } from '../store/FollowStore';
import { createGuideStore } from '../store/GuideStore';
import { channel, guide } from '../store/testFixtures';
import {
  createAppSession,
  failedLoadStatusMs,
  guideRefreshIntervalMs,
  keyringWaitNoticeMs,
  openRetryIntervalMs,
  updateCheckDelayMs,
  type AppSession,
} from './AppSession';
import { createRunningLoads, type MarkStorage } from './RunningLoads';
import { useAppSession } from './useAppSession';
import { deferred, type Deferred } from '../testing/deferred';

// --- fakes -----------------------------------------------------------------------------------

/** Lets every pending promise chain run to its end. */
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

interface Task {
  at: number;
  ms: number;
  fn: () => void;
  repeat: boolean;
}

function fakeTimers() {
  let now = 1_700_000_000_000;
  let seq = 0;
  const tasks = new Map<number, Task>();
  const frames: Array<() => void> = [];
  const add = (fn: () => void, ms: number, repeat: boolean) => {
    seq += 1;
    tasks.set(seq, { at: now + ms, ms, fn, repeat });
    return seq;
  };
  const remove = (handle: unknown) => {
    tasks.delete(handle as number);
  };
  return {
    timers: {
      now: () => now,
      setTimeout: (fn: () => void, ms: number) => add(fn, ms, false),
      clearTimeout: remove,
      setInterval: (fn: () => void, ms: number) => add(fn, ms, true),
      clearInterval: remove,
      requestAnimationFrame: (fn: () => void) => {
        frames.push(fn);
      },
    },
    /** Moves the clock on, running every timer that falls due on the way, in order. */
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        let next: [number, Task] | undefined;
        for (const entry of tasks) if (entry[1].at <= end && (!next || entry[1].at < next[1].at)) next = entry;
        if (!next) break;
        const [id, task] = next;
        now = task.at;
        if (task.repeat) task.at += task.ms;
        else tasks.delete(id);
        task.fn();
      }
      now = end;
    },
    runFrames() {
      for (const fn of frames.splice(0)) fn();
    },
    intervals: (ms: number) => [...tasks.values()].filter((t) => t.repeat && t.ms === ms).length,
    pending: () => tasks.size,
  };
}

const xtream = (id: string, extra: Partial<XtreamConnection> = {}): XtreamConnection => ({
  id,
  type: 'xtream',
  name: 'Xtream ' + id,
  createdAt: 0,
  server: 'http://' + id + '.example:8080',
  username: 'bob',
  password: 'hunter2',
  ...extra,
});
const m3u = (id: string): Connection => ({ id, type: 'm3u', name: 'List ' + id, createdAt: 0, playlistUrl: 'http://list/' + id });
const free = (id: string): Connection => ({ id, type: 'free', name: 'Free ' + id, createdAt: 0, countries: ['de'] });

interface GuideCall {
  connection: Connection;
  progress?: ProgressReporter;
  result: Deferred<ProgramsByChannel | null>;
}

/** The session storage the marks of running loads live in: one per page life, or shared by a page and its reload. */
function markStorage(): MarkStorage & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

let markIds = 0;
const marksOver = (storage: MarkStorage) => createRunningLoads(() => storage, () => 'mark-' + ++markIds);

function harness(stored: Connection[] = [], activeId: string | null = null, marks = markStorage()) {
  localStorage.clear();
  const fake = fakeTimers();
  const events: string[] = [];
  const logs: unknown[][] = [];
  const warnings: unknown[][] = [];
  const dispatched: Array<{ name: string; detail: unknown }> = [];
  const knownCalls: Array<KnownCredentials | null> = [];
  let known: KnownCredentials | undefined;

  let list = [...stored];
  let active = activeId;
  const guideStore = createGuideStore({ now: fake.timers.now });

  const channelsOf = new Map<string, Channel[]>();
  const channelFailures = new Map<string, unknown>();
  // Loads of these connections hang until their signal ends them.
  const heldLoads = new Set<string>();
  const loadSignals: AbortSignal[] = [];
  // Loads that come back with a part missing (a free country that failed).
  const partialLoads = new Set<string>();
  const sourceProblems = new Map<string, string>();
  const serverAfterLoad = new Map<string, string>();
  const cached = new Map<string, ProgramsByChannel>();
  const guideCalls: GuideCall[] = [];
  let autoCreated = 0;
  const autoCreateCalls: Array<{ programs: ProgramsByChannel; index: ChannelIndex }> = [];
  let checkerRunning = false;
  const updateResult = { value: null as { version: string } | null };
  let passwordsFailure: unknown = null;
  let passwordsHeld: Deferred<void> | null = null;
  const passwordProblems = new Map<string, PasswordProblem>();
  const supplied: Array<[string, string]> = [];
  const lateListeners = new Set<(id: string) => void>();
  const cacheDeletes: string[] = [];
  /** The kinds of the loads marked as running now, with their connections. */
  const runningLoads = () =>
    (JSON.parse(marks.items.get('lumetra-running-loads') ?? '[]') as Array<{ connectionId: string; kind: string }>).map(
      (load) => load.kind + ' ' + load.connectionId,
    );
  const marksAtChannelLoad: string[][] = [];
  // The guide's first view draws at once unless held.
  let drawHeld = false;
  const drawing = deferred<void>();

  const session = createAppSession({
    connections: {
      loadStoredPasswords: async () => {
        events.push('loadStoredPasswords');
        if (passwordsHeld !== null) await passwordsHeld.promise;
        if (passwordsFailure !== null) throw passwordsFailure;
      },
      passwordProblem: (id) => passwordProblems.get(id) ?? null,
      supplyPassword: (id, password) => {
        supplied.push([id, password]);
        passwordProblems.delete(id);
        list = list.map((c) => (c.id === id && c.type === 'xtream' ? { ...c, password } : c));
      },
      subscribeLatePasswords: (listener) => {
        lateListeners.add(listener);
        return () => lateListeners.delete(listener);
      },
      migrateLegacyConnection: () => {
        events.push('migrate');
      },
      findActiveConnection: () => list.find((c) => c.id === active) ?? null,
      listConnections: () => list.map((c) => ({ ...c })),
      setActiveConnectionId: (id) => {
        events.push('setActive ' + id);
        active = id;
      },
      upsertConnection: (connection) => {
        events.push('upsert ' + connection.id);
        const i = list.findIndex((c) => c.id === connection.id);
        if (i >= 0) list[i] = connection;
        else list.push(connection);
        active = connection.id;
      },
      removeConnection: (id) => {
        list = list.filter((c) => c.id !== id);
        if (active === id) active = list[0]?.id ?? null;
      },
    },
    loaders: {
      loadChannels: async (connection, progress, signal): Promise<SourceLoadResult> => {
        events.push('loadChannels ' + connection.id + ' (active ' + active + ')');
        marksAtChannelLoad.push(runningLoads());
        progress?.('Loading channels of ' + connection.id);
        if (signal) loadSignals.push(signal);
        if (heldLoads.has(connection.id)) {
          await new Promise((_resolve, reject) => signal?.addEventListener('abort', () => reject(new Error('Request cancelled'))));
        }
        await Promise.resolve();
        if (channelFailures.has(connection.id)) throw channelFailures.get(connection.id);
        const server = serverAfterLoad.get(connection.id);
        const activeConnection = server && connection.type === 'xtream' ? { ...connection, server } : connection;
        const result: SourceLoadResult = { data: { channels: channelsOf.get(connection.id) ?? [], programs: new Map() }, activeConnection };
        if (partialLoads.has(connection.id)) result.partial = true;
        const problem = sourceProblems.get(connection.id);
        if (problem !== undefined) result.sourceProblem = problem;
        return result;
      },
      loadGuide: (connection, progress) => {
        const result = deferred<ProgramsByChannel | null>();
        guideCalls.push({ connection, progress, result });
        return result.promise;
      },
    },
    cache: {
      loadCachedGuide: async (progress, id) => {
        progress?.('Loading cached guide of ' + id);
        return cached.get(id) ?? null;
      },
      deleteCachedGuide: async (id) => {
        cacheDeletes.push(id);
      },
    },
    store: {
      getState: () => guideStore.getState(),
      subscribe: (listener) => guideStore.subscribe(listener),
      setRecentNamespace: (id) => {
        events.push('recentNamespace ' + id);
      },
      addRecent: (channelId) => {
        events.push('addRecent ' + channelId);
      },
    },
    reminders: {
      setReminderNamespace: (id) => {
        events.push('reminderNamespace ' + id);
      },
      startReminderChecker: () => {
        events.push('startChecker');
        checkerRunning = true;
      },
      stopReminderChecker: () => {
        events.push('stopChecker');
        checkerRunning = false;
      },
      autoCreateFromGuide: (programs, index) => {
        autoCreateCalls.push({ programs, index });
        return autoCreated;
      },
    },
    updates: {
      checkForUpdate: async () => {
        events.push('checkForUpdate');
        return updateResult.value;
      },
    },
    timers: fake.timers,
    console: {
      log: (...data) => logs.push(data),
      warn: (...data) => warnings.push(data),
    },
    page: {
      dispatch: (name, detail) => dispatched.push({ name, detail }),
      focusPlayerOverlay: () => events.push('focusPlayer'),
      guideDrawn: () => (drawHeld ? drawing.promise : Promise.resolve()),
    },
    redaction: {
      redactText: (text) => redactText(text, known),
      setKnownCredentials: (k) => {
        knownCalls.push(k);
        known = k ?? undefined;
      },
    },
    loadMarks: marksOver(marks),
  });

  return {
    session,
    fake,
    events,
    logs,
    warnings,
    dispatched,
    knownCalls,
    guideStore,
    channelsOf,
    channelFailures,
    heldLoads,
    loadSignals,
    partialLoads,
    sourceProblems,
    serverAfterLoad,
    cached,
    guideCalls,
    autoCreateCalls,
    updateResult,
    setAutoCreated: (n: number) => {
      autoCreated = n;
    },
    failPasswords: (failure: unknown) => {
      passwordsFailure = failure;
    },
    /** Holds the keyring's answer until the returned function is called. */
    holdPasswords: () => {
      const held = deferred<void>();
      passwordsHeld = held;
      return () => held.resolve();
    },
    passwordProblems,
    supplied,
    cacheDeletes,
    /** The keyring hands this connection's password over late. */
    latePassword: (id: string, password: string) => {
      passwordProblems.delete(id);
      list = list.map((c) => (c.id === id && c.type === 'xtream' ? { ...c, password } : c));
      for (const listener of [...lateListeners]) listener(id);
    },
    marks,
    runningLoads,
    /** Holds the guide's first view from drawing until the returned function is called. */
    holdDraw: () => {
      drawHeld = true;
      return () => drawing.resolve();
    },
    marksAtChannelLoad,
    stored: () => list,
    activeId: () => active,
    checkerRunning: () => checkerRunning,
    lastGuide: () => guideCalls[guideCalls.length - 1],
    state: () => session.getState(),
  };
}

type Harness = ReturnType<typeof harness>;

/** A harness with the given connection opened and its first background load pending. */
async function opened(connection: Connection, channels: Channel[] = [channel('c1', 'One', undefined, 'one.de')]) {
  const h = harness([connection], connection.id);
  h.channelsOf.set(connection.id, channels);
  h.session.start();
  await settle();
  return h;
}

async function openNow(h: Harness, connection: Connection) {
  const done = h.session.openConnection(connection);
  await settle();
  await done;
}

// --- start -----------------------------------------------------------------------------------

describe('start', () => {
  it.each([
    { case: 'no stored connection', stored: [] as Connection[], active: null, phase: 'onboarding' },
    { case: 'an active id naming no record', stored: [m3u('b')], active: 'gone', phase: 'onboarding' },
    { case: 'an active connection', stored: [m3u('b'), free('c')], active: 'c', phase: 'ready' },
  ])('with $case ends in $phase', async ({ stored, active, phase }) => {
    const h = harness(stored, active);
    h.session.start();
    expect(h.state().phase).toBe('splash');
    await settle();
    expect(h.state().phase).toBe(phase);
    expect(h.state().isAddingConnection).toBe(false);
    // Passwords are in before anything reads the connections.
    expect(h.events.slice(0, 2)).toEqual(['loadStoredPasswords', 'migrate']);
  });

  it('goes on when the stored passwords cannot be loaded, logging only the redacted text', async () => {
    const h = harness([xtream('a')], 'a');
    h.failPasswords(new Error('Secret store unavailable at http://bob:hunter2@keyring.local/'));
    h.session.start();
    await settle();
    expect(h.state().phase).toBe('ready');
    const text = JSON.stringify(h.warnings);
    expect(text).not.toContain('hunter2');
    expect(h.warnings.flat().some((part) => part instanceof Error)).toBe(false);
  });

  it('runs the start once, however often the root starts it', async () => {
    const h = harness([], null);
    h.session.start();
    h.session.start();
    await settle();
    expect(h.events.filter((e) => e === 'loadStoredPasswords')).toHaveLength(1);
  });
});

// --- opening a connection --------------------------------------------------------------------

describe('openConnection', () => {
  it('scopes, marks active before loading, installs channels and stores the connection as it ended up', async () => {
    const h = harness([xtream('a')], null);
    h.channelsOf.set('a', [channel('c1'), channel('c2')]);
    h.serverAfterLoad.set('a', 'http://fallback.example:8080');
    await openNow(h, xtream('a'));

    expect(h.events).toEqual([
      'stopChecker',
      'recentNamespace a',
      'reminderNamespace a',
      'setActive a',
      'loadChannels a (active a)',
      'upsert a',
      'startChecker',
    ]);
    expect(h.state().phase).toBe('ready');
    expect(h.guideStore.getState().allChannels.map((c) => c.id)).toEqual(['c1', 'c2']);
    expect(h.session.connectionInUse()).toMatchObject({ id: 'a', server: 'http://fallback.example:8080' });
    expect((h.stored()[0] as XtreamConnection).server).toBe('http://fallback.example:8080');
    // The background load gets the connection as it ended up.
    expect((h.lastGuide().connection as XtreamConnection).server).toBe('http://fallback.example:8080');
    expect(h.knownCalls.at(-1)).toEqual({ username: 'bob', password: 'hunter2' });
  });

  it('shows the lines of the channel and cache loads on the splash screen, and none once ready', async () => {
    const h = harness([m3u('b')], 'b');
    const shown: Array<[string, string | null]> = [];
    h.session.subscribe(() => {
      const { phase, startProgress } = h.state();
      if (shown.at(-1)?.[1] !== startProgress || shown.at(-1)?.[0] !== phase) shown.push([phase, startProgress]);
    });
    await openNow(h, m3u('b'));
    expect(shown).toEqual([
      ['loading', null],
      ['loading', 'Loading channels of b'],
      ['loading', 'Loading cached guide of b'],
      ['ready', null],
    ]);
  });

  it('installs the cached guide with the channels', async () => {
    const h = harness([m3u('b')], 'b');
    h.channelsOf.set('b', [channel('c1', 'One', undefined, 'one.de')]);
    h.cached.set('b', guide({ 'one.de': [[0, 10]] }));
    await openNow(h, m3u('b'));
    expect([...h.guideStore.getState().programsByChannel.keys()]).toEqual(['one.de']);
    expect(h.guideStore.getState().epgLoaded).toBe(true);
  });

  it('clears the player and the information panel', async () => {
    const h = await opened(m3u('b'), [channel('c1')]);
    h.session.onPlay('http://stream/c1', 'c1', 'c1');
    h.session.onChannelInfo();
    expect(h.state().infoChannel?.id).toBe('c1');
    await openNow(h, m3u('b'));
    expect(h.state().player).toBeNull();
    expect(h.state().infoChannel).toBeNull();
  });

  it('on a failure warns with the redacted text, shows the failed-open screen and keeps the failed connection active', async () => {
    const h = harness([m3u('b'), xtream('a')], 'b');
    h.channelFailures.set('a', new Error('Failed: http://a.example:8080/get/bob/hunter2/list'));
    h.session.start();
    await settle();
    await openNow(h, xtream('a'));

    expect(h.state()).toMatchObject({ phase: 'failed', isAddingConnection: false });
    expect(h.state().openFailure).toEqual({
      connectionId: 'a',
      connectionName: 'Xtream a',
      reason: 'Failed: http://a.example:8080/get/[user]/[password]/list',
      retrying: false,
    });
    expect(h.activeId()).toBe('a');
    expect(h.checkerRunning()).toBe(false);
    const warning = h.warnings.at(-1)!;
    expect(warning[0]).toBe('Connection failed:');
    expect(warning.every((part) => typeof part === 'string')).toBe(true);
    expect(JSON.stringify(warning)).not.toMatch(/hunter2|\/bob\//);
  });

  it('treats an empty channel list as a connection without channels, not as a failure', async () => {
    const h = await opened(m3u('b'), []);
    expect(h.state().phase).toBe('ready');
    expect(h.warnings).toEqual([]);
  });
});

describe('channel ids at the first open after position ids', () => {
  const list = [channel('m3u-tone', 'One'), channel('m3u-ttwo', 'Two')];
  const stars = () => JSON.parse(localStorage.getItem('lumetra-favorites-b') ?? 'null');
  const marked = () => localStorage.getItem('lumetra-channel-ids-b') === 'content';

  async function firstOpen(prepare: (h: Harness) => void = () => undefined) {
    const h = harness([m3u('b')], 'b');
    localStorage.setItem('lumetra-favorites-b', '["m3u-1"]');
    h.channelsOf.set('b', list);
    prepare(h);
    h.session.start();
    await settle();
    return h;
  }

  it('moves the stored records through the list as loaded, before the guide shows them, and marks the connection', async () => {
    const h = await firstOpen();
    expect(stars()).toEqual(['m3u-ttwo']);
    expect(marked()).toBe(true);
    expect([...h.guideStore.getState().favorites]).toEqual(['m3u-ttwo']);
    expect(h.state().phase).toBe('ready');
  });

  it.each([
    ['a failed load', (h: Harness) => h.channelFailures.set('b', new Error('offline'))],
    ['a load with a part missing', (h: Harness) => h.partialLoads.add('b')],
  ])('%s moves nothing and leaves the connection unmarked', async (_, prepare) => {
    await firstOpen(prepare);
    expect(stars()).toEqual(['m3u-1']);
    expect(marked()).toBe(false);
  });

  it('a connection the wizard made is marked: its records are never moved', () => {
    const h = harness([], null);
    h.session.onComplete(m3u('b'), { channels: list, programs: new Map() });
    expect(marked()).toBe(true);
  });
});

// --- a stored connection that cannot be opened ---------------------------------------------

describe('the failed-open screen', () => {
  async function failedAtStart() {
    const h = harness([xtream('a'), m3u('b')], 'a');
    h.channelFailures.set('a', new Error('All 1 servers failed. Last error: No answer in 15 s'));
    h.session.start();
    await settle();
    return h;
  }

  it('Cancel on the splash ends the load and shows the failed-open screen, with no retry armed', async () => {
    const h = harness([xtream('a'), m3u('b')], 'a');
    h.heldLoads.add('a');
    h.session.start();
    await settle();
    expect(h.state().phase).toBe('loading');
    h.session.onCancelOpen();
    await settle();
    expect(h.loadSignals.at(-1)?.aborted).toBe(true);
    expect(h.state()).toMatchObject({ phase: 'failed', openFailure: { connectionName: 'Xtream a', reason: 'Loading was cancelled', retrying: false } });
    h.fake.advance(openRetryIntervalMs * 2);
    await settle();
    expect(h.events.filter((e) => e.startsWith('loadChannels a'))).toHaveLength(1);
    // Try Again opens it anew.
    h.heldLoads.delete('a');
    h.session.onRetryOpen();
    await settle();
    expect(h.state().phase).toBe('ready');
  });

  it('a stored playlist that now has no channels gets the same screen', async () => {
    const h = harness([m3u('b')], 'b');
    h.channelFailures.set('b', new Error('The playlist has no channels'));
    h.session.start();
    await settle();
    expect(h.state()).toMatchObject({ phase: 'failed', openFailure: { connectionName: 'List b', reason: 'The playlist has no channels' } });
  });

  it('a start whose connection fails shows what failed, never the first-setup wizard', async () => {
    const h = await failedAtStart();
    expect(h.state().phase).toBe('failed');
    expect(h.state().openFailure).toMatchObject({ connectionName: 'Xtream a', reason: 'All 1 servers failed. Last error: No answer in 15 s' });
    expect(h.activeId()).toBe('a');
    expect(h.session.storedConnections().map((c) => c.id)).toEqual(['a', 'b']);
  });

  it('tries again every 30 s behind the same screen, and opens the guide once the provider is back', async () => {
    const h = await failedAtStart();
    h.fake.advance(openRetryIntervalMs - 1);
    await settle();
    expect(h.events.filter((e) => e.startsWith('loadChannels a'))).toHaveLength(1);
    h.fake.advance(1);
    expect(h.state()).toMatchObject({ phase: 'failed', openFailure: { retrying: true } });
    await settle();
    expect(h.state()).toMatchObject({ phase: 'failed', openFailure: { retrying: false } });
    expect(h.events.filter((e) => e.startsWith('loadChannels a'))).toHaveLength(2);

    h.channelFailures.delete('a');
    h.fake.advance(openRetryIntervalMs);
    await settle();
    expect(h.state()).toMatchObject({ phase: 'ready', openFailure: null });
    // Only the guide refresh is left: no retry timer outlives the failed screen.
    expect(h.fake.pending()).toBe(h.fake.intervals(guideRefreshIntervalMs));
  });

  it('"Try Again" opens the record as stored now (servers edited in the settings meanwhile)', async () => {
    const h = await failedAtStart();
    h.channelFailures.delete('a');
    h.stored()[0] = xtream('a', { server: 'http://edited.example' });
    h.session.onRetryOpen();
    h.session.onRetryOpen(); // a second press while it runs does nothing
    await settle();
    expect(h.events.filter((e) => e.startsWith('loadChannels a'))).toHaveLength(2);
    expect(h.state().phase).toBe('ready');
    expect((h.session.connectionInUse() as XtreamConnection).server).toBe('http://edited.example');
  });

  it('switching to another saved connection wins over a retry still under way', async () => {
    const h = await failedAtStart();
    h.session.onRetryOpen();
    h.session.onSwitchAccount('b');
    await settle();
    expect(h.state()).toMatchObject({ phase: 'ready', openFailure: null });
    expect(h.session.connectionInUse()?.id).toBe('b');
    // No timer of the failed screen is left to take the guide away.
    h.fake.advance(openRetryIntervalMs * 2);
    await settle();
    expect(h.state().phase).toBe('ready');
  });

  it('adding a connection from its settings stops the retries; removing the failed one opens the next', async () => {
    const h = await failedAtStart();
    h.session.onAddConnection();
    h.fake.advance(openRetryIntervalMs * 2);
    await settle();
    expect(h.state()).toMatchObject({ phase: 'onboarding', isAddingConnection: true });
    expect(h.events.filter((e) => e.startsWith('loadChannels a'))).toHaveLength(1);

    h.session.onCancel();
    await settle();
    expect(h.state().phase).toBe('failed');
    h.session.onRemoveConnection('a');
    await settle();
    expect(h.state().phase).toBe('ready');
    expect(h.session.connectionInUse()?.id).toBe('b');
  });
});

describe('a start after the page died in a load', () => {
  /** A page that died with a load of `connection` running: its mark is left in the shared storage. */
  function diedIn(connection: Connection, kind: 'channels' | 'guide') {
    const marks = markStorage();
    marksOver(marks).begin({ id: connection.id, name: connection.name }, kind);
    return marks;
  }

  it('marks each load while it runs and clears it when it ends, either way', async () => {
    const h = harness([m3u('b')], 'b');
    h.channelsOf.set('b', [channel('c1', 'One', undefined, 'one.de')]);
    h.session.start();
    await settle();
    expect(h.marksAtChannelLoad).toEqual([['channels b']]);
    expect(h.runningLoads()).toEqual(['guide b']);
    h.lastGuide().result.reject(new Error('guide down'));
    await settle();
    expect(h.runningLoads()).toEqual([]);

    h.channelFailures.set('b', new Error('The playlist has no channels'));
    h.session.onSwitchAccount('b');
    await settle();
    expect(h.marksAtChannelLoad[1]).toEqual(['channels b']);
    expect(h.state().phase).toBe('failed');
    expect(h.runningLoads()).toEqual([]);
  });

  it('a channel load it died in shows the failed-open screen and is loaded again only by "Try Again"', async () => {
    const h = harness([m3u('b'), m3u('c')], 'b', diedIn(m3u('b'), 'channels'));
    h.channelsOf.set('b', [channel('c1')]);
    h.session.start();
    await settle();
    expect(h.state()).toMatchObject({
      phase: 'failed',
      openFailure: { connectionId: 'b', connectionName: 'List b', reason: 'Loading List b stopped the page last time.', stoppedPage: true },
    });
    expect(h.events.filter((e) => e.startsWith('loadChannels'))).toEqual([]);
    expect(h.guideCalls).toHaveLength(0);
    // Taken out at the start: the marks are this page's own from here.
    expect(h.runningLoads()).toEqual([]);
    h.fake.advance(openRetryIntervalMs * 3);
    await settle();
    expect(h.events.filter((e) => e.startsWith('loadChannels'))).toEqual([]);

    h.session.onRetryOpen();
    await settle();
    expect(h.state()).toMatchObject({ phase: 'ready', openFailure: null });
    expect(h.guideCalls).toHaveLength(1);
  });

  it('a death while the guide first draws its logos is told like one in the load, on the same screen', async () => {
    const marks = markStorage();
    const before = harness([m3u('b')], 'b', marks);
    before.channelsOf.set('b', [channel('c1', 'One', undefined, 'one.de')]);
    const drawn = before.holdDraw();
    before.session.start();
    await settle();
    expect(before.state().phase).toBe('ready');
    expect(before.runningLoads()).toEqual(['channels b', 'guide b']);

    // The page died here; its reload finds the channel load marked.
    const reloaded = markStorage();
    for (const [key, value] of marks.items) reloaded.setItem(key, value);
    const after = harness([m3u('b')], 'b', reloaded);
    after.session.start();
    await settle();
    expect(after.state()).toMatchObject({
      phase: 'failed',
      openFailure: { connectionId: 'b', reason: 'Loading List b stopped the page last time.', stoppedPage: true },
    });

    // Drawn: only the guide load is left marked.
    drawn();
    await settle();
    expect(before.runningLoads()).toEqual(['guide b']);
  });

  it('the first draw of a guide left for another connection marks that one only', async () => {
    const h = harness([m3u('b'), m3u('c')], 'b');
    h.holdDraw();
    h.session.start();
    await settle();
    h.lastGuide().result.reject(new Error('guide down'));
    await settle();
    expect(h.runningLoads()).toEqual(['channels b']);
    h.session.onSwitchAccount('c');
    await settle();
    expect(h.runningLoads()).toEqual(['channels c', 'guide c']);
  });

  it('a connection the wizard completes is marked until its guide first draws', async () => {
    const h = harness();
    const drawn = h.holdDraw();
    h.session.start();
    await settle();
    h.session.onComplete(m3u('w'), { channels: [channel('c1')], programs: new Map() });
    expect(h.runningLoads()).toEqual(['channels w']);
    drawn();
    await settle();
    expect(h.runningLoads()).toEqual([]);
  });

  it('another saved connection opens from the same screen', async () => {
    const h = harness([m3u('b'), m3u('c')], 'b', diedIn(m3u('b'), 'channels'));
    h.session.start();
    await settle();
    h.session.onSwitchAccount('c');
    await settle();
    expect(h.state().phase).toBe('ready');
    expect(h.session.connectionInUse()?.id).toBe('c');
  });

  it('a guide load it died in leaves the channels and the saved guide, and loads the guide only when asked', async () => {
    const h = harness([m3u('b')], 'b', diedIn(m3u('b'), 'guide'));
    h.channelsOf.set('b', [channel('c1', 'One', undefined, 'one.de')]);
    h.cached.set('b', guide({ 'one.de': [[0, 10]] }));
    h.session.start();
    await settle();
    expect(h.state()).toMatchObject({ phase: 'ready', guideHeld: true, guideLoading: false });
    expect(h.state().epgStatus).toBe('Loading the guide of List b stopped the page last time — showing the saved guide');
    expect(h.guideStore.getState().allChannels.map((c) => c.id)).toEqual(['c1']);
    expect(h.guideStore.getState().programsByChannel.size).toBe(1);
    // Neither the load nor the timed refresh fetches it by itself, and the line stays.
    h.fake.advance(guideRefreshIntervalMs + failedLoadStatusMs);
    await settle();
    expect(h.guideCalls).toHaveLength(0);
    expect(h.state().epgStatus).toContain('stopped the page last time');

    h.session.onLoadHeldGuide();
    expect(h.state()).toMatchObject({ guideHeld: false, guideLoading: true, epgStatus: 'Refreshing guide data...' });
    expect(h.guideCalls).toHaveLength(1);
    h.session.onLoadHeldGuide(); // only once
    expect(h.guideCalls).toHaveLength(1);
  });

  it.each([
    ['a channel load of a connection no longer stored', m3u('gone'), 'channels'],
    ['a guide load of another connection', m3u('c'), 'guide'],
  ] as const)('%s opens the active connection as usual', async (_name, connection, kind) => {
    const h = harness([m3u('b'), m3u('c')], 'b', diedIn(connection, kind));
    h.session.start();
    await settle();
    expect(h.state()).toMatchObject({ phase: 'ready', guideHeld: false });
    expect(h.session.connectionInUse()?.id).toBe('b');
    expect(h.guideCalls).toHaveLength(1);
  });
});

describe('the keyring at start', () => {
  it('a slow keyring is waited for with a visible line, then the connection opens', async () => {
    const h = harness([xtream('a')], 'a');
    const answer = h.holdPasswords();
    h.session.start();
    await settle();
    expect(h.state()).toMatchObject({ phase: 'splash', keyringWait: false });
    h.fake.advance(keyringWaitNoticeMs);
    expect(h.state()).toMatchObject({ phase: 'splash', keyringWait: true });
    h.fake.advance(5_000);
    answer();
    await settle();
    expect(h.state()).toMatchObject({ phase: 'ready', keyringWait: false });
  });

  it.each([
    { kind: 'unreadable', problem: { kind: 'unreadable', problem: 'Secret store unavailable: timed out' } as PasswordProblem, says: /could not be read from the keyring \(Secret store unavailable: timed out\)/ },
    { kind: 'missing', problem: { kind: 'missing' } as PasswordProblem, says: /holds no password/ },
  ])('a password the keyring did not give ($kind) is asked for, and the typed one opens the connection', async ({ problem, says }) => {
    const h = harness([xtream('a', { password: '' })], 'a');
    h.passwordProblems.set('a', problem);
    h.session.start();
    await settle();
    expect(h.state().phase).toBe('password');
    expect(h.state().passwordRequest).toMatchObject({ connectionId: 'a', connectionName: 'Xtream a' });
    expect(h.state().passwordRequest?.reason).toMatch(says);
    expect(h.events.some((e) => e.startsWith('loadChannels'))).toBe(false);

    h.session.onSubmitPassword('');
    expect(h.supplied).toEqual([]);
    h.session.onSubmitPassword('typed');
    await settle();
    expect(h.supplied).toEqual([['a', 'typed']]);
    expect(h.state().phase).toBe('ready');
    expect((h.session.connectionInUse() as XtreamConnection).password).toBe('typed');
  });

  it('a late answer while the password is asked for is used', async () => {
    const h = harness([xtream('a', { password: '' })], 'a');
    h.passwordProblems.set('a', { kind: 'unreadable', problem: 'The keyring did not answer in 12 s' });
    h.session.start();
    await settle();
    expect(h.state().phase).toBe('password');
    h.latePassword('a', 'hunter2');
    await settle();
    expect(h.state().phase).toBe('ready');
    expect((h.session.connectionInUse() as XtreamConnection).password).toBe('hunter2');
    expect(h.supplied).toEqual([]);
  });
});

// --- background guide load -------------------------------------------------------------------

const T0 = 1_700_000_000_000;
const onAir = (key: string) => guide({ [key]: [[T0 - 600_000, T0 + 600_000]] });

describe('loadGuideInBackground', () => {
  // A passing outcome clears after 8 s; one that leaves the guide without data stands.
  it.each([
    { cached: true, outcome: 'ok', during: 'Refreshing guide data...', after: '1 channel, 1 with guide data', stays: false },
    { cached: false, outcome: 'ok', during: 'Loading EPG...', after: '1 channel, 1 with guide data', stays: false },
    {
      cached: false,
      outcome: 'no match',
      during: 'Loading EPG...',
      after: "1 channel, 0 with guide data — The guide matched none of the playlist's channels (tvg-id)",
      stays: true,
    },
    {
      cached: false,
      outcome: 'old',
      during: 'Loading EPG...',
      after: '1 channel, 1 with guide data — The guide has no programmes from 6 hours ago to a day ahead',
      stays: true,
    },
    {
      cached: true,
      outcome: 'partial',
      during: 'Refreshing guide data...',
      after: '1 channel, 1 with guide data — The guide was read only in part (1 programme): the document ends early',
      stays: true,
    },
    { cached: true, outcome: 'fail', during: 'Refreshing guide data...', after: 'EPG refresh failed — using cached data', stays: false },
    { cached: false, outcome: 'fail', during: 'Loading EPG...', after: 'EPG load failed: EPG download failed: 503', stays: true },
  ])('cached $cached, load $outcome: "$during", then $after', async ({ cached, outcome, during, after, stays }) => {
    const h = harness([m3u('b')], 'b');
    h.channelsOf.set('b', [channel('c1', 'One', undefined, 'one.de')]);
    if (cached) h.cached.set('b', guide({ old: [[0, 10]] }));
    h.session.start();
    await settle();
    expect(h.state().epgStatus).toBe(during);

    h.lastGuide().progress!('Downloading EPG data...');
    expect(h.state().epgStatus).toBe('Downloading EPG data...');

    expect(h.state().guideLoading).toBe(true);
    if (outcome === 'ok') h.lastGuide().result.resolve(onAir('one.de'));
    else if (outcome === 'no match') h.lastGuide().result.resolve(onAir('fresh'));
    else if (outcome === 'old') h.lastGuide().result.resolve(guide({ 'one.de': [[0, 10]] }));
    else if (outcome === 'partial') {
      const partial = onAir('one.de');
      markPartialRead(partial, partialGuideText(1, 'the document ends early'));
      h.lastGuide().result.resolve(partial);
    }
    else h.lastGuide().result.reject(new Error('EPG download failed: 503'));
    await settle();
    expect(h.state().epgStatus).toBe(after);
    expect(h.state().guideLoading).toBe(false);

    h.fake.advance(failedLoadStatusMs - 1);
    expect(h.state().epgStatus).toBe(after);
    h.fake.advance(1);
    expect(h.state().epgStatus).toBe(stays ? after : null);
    if (outcome === 'fail') expect(h.warnings.at(-1)).toEqual(['EPG load failed:', 'EPG download failed: 503']);
  });

  // The note of a partial guide on screen, from the cache at the next start or from the wizard.
  const note = partialGuideText(3, 'the compressed guide ends early');
  it.each([
    { from: 'the cache', outcome: 'fail', after: 'EPG refresh failed — using cached data — ' + note, stays: true },
    { from: 'the cache', outcome: 'none', after: note, stays: true },
    { from: 'the cache', outcome: 'whole', after: '1 channel, 1 with guide data', stays: false },
    { from: 'the wizard', outcome: 'fail', after: 'EPG refresh failed — using cached data — ' + note, stays: true },
  ])('a guide read only in part from $from is said so with every line of a refresh ($outcome), until a whole one replaces it', async ({ from, outcome, after, stays }) => {
    const channels = [channel('c1', 'One', undefined, 'one.de')];
    const partial = onAir('one.de');
    markPartialRead(partial, note);
    const h = harness(from === 'the cache' ? [m3u('b')] : [], from === 'the cache' ? 'b' : null);
    h.channelsOf.set('b', channels);
    if (from === 'the cache') h.cached.set('b', partial);
    h.session.start();
    await settle();
    if (from === 'the wizard') {
      h.session.onComplete(m3u('b'), { channels, programs: partial }, '1 channel, 1 with guide data — ' + note);
      void h.session.loadGuideInBackground(m3u('b'), true);
    }
    expect(h.state().epgStatus).toBe('Refreshing guide data... — ' + note);
    h.lastGuide().progress!('Downloading EPG data...');
    expect(h.state().epgStatus).toBe('Downloading EPG data... — ' + note);

    if (outcome === 'fail') h.lastGuide().result.reject(new Error('EPG download failed: 503'));
    else h.lastGuide().result.resolve(outcome === 'none' ? null : onAir('one.de'));
    await settle();
    expect(h.state().epgStatus).toBe(after);
    h.fake.advance(failedLoadStatusMs);
    expect(h.state().epgStatus).toBe(stays ? after : null);

    void h.session.loadGuideInBackground(m3u('b'), true);
    expect(h.state().epgStatus).toBe(outcome === 'whole' ? 'Refreshing guide data...' : 'Refreshing guide data... — ' + note);
  });

  it('a newer load keeps its own status when an earlier outcome would have cleared', async () => {
    const h = await opened(m3u('b'));
    h.lastGuide().result.resolve(onAir('one.de'));
    await settle();
    h.fake.advance(failedLoadStatusMs / 2);
    void h.session.loadGuideInBackground(m3u('b'), true);
    expect(h.state().epgStatus).toBe('Refreshing guide data...');
    h.fake.advance(failedLoadStatusMs);
    expect(h.state().epgStatus).toBe('Refreshing guide data...');
  });

  it('shows the failure message redacted', async () => {
    const h = await opened(m3u('b'));
    h.lastGuide().result.reject('Request failed: http://host/xmltv.php?username=bob&password=hunter2');
    await settle();
    expect(h.state().epgStatus).not.toContain('hunter2');
    expect(h.state().epgStatus).toMatch(/^EPG load failed: Request failed: http:\/\/host\/xmltv\.php\?username=/);
    expect(JSON.stringify(h.warnings)).not.toContain('hunter2');
  });

  it('a connection without a guide shows "Loading EPG..." and clears it at once', async () => {
    const h = await opened(free('c'));
    expect(h.state().epgStatus).toBe('Loading EPG...');
    h.lastGuide().result.resolve(null);
    await settle();
    expect(h.state().epgStatus).toBeNull();
    expect(h.autoCreateCalls).toEqual([]);
  });

  it('merges the guide and makes reminders for followed shows from the channels as they are then', async () => {
    const h = await opened(m3u('b'), [
      channel('c1', 'First', undefined, 'dup'),
      channel('c2', 'Second'),
      channel('c3', 'Third', undefined, 'dup'),
    ]);
    h.setAutoCreated(3);
    const fresh = guide({ dup: [[0, 10]], c2: [[0, 10]] });
    h.lastGuide().result.resolve(fresh);
    await settle();

    expect(h.guideStore.getState().programsByChannel.get('c2')).toHaveLength(1);
    const { programs, index } = h.autoCreateCalls[0];
    expect(programs).toBe(fresh);
    // A later channel with the same guide key replaces the earlier one.
    expect(Object.fromEntries(index)).toEqual({ dup: { id: 'c3', name: 'Third' }, c2: { id: 'c2', name: 'Second' } });
    expect(h.logs).toContainEqual(['Auto-created 3 reminders from followed shows']);
  });

  it('reports nothing when no reminder was created', async () => {
    const h = await opened(m3u('b'));
    h.lastGuide().result.resolve(guide({ 'one.de': [[0, 10]] }));
    await settle();
    expect(h.logs.some((line) => String(line[0]).startsWith('Auto-created'))).toBe(false);
  });
});

// --- the generation guard --------------------------------------------------------------------

describe('a load overtaken by a newer connection or wizard completion', () => {
  const overtakers: Array<{ by: string; overtake: (h: Harness) => Promise<void> }> = [
    { by: 'switching account', overtake: async (h) => openNow(h, free('c')) },
    {
      by: 'completing the wizard',
      overtake: async (h) => h.session.onComplete(free('c'), { channels: [channel('z')], programs: new Map() }),
    },
  ];

  it.each(overtakers)('after $by is neither merged nor reported', async ({ overtake }) => {
    const h = await opened(m3u('b'));
    const old = h.lastGuide();
    await overtake(h);
    const statusNow = h.state().epgStatus;

    old.progress!('Parsing EPG data...');
    expect(h.state().epgStatus).toBe(statusNow);

    old.result.resolve(guide({ 'one.de': [[0, 10]] }));
    await settle();
    expect(h.guideStore.getState().programsByChannel.has('one.de')).toBe(false);
    expect(h.autoCreateCalls).toEqual([]);
    expect(h.state().epgStatus).toBe(statusNow);
  });

  it.each(overtakers)('fails silently after $by', async ({ overtake }) => {
    const h = await opened(m3u('b'));
    const old = h.lastGuide();
    await overtake(h);
    const statusNow = h.state().epgStatus;
    old.result.reject(new Error('EPG download failed: 500'));
    await settle();
    expect(h.state().epgStatus).toBe(statusNow);
    expect(h.warnings).toEqual([]);
    expect(h.fake.pending()).toBe(h.fake.intervals(guideRefreshIntervalMs) + 1); // only the update timer
  });

  it('leaves no status of the overtaken load behind when the wizard completes', async () => {
    const h = await opened(m3u('b'));
    h.lastGuide().progress!('Downloading EPG data...');
    h.session.onAddConnection();
    h.session.onComplete(free('c'), { channels: [], programs: new Map() });
    expect(h.state().epgStatus).toBeNull();
  });

  it('lets the newer load report and merge as usual', async () => {
    const h = await opened(m3u('b'));
    await openNow(h, m3u('b'));
    const current = h.lastGuide();
    h.guideCalls[0].result.reject(new Error('late'));
    current.result.resolve(onAir('one.de'));
    await settle();
    expect(h.guideStore.getState().programsByChannel.has('one.de')).toBe(true);
    expect(h.state().epgStatus).toBe('1 channel, 1 with guide data');
  });
});

// --- refresh and update timers ---------------------------------------------------------------

describe('timers', () => {
  it('refreshes every 4 hours only while ready, with a full period after each return', async () => {
    const h = await opened(m3u('b'));
    h.lastGuide().result.resolve(null);
    await settle();
    expect(h.fake.intervals(guideRefreshIntervalMs)).toBe(1);

    h.fake.advance(guideRefreshIntervalMs);
    expect(h.guideCalls).toHaveLength(2);
    expect(h.state().epgStatus).toBe('Refreshing guide data...');
    expect(h.logs).toContainEqual(['[EPG] Auto-refreshing guide data...']);

    h.fake.advance(guideRefreshIntervalMs / 2);
    h.session.onAddConnection();
    expect(h.fake.intervals(guideRefreshIntervalMs)).toBe(0);
    h.fake.advance(guideRefreshIntervalMs);
    expect(h.guideCalls).toHaveLength(2);

    h.session.onComplete(m3u('b'), { channels: [], programs: new Map() });
    h.fake.advance(guideRefreshIntervalMs - 1);
    expect(h.guideCalls).toHaveLength(2);
    h.fake.advance(1);
    expect(h.guideCalls).toHaveLength(3);
  });

  it.each([
    { update: { version: '1.2.0' }, logged: [['[Updater] Update available: v1.2.0']], events: 1 },
    { update: null, logged: [], events: 0 },
  ])('checks once for an update 5 s after start (found: $update)', async ({ update, logged, events }) => {
    const h = harness([], null);
    h.updateResult.value = update;
    h.session.start();
    await settle();
    h.fake.advance(updateCheckDelayMs - 1);
    expect(h.events).not.toContain('checkForUpdate');
    h.fake.advance(1);
    await settle();
    h.fake.advance(guideRefreshIntervalMs * 3);
    await settle();
    expect(h.events.filter((e) => e === 'checkForUpdate')).toHaveLength(1);
    expect(h.logs.filter((line) => String(line[0]).startsWith('[Updater]'))).toEqual(logged);
    expect(h.dispatched).toEqual(
      events ? [{ name: 'lumetra-update-available', detail: { version: '1.2.0' } }] : [],
    );
  });

  it('cancels the pending update check and the refresh when the root goes away', async () => {
    const h = await opened(m3u('b'));
    h.session.dispose();
    expect(h.fake.pending()).toBe(0);
    expect(h.checkerRunning()).toBe(false);
    h.fake.advance(guideRefreshIntervalMs);
    await settle();
    expect(h.events).not.toContain('checkForUpdate');
  });
});

// --- reminder checker ------------------------------------------------------------------------

describe('reminder checker', () => {
  it('runs from "ready", stops at the next open, keeps running while a connection is added', async () => {
    const h = await opened(m3u('b'));
    expect(h.checkerRunning()).toBe(true);

    h.session.onAddConnection();
    expect(h.checkerRunning()).toBe(true);
    h.events.length = 0;
    h.session.onComplete(free('c'), { channels: [], programs: new Map() });
    expect(h.events).not.toContain('stopChecker');
    expect(h.checkerRunning()).toBe(true);

    h.events.length = 0;
    const pending = h.session.openConnection(m3u('b'));
    expect(h.events).toContain('stopChecker');
    expect(h.checkerRunning()).toBe(false);
    await settle();
    await pending;
    expect(h.checkerRunning()).toBe(true);
  });
});

// --- wizard ----------------------------------------------------------------------------------

describe('wizard completion', () => {
  it.each([
    { case: 'with a guide', programs: onAir('z'), withGuideOnly: true },
    { case: 'with a guide that ended days ago', programs: guide({ z: [[0, 10]] }), withGuideOnly: false },
    { case: 'without a guide', programs: new Map() as ProgramsByChannel, withGuideOnly: false },
    { case: 'with a guide that matches no channel', programs: guide({ other: [[0, 10]] }), withGuideOnly: false },
    { case: 'with a guide whose rows are empty', programs: new Map([['z', []]]) as ProgramsByChannel, withGuideOnly: false },
  ])('$case stores and shows the connection; guide-only filter: $withGuideOnly', ({ programs, withGuideOnly }) => {
    const h = harness([], null);
    const data: GuideData = { channels: [channel('z')], programs };
    h.session.onComplete(xtream('n'), data);

    expect(h.state()).toMatchObject({ phase: 'ready', isAddingConnection: false });
    expect(h.activeId()).toBe('n');
    expect(h.session.connectionInUse()?.id).toBe('n');
    expect(h.events).toEqual(
      expect.arrayContaining(['upsert n', 'recentNamespace n', 'reminderNamespace n', 'startChecker']),
    );
    expect(h.guideStore.getState().allChannels.map((c) => c.id)).toEqual(['z']);
    expect(h.guideStore.getState().showWithGuideOnly).toBe(withGuideOnly);
    // Stored for the new connection.
    expect(JSON.parse(localStorage.getItem('lumetra-filters-n') ?? '{}').showWithGuideOnly ?? false).toBe(withGuideOnly);
    expect(h.guideCalls).toEqual([]);
    expect(h.knownCalls.at(-1)).toEqual({ username: 'bob', password: 'hunter2' });
  });

  it('keeps what the wizard found wrong with the guide in the status line', () => {
    const h = harness([], null);
    h.session.onComplete(m3u('n'), { channels: [channel('z')], programs: new Map() }, '1 channel, 0 with guide data — The guide has no programmes');
    expect(h.state().epgStatus).toBe('1 channel, 0 with guide data — The guide has no programmes');
    h.fake.advance(failedLoadStatusMs * 2);
    expect(h.state().epgStatus).toBe('1 channel, 0 with guide data — The guide has no programmes');
  });

  it("closes the player and the information panel of the connection before, so the star cannot reach the new one's favourites", async () => {
    const h = await opened(m3u('b'), [channel('c1')]);
    h.session.onPlay('http://stream/c1', 'c1', 'c1');
    h.session.onChannelInfo();
    h.session.onAddConnection();
    expect(h.state()).toMatchObject({ phase: 'onboarding', isAddingConnection: true });
    h.session.onComplete(free('c'), { channels: [channel('c1')], programs: new Map() });
    expect(h.state()).toMatchObject({ phase: 'ready', player: null, infoChannel: null });
    h.session.onTogglePlayerFavorite();
    h.session.onToggleInfoFavorite();
    expect(h.guideStore.getState().favorites.size).toBe(0);
  });

  it.each([
    { case: 'with an active connection', active: 'b', phase: 'ready' },
    { case: 'without one', active: null, phase: 'onboarding' },
  ])('cancelling while adding, $case, ends in $phase', async ({ active, phase }) => {
    const h = harness([m3u('b')], active);
    h.session.onAddConnection();
    h.session.onCancel();
    expect(h.state().isAddingConnection).toBe(false);
    expect(h.state().phase).toBe(active ? 'loading' : 'onboarding');
    await settle();
    expect(h.state().phase).toBe(phase);
  });
});

// --- accounts --------------------------------------------------------------------------------

describe('accounts', () => {
  it('switching opens the stored record, also the one in use; an unknown id does nothing', async () => {
    const h = await opened(m3u('b'));
    h.session.onSwitchAccount('nope');
    expect(h.state().phase).toBe('ready');
    h.session.onSwitchAccount('b');
    expect(h.state().phase).toBe('loading');
    await settle();
    expect(h.state().phase).toBe('ready');
  });

  it('removing the last connection stops the checker, empties the store and starts a first setup', async () => {
    const h = await opened(xtream('a'));
    const old = h.lastGuide();
    h.session.onRemoveConnection('a');

    expect(h.state()).toMatchObject({ phase: 'onboarding', isAddingConnection: false, epgStatus: null });
    expect(h.checkerRunning()).toBe(false);
    expect(h.session.connectionInUse()).toBeNull();
    expect(h.guideStore.getState().allChannels).toEqual([]);
    expect(h.knownCalls.at(-1)).toBeNull();
    expect(h.fake.intervals(guideRefreshIntervalMs)).toBe(0);

    // The removed connection's guide arriving later stays out of the empty store.
    old.result.resolve(guide({ 'one.de': [[0, 10]] }));
    await settle();
    expect(h.guideStore.getState().programsByChannel.size).toBe(0);
    expect(h.autoCreateCalls).toEqual([]);
  });

  it('removing the connection in use opens the first remaining one', async () => {
    const h = harness([m3u('b'), free('c'), m3u('d')], 'd');
    h.session.start();
    await settle();
    h.session.onRemoveConnection('d');
    expect(h.state().phase).toBe('loading');
    await settle();
    expect(h.session.connectionInUse()?.id).toBe('b');
    expect(h.state().phase).toBe('ready');
  });

  it('removing a connection purges its cached guide', async () => {
    const h = harness([m3u('b'), free('c')], 'b');
    h.session.start();
    await settle();
    h.session.onRemoveConnection('c');
    h.session.onRemoveConnection('b');
    expect(h.cacheDeletes).toEqual(['c', 'b']);
  });

  it('removing a connection not in use changes nothing on screen', async () => {
    const h = harness([m3u('b'), free('c')], 'b');
    h.session.start();
    await settle();
    const before = h.state();
    h.session.onRemoveConnection('c');
    await settle();
    expect(h.state()).toBe(before);
    expect(h.session.connectionInUse()?.id).toBe('b');
  });
});

// --- player and channel information ----------------------------------------------------------

describe('player and channel information', () => {
  const channels = [channel('c1', 'One'), channel('c2', 'Two'), { ...channel('c3', 'Radio'), streamUrl: '' }];

  it('playing the channel that already plays keeps the player but still records it as watched', async () => {
    const h = await opened(m3u('b'), channels);
    h.session.onPlay('http://stream/c1', 'One', 'c1');
    const player = h.state().player;
    expect(player).toEqual({ url: 'http://stream/c1', channelName: 'One', channelId: 'c1' });
    h.events.length = 0;
    h.session.onPlay('http://other/c1', 'One', 'c1');
    expect(h.state().player).toBe(player);
    expect(h.events).toEqual(['addRecent c1']);

    h.session.onSwitchChannel(channels[1]);
    expect(h.state().player?.channelId).toBe('c2');
    h.session.onSwitchChannel(channels[2]);
    expect(h.state().player?.channelId).toBe('c2');
    h.session.onClosePlayer();
    expect(h.state().player).toBeNull();
  });

  it('opens the information of the playing channel and gives the focus back to the player on close', async () => {
    const h = await opened(m3u('b'), channels);
    h.session.onChannelInfo();
    expect(h.state().infoChannel).toBeNull();
    h.session.onPlay('http://stream/gone', 'Gone', 'gone');
    h.session.onChannelInfo();
    expect(h.state().infoChannel).toBeNull();

    h.session.onPlay('http://stream/c2', 'Two', 'c2');
    h.session.onChannelInfo();
    expect(h.state().infoChannel?.id).toBe('c2');
    h.session.onCloseChannelInfo();
    expect(h.state().infoChannel).toBeNull();
    expect(h.events).not.toContain('focusPlayer');
    h.fake.runFrames();
    expect(h.events).toContain('focusPlayer');
  });

  it('watching from the information panel plays the channel and closes the panel', async () => {
    const h = await opened(m3u('b'), channels);
    h.session.onPlay('http://stream/c1', 'One', 'c1');
    h.session.onChannelInfo();
    h.session.onPlayChannelInfo();
    expect(h.state().infoChannel).toBeNull();
    expect(h.state().player?.channelId).toBe('c1');
  });

  it('the information over the player follows a channel played from elsewhere (a toast): its star and Watch too', async () => {
    const h = await opened(m3u('b'), channels);
    h.session.onPlay('http://stream/c1', 'One', 'c1');
    h.session.onChannelInfo();
    h.session.onPlay('http://stream/c2', 'Two', 'c2');
    expect(h.state().infoChannel?.id).toBe('c2');
    h.session.onToggleInfoFavorite();
    expect([...h.session.favorites()]).toEqual(['c2']);
    h.session.onPlay('http://stream/gone', 'Gone', 'gone');
    expect(h.state().infoChannel).toBeNull();
  });

  it('toggles the favourite of the playing channel and of the information channel', async () => {
    const h = await opened(m3u('b'), channels);
    h.session.onPlay('http://stream/c1', 'One', 'c1');
    h.session.onTogglePlayerFavorite();
    expect(h.session.favorites().has('c1')).toBe(true);
    h.session.onChannelInfo();
    h.session.onToggleInfoFavorite();
    expect(h.session.favorites().has('c1')).toBe(false);
  });

  it('asks the guide screen to open its settings on a tab', () => {
    const h = harness();
    h.session.onOpenSettings('about');
    expect(h.dispatched).toEqual([{ name: 'lumetra-open-settings', detail: { tab: 'about' } }]);
  });
});

// --- the hook --------------------------------------------------------------------------------

describe('useAppSession', () => {
  let h: Harness;
  beforeEach(() => {
    h = harness([m3u('b')], 'b');
    h.channelsOf.set('b', [channel('c1'), { ...channel('c2'), streamUrl: '' }]);
  });
  afterEach(() => localStorage.clear());

  const render = (session: AppSession) => renderHook(() => useAppSession(session));

  it('starts the session after mounting and gives handlers only when the children may use them', async () => {
    const { result, unmount } = render(h.session);
    expect(result.current.phase).toBe('splash');
    await act(settle);
    expect(result.current.phase).toBe('ready');
    expect(result.current.onCancel).toBeUndefined();

    act(() => result.current.onAddConnection());
    expect(result.current.onCancel).toBeTypeOf('function');

    act(() => result.current.onComplete(m3u('b'), { channels: [channel('c1'), { ...channel('c2'), streamUrl: '' }], programs: new Map() }));
    act(() => result.current.onPlay('http://stream/c2', 'c2', 'c2'));
    act(() => result.current.onChannelInfo());
    expect(result.current.infoChannel?.id).toBe('c2');
    expect(result.current.onPlayChannelInfo).toBeUndefined();

    expect(result.current.infoIsFavorite).toBe(false);
    act(() => result.current.onToggleInfoFavorite());
    expect(result.current.infoIsFavorite).toBe(true);
    expect(result.current.playerIsFavorite).toBe(true);

    unmount();
    expect(h.fake.pending()).toBe(0);
  });
});

describe('what of a source could not be loaded', () => {
  it('stands in the status line of the opened connection, also after its guide refresh', async () => {
    const h = harness([free('f')], 'f');
    h.channelsOf.set('f', [channel('c1', 'One')]);
    h.partialLoads.add('f');
    h.sourceProblems.set('f', 'Could not load Germany (HTTP 404)');
    h.session.start();
    await settle();
    h.lastGuide().result.resolve(null);
    await settle();
    expect(h.state().epgStatus).toBe('Could not load Germany (HTTP 404)');
    void h.session.loadGuideInBackground(free('f'), true);
    h.lastGuide().result.resolve(null);
    await settle();
    expect(h.state().epgStatus).toBe('Could not load Germany (HTTP 404)');
  });

  it('is said by the wizard\'s connection and goes with the next connection opened', async () => {
    const h = harness([free('f'), m3u('b')], 'b');
    h.session.start();
    await settle();
    h.session.onComplete(free('n'), { channels: [channel('c1', 'One')], programs: new Map() }, 'Could not load Germany (HTTP 404)', 'Could not load Germany (HTTP 404)');
    expect(h.state().epgStatus).toBe('Could not load Germany (HTTP 404)');
    void h.session.loadGuideInBackground(free('n'), true);
    h.lastGuide().result.resolve(null);
    await settle();
    expect(h.state().epgStatus).toBe('Could not load Germany (HTTP 404)');
    void h.session.openConnection(free('f'));
    await settle();
    h.lastGuide().result.resolve(null);
    await settle();
    expect(h.state().epgStatus).toBeNull();
  });
});

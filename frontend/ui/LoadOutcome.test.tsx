// A playlist and a guide, from the wizard's done step through "Open Guide" to the guide screen:
// what each load tells the user, whether the Guide filter comes on, and what an empty guide says.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { markDropped, markPartialRead, partialGuideText } from '../xmltv/PartialRead';
import { GuideScreen } from '../guide/GuideScreen';
import type { GuideData, Program, ProgramsByChannel } from '../records/types';
import type { Connection } from '../sources/ConnectionStore';
import { useGuideStore } from '../store/GuideStore';
import { createAppSession } from './AppSession';
import { SetupWizard } from './SetupWizard';

const mocks = vi.hoisted(() => ({ httpGet: vi.fn(), loadGuide: vi.fn() }));
vi.mock('../sources/ShellHttp', () => ({ httpGet: mocks.httpGet }));
// The channels come through the real playlist loader; the guide loader is played per case.
vi.mock('../sources/SourceLoader', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../sources/SourceLoader')>()),
  loadGuide: mocks.loadGuide,
}));

const playlistUrl = 'http://lists.example/tv.m3u';
const guideUrl = 'http://epg.example/guide.xml';
const HOUR = 3_600_000;

const playlists = {
  three: [
    '#EXTM3U',
    '#EXTINF:-1 tvg-id="one.uk" group-title="UK | News",One News',
    'http://s.example/1.m3u8',
    '#EXTINF:-1 tvg-id="two.uk" group-title="UK | News",Two HD',
    'http://s.example/2.m3u8',
    '#EXTINF:-1 group-title="UK | Kids",Three',
    'http://s.example/3.m3u8',
    '',
  ].join('\n'),
  empty: '#EXTM3U\n',
};

function rows(keys: string[], from: number, to: number): ProgramsByChannel {
  const map: ProgramsByChannel = new Map();
  for (const key of keys) {
    const list: Program[] = [];
    for (let t = from; t < to; t += HOUR) list.push({ id: `${key}@${t}`, channelId: key, title: 'Show', startTime: t, endTime: t + HOUR });
    map.set(key, list);
  }
  return map;
}

const now = () => Date.now();
type GuideLoad = () => Promise<ProgramsByChannel | null>;
const guides: Record<string, GuideLoad> = {
  matching: async () => rows(['one.uk', 'two.uk'], now() - 3 * HOUR, now() + 12 * HOUR),
  unmatched: async () => rows(['eins.de', 'zwei.de'], now() - 3 * HOUR, now() + 12 * HOUR),
  // The guide loader's own findings on an HTML page and a gzip body; its detection and
  // decompression are its own and tested with it.
  html: async () => {
    throw new Error(`The guide at ${guideUrl} is not an XMLTV document`);
  },
  gzip: async () => rows(['one.uk', 'two.uk'], now() - 3 * HOUR, now() + 12 * HOUR),
  old: async () => rows(['one.uk', 'two.uk'], now() - 96 * HOUR, now() - 72 * HOUR),
  // What the loader gives for a guide whose reading ended early (a cut gzip, a fault, a limit).
  partial: async () => {
    const guide = rows(['one.uk', 'two.uk'], now() - 3 * HOUR, now() + 12 * HOUR);
    markPartialRead(guide, partialGuideText(30, 'the compressed guide ends early'));
    return guide;
  },
  none: async () => {
    throw new Error('The guide has no programmes');
  },
  // A guide some of whose programmes had no channel, no readable start or no end.
  dropped: async () => {
    const guide = rows(['one.uk', 'two.uk'], now() - 3 * HOUR, now() + 12 * HOUR);
    markDropped(guide, 1234);
    return guide;
  },
  xz: async () => {
    throw new Error('The guide is compressed with xz, which Lumetra cannot read');
  },
};

interface Case {
  name: string;
  playlist: keyof typeof playlists;
  guide: keyof typeof guides;
  heading: string;
  lines: string[];
  warning: string | null;
  guideFilter: boolean;
  /** The guide's status line after "Open Guide". */
  status: string | null;
  /** The top bar's count after "Open Guide". */
  shown: string;
  /** The empty state (or the count) after the user presses the Guide toggle. */
  afterGuideToggle: string;
}

const cases: Case[] = [
  {
    name: 'matching ids',
    playlist: 'three',
    guide: 'matching',
    heading: "You're all set!",
    lines: ['3 channels loaded from M3U Playlist', '3 channels, 2 with guide data'],
    warning: null,
    guideFilter: true,
    status: null,
    shown: '2 channels',
    afterGuideToggle: '3 channels',
  },
  {
    name: 'no matching ids',
    playlist: 'three',
    guide: 'unmatched',
    heading: 'Channels loaded without guide data',
    lines: ['3 channels loaded from M3U Playlist', '3 channels, 0 with guide data'],
    warning: "The guide matched none of the playlist's channels (tvg-id)",
    guideFilter: false,
    status: "3 channels, 0 with guide data — The guide matched none of the playlist's channels (tvg-id)",
    shown: '3 channels',
    afterGuideToggle: 'No Channels Found — Hidden by the filter: Guide (no channel has guide data) — Clear Filter',
  },
  {
    name: 'an HTML page for a guide',
    playlist: 'three',
    guide: 'html',
    heading: 'Channels loaded without guide data',
    lines: ['3 channels loaded from M3U Playlist', '3 channels, 0 with guide data'],
    warning: `The guide at ${guideUrl} is not an XMLTV document`,
    guideFilter: false,
    status: `3 channels, 0 with guide data — The guide at ${guideUrl} is not an XMLTV document`,
    shown: '3 channels',
    afterGuideToggle: 'No Channels Found — Hidden by the filter: Guide (no channel has guide data) — Clear Filter',
  },
  {
    name: 'a gzip guide, decompressed',
    playlist: 'three',
    guide: 'gzip',
    heading: "You're all set!",
    lines: ['3 channels loaded from M3U Playlist', '3 channels, 2 with guide data'],
    warning: null,
    guideFilter: true,
    status: null,
    shown: '2 channels',
    afterGuideToggle: '3 channels',
  },
  {
    name: 'a guide read only in part',
    playlist: 'three',
    guide: 'partial',
    heading: 'Channels loaded with part of the guide',
    lines: ['3 channels loaded from M3U Playlist', '3 channels, 2 with guide data'],
    warning: 'The guide was read only in part (30 programmes): the compressed guide ends early',
    guideFilter: true,
    status: '3 channels, 2 with guide data — The guide was read only in part (30 programmes): the compressed guide ends early',
    shown: '2 channels',
    afterGuideToggle: '3 channels',
  },
  {
    name: 'a guide with programmes that could not be read',
    playlist: 'three',
    guide: 'dropped',
    heading: "You're all set!",
    lines: ['3 channels loaded from M3U Playlist', `3 channels, 2 with guide data, 1\u00a0234 programmes could not be read`],
    warning: null,
    guideFilter: true,
    status: null,
    shown: '2 channels',
    afterGuideToggle: '3 channels',
  },
  {
    name: 'an xz guide',
    playlist: 'three',
    guide: 'xz',
    heading: 'Channels loaded without guide data',
    lines: ['3 channels loaded from M3U Playlist', '3 channels, 0 with guide data'],
    warning: 'The guide is compressed with xz, which Lumetra cannot read',
    guideFilter: false,
    status: '3 channels, 0 with guide data — The guide is compressed with xz, which Lumetra cannot read',
    shown: '3 channels',
    afterGuideToggle: 'No Channels Found — Hidden by the filter: Guide (no channel has guide data) — Clear Filter',
  },
  {
    name: 'a guide without programmes',
    playlist: 'three',
    guide: 'none',
    heading: 'Channels loaded without guide data',
    lines: ['3 channels loaded from M3U Playlist', '3 channels, 0 with guide data'],
    warning: 'The guide has no programmes',
    guideFilter: false,
    status: '3 channels, 0 with guide data — The guide has no programmes',
    shown: '3 channels',
    afterGuideToggle: 'No Channels Found — Hidden by the filter: Guide (no channel has guide data) — Clear Filter',
  },
  {
    name: 'an old guide',
    playlist: 'three',
    guide: 'old',
    heading: 'Channels loaded without guide data',
    lines: ['3 channels loaded from M3U Playlist', '3 channels, 2 with guide data'],
    warning: 'The guide has no programmes from 6 hours ago to a day ahead',
    guideFilter: false,
    status: '3 channels, 2 with guide data — The guide has no programmes from 6 hours ago to a day ahead',
    shown: '3 channels',
    // Its rows still hold programmes, so the filter keeps them (their rows offer "Watch Channel").
    afterGuideToggle: '2 channels',
  },
];

const fakeConnections = {
  loadStoredPasswords: async () => undefined,
  migrateLegacyConnection: () => undefined,
  findActiveConnection: () => null,
  listConnections: () => [],
  setActiveConnectionId: () => undefined,
  upsertConnection: () => undefined,
  removeConnection: () => undefined,
  passwordProblem: () => null,
  supplyPassword: () => undefined,
  subscribeLatePasswords: () => () => undefined,
};
const fakeReminders = {
  setReminderNamespace: () => undefined,
  startReminderChecker: () => undefined,
  stopReminderChecker: () => undefined,
  autoCreateFromGuide: () => 0,
};

const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

/** Add mode, an M3U playlist with a guide address, up to the end of the load. */
async function runWizard(playlist: string, guide: GuideLoad) {
  mocks.httpGet.mockImplementation(async (url: string) =>
    url === playlistUrl ? new Response(playlist) : new Response('Not Found', { status: 404 }),
  );
  mocks.loadGuide.mockImplementation(guide);
  const onComplete = vi.fn<(connection: Connection, data: GuideData, guideStatus: string | null) => void>();
  render(<SetupWizard isAddingConnection onComplete={onComplete} onCancel={() => undefined} />);
  click(/M3U Playlist/);
  click('Next');
  fireEvent.change(document.getElementById('wiz-playlist')!, { target: { value: playlistUrl } });
  fireEvent.change(document.getElementById('wiz-epg')!, { target: { value: guideUrl } });
  click('Next');
  // The load leaves the page a frame after some of its lines. The limit is for a load that never
  // ends (the library's own second is a few frames of a starved machine).
  await waitFor(() => expect(document.querySelector('.wizard-progress-text')).toBeNull(), { timeout: 30_000 });
  return onComplete;
}

function emptyOrCount(): string {
  const empty = document.querySelector('.epg-empty-state');
  if (empty === null) return document.querySelector('.epg-channel-count')!.textContent!;
  const parts = [empty.querySelector('h3')?.textContent, empty.querySelector('p')?.textContent];
  const action = empty.querySelector('.epg-empty-action')?.textContent;
  if (action) parts.push(action);
  return parts.join(' — ');
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  useGuideStore.setState(useGuideStore.getInitialState(), true);
  mocks.httpGet.mockReset();
  mocks.loadGuide.mockReset();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  // jsdom has no element scrolling; the grid only asks for it.
  Element.prototype.scrollTo = function scrollTo() {} as typeof Element.prototype.scrollTo;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('what a load tells the user', () => {
  it.each(cases)('$name', async (c) => {
    const onComplete = await runWizard(playlists[c.playlist], guides[c.guide]);
    const done = document.querySelector('.wizard-done')!;
    expect(done.querySelector('h2')!.textContent).toBe(c.heading);
    expect([...done.querySelectorAll('p:not([role="alert"])')].map((p) => p.textContent)).toEqual(c.lines);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(c.warning);
    expect(done.querySelector(c.warning === null ? '.wizard-done-check' : '.wizard-done-warn')).not.toBeNull();

    click('Open Guide');
    const [connection, data, guideStatus] = onComplete.mock.calls[0];
    cleanup();
    const session = createAppSession({ connections: fakeConnections, reminders: fakeReminders });
    act(() => session.onComplete(connection, data, guideStatus));
    expect(useGuideStore.getState().showWithGuideOnly).toBe(c.guideFilter);
    expect(session.getState().epgStatus).toBe(c.status);

    render(<GuideScreen epgStatus={session.getState().epgStatus} guideLoading={session.getState().guideLoading} />);
    expect(document.querySelector('.epg-status')?.textContent ?? null).toBe(c.status);
    expect(emptyOrCount()).toBe(c.shown);
    fireEvent.click(document.querySelector('[title="Show only channels with guide data (G)"]')!);
    expect(emptyOrCount()).toBe(c.afterGuideToggle);
    if (document.querySelector('.epg-empty-action')) {
      fireEvent.click(document.querySelector('.epg-empty-action')!);
      expect(emptyOrCount()).toBe('3 channels');
    }
  });

  it('an empty playlist fails like other loads, with Try Again and Go Back', async () => {
    const onComplete = await runWizard(playlists.empty, guides.matching);
    expect(screen.getByRole('heading').textContent).toBe('Something went wrong');
    expect(screen.getByRole('alert').textContent).toBe('The playlist has no channels');
    expect(screen.getByRole('button', { name: 'Try Again' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Go Back' })).toBeTruthy();
    expect(mocks.loadGuide).not.toHaveBeenCalled();
    expect(onComplete).not.toHaveBeenCalled();
  });
});

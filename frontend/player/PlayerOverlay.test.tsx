import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel } from '../records/types';
import { setKnownCredentials } from '../sources/Redaction';
import { ChannelInfoPanel } from '../guide/ChannelInfoPanel';
import { useGuideStore } from '../store/GuideStore';
import { defaultPlaybackSettings } from './PlaybackSettingsStore';
import { copyDiagnosticsReport } from './DiagnosticsClipboard';
import { loadPlayerEngine } from './PlayerEngine';
import { neighbourChannel, PlayerOverlay, playerHeaderHideMs, playerInfoBarHideMs, type PlayerOverlayProps } from './PlayerOverlay';
import { defaultLoadProgress, defaultStreamHealth, noTracks } from './PlayerState';
import type { StreamPlayerView } from './useStreamPlayer';

// ---- Fakes: the window's full screen and the stream player --------------------------------

const fs = vi.hoisted(() => {
  const listeners = new Set<(on: boolean) => void>();
  const record = {
    on: false,
    listeners,
    notify() {
      for (const l of [...listeners]) l(record.on);
    },
  };
  return record;
});

vi.mock('../window/FullscreenController', () => ({
  isFullscreen: () => fs.on,
  onFullscreenChange: (listener: (on: boolean) => void) => {
    fs.listeners.add(listener);
    return () => fs.listeners.delete(listener);
  },
  toggleFullscreen: vi.fn(async () => {
    fs.on = !fs.on;
    fs.notify();
  }),
  setFullscreenState: vi.fn(async (value: boolean) => {
    if (value === fs.on) return;
    fs.on = value;
    fs.notify();
  }),
}));

const player = vi.hoisted(() => {
  const listeners = new Set<() => void>();
  return {
    /** Run the real controller (with the deps below) instead of the scripted view. */
    real: false,
    realDeps: {} as Record<string, unknown>,
    view: null as unknown as StreamPlayerView,
    bound: [] as Array<{ url: string; video: unknown }>,
    listeners,
    set(patch: Partial<StreamPlayerView>) {
      player.view = { ...player.view, ...patch };
      for (const l of [...listeners]) l();
    },
  };
});

vi.mock('./useStreamPlayer', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./useStreamPlayer')>();
  const React = await import('react');
  const subscribe = (listener: () => void) => {
    player.listeners.add(listener);
    return () => player.listeners.delete(listener);
  };
  function useScriptedPlayer(options: Parameters<typeof actual.useStreamPlayer>[0]): StreamPlayerView {
    const view = React.useSyncExternalStore(subscribe, () => player.view);
    React.useEffect(() => {
      player.bound.push({ url: options.url, video: options.videoRef.current });
    });
    return view;
  }
  return {
    useStreamPlayer: (options: Parameters<typeof actual.useStreamPlayer>[0]) =>
      player.real ? actual.useStreamPlayer(options, player.realDeps) : useScriptedPlayer(options),
  };
});

const fullscreen = await import('../window/FullscreenController');

function scriptedView(): StreamPlayerView {
  return {
    status: 'playing',
    isLoading: false,
    isBuffering: false,
    error: null,
    loadProgress: { ...defaultLoadProgress },
    playbackSettings: { ...defaultPlaybackSettings },
    ...noTracks(),
    health: { ...defaultStreamHealth },
    events: [],
    hlsRef: { current: null },
    updatePlaybackSettings: vi.fn(() => ({ ...defaultPlaybackSettings })),
    setAudioTrack: vi.fn(),
    setSubtitleTrack: vi.fn(),
    setQualityLevel: vi.fn(),
    retry: vi.fn(),
    diagnosticsText: vi.fn((name: string) => 'Lumetra Stream Diagnostics\nChannel: ' + name),
  };
}

// ---- Channels and the harness --------------------------------------------------------------

function ch(id: string, extra: Partial<Channel> = {}): Channel {
  return { id, name: 'Channel ' + id.toUpperCase(), streamUrl: 'http://tv.example/' + id + '.ts', ...extra };
}

const A = ch('a');
const B = ch('b');
const C = ch('c');
const X = ch('x'); // in allChannels, outside the filtered list
const initialStore = useGuideStore.getState();

function setChannels(channels: Channel[], all: Channel[] = channels) {
  useGuideStore.setState({ allChannels: all, channels, channelsNoSearch: channels });
}

interface Harness {
  played: string[];
  onClose: ReturnType<typeof vi.fn>;
  root: () => HTMLElement;
  rerender: (props: Partial<PlayerOverlayProps>) => void;
}

/** The player as the root view hosts it: switching channel hands it the new channel's properties. */
async function renderPlayer(start: Channel = A, extra: Partial<PlayerOverlayProps> = {}): Promise<Harness> {
  const played: string[] = [];
  const onClose = vi.fn();
  let setOverride: (props: Partial<PlayerOverlayProps>) => void = () => undefined;

  function Host() {
    const [playing, setPlaying] = useState(start);
    const [override, setOverrideState] = useState<Partial<PlayerOverlayProps>>({});
    setOverride = setOverrideState;
    return (
      <PlayerOverlay
        url={playing.streamUrl}
        channelName={playing.name}
        channelId={playing.id}
        onClose={onClose}
        onSwitchChannel={(channel) => {
          played.push(channel.id);
          setPlaying(channel);
        }}
        isFavorite={false}
        {...extra}
        {...override}
      />
    );
  }

  render(<Host />);
  await act(async () => {
    await loadPlayerEngine();
  });
  return {
    played,
    onClose,
    root: () => document.querySelector('.player-overlay') as HTMLElement,
    rerender: (props) => act(() => setOverride(props)),
  };
}

/** A key press goes to the element holding the focus, as in the page. */
function press(key: string, mods: { ctrlKey?: boolean; metaKey?: boolean } = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', {
    key,
    code: key === ' ' ? 'Space' : undefined,
    bubbles: true,
    cancelable: true,
    ...mods,
  });
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(event);
  });
  return event;
}

function nextFrame() {
  act(() => {
    vi.advanceTimersToNextFrame();
  });
}

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

/** What is open, then what was asked of the session and the window. */
function outcome(h: Harness): string[] {
  const open: string[] = [];
  if (document.querySelector('.channel-search-overlay')) open.push('quick-tune');
  if (document.querySelector('.mini-guide-overlay.mini-guide-visible')) open.push('mini-guide');
  if (document.querySelector('.player-settings-panel')) open.push('settings');
  for (const id of h.played) open.push('played ' + id);
  if (h.onClose.mock.calls.length > 0) open.push('closed');
  if (vi.mocked(fullscreen.toggleFullscreen).mock.calls.length > 0) open.push('fullscreen toggled');
  if (vi.mocked(fullscreen.setFullscreenState).mock.calls.length > 0) open.push('fullscreen left');
  return open;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  fs.on = false;
  fs.listeners.clear();
  vi.mocked(fullscreen.toggleFullscreen).mockClear();
  vi.mocked(fullscreen.setFullscreenState).mockClear();
  player.real = false;
  player.view = scriptedView();
  player.bound = [];
  setChannels([A, B, C], [A, B, C, X]);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setKnownCredentials(null);
  useGuideStore.setState(initialStore, true);
});

// ---- Keys ----------------------------------------------------------------------------------

type Row = [key: string, mods: { ctrlKey?: boolean; metaKey?: boolean }, expected: string[]];

const ctrl = { ctrlKey: true };
const meta = { metaKey: true };

describe('PlayerOverlay keys', () => {
  const layers: Array<{ layer: string; open: (h: Harness) => void; rows: Row[] }> = [
    {
      layer: 'no panel open',
      open: () => undefined,
      rows: [
        ['Escape', {}, ['closed']],
        [' ', ctrl, ['quick-tune']],
        [' ', meta, ['quick-tune']],
        ['ArrowUp', {}, ['played c']],
        ['ArrowDown', {}, ['played b']],
        ['ArrowLeft', {}, ['mini-guide']],
        ['ArrowRight', {}, ['mini-guide']],
        ['p', {}, []],
        ['Backspace', {}, []],
        ['f', {}, ['fullscreen toggled']],
        ['F', {}, ['fullscreen toggled']],
        ['g', {}, ['mini-guide']],
        ['G', {}, ['mini-guide']],
        ['i', {}, []],
        ['Enter', {}, []],
        ['q', {}, ['settings']],
        ['Q', {}, ['settings']],
        ['/', {}, ['quick-tune']],
      ],
    },
    {
      layer: 'the mini guide open',
      open: () => press('g'),
      rows: [
        ['Escape', {}, []],
        [' ', ctrl, ['quick-tune', 'mini-guide']],
        [' ', meta, ['quick-tune', 'mini-guide']],
        ['ArrowUp', {}, ['mini-guide']],
        ['ArrowDown', {}, ['mini-guide']],
        ['ArrowLeft', {}, ['mini-guide']],
        ['ArrowRight', {}, ['mini-guide']],
        ['p', {}, ['mini-guide']],
        ['Backspace', {}, ['mini-guide']],
        ['f', {}, ['mini-guide']],
        ['g', {}, []],
        ['i', {}, ['mini-guide']],
        ['Enter', {}, ['mini-guide']], // Enter on the playing channel's row does nothing
        ['q', {}, ['mini-guide']],
        ['/', {}, ['mini-guide']],
      ],
    },
    {
      layer: 'quick tune open',
      open: () => press('/'),
      rows: [
        ['Escape', {}, []],
        [' ', ctrl, ['quick-tune']],
        ['ArrowUp', {}, ['quick-tune']],
        ['ArrowDown', {}, ['quick-tune']],
        ['ArrowLeft', {}, ['quick-tune']],
        ['ArrowRight', {}, ['quick-tune']],
        ['p', {}, ['quick-tune']],
        ['Backspace', {}, ['quick-tune']],
        ['f', {}, ['quick-tune']],
        ['g', {}, ['quick-tune']],
        ['i', {}, ['quick-tune']],
        ['Enter', {}, ['quick-tune']], // nothing watched yet: no result to pick
        ['q', {}, ['quick-tune']],
        ['/', {}, ['quick-tune']],
      ],
    },
    {
      layer: 'the settings panel open',
      open: () => press('q'),
      rows: [
        ['Escape', {}, []],
        [' ', ctrl, ['quick-tune', 'settings']],
        [' ', meta, ['quick-tune', 'settings']],
        ['ArrowUp', {}, ['settings']],
        ['ArrowDown', {}, ['settings']],
        ['ArrowLeft', {}, ['settings']],
        ['ArrowRight', {}, ['settings']],
        ['p', {}, ['settings']],
        ['Backspace', {}, ['settings']],
        ['f', {}, ['settings']],
        ['g', {}, ['settings']],
        ['i', {}, ['settings']],
        ['Enter', {}, ['settings']],
        ['q', {}, []],
        ['Q', {}, []],
        ['/', {}, ['settings']],
      ],
    },
  ];

  describe.each(layers)('with $layer', ({ open, rows }) => {
    it.each(rows)('%s %o', async (key, mods, expected) => {
      const h = await renderPlayer(A);
      open(h);
      act(() => vi.advanceTimersByTime(0)); // quick tune moves the focus into its field
      press(key, mods);
      expect(outcome(h)).toEqual(expected);
    });
  });

  it('takes the focus on mount and prevents the default of the keys it handles only', async () => {
    await renderPlayer(A);
    expect(document.activeElement).toBe(document.querySelector('.player-overlay'));
    expect(press('i').defaultPrevented).toBe(true);
    expect(press('x').defaultPrevented).toBe(false);
  });

  it.each(['MediaPlayPause', 'MediaTrackNext', 'AudioVolumeUp', 'AudioVolumeMute'])(
    'leaves the media key %s alone',
    async (key) => {
      const h = await renderPlayer(A);
      const seen = vi.fn();
      window.addEventListener('keydown', seen);
      const event = press(key);
      window.removeEventListener('keydown', seen);
      expect(event.defaultPrevented).toBe(false);
      expect(seen).toHaveBeenCalledTimes(1);
      expect(outcome(h)).toEqual([]);
    },
  );

  it('stops Escape and the quick-tune chord from reaching the page', async () => {
    await renderPlayer(A);
    const seen = vi.fn();
    window.addEventListener('keydown', seen);
    press(' ', ctrl);
    press('Escape');
    window.removeEventListener('keydown', seen);
    expect(seen).not.toHaveBeenCalled();
  });

  it('closes one layer per Escape: quick tune, then the mini guide, then full screen, then the player', async () => {
    fs.on = true;
    const h = await renderPlayer(A);
    press('g');
    press(' ', ctrl);
    advance(0);
    press('Escape');
    expect(outcome(h)).toEqual(['mini-guide']);
    nextFrame(); // the focus is back in the mini guide, which is still open
    expect(document.activeElement).toBe(document.querySelector('.mini-guide-overlay'));
    press('Escape');
    expect(outcome(h)).toEqual([]);
    nextFrame();
    press('Escape');
    expect(outcome(h)).toEqual(['fullscreen left']);
    expect(fullscreen.setFullscreenState).toHaveBeenCalledWith(false);
    press('Escape');
    expect(outcome(h)).toEqual(['closed', 'fullscreen left']);
  });

  it('closes the settings before the mini guide would be asked, with quick tune above them', async () => {
    const h = await renderPlayer(A);
    press('q');
    press(' ', ctrl);
    advance(0);
    press('Escape');
    expect(outcome(h)).toEqual(['settings']);
    nextFrame();
    expect(document.activeElement).toBe(document.querySelector('.player-settings-panel'));
    press('Escape'); // now in the settings panel: it goes
    expect(outcome(h)).toEqual([]);
    nextFrame();
    press('Escape');
    expect(outcome(h)).toEqual(['closed']);
  });

  it.each([
    { what: 'closing quick tune', pick: false },
    { what: 'picking a channel in quick tune', pick: true },
  ])('hands the keys back to a mini guide still open under quick tune after $what', async ({ pick }) => {
    const h = await renderPlayer(A);
    press('g');
    press(' ', ctrl);
    advance(0);
    if (pick) {
      const input = document.querySelector('.channel-search-input') as HTMLInputElement;
      fireEvent.change(input, { target: { value: 'Channel B' } });
      press('Enter');
    } else {
      press('Escape');
    }
    nextFrame();
    expect(outcome(h)).toEqual(pick ? ['mini-guide', 'played b'] : ['mini-guide']);
    const focusedName = () => document.querySelector('.mini-guide-row.focused .mini-guide-name')?.textContent;
    const before = focusedName();
    press('ArrowDown');
    expect(focusedName()).not.toBe(before);
    press('g');
    expect(outcome(h)).toEqual(pick ? ['played b'] : []);
  });

  it('channel information closing over the mini guide gives the focus back to the mini guide', async () => {
    await renderPlayer(A);
    press('g');
    const guide = document.querySelector<HTMLElement>('.mini-guide-overlay')!;
    expect(document.activeElement).toBe(guide);
    const info = render(
      <ChannelInfoPanel channel={A} programsByChannel={new Map()} now={0} onClose={() => undefined} isFavorite={false} onToggleFavorite={() => undefined} />,
    );
    expect(guide.contains(document.activeElement)).toBe(false);
    press('ArrowDown'); // the panel on top keeps it from the mini guide
    info.unmount();
    expect(document.activeElement).toBe(guide);
  });

  it('leaves the focus in quick tune when the mini guide under it closes by itself', async () => {
    const h = await renderPlayer(A);
    press('g');
    press(' ', ctrl);
    advance(0);
    const input = document.querySelector('.channel-search-input');
    expect(document.activeElement).toBe(input);
    advance(10_000); // the mini guide's own timer: no key reached it
    nextFrame();
    expect(outcome(h)).toEqual(['quick-tune']);
    expect(document.activeElement).toBe(input);
  });

  it.each([
    { what: 'the settings panel', open: 'q', close: 'q' },
    { what: 'the mini guide', open: 'g', close: 'Escape' },
    { what: 'quick tune', open: '/', close: 'Escape' },
  ])('gives the focus back to the player as $what closes', async ({ open, close }) => {
    const h = await renderPlayer(A);
    press(open);
    advance(0);
    expect(document.activeElement).not.toBe(h.root());
    press(close);
    expect(document.activeElement).toBe(h.root());
  });
});

// ---- Channels ------------------------------------------------------------------------------

describe('neighbourChannel', () => {
  it.each([
    { what: 'Up in the middle', playing: 'b', step: -1 as const, to: 'a' },
    { what: 'Down in the middle', playing: 'b', step: 1 as const, to: 'c' },
    { what: 'Up on the first wraps to the last', playing: 'a', step: -1 as const, to: 'c' },
    { what: 'Down on the last wraps to the first', playing: 'c', step: 1 as const, to: 'a' },
    { what: 'Up outside the list goes to the first', playing: 'x', step: -1 as const, to: 'a' },
    { what: 'Down outside the list goes to the first', playing: 'x', step: 1 as const, to: 'a' },
  ])('$what', ({ playing, step, to }) => {
    expect(neighbourChannel([A, B, C], playing, step)?.id).toBe(to);
  });

  it('gives nothing for an empty list', () => {
    expect(neighbourChannel([], 'a', 1)).toBeNull();
  });
});

describe('PlayerOverlay channel changes', () => {
  it('wraps through the filtered list', async () => {
    const h = await renderPlayer(C);
    press('ArrowDown');
    press('ArrowUp');
    press('ArrowUp');
    expect(h.played).toEqual(['a', 'c', 'b']);
  });

  it.each(['ArrowUp', 'ArrowDown'])('plays the first channel of the list for %s when the playing one is outside it', async (key) => {
    const h = await renderPlayer(X);
    press(key);
    expect(h.played).toEqual(['a']);
  });

  it.each([
    { what: 'an empty list', list: [] as Channel[], key: 'ArrowDown' },
    { what: 'a neighbour without a stream URL', list: [A, { ...B, streamUrl: '' }, C], key: 'ArrowDown' },
    { what: 'a list holding only the playing channel', list: [A], key: 'ArrowUp' },
  ])('does nothing for $what', async ({ list, key }) => {
    setChannels(list, [A, B, C, X]);
    const h = await renderPlayer(A);
    press(key);
    expect(h.played).toEqual([]);
  });

  it('remembers the previous channel: none before a switch, then back and forth', async () => {
    const h = await renderPlayer(A);
    press('p');
    expect(h.played).toEqual([]);
    press('ArrowDown'); // A -> B
    press('p'); // B -> A
    press('Backspace'); // A -> B
    press('P'); // B -> A
    expect(h.played).toEqual(['b', 'a', 'b', 'a']);
  });

  it('never remembers a playing channel that is not among all channels', async () => {
    setChannels([A, B], [A, B]);
    const h = await renderPlayer(ch('gone'));
    press('ArrowDown');
    press('p');
    expect(h.played).toEqual(['a']);
  });

  it('keeps its panels and hands the controller the new URL across a switch', async () => {
    const h = await renderPlayer(A);
    press('q');
    h.rerender({ url: B.streamUrl, channelName: B.name, channelId: B.id });
    expect(outcome(h)).toEqual(['settings']);
    expect(player.bound.at(-1)?.url).toBe(B.streamUrl);
    expect(player.bound.at(-1)?.video).toBe(document.querySelector('video.player-video-full'));
  });

  it.each([
    ['"/"', () => press('/')],
    ['Ctrl+Space', () => press(' ', ctrl)],
  ])('quick tune opened with %s closes when a channel comes from outside (a toast\'s "Watch Now"): the player hears the first Escape', async (_name, open) => {
    const h = await renderPlayer(A);
    open();
    advance(0);
    expect(outcome(h)).toEqual(['quick-tune']);
    expect(document.activeElement?.closest('.channel-search-overlay')).not.toBeNull();
    h.rerender({ url: B.streamUrl, channelName: B.name, channelId: B.id });
    expect(outcome(h)).toEqual([]);
    expect(h.root().contains(document.activeElement)).toBe(true);
    press('Escape');
    expect(h.onClose).toHaveBeenCalledTimes(1);
  });
});

// ---- Header, bar and pointer ----------------------------------------------------------------

describe('PlayerOverlay header and now/next bar timers', () => {
  const headerHidden = () => document.querySelector('.player-header-floating')!.classList.contains('player-header-hidden');
  const cursorHidden = () => document.querySelector('.player-overlay')!.classList.contains('player-cursor-hidden');
  const barVisible = () => document.querySelector('.now-next-bar')!.classList.contains('now-next-bar-visible');

  it('hides header and pointer 3 s after the last reveal, and reveals them on a pointer move', async () => {
    const h = await renderPlayer(A);
    advance(playerHeaderHideMs - 1);
    expect([headerHidden(), cursorHidden()]).toEqual([false, false]);
    advance(1);
    expect([headerHidden(), cursorHidden()]).toEqual([true, true]);
    fireEvent.mouseMove(h.root());
    expect([headerHidden(), cursorHidden()]).toEqual([false, false]);
    advance(playerHeaderHideMs - 1);
    fireEvent.mouseMove(h.root()); // restarts the timer
    advance(playerHeaderHideMs - 1);
    expect(headerHidden()).toBe(false);
    advance(1);
    expect(headerHidden()).toBe(true);
  });

  it.each(['g', 'ArrowLeft', 'i', 'Enter', 'q'])('reveals the header on %s', async (key) => {
    await renderPlayer(A);
    advance(playerHeaderHideMs);
    press(key);
    expect(headerHidden()).toBe(false);
  });

  it('keeps header and pointer while the mini guide is open and hides them at once when it closes late', async () => {
    await renderPlayer(A);
    press('g');
    advance(playerHeaderHideMs * 2);
    expect([headerHidden(), cursorHidden()]).toEqual([false, false]);
    expect(barVisible()).toBe(false);
    press('Escape');
    expect([headerHidden(), cursorHidden()]).toEqual([true, true]);
  });

  it('shows the bar for 5 s from mount, again for 5 s after each channel change, without revealing the header', async () => {
    await renderPlayer(A);
    advance(playerInfoBarHideMs - 1);
    expect(barVisible()).toBe(true);
    advance(1);
    expect(barVisible()).toBe(false);
    expect(headerHidden()).toBe(true);
    press('ArrowDown');
    expect(barVisible()).toBe(true);
    expect(headerHidden()).toBe(true);
    expect(document.querySelector('.now-next-channel-name')?.textContent).toBe('Channel B');
    advance(playerInfoBarHideMs);
    expect(barVisible()).toBe(false);
  });

  it.each(['i', 'I', 'Enter'])('reveals the bar on %s', async (key) => {
    await renderPlayer(A);
    advance(playerInfoBarHideMs);
    press(key);
    expect(barVisible()).toBe(true);
  });

  it('draws no bar for a playing channel outside all channels', async () => {
    setChannels([A], [A]);
    await renderPlayer(ch('gone'));
    expect(document.querySelector('.now-next-bar')).toBeNull();
  });
});

// ---- Header buttons and full screen -------------------------------------------------------

describe('PlayerOverlay header', () => {
  it('shows the display name as text, and the info and star buttons only when asked for', async () => {
    await renderPlayer(ch('a', { name: 'UK: <b>BBC One</b> FHD' }));
    expect(document.querySelector('.player-channel-name b')).toBeNull();
    expect(document.querySelector('.player-info')).toBeNull();
    expect(document.querySelector('.player-fav')).toBeNull();
  });

  it.each([
    { isFavorite: true, star: '★', title: 'Remove from favorites', active: true },
    { isFavorite: false, star: '☆', title: 'Add to favorites', active: false },
  ])('star for isFavorite $isFavorite', async ({ isFavorite, star, title, active }) => {
    const onToggleFavorite = vi.fn();
    const onChannelInfo = vi.fn();
    const h = await renderPlayer(A, { isFavorite, onToggleFavorite, onChannelInfo });
    const fav = document.querySelector('.player-fav') as HTMLButtonElement;
    expect([fav.textContent, fav.title, fav.classList.contains('active')]).toEqual([star, title, active]);
    fireEvent.click(fav);
    fireEvent.click(screen.getByTitle('Channel info'));
    fireEvent.click(screen.getByText('← Back to Guide'));
    expect([onToggleFavorite.mock.calls.length, onChannelInfo.mock.calls.length, h.onClose.mock.calls.length]).toEqual([1, 1, 1]);
  });

  it('starts the full-screen flag from the window state and follows its changes', async () => {
    fs.on = true;
    await renderPlayer(A);
    const button = () => document.querySelector('.player-fullscreen-btn') as HTMLButtonElement;
    expect([button().title, button().classList.contains('active')]).toEqual(['Exit fullscreen (F)', true]);
    await act(async () => fireEvent.click(button()));
    expect([button().title, button().classList.contains('active')]).toEqual(['Fullscreen (F)', false]);
    await act(async () => {
      press('f');
    });
    expect(button().title).toBe('Exit fullscreen (F)');
    expect(fullscreen.toggleFullscreen).toHaveBeenCalledTimes(2);
  });

  it('ends its full-screen subscription when removed', async () => {
    await renderPlayer(A);
    expect(fs.listeners.size).toBe(1);
    cleanup();
    expect(fs.listeners.size).toBe(0);
  });
});

// ---- Cards and the hosted settings panel --------------------------------------------------

describe('PlayerOverlay cards', () => {
  it.each([
    { progress: { label: '', percent: 5, detail: '' }, label: 'Loading stream...', line: '5%' },
    { progress: { label: 'Downloading video segment', percent: 55, detail: '1.2 MB loaded' }, label: 'Downloading video segment', line: '55% · 1.2 MB loaded' },
  ])('shows the start-up card: $label, $line', async ({ progress, label, line }) => {
    player.view = { ...scriptedView(), isLoading: true, status: 'loading', loadProgress: { ...defaultLoadProgress, ...progress } };
    await renderPlayer(A);
    expect(document.querySelector('.player-loading-label')?.textContent).toBe(label);
    expect(document.querySelector('.player-loading-detail')?.textContent).toBe(line);
    const bar = screen.getByRole('progressbar', { name: 'Stream startup progress' });
    expect([bar.getAttribute('aria-valuemin'), bar.getAttribute('aria-valuemax'), bar.getAttribute('aria-valuenow')]).toEqual([
      '0',
      '100',
      String(progress.percent),
    ]);
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(progress.percent + '%');
  });

  it('shows the buffering card, then the error card whose Retry restarts the stream', async () => {
    await renderPlayer(A);
    expect(document.querySelector('.player-loading')).toBeNull();
    act(() => player.set({ status: 'buffering', isBuffering: true }));
    expect(document.querySelector('.player-loading.player-buffering')?.textContent).toBe('Buffering...');
    act(() => player.set({ status: 'error', isBuffering: false, error: 'Stream unavailable - check your connection' }));
    expect(document.querySelector('.player-buffering')).toBeNull();
    expect(document.querySelector('.player-error-card')?.textContent).toContain('Stream unavailable - check your connection');
    fireEvent.click(screen.getByText('Retry'));
    expect(player.view.retry).toHaveBeenCalledTimes(1);
  });

  it('shows error text as text with its URLs redacted, and its keys keep working', async () => {
    const h = await renderPlayer(A);
    act(() => player.set({ status: 'error', error: '<i>x</i> at http://tv.example/live/alice/s3cret/1.ts' }));
    const card = document.querySelector('.player-error-card') as HTMLElement;
    expect(card.querySelector('i')).toBeNull();
    expect(card.textContent).not.toMatch(/alice|s3cret/);
    press('ArrowDown');
    expect(h.played).toEqual(['b']);
  });

  it("hands the controller's state and setters to the settings panel", async () => {
    player.view = {
      ...scriptedView(),
      qualityLevels: [
        { index: 1, height: 1080, width: 1920, bitrate: 6e6, label: '1080p' },
        { index: 0, height: 720, width: 1280, bitrate: 3e6, label: '720p' },
      ],
      currentQualityLevel: 0,
      health: { ...defaultStreamHealth, status: 'playing', stallCount: 3 },
    };
    await renderPlayer(A);
    press('q');
    expect(document.querySelector('.player-settings-option.active .player-settings-option-label')?.textContent).toBe('Balanced');
    fireEvent.click(screen.getByText('1080p'));
    fireEvent.click(screen.getByText('Stable'));
    fireEvent.click(screen.getByText('Retry Stream'));
    expect(player.view.setQualityLevel).toHaveBeenCalledWith(1);
    expect(player.view.updatePlaybackSettings).toHaveBeenCalledWith({ streamingMode: 'stable' });
    expect(player.view.retry).toHaveBeenCalledTimes(1);
    act(() => player.set({ health: { ...player.view.health, stallCount: 4 } }));
    expect(screen.getByText('4')).toBeTruthy();
  });
});

// ---- Diagnostics copy -----------------------------------------------------------------------

describe('copy diagnostics', () => {
  function stubClipboard(writeText: (text: string) => Promise<void>) {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn(writeText) }, configurable: true });
    return (navigator as unknown as { clipboard: { writeText: ReturnType<typeof vi.fn> } }).clipboard.writeText;
  }

  afterEach(() => {
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  it.each([
    { what: 'accepted by the clipboard', clipboard: true, refuses: false },
    { what: 'refused by the clipboard', clipboard: true, refuses: true },
    { what: 'without a clipboard', clipboard: false, refuses: false },
  ])('writes the report $what, to the console when it must', async ({ clipboard, refuses }) => {
    const writeText = clipboard ? stubClipboard(() => (refuses ? Promise.reject(new Error('denied')) : Promise.resolve())) : null;
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    await renderPlayer(A);
    press('q');
    fireEvent.click(screen.getByText('Copy Diagnostics'));
    await act(async () => undefined);
    const report = 'Lumetra Stream Diagnostics\nChannel: Channel A';
    // "Copied" only when the clipboard took it; otherwise the failure, and the report in the log.
    expect(screen.getByText(refuses || !clipboard ? 'Copy failed — the report is in the log' : 'Copied')).toBeTruthy();
    if (writeText) expect(writeText).toHaveBeenCalledWith(report);
    expect(log.mock.calls).toEqual(refuses || !clipboard ? [[report]] : []);
    expect(player.view.diagnosticsText).toHaveBeenCalledWith('Channel A');
  });

  it('copies no credentials from the real controller, whatever the URL and the channel name hold', async () => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => undefined);
    player.real = true;
    player.realDeps = { installSourceBufferPatch: () => () => undefined, rememberBandwidth: () => undefined };
    setKnownCredentials({ username: 'alice', password: 's3cret' });
    const writeText = stubClipboard(() => Promise.resolve());
    const secretChannel = ch('a', {
      name: 'News (http://alice:s3cret@tv.example/get.php?username=alice&password=s3cret)',
      streamUrl: 'http://tv.example:8080/live/alice/s3cret/1001.ts?token=t0ken',
    });
    setChannels([secretChannel, B], [secretChannel, B]);
    await renderPlayer(secretChannel);
    press('q');
    fireEvent.click(screen.getByText('Copy Diagnostics'));
    await act(async () => undefined);
    expect(writeText).toHaveBeenCalledTimes(1);
    const text = writeText.mock.calls[0][0] as string;
    expect(text).toMatch(/^Lumetra Stream Diagnostics\nChannel: /);
    expect(text).toContain('URL: http://tv.example:8080/live/');
    expect(text).not.toMatch(/alice|s3cret|t0ken/);
  });

  it('copyDiagnosticsReport redacts before writing anywhere', async () => {
    const written: string[] = [];
    await copyDiagnosticsReport('see http://u:pw@tv.example/live/u/pw/1.ts', { writeText: async (t) => void written.push(t) });
    await expect(
      copyDiagnosticsReport('see http://u:pw@tv.example/live/u/pw/1.ts', undefined, (t) => written.push(t)),
    ).rejects.toThrow('Copy failed — the report is in the log');
    expect(written).toHaveLength(2);
    for (const text of written) expect(text).not.toMatch(/u:pw|\/u\/pw\//);
  });
});

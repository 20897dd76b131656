import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultPlaybackSettings } from './PlaybackSettingsStore';
import type { QualityLevel } from './PlayerFormat';
import { defaultStreamHealth, noTracks, type PlayerEvent, type TrackInfo } from './PlayerState';
import { StreamSettingsPanel, type StreamSettingsPanelProps } from './StreamSettingsPanel';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function level(index: number, height: number, bitrate: number): QualityLevel {
  return { index, height, width: Math.round((height * 16) / 9), bitrate, label: height + 'p' };
}

function track(id: number, name = '', lang = ''): TrackInfo {
  return { id, name, lang };
}

function props(over: Partial<StreamSettingsPanelProps> = {}): StreamSettingsPanelProps {
  return {
    playbackSettings: { ...defaultPlaybackSettings },
    health: { ...defaultStreamHealth },
    events: [],
    ...noTracks(),
    onClose: vi.fn(),
    onUpdatePlaybackSettings: vi.fn(),
    onCopyDiagnostics: vi.fn(() => Promise.resolve()),
    onRetry: vi.fn(),
    onSetAudioTrack: vi.fn(),
    onSetSubtitleTrack: vi.fn(),
    onSetQualityLevel: vi.fn(),
    ...over,
  };
}

function sectionTitles(): string[] {
  return Array.from(document.querySelectorAll('.player-settings-section-title')).map((h) => h.textContent ?? '');
}

function section(title: string): HTMLElement {
  const heading = screen.getByRole('heading', { level: 4, name: title });
  return heading.parentElement as HTMLElement;
}

/** Each option of a section as "label|note", with "*" in front of the active one. */
function options(title: string): string[] {
  return Array.from(section(title).querySelectorAll('.player-settings-option')).map((button) => {
    const label = button.querySelector('.player-settings-option-label')?.textContent ?? '';
    const note = button.querySelector('.player-settings-option-meta')?.textContent;
    return (button.classList.contains('active') ? '*' : '') + label + (note ? '|' + note : '');
  });
}

describe('StreamSettingsPanel sections', () => {
  it.each([
    {
      what: 'a direct stream',
      given: {},
      sections: ['Playback', 'Health'],
      empty: true,
    },
    {
      what: 'one level, one audio track and one subtitle track',
      given: { qualityLevels: [level(0, 720, 2_000_000)], audioTracks: [track(0, 'English', 'en')], subtitleTracks: [track(0, '', 'de')] },
      sections: ['Playback', 'Subtitles', 'Health'],
      empty: false,
    },
    {
      what: 'two levels only',
      given: { qualityLevels: [level(1, 1080, 5_000_000), level(0, 720, 2_500_000)] },
      sections: ['Playback', 'Quality', 'Health'],
      empty: false,
    },
    {
      what: 'two audio tracks only',
      given: { audioTracks: [track(0, 'English', 'en'), track(1, 'Deutsch', 'de')] },
      sections: ['Playback', 'Audio', 'Health'],
      empty: false,
    },
  ])('$what', ({ given, sections, empty }) => {
    render(<StreamSettingsPanel {...props(given)} />);
    expect(sectionTitles()).toEqual(sections);
    expect(screen.queryByText('No stream tracks found yet.') !== null).toBe(empty);
  });

  it('fills the health grid for a stream without tracks', () => {
    const health = {
      ...defaultStreamHealth,
      status: 'playing' as const,
      bufferSeconds: 4.26,
      liveLatencySeconds: null,
      stallCount: 2,
      recoveryCount: 1,
      bandwidthEstimate: 3_450_000,
    };
    render(<StreamSettingsPanel {...props({ health })} />);
    const cells = Array.from(document.querySelectorAll('.player-diagnostics-grid > *')).map((c) => c.textContent);
    expect(cells).toEqual(['Status', 'playing', 'Buffer', '4.3s', 'Latency', 'n/a', 'Stalls', '2', 'Recoveries', '1', 'Bandwidth', '3.5 Mbps']);
    expect(document.querySelectorAll('.player-diagnostics-grid > strong')).toHaveLength(6);
  });

  it('lists the modes in picker order, marks the one in force and saves a choice, the same one too', () => {
    const p = props({ playbackSettings: { ...defaultPlaybackSettings, streamingMode: 'stable' } });
    render(<StreamSettingsPanel {...p} />);
    expect(options('Playback')).toEqual([
      'Fast Start|Lower startup delay and latency for reliable providers.',
      'Balanced|A steadier default with moderate live latency.',
      '*Stable|More buffering and gentler quality changes for flaky streams.',
    ]);
    for (const button of section('Playback').querySelectorAll('.player-settings-option')) {
      expect(button.classList.contains('player-settings-option-stack')).toBe(true);
    }
    fireEvent.click(screen.getByText('Fast Start'));
    fireEvent.click(screen.getByText('Stable'));
    expect(p.onUpdatePlaybackSettings).toHaveBeenNthCalledWith(1, { streamingMode: 'fast' });
    expect(p.onUpdatePlaybackSettings).toHaveBeenNthCalledWith(2, { streamingMode: 'stable' });
  });

  it.each([true, false])('the prefer-stability box shows %s and saves the other state', (on) => {
    const p = props({ playbackSettings: { ...defaultPlaybackSettings, preferStability: on } });
    render(<StreamSettingsPanel {...p} />);
    const box = screen.getByRole('checkbox', { name: /Prefer stability/ }) as HTMLInputElement;
    expect(box.checked).toBe(on);
    fireEvent.click(box);
    expect(p.onUpdatePlaybackSettings).toHaveBeenCalledWith({ preferStability: !on });
  });

  it('offers Auto and every level with its bit rate, and switches by level index', () => {
    const p = props({
      qualityLevels: [level(2, 1080, 6_000_000), level(0, 720, 3_000_000), level(1, 480, 900_000)],
      currentQualityLevel: 0,
    });
    render(<StreamSettingsPanel {...p} />);
    expect(options('Quality')).toEqual(['Auto|Adaptive', '1080p|6.0 Mbps', '*720p|3.0 Mbps', '480p|900 kbps']);
    for (const button of section('Quality').querySelectorAll('.player-settings-option')) {
      expect(button.classList.contains('player-settings-option-stack')).toBe(false);
    }
    fireEvent.click(screen.getByText('1080p'));
    fireEvent.click(screen.getByText('Auto'));
    expect(vi.mocked(p.onSetQualityLevel).mock.calls).toEqual([[2], [-1]]);
  });

  it('marks Auto while the engine chooses', () => {
    render(<StreamSettingsPanel {...props({ qualityLevels: [level(1, 1080, 6e6), level(0, 720, 3e6)] })} />);
    expect(options('Quality')[0]).toBe('*Auto|Adaptive');
  });

  it('labels audio tracks by name, else language, else number, with the language as note beside a name', () => {
    const p = props({
      audioTracks: [track(0, '', 'en'), track(1, 'English', 'en'), track(2), track(3, 'Commentary', '')],
      currentAudioTrack: 1,
    });
    render(<StreamSettingsPanel {...p} />);
    expect(options('Audio')).toEqual(['en', '*English|EN', 'Track 3', 'Commentary']);
    fireEvent.click(screen.getByText('Track 3'));
    expect(p.onSetAudioTrack).toHaveBeenCalledWith(2);
  });

  it('offers Off before the subtitle tracks and switches them', () => {
    const p = props({ subtitleTracks: [track(0, 'Deutsch', 'de'), track(4)], currentSubtitleTrack: -1 });
    render(<StreamSettingsPanel {...p} />);
    expect(options('Subtitles')).toEqual(['*Off', 'Deutsch|DE', 'Subtitle 5']);
    fireEvent.click(screen.getByText('Subtitle 5'));
    fireEvent.click(screen.getByText('Off'));
    expect(vi.mocked(p.onSetSubtitleTrack).mock.calls).toEqual([[4], [-1]]);
  });

  it('retries the stream and closes from the header button', () => {
    const p = props();
    render(<StreamSettingsPanel {...p} />);
    fireEvent.click(screen.getByText('Retry Stream'));
    fireEvent.click(screen.getByText('✕'));
    expect(p.onRetry).toHaveBeenCalledTimes(1);
    expect(p.onClose).toHaveBeenCalledTimes(1);
  });
});

describe('StreamSettingsPanel events', () => {
  const levels = ['info', 'warning', 'error', 'recovery'] as const;
  // Newest first, as the controller keeps them.
  const log: PlayerEvent[] = Array.from({ length: 60 }, (_, i) => ({
    id: 60 - i,
    at: 1_700_000_000_000 - i * 1000,
    level: levels[i % 4],
    message: 'event ' + (60 - i),
    ...(i % 2 === 0 ? { detail: 'detail ' + (60 - i) } : {}),
  }));

  it('shows nothing while diagnostics are off, however long the log', () => {
    render(<StreamSettingsPanel {...props({ events: log })} />);
    expect(sectionTitles()).not.toContain('Recent Events');
  });

  it('shows nothing for an empty log with diagnostics on', () => {
    render(<StreamSettingsPanel {...props({ playbackSettings: { ...defaultPlaybackSettings, showDiagnostics: true } })} />);
    expect(sectionTitles()).not.toContain('Recent Events');
  });

  it('shows the 8 newest with their level and detail while diagnostics are on', () => {
    render(
      <StreamSettingsPanel {...props({ events: log, playbackSettings: { ...defaultPlaybackSettings, showDiagnostics: true } })} />,
    );
    const shown = Array.from(document.querySelectorAll('.player-diagnostics-event'));
    expect(shown.map((e) => e.className)).toEqual(
      ['info', 'warning', 'error', 'recovery', 'info', 'warning', 'error', 'recovery'].map((l) => 'player-diagnostics-event ' + l),
    );
    expect(shown.map((e) => e.textContent)).toEqual([
      'event 60detail 60',
      'event 59',
      'event 58detail 58',
      'event 57',
      'event 56detail 56',
      'event 55',
      'event 54detail 54',
      'event 53',
    ]);
  });

  it('draws provider text in events as text, with URLs redacted', () => {
    const events: PlayerEvent[] = [
      { id: 1, at: 0, level: 'error', message: '<b>bold</b>', detail: 'GET http://tv.example/live/alice/s3cret/1.ts failed' },
    ];
    render(<StreamSettingsPanel {...props({ events, playbackSettings: { ...defaultPlaybackSettings, showDiagnostics: true } })} />);
    const entry = document.querySelector('.player-diagnostics-event') as HTMLElement;
    expect(entry.querySelector('b')).toBeNull();
    expect(entry.textContent).toContain('<b>bold</b>');
    expect(entry.textContent).not.toMatch(/alice|s3cret/);
  });
});

describe('StreamSettingsPanel keys, focus and copy', () => {
  it('takes the focus when it opens', () => {
    render(<StreamSettingsPanel {...props()} />);
    expect(document.activeElement).toBe(document.querySelector('.player-settings-panel'));
  });

  it.each([
    { key: 'Escape', closes: true },
    { key: 'q', closes: true },
    { key: 'Q', closes: true },
    { key: 'f', closes: false },
    { key: 'ArrowUp', closes: false },
  ])('$key inside the panel: closes it $closes, and then never reaches the host', ({ key, closes }) => {
    const p = props();
    const host = vi.fn();
    render(
      <div onKeyDown={(e) => host(e.key)}>
        <StreamSettingsPanel {...p} />
      </div>,
    );
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    (document.activeElement as HTMLElement).dispatchEvent(event);
    expect(p.onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    expect(host).toHaveBeenCalledTimes(closes ? 0 : 1);
    expect(event.defaultPrevented).toBe(closes);
  });

  it('reads "Copied" for 1 800 ms after the copy completes; the earliest of two copies ends it', async () => {
    vi.useFakeTimers();
    let finish: () => void = () => undefined;
    const onCopyDiagnostics = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(<StreamSettingsPanel {...props({ onCopyDiagnostics })} />);
    const button = screen.getByText('Copy Diagnostics');

    fireEvent.click(button);
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(button.textContent).toBe('Copy Diagnostics'); // the copy has not completed yet
    await act(async () => finish());
    expect(button.textContent).toBe('Copied');

    await act(async () => vi.advanceTimersByTimeAsync(1000));
    fireEvent.click(button); // a second copy, completing at once
    await act(async () => finish());
    expect(button.textContent).toBe('Copied');

    await act(async () => vi.advanceTimersByTimeAsync(799));
    expect(button.textContent).toBe('Copied');
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(button.textContent).toBe('Copy Diagnostics');
    expect(onCopyDiagnostics).toHaveBeenCalledTimes(2);
  });

  it('says so when a copy fails, never "Copied", and comes back to its label', async () => {
    vi.useFakeTimers();
    const onCopyDiagnostics = vi.fn(() => Promise.reject(new Error('refused')));
    render(<StreamSettingsPanel {...props({ onCopyDiagnostics })} />);
    fireEvent.click(screen.getByText('Copy Diagnostics'));
    await act(async () => undefined);
    expect(screen.getByText('Copy failed — the report is in the log')).toBeTruthy();
    expect(within(document.body).queryByText('Copied')).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1800));
    expect(screen.getByText('Copy Diagnostics')).toBeTruthy();
  });
});

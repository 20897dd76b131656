// The stored playback settings (streaming mode, prefer stability, show diagnostics): one record for
// the whole application, normalised field by field, with a change event every reader listens to.

export type StreamingMode = 'fast' | 'balanced' | 'stable';

export interface PlaybackSettings {
  streamingMode: StreamingMode;
  preferStability: boolean;
  showDiagnostics: boolean;
}

export const playbackSettingsKey = 'lumetra-playback-settings';
export const playbackSettingsChangedEvent = 'lumetra-playback-settings-changed';

export const defaultPlaybackSettings: Readonly<PlaybackSettings> = Object.freeze({
  streamingMode: 'balanced',
  preferStability: true,
  showDiagnostics: false,
});

export interface StreamingModeChoice {
  mode: StreamingMode;
  label: string;
  description: string;
}

/** In picker order. */
export const streamingModeChoices: readonly StreamingModeChoice[] = [
  { mode: 'fast', label: 'Fast Start', description: 'Lower startup delay and latency for reliable providers.' },
  { mode: 'balanced', label: 'Balanced', description: 'A steadier default with moderate live latency.' },
  { mode: 'stable', label: 'Stable', description: 'More buffering and gentler quality changes for flaky streams.' },
];

export function isStreamingMode(value: unknown): value is StreamingMode {
  return value === 'fast' || value === 'balanced' || value === 'stable';
}

/** Each valid field of the record, the default for every other one. */
export function normalizePlaybackSettings(record: unknown): PlaybackSettings {
  const given = typeof record === 'object' && record !== null ? (record as Record<string, unknown>) : {};
  return {
    streamingMode: isStreamingMode(given.streamingMode) ? given.streamingMode : defaultPlaybackSettings.streamingMode,
    preferStability:
      typeof given.preferStability === 'boolean' ? given.preferStability : defaultPlaybackSettings.preferStability,
    showDiagnostics:
      typeof given.showDiagnostics === 'boolean' ? given.showDiagnostics : defaultPlaybackSettings.showDiagnostics,
  };
}

export function loadPlaybackSettings(): PlaybackSettings {
  try {
    const text = globalThis.localStorage?.getItem(playbackSettingsKey);
    return normalizePlaybackSettings(text == null ? undefined : JSON.parse(text));
  } catch {
    return normalizePlaybackSettings(undefined);
  }
}

/**
 * Writes the stored settings with the given fields over them and tells every listener, the caller
 * included, synchronously. A failed write throws, and then nobody is told.
 */
export function savePlaybackSettings(partial: Partial<PlaybackSettings>): PlaybackSettings {
  const saved = normalizePlaybackSettings({ ...loadPlaybackSettings(), ...partial });
  globalThis.localStorage.setItem(playbackSettingsKey, JSON.stringify(saved));
  globalThis.dispatchEvent(new CustomEvent<PlaybackSettings>(playbackSettingsChangedEvent, { detail: saved }));
  return saved;
}

export function onPlaybackSettingsChanged(listener: (settings: PlaybackSettings) => void): () => void {
  const handler = (event: Event) => listener((event as CustomEvent<PlaybackSettings>).detail);
  globalThis.addEventListener(playbackSettingsChangedEvent, handler);
  return () => globalThis.removeEventListener(playbackSettingsChangedEvent, handler);
}

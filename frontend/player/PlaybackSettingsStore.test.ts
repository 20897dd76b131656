import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  defaultPlaybackSettings,
  isStreamingMode,
  loadPlaybackSettings,
  normalizePlaybackSettings,
  onPlaybackSettingsChanged,
  playbackSettingsKey,
  savePlaybackSettings,
  streamingModeChoices,
} from './PlaybackSettingsStore';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('normalizePlaybackSettings', () => {
  it.each([
    ['nothing', undefined, defaultPlaybackSettings],
    ['a non-object', 'fast', defaultPlaybackSettings],
    [
      'a valid record',
      { streamingMode: 'stable', preferStability: false, showDiagnostics: true },
      { streamingMode: 'stable', preferStability: false, showDiagnostics: true },
    ],
    [
      'invalid fields, each from the defaults',
      { streamingMode: 'turbo', preferStability: 'yes', showDiagnostics: 1 },
      { streamingMode: 'balanced', preferStability: true, showDiagnostics: false },
    ],
    [
      'a mode in the wrong case',
      { streamingMode: 'Fast', preferStability: false },
      { streamingMode: 'balanced', preferStability: false, showDiagnostics: false },
    ],
  ])('%s', (_name, record, expected) => {
    expect(normalizePlaybackSettings(record)).toEqual(expected);
  });

  it('knows exactly the three modes, in picker order', () => {
    expect(streamingModeChoices.map((choice) => [choice.mode, choice.label])).toEqual([
      ['fast', 'Fast Start'],
      ['balanced', 'Balanced'],
      ['stable', 'Stable'],
    ]);
    expect(['fast', 'balanced', 'stable', 'turbo', null].map(isStreamingMode)).toEqual([true, true, true, false, false]);
  });
});

describe('loadPlaybackSettings', () => {
  it.each([
    ['nothing stored', null, defaultPlaybackSettings],
    ['text that is not JSON', '{streamingMode:', defaultPlaybackSettings],
    [
      'a record with bad fields',
      JSON.stringify({ streamingMode: 'turbo', preferStability: 'yes' }),
      { streamingMode: 'balanced', preferStability: true, showDiagnostics: false },
    ],
  ])('reads %s', (_name, text, expected) => {
    if (text !== null) localStorage.setItem(playbackSettingsKey, text);
    expect(loadPlaybackSettings()).toEqual(expected);
  });
});

describe('savePlaybackSettings', () => {
  it('writes the stored settings with the given fields over them and tells listeners synchronously', () => {
    localStorage.setItem(playbackSettingsKey, JSON.stringify({ streamingMode: 'fast', showDiagnostics: true }));
    const heard: unknown[] = [];
    const unsubscribe = onPlaybackSettingsChanged((settings) => heard.push(settings));

    const saved = savePlaybackSettings({ preferStability: false });

    const expected = { streamingMode: 'fast', preferStability: false, showDiagnostics: true };
    expect(saved).toEqual(expected);
    expect(JSON.parse(localStorage.getItem(playbackSettingsKey)!)).toEqual(expected);
    expect(heard).toEqual([expected]);

    unsubscribe();
    savePlaybackSettings({ streamingMode: 'stable' });
    expect(heard).toHaveLength(1);
  });

  it('fails on a failed write and then sends no change event', () => {
    const listener = vi.fn();
    const unsubscribe = onPlaybackSettingsChanged(listener);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => savePlaybackSettings({ streamingMode: 'stable' })).toThrow('QuotaExceededError');
    expect(listener).not.toHaveBeenCalled();
    unsubscribe();
  });
});

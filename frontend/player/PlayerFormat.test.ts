import { describe, expect, it } from 'vitest';
import {
  activeLevel,
  bufferedAhead,
  errorSummary,
  formatBandwidth,
  formatBitrate,
  formatBytes,
  formatSeconds,
  mediaErrorText,
  progressDetail,
  streamUrlRedacted,
  toQualityLevels,
} from './PlayerFormat';

function ranges(...list: Array<[number, number]>) {
  return { length: list.length, start: (i: number) => list[i][0], end: (i: number) => list[i][1] };
}

describe('toQualityLevels', () => {
  it('sorts by height then bit rate, highest first, and labels audio-only levels in kilobits', () => {
    const rows = toQualityLevels({
      levels: [
        { width: 1280, height: 720, bitrate: 3_000_000 },
        { width: 1920, height: 1080, bitrate: 6_000_000 },
        { width: 0, height: 0, bitrate: 128_000 },
      ],
    });
    expect(rows.map((row) => [row.label, row.index])).toEqual([
      ['1080p', 1],
      ['720p', 0],
      ['128k', 2],
    ]);
    expect(rows[0]).toEqual({ index: 1, height: 1080, width: 1920, bitrate: 6_000_000, label: '1080p' });
  });

  it('orders equal heights by bit rate and keeps rows equal in both in engine order', () => {
    const rows = toQualityLevels({
      levels: [
        { width: 1280, height: 720, bitrate: 2_000_000 },
        { width: 1280, height: 720, bitrate: 4_000_000 },
        { width: 1280, height: 720, bitrate: 2_000_000 },
      ],
    });
    expect(rows.map((row) => row.index)).toEqual([1, 0, 2]);
  });
});

describe('activeLevel', () => {
  it.each([
    [true, 3, -1],
    [false, 2, 2],
  ])('auto %s at level %i reads %i', (autoLevelEnabled, currentLevel, expected) => {
    expect(activeLevel({ autoLevelEnabled, currentLevel })).toBe(expected);
  });
});

describe('errorSummary', () => {
  it.each([
    ['nothing known', {}, 'non-fatal unknown: unknown'],
    ['fatal only when exactly true', { fatal: 'yes', type: 'networkError', details: 'x' }, 'non-fatal networkError: x'],
    [
      'every part in order',
      {
        fatal: true,
        type: 'mediaError',
        details: 'bufferAddCodecError',
        sourceBufferName: 'audio',
        mimeType: 'audio/mp4;codecs=mp4a.40.5',
        reason: 'no decoder',
        error: { message: 'NotSupportedError' },
      },
      'fatal mediaError: bufferAddCodecError · sourceBuffer=audio · audio/mp4;codecs=mp4a.40.5 · no decoder · NotSupportedError',
    ],
    [
      'message equal to the reason once',
      { fatal: false, type: 'mediaError', details: 'bufferStalledError', reason: 'stalled', error: { message: 'stalled' } },
      'non-fatal mediaError: bufferStalledError · stalled',
    ],
  ])('%s', (_name, data, expected) => {
    expect(errorSummary(data)).toBe(expected);
  });

  it('redacts every URL a shell failure message names', () => {
    const summary = errorSummary({
      fatal: true,
      type: 'networkError',
      details: 'fragLoadError',
      error: {
        message:
          'error sending request for url (http://tv.example/live/bob/s3cret/9.ts) after http://bob:s3cret@tv.example/x?password=s3cret',
      },
    });
    expect(summary).toContain('(http://tv.example/live/[user]/[password]/9.ts)');
    expect(summary).not.toContain('s3cret');
    expect(summary).not.toContain('bob');
  });
});

describe('mediaErrorText', () => {
  it.each([
    [null, 'Playback failed'],
    [{ code: 1 }, 'Playback was aborted'],
    [{ code: 2 }, 'Network error while loading stream'],
    [{ code: 3 }, 'Stream decode error'],
    [{ code: 4 }, 'Stream format is not supported'],
    [{ code: 9, message: 'Odd failure' }, 'Odd failure'],
    [{ code: 9, message: '' }, 'Playback failed'],
  ])('%o reads %s', (error, expected) => {
    expect(mediaErrorText({ error })).toBe(expected);
  });

  it('reads a video element that is missing', () => {
    expect(mediaErrorText(null)).toBe('Playback failed');
  });
});

describe('bufferedAhead', () => {
  it.each([
    ['the range that holds the playhead', 12, [[0, 5], [10, 18.5]] as Array<[number, number]>, 6.5],
    ['the playhead on a range edge', 5, [[0, 5]] as Array<[number, number]>, 0],
    ['no range holds the playhead', 7, [[0, 5], [10, 18]] as Array<[number, number]>, 0],
    ['nothing buffered', 0, [] as Array<[number, number]>, 0],
  ])('%s', (_name, currentTime, list, expected) => {
    expect(bufferedAhead({ currentTime, buffered: ranges(...list) })).toBe(expected);
  });

  it('is 0 without a video element', () => {
    expect(bufferedAhead(undefined)).toBe(0);
  });
});

describe('display texts', () => {
  it.each([
    [formatBytes, 999, '999 B'],
    [formatBytes, 1000, '1 KB'],
    [formatBytes, 999_499, '999 KB'],
    [formatBytes, 1_500_000, '1.5 MB'],
    [formatBitrate, 999_999, '1000 kbps'],
    [formatBitrate, 1_000_000, '1.0 Mbps'],
    [formatBitrate, 2_560_000, '2.6 Mbps'],
    [formatSeconds, 3.14159, '3.1s'],
    [formatSeconds, 0, '0.0s'],
    [formatSeconds, Number.NaN, 'n/a'],
    [formatSeconds, null, 'n/a'],
    [formatBandwidth, 0, 'n/a'],
    [formatBandwidth, null, 'n/a'],
    [formatBandwidth, 4_000_000, '4.0 Mbps'],
  ] as Array<[(value: any) => string, unknown, string]>)('%o(%o) is %s', (format, value, expected) => {
    expect(format(value)).toBe(expected);
  });

  it.each([
    [0, 0, 0, ''],
    [0, 1, 0.05, '1 segment'],
    [1_500_000, 3, 4.26, '1.5 MB loaded · 3 segments · 4.3s buffered'],
    [2_000, 0, 0.1, '2 KB loaded'],
  ])('progressDetail(%i, %i, %f) is "%s"', (bytes, segments, seconds, expected) => {
    expect(progressDetail(bytes, segments, seconds)).toBe(expected);
  });

  it('redacts stream URLs through the one shared helper', () => {
    expect(streamUrlRedacted('http://tv.example/live/bob/s3cret/1.m3u8?token=t&apiKey=k&channel=5')).toBe(
      'http://tv.example/live/[user]/[password]/1.m3u8?token=%5Bredacted%5D&apiKey=%5Bredacted%5D&channel=5',
    );
  });
});

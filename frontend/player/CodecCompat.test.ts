import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  audioFallbackFor,
  codecsOf,
  describeRemap,
  hevcSupported,
  installSourceBufferPatch,
  mediaSourceKinds,
  mediaTypeSupported,
  remapAudioMime,
} from './CodecCompat';

// A platform that plays AAC-LC, H.264 and AC-3 but not HE-AAC.
const PLAYABLE = new Set([
  'audio/mp4;codecs="mp4a.40.2"',
  'audio/mp4;codecs="ac-3"',
  'video/mp4;codecs="avc1.64001f"',
]);

function mediaSourceClass(playable: Set<string>) {
  class FakeMediaSource {
    static isTypeSupported(type: string): boolean {
      return playable.has(type);
    }
    created: string[] = [];
    addSourceBuffer(type: string): string {
      this.created.push(type);
      return 'buffer:' + type;
    }
  }
  return FakeMediaSource;
}

let Standard: ReturnType<typeof mediaSourceClass>;

beforeEach(() => {
  Standard = mediaSourceClass(PLAYABLE);
  vi.stubGlobal('MediaSource', Standard);
});
afterEach(() => vi.unstubAllGlobals());

describe('audioFallbackFor', () => {
  it.each([
    ['mp4a.40.5', 'mp4a.40.2'],
    ['"mp4a.40.5"', 'mp4a.40.2'],
    ["  'MP4A.40.29' ", 'mp4a.40.2'],
    ['mp4a', 'mp4a.40.2'],
    ['mp4a.40.2', null],
    ['MP4A.40.2', null],
    ['ac-3', null],
    ['mp4a.40', null],
    ['mp4a.40.5.1', null],
    [42, null],
  ])('%o gives %o', (codec, expected) => {
    expect(audioFallbackFor(codec, Standard)).toBe(expected);
  });

  it('gives nothing when the platform cannot play AAC-LC either', () => {
    expect(audioFallbackFor('mp4a.40.5', mediaSourceClass(new Set()))).toBeNull();
  });

  it('gives nothing when the platform plays the codec itself', () => {
    const withHeAac = mediaSourceClass(new Set([...PLAYABLE, 'audio/mp4;codecs="mp4a.40.5"']));
    expect(audioFallbackFor('mp4a.40.5', withHeAac)).toBeNull();
  });
});

describe('mediaTypeSupported', () => {
  it('uses the standard test for a kind without one, and counts a throwing test as unsupported', () => {
    expect(mediaTypeSupported('audio/mp4;codecs="mp4a.40.2"', {})).toBe(true);
    const throwing = {
      isTypeSupported: () => {
        throw new Error('boom');
      },
    };
    expect(mediaTypeSupported('audio/mp4;codecs="mp4a.40.2"', throwing)).toBe(false);
    vi.stubGlobal('MediaSource', undefined);
    expect(mediaTypeSupported('audio/mp4;codecs="mp4a.40.2"')).toBe(false);
  });
});

describe('codecsOf', () => {
  it.each([
    ['audio/mp4;codecs="mp4a.40.5"', 'mp4a.40.5'],
    ["audio/mp4; CODECS = 'mp4a.40.5, ac-3'", 'mp4a.40.5, ac-3'],
    ['audio/mp4;codecs=mp4a.40.5 ; rate=48000', 'mp4a.40.5'],
    ['audio/mp4', null],
    ['audio/mp4;codecs=""', null],
  ])('%s gives %o', (type, expected) => {
    expect(codecsOf(type)).toBe(expected);
  });
});

describe('remapAudioMime', () => {
  it.each([
    ['audio/mp4;codecs="mp4a.40.5"', 'audio/mp4;codecs="mp4a.40.2"'],
    ['audio/mp4;codecs=mp4a.40.5', 'audio/mp4;codecs=mp4a.40.2'],
    ['AUDIO/MP4;codecs="mp4a.40.5, ac-3"', 'AUDIO/MP4;codecs="mp4a.40.2,ac-3"'],
    ['audio/mp4;codecs="mp4a.40.2"', null],
    ['audio/mp4;codecs="ac-3"', null],
    ['video/mp4;codecs="avc1.64001f,mp4a.40.5"', null],
    ['audio/mp4', null],
  ])('%s gives %o', (type, expected) => {
    expect(remapAudioMime(type, Standard)).toBe(expected);
  });
});

describe('describeRemap', () => {
  it.each([
    [
      { sourceBufferName: 'audio', mimeType: 'audio/mp4;codecs=mp4a.40.5' },
      'audio/mp4;codecs=mp4a.40.5 -> audio/mp4;codecs=mp4a.40.2',
    ],
    [{ sourceBufferName: 'video', mimeType: 'audio/mp4;codecs=mp4a.40.5' }, null],
    [{ sourceBufferName: 'audio' }, null],
    [{ sourceBufferName: 'audio', mimeType: 'audio/mp4;codecs=mp4a.40.2' }, null],
    [null, null],
  ])('%o gives %o', (data, expected) => {
    expect(describeRemap(data)).toBe(expected);
  });
});

describe('platform probes', () => {
  it('finds HEVC by any of the probe codecs, and none without a media source', () => {
    expect(hevcSupported()).toBe(false);
    vi.stubGlobal('MediaSource', mediaSourceClass(new Set(['video/mp4;codecs="hev1.1.6.L120.90"'])));
    expect(hevcSupported()).toBe(true);
    vi.stubGlobal('MediaSource', undefined);
    expect(hevcSupported()).toBe(false);
  });

  it('lists the managed media source only when it differs from the standard one', () => {
    vi.stubGlobal('ManagedMediaSource', Standard);
    expect(mediaSourceKinds()).toEqual([Standard]);
    const Managed = mediaSourceClass(PLAYABLE);
    vi.stubGlobal('ManagedMediaSource', Managed);
    expect(mediaSourceKinds()).toEqual([Standard, Managed]);
  });
});

describe('installSourceBufferPatch', () => {
  it('remaps audio buffers of every media source, reports it, and the undo restores the original', () => {
    const original = Standard.prototype.addSourceBuffer;
    const report = vi.fn();
    const undo = installSourceBufferPatch(report);

    const source = new Standard();
    expect(source.addSourceBuffer('audio/mp4;codecs=mp4a.40.5')).toBe('buffer:audio/mp4;codecs=mp4a.40.2');
    expect(source.addSourceBuffer('video/mp4;codecs=avc1.64001f')).toBe('buffer:video/mp4;codecs=avc1.64001f');
    expect(report).toHaveBeenCalledTimes(1);
    expect(report).toHaveBeenCalledWith(
      'recovery',
      'Remapped audio SourceBuffer codec',
      'audio/mp4;codecs=mp4a.40.5 -> audio/mp4;codecs=mp4a.40.2',
    );

    undo();
    expect(Standard.prototype.addSourceBuffer).toBe(original);
  });

  it('leaves a wrapper installed over its own alone', () => {
    const undo = installSourceBufferPatch(vi.fn());
    const foreign = function (this: unknown, type: string) {
      return 'foreign:' + type;
    };
    Standard.prototype.addSourceBuffer = foreign as never;
    undo();
    expect(Standard.prototype.addSourceBuffer).toBe(foreign);
  });

  it('takes an inherited operation back off the prototype it was put on', () => {
    const Managed = class extends Standard {};
    vi.stubGlobal('ManagedMediaSource', Managed);
    const report = vi.fn();
    const undo = installSourceBufferPatch(report);
    expect(Object.prototype.hasOwnProperty.call(Managed.prototype, 'addSourceBuffer')).toBe(true);
    expect(new Managed().addSourceBuffer('audio/mp4;codecs=mp4a.40.5')).toBe('buffer:audio/mp4;codecs=mp4a.40.2');
    expect(report).toHaveBeenCalledTimes(1);
    undo();
    expect(Object.prototype.hasOwnProperty.call(Managed.prototype, 'addSourceBuffer')).toBe(false);
    expect(new Managed().addSourceBuffer('audio/mp4;codecs=mp4a.40.5')).toBe('buffer:audio/mp4;codecs=mp4a.40.5');
  });
});

import { describe, expect, it } from 'vitest';
import { defaultGenreColor, genreColor, genreHash, genreHashPalette, genreKeywordTable, textOnColor } from './GenrePalette';

describe('genreColor', () => {
  it.each([
    [undefined, '#3b82f6'],
    [null, '#3b82f6'],
    ['', '#3b82f6'],
    ['abc', '#f43f5e'],
    ['News', '#ef4444'],
    ['Sports News', '#ef4444'],
    ['Kids Movies', '#a855f7'],
    // "Award" contains "war".
    ['Award Show', '#a855f7'],
    ['FOOTBALL', '#22c55e'],
    ['Science Fiction', '#a855f7'],
    ['Popular Science', '#14b8a6'],
    ['Talk Show', '#06b6d4'],
    ['Home & Garden', '#f472b6'],
    ['UK | Theatre', '#c084fc'],
  ])('%j -> %s', (text, color) => {
    expect(genreColor(text)).toBe(color);
  });

  it('gives the same colour to texts that differ only in case', () => {
    expect(genreColor('Zzyzx')).toBe(genreColor('zzyzx'));
    expect(genreColor('News')).toBe(genreColor('news'));
  });

  it('gives every unknown text a palette colour', () => {
    for (const text of ['Other', 'Misc', '???', 'Ünïcödé', 'x'.repeat(1000)]) {
      expect(genreColor(text)).toMatch(/^#[0-9a-f]{6}$/);
      expect(genreColor(text)).not.toBe(defaultGenreColor);
    }
  });
});

describe('genreHash', () => {
  it.each([
    ['', 0],
    ['abc', 96354],
    ['zzzzzzzzzz', 1580979136],
    // Wraps to the lowest 32-bit value, whose absolute value needs more bits.
    ['polygenelubricants', 2147483648],
    [String.fromCharCode(2325, 9, 30, 12, 2), 2147483648],
  ])('%j -> %d', (text, hash) => {
    expect(genreHash(text)).toBe(hash);
  });

  it('uses the lowest value as index 8', () => {
    expect(genreColor('polygenelubricants')).toBe('#a3e635');
  });
});

describe('textOnColor', () => {
  const channel = (v: number) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (hex: string) => {
    const n = parseInt(hex.slice(1), 16);
    return 0.2126 * channel((n >> 16) & 255) + 0.7152 * channel((n >> 8) & 255) + 0.0722 * channel(n & 255);
  };
  const contrast = (a: string, b: string) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const colours = [...new Set([...genreKeywordTable.map((row) => row.color), ...genreHashPalette, defaultGenreColor])];

  it.each(colours)('a label on %s reads at 4.5:1 or more', (colour) => {
    expect(contrast(textOnColor(colour), colour)).toBeGreaterThanOrEqual(4.5);
  });

  it('takes white on a dark colour and dark text on a pale one', () => {
    expect([textOnColor('#1e3a8a'), textOnColor('#fde047')]).toEqual(['#ffffff', '#000000']);
  });
});

import { describe, expect, it } from 'vitest';
import { channelNumberLabel } from './ChannelNumber';

describe('channelNumberLabel', () => {
  it.each([
    [12, 'Ch. 12'],
    ['7', 'Ch. 7'],
    [' 7 ', 'Ch. 7'],
    ['1A', 'Ch. 1A'],
    [0, null],
    ['0', null],
    ['00', null],
    ['', null],
    ['  ', null],
    [null, null],
    [undefined, null],
  ])('%j shows as %j', (number, label) => {
    expect(channelNumberLabel(number)).toBe(label);
  });
});

import { describe, expect, it } from 'vitest';
import { channelNumberField, idField, nonEmptyTextField, numberField, textField } from './ProviderFields';

// Shapes a provider's JSON can carry where a text or a number belongs.
const hostile: Array<[string, unknown]> = [
  ['an object with a toString field', { toString: 1 }],
  ['an object with a valueOf field', { valueOf: 'x' }],
  ['a list', ['News']],
  ['an empty list', []],
  ['a nested object', { name: { first: 'A' } }],
  ['null', null],
  ['undefined', undefined],
  ['true', true],
  ['false', false],
];

describe('every reader refuses values of other shapes', () => {
  it.each(hostile)('%s', (_name, value) => {
    expect(textField(value)).toBeUndefined();
    expect(nonEmptyTextField(value)).toBeUndefined();
    expect(numberField(value)).toBeUndefined();
    expect(idField(value)).toBeUndefined();
    if (value !== null) expect(channelNumberField(value)).toBeUndefined();
  });
});

describe('textField', () => {
  it.each([
    ['BBC One', 'BBC One'],
    ['', ''],
    ['  ', '  '],
    [24, '24'],
    [0, '0'],
    [NaN, undefined],
    [Infinity, undefined],
  ])('%j → %j', (value, expected) => {
    expect(textField(value)).toBe(expected);
  });

  it('blank texts are no name', () => {
    expect(nonEmptyTextField(' \t')).toBeUndefined();
    expect(nonEmptyTextField(' A ')).toBe(' A ');
  });
});

describe('numberField', () => {
  it.each([
    [3, 3],
    [-2.5, -2.5],
    ['9', 9],
    [' 12 ', 12],
    ['1e3', 1000],
    ['.5', 0.5],
    ['NaN', undefined],
    ['Infinity', undefined],
    ['abc', undefined],
    ['12abc', undefined],
    ['0x10', undefined],
    ['', undefined],
    ['  ', undefined],
    ['1e999', undefined],
    [1e400, undefined],
    [NaN, undefined],
  ])('%j → %j', (value, expected) => {
    expect(numberField(value)).toBe(expected);
  });
});

describe('idField keeps the written form', () => {
  it.each([
    [101, 101],
    ['101', '101'],
    [0, 0],
    ['', undefined],
    ['   ', undefined],
    [1.5, undefined],
    [2 ** 53, undefined],
    [1e21, undefined],
    [NaN, undefined],
  ])('%j → %j', (value, expected) => {
    expect(idField(value)).toBe(expected);
  });
});

describe('channelNumberField', () => {
  it.each([
    [3, 3],
    ['9', '9'],
    [null, null],
    ['', undefined],
    ['NaN', undefined],
    ['one', undefined],
    [1e400, undefined],
  ])('%j → %j', (value, expected) => {
    expect(channelNumberField(value)).toBe(expected);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  readStoredJson,
  readStoredList,
  reminderScopedKey,
  scopedKey,
  setReminderNamespace,
  writeStoredJson,
} from './StoredRecords';

const isText = (value: unknown): value is string => typeof value === 'string';

beforeEach(() => {
  localStorage.clear();
  setReminderNamespace(null);
});

afterEach(() => {
  vi.restoreAllMocks();
  setReminderNamespace(null);
});

describe('storage keys', () => {
  it.each([
    ['lumetra-favorites', null, 'lumetra-favorites'],
    ['lumetra-favorites', 'c1', 'lumetra-favorites-c1'],
    ['lumetra-favorites', '', 'lumetra-favorites-'],
  ])('scopedKey(%s, %s) is %s', (base, connectionId, expected) => {
    expect(scopedKey(base, connectionId)).toBe(expected);
  });

  it('puts the reminders scope on every record in it until it is set again', () => {
    expect(reminderScopedKey('lumetra-follows')).toBe('lumetra-follows');
    setReminderNamespace('conn-1');
    expect(reminderScopedKey('lumetra-follows')).toBe('lumetra-follows-conn-1');
    expect(reminderScopedKey('lumetra-notification-history')).toBe('lumetra-notification-history-conn-1');
    setReminderNamespace(null);
    expect(reminderScopedKey('lumetra-reminders')).toBe('lumetra-reminders');
  });
});

describe('stored records', () => {
  it.each([
    ['missing', null, undefined, []],
    ['not JSON', '[1,', undefined, []],
    ['an object', '{"a":1}', { a: 1 }, []],
    ['a list of mixed items', '["a",2,null,"b"]', ['a', 2, null, 'b'], ['a', 'b']],
  ])('reads a record that is %s', (_name, text, json, list) => {
    if (text !== null) localStorage.setItem('k', text);
    expect(readStoredJson('k')).toEqual(json);
    expect(readStoredList('k', isText)).toEqual(list);
  });

  it('reads nothing rather than failing when storage refuses', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readStoredJson('k')).toBeUndefined();
    expect(readStoredList('k', isText)).toEqual([]);
  });

  it('writes JSON that reads back the same, and lets a failed write reach the caller', () => {
    writeStoredJson('k', ['a', 'b']);
    expect(localStorage.getItem('k')).toBe('["a","b"]');
    expect(readStoredList('k', isText)).toEqual(['a', 'b']);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => writeStoredJson('k', [])).toThrow('quota');
  });
});

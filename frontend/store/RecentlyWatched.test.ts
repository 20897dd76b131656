import { beforeEach, describe, expect, it } from 'vitest';
import { addRecent, recentList, recentSet, setRecentNamespace } from './RecentlyWatched';

beforeEach(() => {
  localStorage.clear();
  setRecentNamespace(null);
});

const ids = () => recentList().map((entry) => entry.channelId);

describe('addRecent', () => {
  it('puts the channel first once, with its time', () => {
    addRecent('a', 1);
    addRecent('b', 2);
    addRecent('a', 3);
    expect(recentList()).toEqual([
      { channelId: 'a', timestamp: 3 },
      { channelId: 'b', timestamp: 2 },
    ]);
    expect(JSON.parse(localStorage.getItem('lumetra-recently-watched')!)).toEqual(recentList());
  });

  it('keeps the newest 30', () => {
    for (let i = 0; i < 35; i++) addRecent(`c${i}`, i);
    expect(ids()).toHaveLength(30);
    expect(ids()[0]).toBe('c34');
    expect(ids()[29]).toBe('c5');
  });

  it('replaces the list object, so a reader can tell it changed', () => {
    const before = recentList();
    addRecent('a', 1);
    expect(recentList()).not.toBe(before);
  });
});

describe('scopes and stored records', () => {
  it('keeps one list per connection under a suffixed key', () => {
    setRecentNamespace('c1');
    addRecent('one', 1);
    setRecentNamespace('c2');
    expect(recentList()).toEqual([]);
    addRecent('two', 2);
    expect(localStorage.getItem('lumetra-recently-watched-c1')).toContain('one');
    expect(localStorage.getItem('lumetra-recently-watched-c2')).toContain('two');
    expect(localStorage.getItem('lumetra-recently-watched')).toBeNull();
    setRecentNamespace('c1');
    expect(ids()).toEqual(['one']);
  });

  it.each([
    ['not JSON', '{oops'],
    ['an object', '{"channelId":"a"}'],
    ['a number', '7'],
  ])('reads %s as an empty list', (_label, text) => {
    localStorage.setItem('lumetra-recently-watched', text);
    expect(recentList()).toEqual([]);
  });

  it('leaves out entries that name no channel', () => {
    localStorage.setItem('lumetra-recently-watched', '[null, 5, {"channelId":"a","timestamp":1}, {"timestamp":2}]');
    expect(ids()).toEqual(['a']);
  });

  it('reads storage once, then serves the memory copy', () => {
    localStorage.setItem('lumetra-recently-watched', '[{"channelId":"a","timestamp":1}]');
    expect(ids()).toEqual(['a']);
    localStorage.setItem('lumetra-recently-watched', '[{"channelId":"b","timestamp":1}]');
    expect(ids()).toEqual(['a']);
    expect(recentSet()).toEqual(new Set(['a']));
  });
});

import { describe, expect, it } from 'vitest';
import type { Channel } from '../records/types';
import { channel } from '../store/testFixtures';
import { quickTuneResults, quickTuneScore, type QuickTuneInput } from './QuickTuneRanking';

function input(channels: Channel[], query: string, extra: Partial<QuickTuneInput> = {}): QuickTuneInput {
  const recentList = extra.recentList ?? [];
  return {
    channels,
    query,
    favorites: new Set(),
    recentList,
    recentSet: new Set(recentList.map((entry) => entry.channelId)),
    ...extra,
  };
}

const recent = (...ids: string[]) => ids.map((channelId, i) => ({ channelId, timestamp: 1000 - i }));
const ids = (list: Channel[]) => list.map((c) => c.id);

describe('quickTuneScore', () => {
  it.each([
    // raw name, lower-cased query, recent, favourite, score
    ['CNN', 'cnn', false, false, 300],
    ['CNN International', 'cnn', false, false, 200],
    ['US: CNN HD', 'cnn', false, false, 100],
    ['US: CNN HD', 'us: cnn hd', false, false, 300],
    ['CNN', 'cnn', true, false, 500],
    ['CNN', 'cnn', false, true, 450],
    ['CNN', 'cnn', true, true, 650],
    ['US: CNN HD', 'cnn', true, true, 450],
    ['BBC One', 'bbc ', false, false, 200],
    ['BBC', 'bbc ', false, false, null],
    ['BBC2', 'bbc ', false, false, null],
    ['Fox', 'cnn', true, true, null],
  ] as const)('%s for %j (recent %s, favourite %s) scores %s', (name, q, isRecent, isFavorite, score) => {
    expect(quickTuneScore(name, q, isRecent, isFavorite)).toBe(score);
  });

  it('matches the typed text literally, pattern signs included', () => {
    expect(quickTuneScore('axxb', 'a.*b', false, false)).toBeNull();
    expect(quickTuneScore('A.*B Channel', 'a.*b', false, false)).toBe(200);
    expect(quickTuneScore('Sky (UK)', '(uk', false, false)).toBe(100);
    expect(() => quickTuneScore('x', '[', false, false)).not.toThrow();
  });
});

describe('quickTuneResults with a query', () => {
  it('ranks exact, prefix and substring matches with the recent and favourite bonuses', () => {
    const channels = [
      channel('prefix', 'Sports One'),
      channel('exact', 'Sport'),
      channel('inner', 'My Sport'),
      channel('fav', 'Sport Fav'),
      channel('recent', 'Sport Recent'),
      channel('none', 'News'),
    ];
    const result = quickTuneResults(
      input(channels, 'SPORT', { favorites: new Set(['fav', 'none']), recentList: recent('recent') }),
    );
    // 400, 350, 300, 200, 100; the favourite that does not match stays out.
    expect(ids(result)).toEqual(['recent', 'fav', 'exact', 'prefix', 'inner']);
  });

  it('looks at the raw name, so prefixes and tags that the display name hides still count', () => {
    const channels = [channel('a', 'UK: BBC ONE HD'), channel('b', 'BBC One')];
    expect(ids(quickTuneResults(input(channels, 'uk:')))).toEqual(['a']);
    expect(ids(quickTuneResults(input(channels, 'one hd')))).toEqual(['a']);
    // "BBC One" is exact (300), the raw "UK: BBC ONE HD" only contains it (100).
    expect(ids(quickTuneResults(input(channels, 'bbc one')))).toEqual(['b', 'a']);
  });

  it('keeps the candidate order for equal scores: favourites and recent first, then the rest, each in list order', () => {
    const channels = [
      channel('plain1', 'abc'), // exact, 300
      channel('recentInner', 'xabc'), // substring + recent, 300
      channel('plain2', 'abc'), // exact, 300
      channel('favInner', 'yabc'), // substring + favourite, 250
      channel('plain3', 'abcd'), // prefix, 200
    ];
    const result = quickTuneResults(
      input(channels, 'abc', { favorites: new Set(['favInner']), recentList: recent('recentInner') }),
    );
    expect(ids(result)).toEqual(['recentInner', 'plain1', 'plain2', 'favInner', 'plain3']);
  });

  it('takes only the first 50 other matches, but every matching favourite or recent channel', () => {
    const channels = [
      ...Array.from({ length: 60 }, (_, i) => channel(`n${i}`, `The News ${i}`)),
      channel('late-exact', 'news'),
      channel('late-fav', 'News Fav'),
    ];
    const result = quickTuneResults(input(channels, 'news', { favorites: new Set(['late-fav']) }));
    expect(result).toHaveLength(10);
    expect(ids(result)).toEqual(['late-fav', ...Array.from({ length: 9 }, (_, i) => `n${i}`)]);
    expect(ids(result)).not.toContain('late-exact');

    // Within the cap the better match wins.
    const short = [...channels.slice(0, 49), channel('late-exact', 'news')];
    expect(ids(quickTuneResults(input(short, 'news')))[0]).toBe('late-exact');
  });

  it('finds nothing for a text no name contains', () => {
    expect(quickTuneResults(input([channel('a', 'Alpha')], 'zzz'))).toEqual([]);
  });
});

describe('quickTuneResults without a query', () => {
  const channels = Array.from({ length: 14 }, (_, i) => channel(`c${i}`, `Channel ${i}`));

  it.each(['', '   ', '\t'])('shows the recently watched channels, newest first, for %j', (query) => {
    const result = quickTuneResults(input(channels, query, { recentList: recent('c3', 'gone', 'c1') }));
    expect(ids(result)).toEqual(['c3', 'c1']);
  });

  it('keeps the ten newest that still exist', () => {
    const list = recent('gone1', ...channels.slice(0, 5).map((c) => c.id), 'gone2', ...channels.slice(5, 12).map((c) => c.id));
    expect(ids(quickTuneResults(input(channels, '', { recentList: list })))).toEqual(
      channels.slice(0, 10).map((c) => c.id),
    );
  });

  it('is empty without recently watched channels', () => {
    expect(quickTuneResults(input(channels, ''))).toEqual([]);
  });
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel } from '../../records/types';
import { useGuideStore } from '../../store/GuideStore';
import { SettingsPanel } from '../SettingsPanel';
import { parseM3u } from '../../sources/M3uParser';
import { buildFavoritesExport, favoritesFileName, favoritesFileText, matchFavoritesFile } from './FavoritesFile';

vi.mock('./FileExchange', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./FileExchange')>()),
  askSavePath: vi.fn(),
  askOpenPath: vi.fn(),
  writeFileText: vi.fn(),
  readFileText: vi.fn(),
}));

const file = vi.mocked(await import('./FileExchange'));

// 23:30 UTC is already the next day in local time (Berlin), so the file name shows which date is used.
const exportMoment = Date.UTC(2025, 5, 14, 23, 30, 5, 7);

function ch(id: string, name: string, extra: Partial<Channel> = {}): Channel {
  return { id, name, streamUrl: 'http://s/' + id, ...extra };
}

const exportChannels: Channel[] = [
  ch('a', 'BBC One HD', { group: 'UK| News', number: 1 }),
  ch('b', 'Zero', { group: '', number: 0 }),
  ch('c', 'Not starred', { number: 3 }),
  ch('d', 'Text Number', { number: '12' }),
];

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const statusText = () => document.querySelector('.settings-status')?.textContent ?? null;
const favoriteIds = () => [...useGuideStore.getState().favorites].sort();

function openFavorites(channels: Channel[], favorites: string[]) {
  useGuideStore.setState({ allChannels: channels, favorites: new Set(favorites) });
  return render(<SettingsPanel onClose={vi.fn()} defaultTab="favorites" />);
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(exportMoment);
  for (const fn of [file.askSavePath, file.askOpenPath, file.writeFileText, file.readFileText]) fn.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  useGuideStore.setState({ allChannels: [], favorites: new Set() });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the favourites file', () => {
  it('holds the listed favourites in channel order, with null for an empty group or number 0', () => {
    const favorites = new Set(['d', 'gone-1', 'b', 'a', 'gone-2']);
    const text = favoritesFileText(buildFavoritesExport(exportChannels, favorites, exportMoment));
    expect(text).toBe(
      [
        '{',
        '  "version": 1,',
        '  "exportedAt": "2025-06-14T23:30:05.007Z",',
        '  "favorites": [',
        '    {',
        '      "id": "a",',
        '      "name": "BBC One HD",',
        '      "group": "UK| News",',
        '      "number": 1',
        '    },',
        '    {',
        '      "id": "b",',
        '      "name": "Zero",',
        '      "group": null,',
        '      "number": null',
        '    },',
        '    {',
        '      "id": "d",',
        '      "name": "Text Number",',
        '      "group": null,',
        '      "number": "12"',
        '    }',
        '  ]',
        '}',
      ].join('\n'),
    );
  });

  it('exported from one playlist, stars in another only the same channels', () => {
    const playlist = (...entries: string[]) => parseM3u('#EXTM3U\n' + entries.join('\n')).channels;
    const from = playlist(
      '#EXTINF:-1 tvg-id="news.uk",Daily News', 'http://p1/news',
      '#EXTINF:-1 tvg-id="film.uk",Film Four', 'http://p1/film',
      '#EXTINF:-1,Local Two', 'http://p1/local',
      '#EXTINF:-1 tvg-id="kids.uk",Kids', 'http://p1/kids',
    );
    // Another playlist: other channels in the first places, the film channel further down.
    const into = playlist(
      '#EXTINF:-1 tvg-id="a.de",Das Erste', 'http://p2/a',
      '#EXTINF:-1 tvg-id="b.de",Zwei', 'http://p2/b',
      '#EXTINF:-1 tvg-id="c.de",Drei', 'http://p2/c',
      '#EXTINF:-1 tvg-id="film.uk",Film 4', 'http://p2/film',
    );
    const text = favoritesFileText(buildFavoritesExport(from, new Set([from[1].id, from[2].id, from[3].id]), exportMoment));
    expect(matchFavoritesFile(text, into)).toEqual({ kind: 'matched', entryCount: 3, matchedEntries: 1, matchedIds: [into[3].id] });
  });

  it('is named after the UTC date', () => {
    expect(favoritesFileName(exportMoment)).toBe('lumetra-favorites-2025-06-14.json');
  });
});

describe('Favorites tab', () => {
  it.each([
    [[], 'No favorites yet. Star channels in the guide to add them here.', true],
    [['a'], '1 favorite channel.', false],
    [['a', 'gone'], '2 favorite channels.', false],
  ])('with favourites %j reads "%s"', (favorites, line, exportDisabled) => {
    openFavorites(exportChannels, favorites);
    expect(screen.getByText(line)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Export Favorites' }) as HTMLButtonElement).disabled).toBe(exportDisabled);
    expect(screen.queryByRole('button', { name: 'Clear All' }) === null).toBe(exportDisabled);
  });

  it('exports through the save dialog, writes the file text and reports what was written', async () => {
    file.askSavePath.mockResolvedValue('/home/me/favs.json');
    file.writeFileText.mockResolvedValue(undefined);
    openFavorites(exportChannels, ['a', 'b', 'd', 'gone-1', 'gone-2']);
    click('Export Favorites');
    await settle();
    expect(file.askSavePath).toHaveBeenCalledWith('lumetra-favorites-2025-06-14.json', [{ name: 'JSON', extensions: ['json'] }]);
    const [path, text] = file.writeFileText.mock.calls[0];
    expect(path).toBe('/home/me/favs.json');
    expect(JSON.parse(text).favorites.map((f: { id: string }) => f.id)).toEqual(['a', 'b', 'd']);
    expect(statusText()).toBe('Exported 3 favorites.');
  });

  it.each([
    ['the dialog fails', () => file.askSavePath.mockRejectedValue(new Error('dialog gone'))],
    [
      'the write is refused',
      () => {
        file.askSavePath.mockResolvedValue('/x.json');
        file.writeFileText.mockRejectedValue(new Error('forbidden path: /x.json'));
      },
    ],
  ])('shows "Export failed." when %s', async (_case, arrange) => {
    arrange();
    openFavorites(exportChannels, ['a']);
    click('Export Favorites');
    await settle();
    expect(statusText()).toBe('Export failed.');
    expect(console.error).toHaveBeenCalledWith('Export failed:', expect.any(Error));
  });

  it('does nothing and says nothing when a dialog is cancelled', async () => {
    file.askSavePath.mockResolvedValue(null);
    file.askOpenPath.mockResolvedValue(null);
    openFavorites(exportChannels, ['a']);
    click('Export Favorites');
    click('Import Favorites');
    await settle();
    expect(file.writeFileText).not.toHaveBeenCalled();
    expect(file.readFileText).not.toHaveBeenCalled();
    expect(statusText()).toBeNull();
    expect(favoriteIds()).toEqual(['a']);
  });

  const importChannels = [ch('a', 'BBC One'), ch('b', 'CNN', { group: 'News' }), ch('c', 'cnn', { group: 'US' }), ch('d', 'Sky')];
  const entries = (...list: unknown[]) => JSON.stringify({ version: 1, exportedAt: 'x', favorites: list });

  it.each([
    ['by id, or by name in any case; a favourite already set counts', entries({ id: 'zz', name: 'bbc ONE' }, { id: 'd', name: 'x' }), 'Imported 2 favorites.', ['a', 'd']],
    ['one name on two channels makes both favourites, as one entry', entries({ id: 'q', name: 'CNN' }), 'Imported 1 favorites.', ['b', 'c', 'd']],
    ['a name matching nothing is reported beside one matching two channels', JSON.stringify({ favorites: [{ name: 'CNN' }, { name: 'Nope' }] }), 'Imported 1 favorites (1 could not be matched).', ['b', 'c', 'd']],
    ['an id of this list names its one channel, whatever the name says', entries({ id: 'b', name: 'BBC One' }), 'Imported 1 favorites.', ['b', 'd']],
    ['an id of another playlist falls back to the name', entries({ id: 'm3u-t1x2y3', name: 'bbc one' }), 'Imported 1 favorites.', ['a', 'd']],
    ['the group picks among channels of one name', entries({ id: 'm3u-t9', name: 'CNN', group: 'news' }), 'Imported 1 favorites.', ['b', 'd']],
    ['a group none of them has leaves all of them', entries({ name: 'CNN', group: 'World' }), 'Imported 1 favorites.', ['b', 'c', 'd']],
    ['two entries naming the same channel both match', entries({ id: 'a' }, { name: 'BBC one' }), 'Imported 2 favorites.', ['a', 'd']],
    ['entries without a match are counted', entries({ id: 'a' }, { name: 'Nope' }, {}), 'Imported 1 favorites (2 could not be matched).', ['a', 'd']],
    ['other fields are ignored', JSON.stringify({ version: 99, favorites: [{ id: 'b', group: 5, number: 'x' }] }), 'Imported 1 favorites.', ['b', 'd']],
    ['no entry matches', entries({ id: 'x', name: 'y' }, { name: 'z' }), 'Could not match any of 2 favorites.', ['d']],
    ['the top level is an array', '[{"id":"a"}]', 'Invalid file — no favorites found.', ['d']],
    ['there is no favorites member', '{"version":1}', 'Invalid file — no favorites found.', ['d']],
    ['favorites is not a list', '{"favorites":{"id":"a"}}', 'Invalid file — no favorites found.', ['d']],
    ['the file holds null', 'null', 'Import failed — invalid file.', ['d']],
    ['the text is not JSON', '{"favorites": [', 'Import failed — invalid file.', ['d']],
    ['a name is not text', entries({ id: 'a' }, { name: 5 }), 'Import failed — invalid file.', ['d']],
  ])('import: %s', async (_case, text, status, after) => {
    file.askOpenPath.mockResolvedValue('/in.json');
    file.readFileText.mockResolvedValue(text);
    openFavorites(importChannels, ['d']);
    click('Import Favorites');
    await settle();
    expect(file.askOpenPath).toHaveBeenCalledWith([{ name: 'JSON', extensions: ['json'] }]);
    expect(file.readFileText).toHaveBeenCalledWith('/in.json', 256 * 1024 * 1024);
    expect(statusText()).toBe(status);
    expect(favoriteIds()).toEqual(after);
  });

  it('reports a refused read as an invalid file', async () => {
    file.askOpenPath.mockResolvedValue('/in.json');
    file.readFileText.mockRejectedValue(new Error('forbidden path: /in.json'));
    openFavorites(importChannels, []);
    click('Import Favorites');
    await settle();
    expect(statusText()).toBe('Import failed — invalid file.');
    expect(console.error).toHaveBeenCalledWith('Import failed:', expect.any(Error));
  });

  it('names a file too large to be read as too large for a favorites file, and keeps the favourites', async () => {
    file.askOpenPath.mockResolvedValue('/huge.json');
    file.readFileText.mockRejectedValue(new file.FileTooLargeError('file too large: /huge.json (over 268435456 bytes)'));
    openFavorites(importChannels, ['d']);
    click('Import Favorites');
    await settle();
    expect(statusText()).toBe('The file is too large to be a favorites file');
    expect(favoriteIds()).toEqual(['d']);
  });

  it('keeps a status for its time, a newer one replacing it, and across a tab switch', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(exportMoment);
    file.askSavePath.mockResolvedValue('/x.json');
    file.writeFileText.mockResolvedValue(undefined);
    file.askOpenPath.mockResolvedValue('/in.json');
    file.readFileText.mockResolvedValue(entries({ id: 'a' }));
    openFavorites(importChannels, ['a']);

    click('Export Favorites');
    await settle();
    act(() => vi.advanceTimersByTime(2_000));
    click('Import Favorites');
    await settle();
    expect(statusText()).toBe('Imported 1 favorites.');
    act(() => vi.advanceTimersByTime(1_500)); // the export's 3 s have passed
    expect(statusText()).toBe('Imported 1 favorites.');

    click('General');
    click('Favorites');
    expect(statusText()).toBe('Imported 1 favorites.');
    act(() => vi.advanceTimersByTime(3_500));
    expect(statusText()).toBeNull();
  });

  it('clears all favourites after the confirmation, and Cancel keeps them', () => {
    openFavorites(exportChannels, ['a', 'b']);
    click('Clear All');
    expect(screen.getByText('Remove all 2 favorites?')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Clear All' })).toBeNull();
    click('Cancel');
    expect(favoriteIds()).toEqual(['a', 'b']);

    click('Clear All');
    click('Yes, Clear');
    expect(favoriteIds()).toEqual([]);
    expect(statusText()).toBe('Favorites cleared.');
    expect(screen.queryByText(/Remove all/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Clear All' })).toBeNull();
  });
});

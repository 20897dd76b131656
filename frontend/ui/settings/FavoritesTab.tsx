// Favorites tab: the count, export to a JSON file, import from one, and clearing all. The file
// format is the one other installations read, so its key order and layout are fixed.

import type { Channel } from '../../guide/types';
import { askOpenPath, askSavePath, jsonFileFilters, readFileText, writeFileText } from './FavoritesFile';

export interface FavoritesExportEntry {
  id: string;
  name: string;
  group: string | null;
  number: number | string | null;
}

export interface FavoritesExportFile {
  version: 1;
  exportedAt: string;
  favorites: FavoritesExportEntry[];
}

/** Shows a status text under the buttons for the given milliseconds. */
export type ShowStatus = (text: string, ms: number) => void;

const shortStatusMs = 3_000;
const importedStatusMs = 5_000;

function exportedNumber(number: Channel['number']): number | string | null {
  if (number === null || number === undefined) return null;
  return Number(number) === 0 ? null : number;
}

/** The favourite channels of the list, in list order; ids with no channel in the list are left out. */
export function buildFavoritesExport(allChannels: readonly Channel[], favorites: ReadonlySet<string>, now: number): FavoritesExportFile {
  return {
    version: 1,
    exportedAt: new Date(now).toISOString(),
    favorites: allChannels
      .filter((channel) => favorites.has(channel.id))
      .map((channel) => ({
        id: channel.id,
        name: channel.name,
        group: channel.group ? channel.group : null,
        number: exportedNumber(channel.number),
      })),
  };
}

export function favoritesFileText(file: FavoritesExportFile): string {
  return JSON.stringify(file, null, 2);
}

export function favoritesFileName(now: number): string {
  return 'lumetra-favorites-' + new Date(now).toISOString().slice(0, 10) + '.json';
}

export type ImportOutcome =
  | { kind: 'noFavorites' }
  | { kind: 'noMatch'; entryCount: number }
  | { kind: 'matched'; entryCount: number; matchedEntries: number; matchedIds: string[] };

/**
 * Matches a favourites file against the channel list, entry by entry: by id, or by name ignoring
 * case. An entry matches when it names at least one channel (a name may name several, and two
 * entries the same one). Throws on text that is not JSON, on the JSON value null and on an entry
 * whose name is not text.
 */
export function matchFavoritesFile(text: string, allChannels: readonly Channel[]): ImportOutcome {
  const parsed: unknown = JSON.parse(text);
  if (parsed === null) throw new Error('the file holds null');
  const entries = (parsed as { favorites?: unknown }).favorites;
  if (!Array.isArray(entries)) return { kind: 'noFavorites' };
  const idsById = new Map<unknown, string>();
  const idsByName = new Map<string, string[]>();
  for (const channel of allChannels) {
    idsById.set(channel.id, channel.id);
    const name = String(channel.name).toLowerCase();
    const list = idsByName.get(name);
    if (list) list.push(channel.id);
    else idsByName.set(name, [channel.id]);
  }
  const matched = new Set<string>();
  let matchedEntries = 0;
  for (const entry of entries as unknown[]) {
    if (entry === null || entry === undefined) throw new Error('an empty favorites entry');
    const { id, name } = entry as { id?: unknown; name?: unknown };
    if (name && typeof name !== 'string') throw new Error('a favorites entry whose name is not text');
    const hits: string[] = [];
    const byId = id ? idsById.get(id) : undefined;
    if (byId !== undefined) hits.push(byId);
    if (name) hits.push(...(idsByName.get((name as string).toLowerCase()) ?? []));
    if (hits.length > 0) matchedEntries++;
    for (const hit of hits) matched.add(hit);
  }
  if (matchedEntries === 0) return { kind: 'noMatch', entryCount: entries.length };
  const matchedIds = allChannels.filter((channel) => matched.has(channel.id)).map((channel) => channel.id);
  return { kind: 'matched', entryCount: entries.length, matchedEntries, matchedIds };
}

export interface FavoritesActions {
  allChannels: readonly Channel[];
  favorites: ReadonlySet<string>;
  setFavorites: (favorites: ReadonlySet<string>) => void;
  /** The set as it is when an import ends (the dialog may have been open a while); else `favorites`. */
  currentFavorites?: () => ReadonlySet<string>;
  showStatus: ShowStatus;
  now?: () => number;
}

export async function exportFavorites({ allChannels, favorites, showStatus, now = Date.now }: FavoritesActions): Promise<void> {
  try {
    const at = now();
    const file = buildFavoritesExport(allChannels, favorites, at);
    const path = await askSavePath(favoritesFileName(at), jsonFileFilters);
    if (path === null) return;
    await writeFileText(path, favoritesFileText(file));
    showStatus('Exported ' + file.favorites.length + ' favorites.', shortStatusMs);
  } catch (error) {
    console.error('Export failed:', error);
    showStatus('Export failed.', shortStatusMs);
  }
}

export async function importFavorites(actions: FavoritesActions): Promise<void> {
  const { allChannels, setFavorites, showStatus } = actions;
  try {
    const path = await askOpenPath(jsonFileFilters);
    if (path === null) return;
    const outcome = matchFavoritesFile(await readFileText(path), allChannels);
    if (outcome.kind === 'noFavorites') {
      showStatus('Invalid file — no favorites found.', shortStatusMs);
      return;
    }
    if (outcome.kind === 'noMatch') {
      showStatus('Could not match any of ' + outcome.entryCount + ' favorites.', shortStatusMs);
      return;
    }
    const current = actions.currentFavorites?.() ?? actions.favorites;
    setFavorites(new Set([...current, ...outcome.matchedIds]));
    const matched = outcome.matchedEntries;
    const unmatched = outcome.entryCount - matched;
    showStatus(
      unmatched <= 0
        ? 'Imported ' + matched + ' favorites.'
        : 'Imported ' + matched + ' favorites (' + unmatched + ' could not be matched).',
      importedStatusMs,
    );
  } catch (error) {
    console.error('Import failed:', error);
    showStatus('Import failed — invalid file.', shortStatusMs);
  }
}

export interface FavoritesTabProps extends FavoritesActions {
  status: string | null;
  confirmOpen: boolean;
  onConfirmOpenChange: (open: boolean) => void;
}

export function FavoritesTab(props: FavoritesTabProps) {
  const { favorites, setFavorites, showStatus, status, confirmOpen, onConfirmOpenChange } = props;
  const count = favorites.size;
  const clearAll = () => {
    setFavorites(new Set());
    onConfirmOpenChange(false);
    showStatus('Favorites cleared.', shortStatusMs);
  };
  return (
    <>
      <h3 className="settings-tab-title">Favorites</h3>
      <p className="settings-description">
        {count === 0
          ? 'No favorites yet. Star channels in the guide to add them here.'
          : count + (count === 1 ? ' favorite channel.' : ' favorite channels.')}
      </p>
      <div className="settings-actions">
        <button
          type="button"
          className="settings-btn settings-btn-primary"
          disabled={count === 0}
          onClick={() => void exportFavorites(props)}
        >
          Export Favorites
        </button>
        <button type="button" className="settings-btn" onClick={() => void importFavorites(props)}>
          Import Favorites
        </button>
        {count > 0 && !confirmOpen && (
          <button type="button" className="settings-btn settings-btn-danger" onClick={() => onConfirmOpenChange(true)}>
            Clear All
          </button>
        )}
        {confirmOpen && (
          <div className="settings-confirm">
            <span className="settings-confirm-text">Remove all {count} favorites?</span>
            <button type="button" className="settings-btn settings-btn-danger" onClick={clearAll}>
              Yes, Clear
            </button>
            <button type="button" className="settings-btn" onClick={() => onConfirmOpenChange(false)}>
              Cancel
            </button>
          </div>
        )}
      </div>
      {status !== null && <p className="settings-status">{status}</p>}
    </>
  );
}

// Favorites tab: the count, export to a JSON file, import from one, and clearing all.

import type { Channel } from '../../records/types';
import { countText } from '../../xmltv/Progress';
import {
  buildFavoritesExport,
  favoritesFileMaxBytes,
  favoritesFileName,
  favoritesFileText,
  favoritesFileTooLargeText,
  matchFavoritesFile,
} from './FavoritesFile';
import { FileTooLargeError, askOpenPath, askSavePath, jsonFileFilters, readFileText, writeFileText } from './FileExchange';

/** Shows a status text under the buttons for the given milliseconds. */
export type ShowStatus = (text: string, ms: number) => void;

const shortStatusMs = 3_000;
const importedStatusMs = 5_000;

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
    showStatus('Exported ' + countText(file.favorites.length) + ' favorites.', shortStatusMs);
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
    const outcome = matchFavoritesFile(await readFileText(path, favoritesFileMaxBytes), allChannels);
    if (outcome.kind === 'noFavorites') {
      showStatus('Invalid file — no favorites found.', shortStatusMs);
      return;
    }
    if (outcome.kind === 'noMatch') {
      showStatus('Could not match any of ' + countText(outcome.entryCount) + ' favorites.', shortStatusMs);
      return;
    }
    const current = actions.currentFavorites?.() ?? actions.favorites;
    setFavorites(new Set([...current, ...outcome.matchedIds]));
    const matched = outcome.matchedEntries;
    const unmatched = outcome.entryCount - matched;
    showStatus(
      unmatched <= 0
        ? 'Imported ' + countText(matched) + ' favorites.'
        : 'Imported ' + countText(matched) + ' favorites (' + countText(unmatched) + ' could not be matched).',
      importedStatusMs,
    );
  } catch (error) {
    console.error('Import failed:', error);
    showStatus(error instanceof FileTooLargeError ? favoritesFileTooLargeText : 'Import failed — invalid file.', shortStatusMs);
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
          : countText(count) + (count === 1 ? ' favorite channel.' : ' favorite channels.')}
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
            <span className="settings-confirm-text">Remove all {countText(count)} favorites?</span>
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

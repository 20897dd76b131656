// The settings page: a sidebar of seven tabs over one content area, drawn on the shared modal
// backdrop. Its state lives from opening to closing; stored settings change the moment they are
// picked.

import { useCallback, useEffect, useRef, useState } from 'react';
import { currentDensity, setDensity, type Density } from '../guide/DensitySetting';
import { loadPlaybackSettings, savePlaybackSettings, type PlaybackSettings } from '../player/PlaybackSettingsStore';
import {
  activeConnectionId,
  findActiveConnection,
  listConnections,
  saveConnections,
  type Connection,
} from '../sources/ConnectionStore';
import { listFollows, unfollow, type Follow } from '../store/FollowStore';
import { useGuideStore } from '../store/GuideStore';
import { prunedReminders, removeReminder, type Reminder } from '../store/ReminderStore';
import { applyTheme, currentThemeId } from '../styles/ThemeSetting';
import { useLayer } from '../window/LayerStack';
import { countText } from '../xmltv/Progress';
import { AboutTab } from './settings/AboutTab';
import { AccountsTab, renamedConnections, renameStartText, type RenameState } from './settings/AccountsTab';
import { ConnectionTab } from './settings/ConnectionTab';
import { useServerSettings } from './settings/ServerSettings';
import { FavoritesTab } from './settings/FavoritesTab';
import { GeneralTab } from './settings/GeneralTab';
import { PlaybackTab } from './settings/PlaybackTab';
import { RemindersTab, upcomingReminders } from './settings/RemindersTab';

export type SettingsTabId = 'general' | 'playback' | 'accounts' | 'servers' | 'favorites' | 'reminders' | 'about';

/** In sidebar order. */
export const settingsTabs: ReadonlyArray<{ id: SettingsTabId; label: string; icon: string }> = [
  { id: 'general', label: 'General', icon: '⚙' },
  { id: 'playback', label: 'Playback', icon: '▶' },
  { id: 'accounts', label: 'Accounts', icon: '👤' },
  { id: 'servers', label: 'Connection', icon: '🌐' },
  { id: 'favorites', label: 'Favorites', icon: '★' },
  { id: 'reminders', label: 'Reminders', icon: '🔔' },
  { id: 'about', label: 'About', icon: 'ℹ' },
];

export function isSettingsTabId(value: unknown): value is SettingsTabId {
  return settingsTabs.some((tab) => tab.id === value);
}

export interface SettingsPanelProps {
  onClose: () => void;
  /** Called after the density changed, with the new one. */
  onDensityChange?: (density: Density) => void;
  onSwitchAccount?: (connectionId: string) => void;
  onAddConnection?: () => void;
  onRemoveConnection?: (connectionId: string) => void;
  /** The tab shown when the panel opens (read once); anything but a tab id opens General. */
  defaultTab?: SettingsTabId | (string & {});
  /** Whether the guide lies behind the page (not so over the failed-open screen): the closing item says where it leads. */
  guideBehind?: boolean;
}

/** A status text that clears itself; a newer one replaces it along with its timer. */
function useTimedStatus() {
  const [status, setStatus] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (text: string, ms: number) => {
    clearTimeout(timer.current);
    setStatus(text);
    timer.current = setTimeout(() => setStatus(null), ms);
  };
  return [status, show] as const;
}

export function SettingsPanel(props: SettingsPanelProps) {
  const { onClose, onDensityChange, onSwitchAccount, onAddConnection, onRemoveConnection } = props;
  const [tab, setTab] = useState<SettingsTabId>(() => (isSettingsTabId(props.defaultTab) ? props.defaultTab : 'general'));
  const [themeId, setThemeId] = useState(currentThemeId);
  const [density, setDensityChoice] = useState<Density>(currentDensity);
  const [playback, setPlayback] = useState<PlaybackSettings>(loadPlaybackSettings);
  const [favoritesStatus, showFavoritesStatus] = useTimedStatus();
  const [clearConfirmOpen, setClearConfirmOpen] = useState(false);
  const [follows, setFollows] = useState<Follow[]>(listFollows);
  const [reminders, setReminders] = useState<Reminder[]>(() => prunedReminders());
  const [confirmRemoveId, setConfirmRemoveId] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<RenameState | null>(null);
  const renamingRef = useRef<RenameState | null>(null);
  const [nameFocusId, setNameFocusId] = useState<string | null>(null);
  const [, setStoredRevision] = useState(0);
  const servers = useServerSettings();

  const favorites = useGuideStore((s) => s.favorites);
  const allChannels = useGuideStore((s) => s.allChannels);
  const setFavorites = useGuideStore((s) => s.setFavorites);

  // Read afresh at every drawing: other parts of the page may change the stored connections.
  const connections: Connection[] = listConnections();
  const activeId = activeConnectionId();
  const activeConnection = findActiveConnection();
  const upcoming = upcomingReminders(reminders, Date.now());

  const updateRenaming = (next: RenameState | null) => {
    renamingRef.current = next;
    setRenaming(next);
  };

  // A modal layer: Escape ends a rename first, then closes; no key reaches the screen under it.
  const overlayRef = useRef<HTMLDivElement>(null);
  useLayer(true, {
    name: 'settings',
    root: () => overlayRef.current,
    onKey: (event) => {
      if (event.key !== 'Escape') return false;
      const edit = renamingRef.current;
      if (edit !== null) {
        updateRenaming(null);
        setNameFocusId(edit.id);
      } else onClose();
      return true;
    },
  });

  const endRename = (byKey: boolean) => {
    const edit = renamingRef.current;
    if (edit === null) return; // cancelled, or already ended
    updateRenaming(null);
    if (byKey) setNameFocusId(edit.id);
    const next = renamedConnections(listConnections(), edit.id, edit.text);
    if (next === null) return;
    saveConnections(next);
    setStoredRevision((n) => n + 1);
  };

  const clearNameFocus = useCallback(() => setNameFocusId(null), []);

  const reloadReminders = () => setReminders(prunedReminders());

  // The focus starts inside, so closing can give it back to the layer under the page.
  const page = useRef<HTMLDivElement>(null);
  useEffect(() => {
    page.current?.focus();
  }, []);

  // Only a press that starts and ends on the backdrop closes, so a drag out of a field does not.
  const pressStartedOnBackdrop = useRef(false);

  let content;
  switch (tab) {
    case 'general':
      content = (
        <GeneralTab
          themeId={themeId}
          density={density}
          onThemeSelect={(id) => {
            applyTheme(id);
            setThemeId(id);
          }}
          onDensitySelect={(value) => {
            setDensity(value);
            setDensityChoice(value);
            onDensityChange?.(value);
          }}
        />
      );
      break;
    case 'playback':
      content = <PlaybackTab settings={playback} onChange={(partial) => setPlayback(savePlaybackSettings(partial))} />;
      break;
    case 'accounts':
      content = (
        <AccountsTab
          connections={connections}
          activeId={activeId}
          renaming={renaming}
          confirmRemoveId={confirmRemoveId}
          onRenameStart={(connection) => updateRenaming({ id: connection.id, text: renameStartText(connection) })}
          onRenameText={(text) => {
            if (renamingRef.current !== null) updateRenaming({ ...renamingRef.current, text });
          }}
          onRenameEnd={endRename}
          focusNameId={nameFocusId}
          onNameFocused={clearNameFocus}
          onConfirmRemoveChange={setConfirmRemoveId}
          onConfirmRemove={(id) => {
            onRemoveConnection?.(id);
            setConfirmRemoveId(null);
            onClose();
          }}
          onSwitch={
            onSwitchAccount &&
            ((id) => {
              onSwitchAccount(id);
              onClose();
            })
          }
          onAdd={
            onAddConnection &&
            (() => {
              onAddConnection();
              onClose();
            })
          }
        />
      );
      break;
    case 'servers':
      content = <ConnectionTab connection={activeConnection} servers={servers} />;
      break;
    case 'favorites':
      content = (
        <FavoritesTab
          allChannels={allChannels}
          favorites={favorites}
          setFavorites={setFavorites}
          currentFavorites={() => useGuideStore.getState().favorites}
          showStatus={showFavoritesStatus}
          status={favoritesStatus}
          confirmOpen={clearConfirmOpen}
          onConfirmOpenChange={setClearConfirmOpen}
        />
      );
      break;
    case 'reminders':
      content = (
        <RemindersTab
          follows={follows}
          reminders={reminders}
          upcomingReminders={upcoming}
          allChannels={allChannels}
          onUnfollow={(id) => {
            unfollow(id);
            setFollows(listFollows());
            reloadReminders();
          }}
          onCancelReminder={(id) => {
            removeReminder(id);
            reloadReminders();
          }}
        />
      );
      break;
    case 'about':
      content = (
        <AboutTab channelCount={allChannels.length} favoriteCount={favorites.size} reminderCount={upcoming.length} />
      );
      break;
  }

  return (
    <div
      ref={overlayRef}
      className="epg-detail-overlay settings-overlay"
      onMouseDown={(e) => {
        pressStartedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressStartedOnBackdrop.current) onClose();
        pressStartedOnBackdrop.current = false;
      }}
    >
      <div ref={page} className="settings-page" role="dialog" aria-modal="true" aria-label="Settings" tabIndex={-1}>
        <nav className="settings-sidebar">
          <div className="settings-sidebar-title">Settings</div>
          {settingsTabs.map((item) => (
            <button
              type="button"
              key={item.id}
              className={'settings-sidebar-item' + (item.id === tab ? ' active' : '')}
              onClick={() => setTab(item.id)}
            >
              <span className="settings-sidebar-icon" aria-hidden="true">{item.icon}</span>
              <span>{item.label}</span>
              {item.id === 'reminders' && upcoming.length > 0 && (
                <span className="settings-sidebar-badge">{countText(upcoming.length)}</span>
              )}
            </button>
          ))}
          <div className="settings-sidebar-spacer" />
          <button type="button" className="settings-sidebar-item settings-sidebar-close" onClick={onClose}>
            <span className="settings-sidebar-icon" aria-hidden="true">←</span>
            <span>{props.guideBehind === false ? 'Back' : 'Back to Guide'}</span>
          </button>
        </nav>
        <div className="settings-content">
          <div className="settings-tab">{content}</div>
        </div>
      </div>
    </div>
  );
}

// Accounts tab: the stored connections with rename, switch, remove and add.

import { useEffect, useRef } from 'react';
import { connectionDisplayName, type Connection, type ConnectionType } from '../../sources/ConnectionStore';
import { CredentialNotice } from './CredentialNotice';

const typeLabels: Record<ConnectionType, string> = { xtream: 'Xtream', m3u: 'M3U', free: 'Free' };

export interface RenameState {
  id: string;
  text: string;
}

/** The text a rename starts from: the stored name, or the display name when there is none. */
export function renameStartText(connection: Connection): string {
  return connection.name ? connection.name : connectionDisplayName(connection);
}

/**
 * The list with the connection renamed, or null when nothing changes: a name of blanks, the
 * unchanged name, or an id no longer stored.
 */
export function renamedConnections(list: readonly Connection[], id: string, text: string): Connection[] | null {
  const name = text.trim();
  const index = list.findIndex((connection) => connection.id === id);
  if (name === '' || index < 0 || list[index].name === name) return null;
  const next = [...list];
  next[index] = { ...list[index], name };
  return next;
}

export interface AccountsTabProps {
  connections: readonly Connection[];
  activeId: string | null;
  renaming: RenameState | null;
  confirmRemoveId: string | null;
  onRenameStart: (connection: Connection) => void;
  onRenameText: (text: string) => void;
  /** The input was left (by Enter when `byKey`): save when the name changed, then close the input. */
  onRenameEnd: (byKey: boolean) => void;
  /** The account whose name takes the focus when it is drawn again (a rename ended from the keyboard). */
  focusNameId?: string | null;
  onNameFocused?: () => void;
  onConfirmRemoveChange: (id: string | null) => void;
  onConfirmRemove: (id: string) => void;
  /** Absent: no "Switch" buttons. */
  onSwitch?: (id: string) => void;
  /** Absent: no "+ Add Connection" button. */
  onAdd?: () => void;
}

function RenameInput({ text, onText, onEnd }: { text: string; onText: (t: string) => void; onEnd: (byKey: boolean) => void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  return (
    <input
      ref={input}
      className="account-name-input"
      value={text}
      aria-label="Account name"
      spellCheck={false}
      onChange={(e) => onText(e.target.value)}
      onBlur={() => onEnd(false)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onEnd(true);
      }}
    />
  );
}

function AccountName({ connection, focus, onFocused, onStart }: { connection: Connection; focus: boolean; onFocused?: () => void; onStart: () => void }) {
  const name = useRef<HTMLSpanElement>(null);
  // Back from the input to the name it replaced, so the keyboard carries on from there.
  useEffect(() => {
    if (!focus) return;
    name.current?.focus({ preventScroll: true });
    onFocused?.();
  }, [focus, onFocused]);
  return (
    <span
      ref={name}
      className="account-item-name"
      title="Click to rename"
      role="button"
      tabIndex={0}
      onClick={onStart}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onStart();
      }}
    >
      {connectionDisplayName(connection)}
    </span>
  );
}

export function AccountsTab(props: AccountsTabProps) {
  const { connections, activeId, renaming, confirmRemoveId, onSwitch, onAdd } = props;
  return (
    <>
      <h3 className="settings-tab-title">Accounts</h3>
      <p className="settings-description">Manage your IPTV connections. Switch between providers or add new ones.</p>
      <CredentialNotice />
      <div className="account-list">
        {connections.map((connection) => {
          const active = connection.id === activeId;
          const editing = renaming !== null && renaming.id === connection.id;
          return (
            <div className={'account-item' + (active ? ' active' : '')} key={connection.id}>
              <div className="account-item-info">
                {editing ? (
                  <RenameInput text={renaming.text} onText={props.onRenameText} onEnd={props.onRenameEnd} />
                ) : (
                  <AccountName
                    connection={connection}
                    focus={props.focusNameId === connection.id}
                    onFocused={props.onNameFocused}
                    onStart={() => props.onRenameStart(connection)}
                  />
                )}
                <div className="account-item-meta">
                  <span className="account-type-badge">{typeLabels[connection.type] ?? connection.type}</span>
                  {active && <span className="account-active-badge">Active</span>}
                </div>
              </div>
              <div className="account-item-actions">
                {onSwitch && !active && (
                  <button type="button" className="settings-btn settings-btn-primary" onClick={() => onSwitch(connection.id)}>
                    Switch
                  </button>
                )}
                {confirmRemoveId === connection.id ? (
                  <>
                    <button
                      type="button"
                      className="settings-btn settings-btn-danger"
                      onClick={() => props.onConfirmRemove(connection.id)}
                    >
                      Confirm
                    </button>
                    <button type="button" className="settings-btn" onClick={() => props.onConfirmRemoveChange(null)}>
                      Cancel
                    </button>
                  </>
                ) : (
                  <button
                    type="button"
                    className="settings-btn settings-btn-danger"
                    title="Remove account"
                    onClick={() => props.onConfirmRemoveChange(connection.id)}
                  >
                    Remove
                  </button>
                )}
              </div>
            </div>
          );
        })}
      </div>
      {onAdd && (
        <button type="button" className="settings-btn settings-btn-primary account-add-btn" onClick={onAdd}>
          + Add Connection
        </button>
      )}
    </>
  );
}

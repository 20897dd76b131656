// What the window shows when the stored connection could not be opened, or its password could not be
// had from the keyring: what failed, a way to try again, the other saved connections and the settings.
// A provider that is down is not a fresh install, so this is never the first-setup wizard.

import { useState, type FormEvent } from 'react';
import { connectionDisplayName, type Connection } from '../sources/ConnectionStore';
import type { OpenFailure, PasswordRequest } from './AppSession';
import { openRetryIntervalMs } from './AppSession';
import { SettingsPanel } from './SettingsPanel';

export interface OpenProblemScreenProps {
  /** Set for the failed-open screen. */
  failure: OpenFailure | null;
  /** Set for the password screen. */
  passwordRequest: PasswordRequest | null;
  /** The stored connections, read at each drawing (the settings may change them). */
  storedConnections: () => Connection[];
  onRetry: () => void;
  onSubmitPassword: (password: string) => void;
  onSwitchAccount: (connectionId: string) => void;
  onAddConnection: () => void;
  onRemoveConnection: (connectionId: string) => void;
}

function PasswordForm({ onSubmit }: { onSubmit: (password: string) => void }) {
  const [password, setPassword] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (password !== '') onSubmit(password);
  };
  return (
    <form className="open-problem-password" onSubmit={submit}>
      <label htmlFor="open-problem-password">Password</label>
      <input
        id="open-problem-password"
        type="password"
        value={password}
        autoFocus
        autoComplete="off"
        onChange={(event) => setPassword(event.target.value)}
      />
      <button type="submit" className="open-problem-btn open-problem-btn-primary" disabled={password === ''}>
        Continue
      </button>
    </form>
  );
}

export function OpenProblemScreen(props: OpenProblemScreenProps) {
  const { failure, passwordRequest } = props;
  const [settingsOpen, setSettingsOpen] = useState(false);
  const connectionId = failure?.connectionId ?? passwordRequest?.connectionId ?? null;
  const name = failure?.connectionName ?? passwordRequest?.connectionName ?? '';
  const others = props.storedConnections().filter((connection) => connection.id !== connectionId);
  const retrying = failure?.retrying ?? false;

  return (
    <div className="open-problem-screen">
      <div className="open-problem-card" role="alert">
        <div className="open-problem-icon" aria-hidden="true">
          !
        </div>
        <h2 className="open-problem-title">{failure !== null ? "Couldn't open " + name : 'Password needed for ' + name}</h2>
        <p className="open-problem-reason">{failure?.reason ?? passwordRequest?.reason}</p>
        {failure !== null && (
          <>
            <button type="button" className="open-problem-btn open-problem-btn-primary" disabled={retrying} onClick={props.onRetry}>
              {retrying ? 'Trying again...' : 'Try Again'}
            </button>
            <p className="open-problem-hint">
              {failure.stoppedPage === true
                ? 'Lumetra does not load it again by itself.'
                : 'Lumetra tries again by itself every ' + Math.round(openRetryIntervalMs / 1000) + ' seconds.'}
            </p>
          </>
        )}
        {passwordRequest !== null && <PasswordForm onSubmit={props.onSubmitPassword} />}
        {others.length > 0 && (
          <div className="open-problem-others">
            <div className="open-problem-section-label">Open another connection</div>
            {others.map((connection) => (
              <button
                key={connection.id}
                type="button"
                className="open-problem-btn open-problem-connection"
                onClick={() => props.onSwitchAccount(connection.id)}
              >
                {connectionDisplayName(connection)}
              </button>
            ))}
          </div>
        )}
        <button type="button" className="open-problem-btn open-problem-btn-secondary" onClick={() => setSettingsOpen(true)}>
          Open Settings
        </button>
      </div>
      {settingsOpen && (
        <SettingsPanel
          defaultTab="servers"
          guideBehind={false}
          onClose={() => setSettingsOpen(false)}
          onSwitchAccount={props.onSwitchAccount}
          onAddConnection={props.onAddConnection}
          onRemoveConnection={props.onRemoveConnection}
        />
      )}
    </div>
  );
}

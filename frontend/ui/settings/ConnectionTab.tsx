// Connection tab: the active Xtream connection's servers and User-Agent; plain facts for M3U and
// free sources.

import type { Connection } from '../../sources/ConnectionStore';
import { streamUrlRedacted } from '../../sources/Redaction';
import { CredentialNotice } from './CredentialNotice';
import type { ServerRow, ServerSettings } from './ServerSettings';

export const addServerPlaceholder = 'http://provider.example.com:8080';

function statusClass(row: ServerRow): string {
  if (row.testing) return ' testing';
  if (row.online === true) return ' online';
  if (row.online === false) return ' offline';
  return '';
}

function InfoRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="settings-info-row">
      <span className="settings-info-label">{label}</span> <span className="settings-info-value">{value}</span>
    </div>
  );
}

function XtreamServers({ model }: { model: ServerSettings }) {
  const { rows } = model;
  const anyTesting = rows.some((row) => row.testing);
  return (
    <>
      <p className="settings-description">
        Connected via <strong>Xtream Codes</strong>. Manage server URLs below — the first is primary, fallbacks are tried
        in order.
      </p>
      <CredentialNotice />
      <div className="server-list">
        {rows.map((row, i) => (
          <div className="server-item" key={row.key}>
            <div className="server-item-left">
              <span className={'server-status-dot' + statusClass(row)} />
              <span className="server-url">{streamUrlRedacted(row.url)}</span>
              {i === 0 && <span className="server-badge">Primary</span>}
              {row.online === true && row.latencyMs !== undefined && (
                <span className="server-latency">{row.latencyMs}ms</span>
              )}
              {row.online === false && row.error && (
                <span className="server-error-text" title={row.error}>
                  {row.error}
                </span>
              )}
            </div>
            <div className="server-item-actions">
              <button
                type="button"
                className="server-action-btn"
                title="Move up"
                disabled={i === 0}
                onClick={() => model.moveRow(row.key, -1)}
              >
                ▲
              </button>
              <button
                type="button"
                className="server-action-btn"
                title="Move down"
                disabled={i === rows.length - 1}
                onClick={() => model.moveRow(row.key, 1)}
              >
                ▼
              </button>
              <button
                type="button"
                className="server-action-btn"
                title="Test server"
                disabled={row.testing}
                onClick={() => void model.testRow(row.key)}
              >
                {row.testing ? '...' : 'Test'}
              </button>
              <button
                type="button"
                className="server-action-btn server-action-remove"
                title="Remove server"
                disabled={rows.length <= 1}
                onClick={() => model.removeRow(row.key)}
              >
                ✕
              </button>
            </div>
          </div>
        ))}
      </div>
      <div className="server-add-row">
        <input
          className="server-add-input"
          value={model.addText}
          placeholder={addServerPlaceholder}
          aria-label="New server URL"
          spellCheck={false}
          onChange={(e) => model.setAddText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') model.addServer();
          }}
        />
        <button
          type="button"
          className="settings-btn settings-btn-primary"
          disabled={model.addText.trim() === ''}
          onClick={model.addServer}
        >
          Add
        </button>
        {rows.length > 1 && (
          <button type="button" className="settings-btn" disabled={anyTesting} onClick={() => void model.testAll()}>
            Test All
          </button>
        )}
      </div>
      <div className="connection-option-row">
        <label htmlFor="settings-user-agent">User-Agent</label>
        <input
          id="settings-user-agent"
          className="settings-user-agent"
          value={model.userAgent}
          placeholder="Lumetra"
          spellCheck={false}
          onChange={(e) => model.setUserAgent(e.target.value)}
          onBlur={model.saveUserAgent}
        />
        <button type="button" className="settings-btn" onClick={model.saveUserAgent}>
          Save
        </button>
      </div>
    </>
  );
}

export interface ConnectionTabProps {
  /** The active connection as stored now. */
  connection: Connection | null;
  servers: ServerSettings;
}

export function ConnectionTab({ connection, servers }: ConnectionTabProps) {
  let body;
  if (connection === null) {
    body = <p className="settings-description">No provider connected.</p>;
  } else if (connection.type === 'xtream') {
    body = <XtreamServers model={servers} />;
  } else if (connection.type === 'm3u') {
    // Playlist and guide URLs often carry the account in their query or path.
    body = (
      <>
        <p className="settings-description">
          Connected via <strong>M3U Playlist</strong>.
        </p>
        <InfoRow label="Playlist URL" value={streamUrlRedacted(connection.playlistUrl)} />
        {connection.epgUrl ? <InfoRow label="EPG URL" value={streamUrlRedacted(connection.epgUrl)} /> : null}
      </>
    );
  } else {
    body = (
      <>
        <p className="settings-description">
          Connected via <strong>Free Channels</strong>.
        </p>
        <InfoRow label="Countries" value={(connection.countries ?? []).map((code) => String(code).toUpperCase()).join(', ')} />
      </>
    );
  }
  return (
    <>
      <h3 className="settings-tab-title">Connection</h3>
      {body}
    </>
  );
}

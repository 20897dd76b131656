// Playback tab: the default streaming mode and the two resilience switches.

import { streamingModeChoices, type PlaybackSettings } from '../../player/PlaybackSettingsStore';

export interface PlaybackTabProps {
  settings: PlaybackSettings;
  onChange: (partial: Partial<PlaybackSettings>) => void;
}

interface SwitchRowProps {
  title: string;
  description: string;
  on: boolean;
  onToggle: (on: boolean) => void;
}

function SwitchRow({ title, description, on, onToggle }: SwitchRowProps) {
  return (
    <div className="settings-toggle-row">
      <div>
        <div className="settings-toggle-title">{title}</div>
        <p className="settings-description">{description}</p>
      </div>
      <label className="settings-switch">
        <input type="checkbox" role="switch" aria-label={title} checked={on} onChange={(e) => onToggle(e.target.checked)} />
        <span className="settings-switch-track" />
      </label>
    </div>
  );
}

export function PlaybackTab({ settings, onChange }: PlaybackTabProps) {
  return (
    <>
      <h3 className="settings-tab-title">Streaming Mode</h3>
      <p className="settings-description">
        Choose the default tradeoff between startup speed, live latency, and buffering resilience.
      </p>
      <div className="playback-mode-options">
        {streamingModeChoices.map((choice) => (
          <button
            type="button"
            key={choice.mode}
            className={'playback-mode-option' + (choice.mode === settings.streamingMode ? ' active' : '')}
            onClick={() => onChange({ streamingMode: choice.mode })}
          >
            <span className="playback-mode-name">{choice.label}</span>
            <span className="playback-mode-description">{choice.description}</span>
          </button>
        ))}
      </div>
      <h3 className="settings-tab-title settings-section-title">Resilience</h3>
      <SwitchRow
        title="Prefer stability"
        description="Temporarily lower Auto quality after repeated stalls."
        on={settings.preferStability}
        onToggle={(on) => onChange({ preferStability: on })}
      />
      <SwitchRow
        title="Show stream diagnostics"
        description="Show buffer, latency, and recent player events in the stream settings panel."
        on={settings.showDiagnostics}
        onToggle={(on) => onChange({ showDiagnostics: on })}
      />
    </>
  );
}

// General tab: colour theme and row density.

import type { Density } from '../../guide/DensitySetting';
import { themeTable } from '../../styles/ThemeSetting';

export const densityChoices: ReadonlyArray<{ value: Density; label: string }> = [
  { value: 'spacious', label: 'Spacious' },
  { value: 'comfortable', label: 'Comfortable' },
  { value: 'compact', label: 'Compact' },
];

export interface GeneralTabProps {
  themeId: string;
  density: Density;
  onThemeSelect: (id: string) => void;
  onDensitySelect: (density: Density) => void;
}

export function GeneralTab({ themeId, density, onThemeSelect, onDensitySelect }: GeneralTabProps) {
  return (
    <>
      <h3 className="settings-tab-title">Theme</h3>
      <p className="settings-description">Choose a color theme for the app.</p>
      <div className="theme-grid">
        {themeTable.map((theme) => {
          const accent = theme.variables['--epg-accent'];
          return (
            <button
              type="button"
              key={theme.id}
              className={'theme-option' + (theme.id === themeId ? ' active' : '')}
              onClick={() => onThemeSelect(theme.id)}
            >
              <span className="theme-swatch" style={{ background: theme.variables['--epg-bg'], borderColor: accent }}>
                <span className="theme-swatch-accent" style={{ background: accent }} />
              </span>
              <span className="theme-name">{theme.name}</span>
            </button>
          );
        })}
      </div>
      <h3 className="settings-tab-title settings-section-title">Display Density</h3>
      <p className="settings-description">Choose how compact the channel list appears.</p>
      <div className="density-options">
        {densityChoices.map((choice) => (
          <button
            type="button"
            key={choice.value}
            className={'density-option' + (choice.value === density ? ' active' : '')}
            onClick={() => onDensitySelect(choice.value)}
          >
            {choice.label}
          </button>
        ))}
      </div>
    </>
  );
}

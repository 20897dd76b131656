// The first run's look-and-feel step: a swatch per theme, painted in that theme's own colours, and
// the three row densities.

import type { Density } from '../../guide/DensitySetting';
import { themeTable } from '../../styles/ThemeSetting';
import { densityChoices } from './WizardModel';

export interface PersonalizeStepProps {
  themeId: string;
  density: Density;
  onThemeSelect: (id: string) => void;
  onDensitySelect: (density: Density) => void;
  onBack: () => void;
  onNext: () => void;
}

export function PersonalizeStep(props: PersonalizeStepProps) {
  const { themeId, density, onThemeSelect, onDensitySelect, onBack, onNext } = props;
  return (
    <div className="wizard-step">
      <h2 className="wizard-step-title">Personalize</h2>
      <p className="wizard-step-subtitle">Choose your look and feel</p>

      <div className="wizard-section">
        <div className="wizard-section-label">Theme</div>
        <div className="wizard-theme-grid">
          {themeTable.map((theme) => {
            const selected = theme.id === themeId;
            const colours = theme.variables;
            return (
              <button
                key={theme.id}
                type="button"
                className={'wizard-theme-swatch' + (selected ? ' selected' : '')}
                aria-pressed={selected}
                style={{
                  background: colours['--epg-bg'],
                  borderColor: selected ? colours['--epg-accent'] : colours['--epg-grid-line'],
                }}
                onClick={() => onThemeSelect(theme.id)}
              >
                <span className="wizard-theme-accent" style={{ background: colours['--epg-accent'] }} />
                <span className="wizard-theme-label" style={{ color: colours['--epg-text'] }}>
                  {theme.name}
                </span>
              </button>
            );
          })}
        </div>
      </div>

      <div className="wizard-section">
        <div className="wizard-section-label">Display Density</div>
        <div className="wizard-density-options">
          {densityChoices.map((choice) => {
            const selected = choice.mode === density;
            return (
              <button
                key={choice.mode}
                type="button"
                className={'wizard-density-option' + (selected ? ' selected' : '')}
                aria-pressed={selected}
                onClick={() => onDensitySelect(choice.mode)}
              >
                <span className="wizard-density-label">{choice.label}</span>
                <span className="wizard-density-desc">{choice.description}</span>
              </button>
            );
          })}
        </div>
      </div>

      <div className="wizard-nav">
        <button type="button" className="wizard-btn wizard-btn-secondary" onClick={onBack}>
          Back
        </button>
        <button type="button" className="wizard-btn wizard-btn-primary" onClick={onNext}>
          Next
        </button>
      </div>
    </div>
  );
}

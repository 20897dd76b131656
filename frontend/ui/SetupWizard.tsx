// The setup wizard: connects a channel source, tests it, personalises a first run, loads the source
// once and hands the new connection and its data to the host. It never stores the connection.

import { useRef, useState } from 'react';
import { currentDensity, setDensity, type Density } from '../guide/DensitySetting';
import type { GuideData } from '../guide/types';
import type { Connection, ConnectionType } from '../sources/ConnectionStore';
import { loadChannels, loadGuide } from '../sources/SourceLoader';
import { applyTheme, currentThemeId } from '../styles/ThemeSetting';
import { CredentialsStep } from './wizard/CredentialsStep';
import { PersonalizeStep } from './wizard/PersonalizeStep';
import {
  addConnectionSteps,
  buildConnectionRecord,
  emptyForm,
  firstRunSteps,
  loadFailureText,
  progressDots,
  type WizardForm,
  type WizardStep,
} from './wizard/WizardModel';
import { DoneStep, LoadingStep, SourceTypeStep, WelcomeStep } from './wizard/WizardSteps';

export interface SetupWizardProps {
  /** Called once, on "Open Guide", with the connection as the load left it and the loaded data. */
  onComplete: (connection: Connection, data: GuideData) => void;
  /** Add mode: no welcome and no theme step. */
  isAddingConnection: boolean;
  /** Given only in add mode; the type step's "Cancel". */
  onCancel?: () => void;
}

interface LoadResult {
  channelCount: number;
  connection: Connection;
  data: GuideData;
}

function WizardProgress({ steps, step }: { steps: readonly WizardStep[]; step: WizardStep }) {
  return (
    <div className="wizard-progress" aria-hidden="true">
      {progressDots(steps, step).map((dot, i) => (
        <span
          key={i}
          className={'wizard-dot' + (dot.active ? ' active' : '') + (dot.current ? ' current' : '')}
        />
      ))}
    </div>
  );
}

export function SetupWizard({ onComplete, isAddingConnection, onCancel }: SetupWizardProps) {
  const steps = isAddingConnection ? addConnectionSteps : firstRunSteps;
  const [step, setStep] = useState<WizardStep>(steps[0]);
  const [form, setForm] = useState<WizardForm>(emptyForm);
  const [themeId, setThemeId] = useState<string>(currentThemeId);
  const [density, setDensityChoice] = useState<Density>(currentDensity);
  const [progressText, setProgressText] = useState('Connecting...');
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<LoadResult | null>(null);
  const completed = useRef(false);

  const patchForm = (patch: Partial<WizardForm>) => setForm((previous) => ({ ...previous, ...patch }));

  const goNext = () => {
    const index = steps.indexOf(step);
    setStep(steps[Math.min(index + 1, steps.length - 1)]);
  };

  const goBack = () => {
    if (step === 'loading') {
      setLoadError(null);
      setStep('credentials');
      return;
    }
    const index = steps.indexOf(step);
    setStep(steps[Math.max(index - 1, 0)]);
  };

  async function runSetupLoad() {
    setStep('loading');
    setLoadError(null);
    setProgressText('Connecting...');
    if (!isAddingConnection) {
      applyTheme(themeId);
      setDensity(density);
    }
    const progress = (message: string) => setProgressText(message);
    let result: LoadResult;
    try {
      const record = buildConnectionRecord(form);
      const { data, activeConnection } = await loadChannels(record, progress);
      result = { channelCount: data.channels.length, connection: activeConnection, data };
    } catch (failure) {
      setLoadError(loadFailureText(failure));
      return;
    }
    try {
      const guide = await loadGuide(result.connection, progress);
      if (guide !== null) result.data = { ...result.data, programs: guide };
    } catch (failure) {
      console.warn('EPG fetch during onboarding failed:', failure);
    }
    setLoaded(result);
    setStep('done');
  }

  const openGuide = () => {
    if (loaded === null || completed.current) return;
    completed.current = true;
    onComplete(loaded.connection, loaded.data);
  };

  const selectTheme = (id: string) => {
    setThemeId(id);
    applyTheme(id);
  };

  let body;
  switch (step) {
    case 'welcome':
      body = <WelcomeStep onNext={goNext} />;
      break;
    case 'type':
      body = (
        <SourceTypeStep
          sourceType={form.sourceType}
          onSelect={(sourceType: ConnectionType) => patchForm({ sourceType })}
          leftLabel={isAddingConnection ? 'Cancel' : 'Back'}
          onLeft={isAddingConnection ? () => onCancel?.() : goBack}
          onNext={goNext}
        />
      );
      break;
    case 'credentials':
      body = (
        <CredentialsStep
          form={form}
          onChange={patchForm}
          onBack={goBack}
          onNext={isAddingConnection ? () => void runSetupLoad() : goNext}
        />
      );
      break;
    case 'theme':
      body = (
        <PersonalizeStep
          themeId={themeId}
          density={density}
          onThemeSelect={selectTheme}
          onDensitySelect={setDensityChoice}
          onBack={goBack}
          onNext={() => void runSetupLoad()}
        />
      );
      break;
    case 'loading':
      body = <LoadingStep progressText={progressText} error={loadError} onBack={goBack} onRetry={() => void runSetupLoad()} />;
      break;
    case 'done':
      body = loaded && (
        <DoneStep channelCount={loaded.channelCount} sourceType={loaded.connection.type} onOpenGuide={openGuide} />
      );
      break;
  }

  return (
    <div className="wizard-screen">
      <div className="wizard-card">
        <WizardProgress steps={steps} step={step} />
        {body}
      </div>
    </div>
  );
}

// The setup wizard: connects a channel source, tests it, personalises a first run, loads the source
// once and hands the new connection and its data to the host. It never stores the connection.

import { useEffect, useRef, useState } from 'react';
import { currentDensity, setDensity, type Density } from '../guide/DensitySetting';
import { channelsWithGuide, guideProblemText } from '../guide/GuideOutcome';
import { droppedOf, partialReadOf } from '../xmltv/PartialRead';
import type { GuideData } from '../records/types';
import type { Connection, ConnectionType } from '../sources/ConnectionStore';
import { loadChannels, loadGuide } from '../sources/SourceLoader';
import { applyTheme, currentThemeId } from '../styles/ThemeSetting';
import { useFocusTrap } from '../window/FocusTrap';
import { loadCancelledText, useCancelOffer } from './LoadCancel';
import { CredentialsStep } from './wizard/CredentialsStep';
import { PersonalizeStep } from './wizard/PersonalizeStep';
import {
  addConnectionSteps,
  buildConnectionRecord,
  doneSummary,
  emptyForm,
  firstRunSteps,
  loadFailureText,
  progressDots,
  type LoadOutcome,
  type WizardForm,
  type WizardStep,
} from './wizard/WizardModel';
import { DoneStep, LoadingStep, SourceTypeStep, WelcomeStep } from './wizard/WizardSteps';

export interface SetupWizardProps {
  /**
   * Called once, on "Open Guide", with the connection as the load left it and the loaded data;
   * `guideStatus` says what is wrong with the guide or the source, for the guide's status line;
   * `sourceProblem` what of the source could not be loaded, which stands while the connection does.
   */
  onComplete: (connection: Connection, data: GuideData, guideStatus: string | null, sourceProblem: string | null) => void;
  /** Add mode: no welcome and no theme step. */
  isAddingConnection: boolean;
  /** Given only in add mode; the type step's "Cancel". */
  onCancel?: () => void;
}

interface LoadResult {
  outcome: LoadOutcome;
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
  // The load under way, ended by Cancel or by leaving the wizard.
  const loadAbort = useRef<AbortController | null>(null);
  // The card is the whole screen: Tab goes round its fields and buttons.
  const cardRef = useRef<HTMLDivElement>(null);
  useFocusTrap(true, () => cardRef.current);
  const [notice, setNotice] = useState<string | null>(null);
  const offerCancel = useCancelOffer(step === 'loading' && loadError === null);
  useEffect(() => () => loadAbort.current?.abort(), []);

  const patchForm = (patch: Partial<WizardForm>) => setForm((previous) => ({ ...previous, ...patch }));

  const goNext = () => {
    const index = steps.indexOf(step);
    setStep(steps[Math.min(index + 1, steps.length - 1)]);
  };

  const goBack = () => {
    setNotice(null);
    if (step === 'loading') {
      setLoadError(null);
      setStep('credentials');
      return;
    }
    const index = steps.indexOf(step);
    setStep(steps[Math.max(index - 1, 0)]);
  };

  const cancelLoad = () => {
    loadAbort.current?.abort();
    loadAbort.current = null;
    setLoadError(null);
    setNotice(loadCancelledText);
    setStep('credentials');
  };

  async function runSetupLoad() {
    loadAbort.current?.abort();
    const abort = new AbortController();
    loadAbort.current = abort;
    const { signal } = abort;
    setNotice(null);
    setStep('loading');
    setLoadError(null);
    setProgressText('Connecting...');
    if (!isAddingConnection) {
      applyTheme(themeId);
      setDensity(density);
    }
    const progress = (message: string) => setProgressText(message);
    let connection: Connection;
    let data: GuideData;
    let sourceProblem: string | null = null;
    try {
      const record = buildConnectionRecord(form);
      const result = await loadChannels(record, progress, signal);
      ({ data, activeConnection: connection } = result);
      sourceProblem = result.sourceProblem ?? null;
    } catch (failure) {
      if (!signal.aborted) setLoadError(loadFailureText(failure));
      return;
    }
    if (signal.aborted) return;
    const outcome: LoadOutcome = {
      sourceType: connection.type,
      channelCount: data.channels.length,
      guideGiven: false,
      withGuide: 0,
      guideProblem: null,
      sourceProblem,
    };
    try {
      const guide = await loadGuide(connection, progress, signal);
      if (signal.aborted) return;
      if (guide !== null) {
        data = { ...data, programs: guide };
        outcome.guideGiven = true;
        outcome.withGuide = channelsWithGuide(data.channels, guide);
        outcome.guideProblem = guideProblemText(connection.type, data.channels, guide, Date.now());
        outcome.guidePartial = partialReadOf(guide);
        outcome.guideDropped = droppedOf(guide);
      }
    } catch (failure) {
      if (signal.aborted) return;
      // The channels stay; the done step says why the guide is missing.
      const text = loadFailureText(failure);
      console.warn('EPG fetch during onboarding failed:', text);
      outcome.guideGiven = true;
      outcome.guideProblem = text;
    }
    loadAbort.current = null;
    setLoaded({ outcome, connection, data });
    setStep('done');
  }

  const openGuide = () => {
    if (loaded === null || completed.current) return;
    completed.current = true;
    const { coverageLine, warning } = doneSummary(loaded.outcome);
    const status = warning === null ? null : [coverageLine, warning].filter((text) => text !== null).join(' — ');
    onComplete(loaded.connection, loaded.data, status, loaded.outcome.sourceProblem ?? null);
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
          notice={notice}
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
      body = (
        <LoadingStep
          progressText={progressText}
          error={loadError}
          onBack={goBack}
          onRetry={() => void runSetupLoad()}
          onCancel={offerCancel ? cancelLoad : undefined}
        />
      );
      break;
    case 'done':
      body = loaded && (
        <DoneStep summary={doneSummary(loaded.outcome)} onOpenGuide={openGuide} />
      );
      break;
  }

  return (
    <div className="wizard-screen">
      <div className="wizard-card" ref={cardRef}>
        <WizardProgress steps={steps} step={step} />
        {body}
      </div>
    </div>
  );
}

// The wizard's simple steps: welcome, source type, loading and done.

import type { ConnectionType } from '../../sources/ConnectionStore';
import { sourceTypeCards, type DoneSummary } from './WizardModel';

export function WelcomeStep({ onNext }: { onNext: () => void }) {
  return (
    <div className="wizard-step wizard-welcome">
      <img className="wizard-logo" src="/lumetra-icon.png" alt="Lumetra" width={96} height={96} />
      <h1 className="wizard-title">Welcome to Lumetra</h1>
      <p className="wizard-subtitle">
        Your personal TV guide. Connect to your IPTV provider or browse free channels to get started.
      </p>
      <button type="button" className="wizard-btn wizard-btn-primary" onClick={onNext}>
        Get Started
      </button>
    </div>
  );
}

export interface SourceTypeStepProps {
  sourceType: ConnectionType | null;
  onSelect: (type: ConnectionType) => void;
  /** "Cancel" in add mode, else "Back". */
  leftLabel: string;
  onLeft: () => void;
  onNext: () => void;
}

export function SourceTypeStep({ sourceType, onSelect, leftLabel, onLeft, onNext }: SourceTypeStepProps) {
  return (
    <div className="wizard-step">
      <h2 className="wizard-step-title">Choose your source</h2>
      <p className="wizard-step-subtitle">How would you like to watch?</p>
      <div className="wizard-type-cards">
        {sourceTypeCards.map((card) => (
          <button
            key={card.type}
            type="button"
            className={'wizard-type-card' + (card.type === sourceType ? ' selected' : '')}
            aria-pressed={card.type === sourceType}
            onClick={() => onSelect(card.type)}
          >
            <span className="wizard-type-icon" aria-hidden="true">
              {card.icon}
            </span>
            <span className="wizard-type-text">
              <span className="wizard-type-name">{card.name}</span>
              <span className="wizard-type-desc">{card.description}</span>
            </span>
          </button>
        ))}
      </div>
      <div className="wizard-nav">
        <button type="button" className="wizard-btn wizard-btn-secondary" onClick={onLeft}>
          {leftLabel}
        </button>
        <button
          type="button"
          className="wizard-btn wizard-btn-primary"
          disabled={sourceType === null}
          onClick={onNext}
        >
          Next
        </button>
      </div>
    </div>
  );
}

export interface LoadingStepProps {
  progressText: string;
  error: string | null;
  onBack: () => void;
  onRetry: () => void;
  /** Given once the load has run long: ends it. */
  onCancel?: () => void;
}

export function LoadingStep({ progressText, error, onBack, onRetry, onCancel }: LoadingStepProps) {
  if (error !== null) {
    return (
      <div className="wizard-step wizard-loading">
        <div className="wizard-error-icon" aria-hidden="true">
          !
        </div>
        <h2 className="wizard-step-title">Something went wrong</h2>
        <p className="wizard-error-text" role="alert">
          {error}
        </p>
        <div className="wizard-nav">
          <button type="button" className="wizard-btn wizard-btn-secondary" onClick={onBack}>
            Go Back
          </button>
          <button type="button" className="wizard-btn wizard-btn-primary" onClick={onRetry}>
            Try Again
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="wizard-step wizard-loading">
      <div className="wizard-spinner" aria-hidden="true" />
      <h2 className="wizard-step-title">Setting things up</h2>
      <p className="wizard-progress-text" role="status">
        {progressText}
      </p>
      {onCancel && (
        <div className="wizard-nav">
          <button type="button" className="wizard-btn wizard-btn-secondary" onClick={onCancel}>
            Cancel
          </button>
        </div>
      )}
    </div>
  );
}

export interface DoneStepProps {
  summary: DoneSummary;
  onOpenGuide: () => void;
}

export function DoneStep({ summary, onOpenGuide }: DoneStepProps) {
  const { allSet, heading, loadedLine, coverageLine, warning } = summary;
  return (
    <div className="wizard-step wizard-done">
      <div className={allSet ? 'wizard-done-check' : 'wizard-done-warn'} aria-hidden="true">
        {allSet ? '✓' : '!'}
      </div>
      <h2 className="wizard-step-title">{heading}</h2>
      <p className="wizard-step-subtitle">{loadedLine}</p>
      {coverageLine !== null && <p className="wizard-done-coverage">{coverageLine}</p>}
      {warning !== null && (
        <p className="wizard-done-warning" role="alert">
          {warning}
        </p>
      )}
      <button type="button" className="wizard-btn wizard-btn-primary" onClick={onOpenGuide}>
        Open Guide
      </button>
    </div>
  );
}

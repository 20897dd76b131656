// The cards over the video: start-up progress, buffering and a failure with its retry. Their texts
// may carry stream URLs, so each is redacted when shown.

import { redactText } from '../sources/Redaction';
import type { LoadProgress } from './PlayerState';

type CardProgress = Pick<LoadProgress, 'label' | 'percent' | 'detail'>;

export const engineLoadingProgress: CardProgress = { label: '', percent: 0, detail: '' };

export function LoadingCard({ progress }: { progress: CardProgress }) {
  const { percent } = progress;
  const label = progress.label ? redactText(progress.label) : 'Loading stream...';
  const detail = progress.detail ? redactText(progress.detail) : '';
  return (
    <div className="player-loading">
      <div className="player-loading-card">
        <div className="player-spinner" />
        <div className="player-loading-label">{label}</div>
        <div
          className="player-loading-progress"
          role="progressbar"
          aria-label="Stream startup progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
        >
          <div className="player-loading-progress-fill" style={{ width: percent + '%' }} />
        </div>
        <div className="player-loading-detail">
          {percent}%{detail ? ' · ' + detail : ''}
        </div>
      </div>
    </div>
  );
}

export function BufferingCard() {
  return (
    <div className="player-loading player-buffering">
      <div className="player-spinner" />
      <div>Buffering...</div>
    </div>
  );
}

export function ErrorCard({ text, onRetry }: { text: string; onRetry: () => void }) {
  return (
    <div className="player-error">
      <div className="player-error-card">
        <div className="player-error-text">{redactText(text)}</div>
        <button type="button" className="player-error-retry" onClick={onRetry}>
          Retry
        </button>
      </div>
    </div>
  );
}

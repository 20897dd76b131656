// What the window shows when drawing a screen fails: the failure's message and a way back to the guide,
// instead of an empty window. When the guide fails again after going back, reloading the page is offered
// as well.
import { Component, type ErrorInfo, type ReactNode } from 'react';

export interface RootErrorBoundaryProps {
  children: ReactNode;
  /** Puts away what was open when the failure happened, so going back shows the guide itself. */
  onReset?: () => void;
  /** Tests hand in their own; the page reloads itself. */
  reload?: () => void;
}

interface RootErrorBoundaryState {
  message: string | null;
  /** "Back to the guide" was used once: a later failure also offers reloading the page. */
  wentBack: boolean;
}

/** The failure's own message as plain text; a thrown value of any shape gives some text. */
export function failureMessage(failure: unknown): string {
  try {
    if (failure instanceof Error) return failure.message !== '' ? failure.message : failure.name;
    if (typeof failure === 'string' && failure !== '') return failure;
    const text = String(failure);
    return text !== '' ? text : 'Unknown error';
  } catch {
    return 'Unknown error';
  }
}

export class RootErrorBoundary extends Component<RootErrorBoundaryProps, RootErrorBoundaryState> {
  state: RootErrorBoundaryState = { message: null, wentBack: false };

  static getDerivedStateFromError(failure: unknown): Partial<RootErrorBoundaryState> {
    return { message: failureMessage(failure) };
  }

  componentDidCatch(failure: unknown, info: ErrorInfo): void {
    console.error('[App] A screen failed to draw:', failureMessage(failure), info.componentStack ?? '');
  }

  private backToGuide = (): void => {
    this.props.onReset?.();
    this.setState({ message: null, wentBack: true });
  };

  private reloadPage = (): void => {
    (this.props.reload ?? (() => window.location.reload()))();
  };

  render(): ReactNode {
    const { message, wentBack: again } = this.state;
    if (message === null) return this.props.children;
    return (
      <div className="root-error-screen">
        <div className="open-problem-card root-error-card" role="alert">
          <div className="open-problem-icon" aria-hidden="true">
            !
          </div>
          <h1 className="open-problem-title root-error-title">Something went wrong</h1>
          <p className="root-error-message">{message}</p>
          {again && <p className="open-problem-hint root-error-hint">The guide failed again after going back.</p>}
          <button type="button" className="root-error-btn root-error-btn-primary" onClick={this.backToGuide} autoFocus>
            Back to the guide
          </button>
          {again && (
            <button type="button" className="root-error-btn root-error-btn-secondary" onClick={this.reloadPage}>
              Reload the page
            </button>
          )}
        </div>
      </div>
    );
  }
}

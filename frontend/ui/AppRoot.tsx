// The root component: the splash screen, the setup wizard or the guide, by the session's phase.
import { useEffect } from 'react';
import { GuideGridHost } from '../guide/GuideGridHost';
import { applyStoredTheme } from '../styles/ThemeSetting';
import { SetupWizard } from './SetupWizard';
import { useAppSession } from './useAppSession';
import type { AppSession } from './AppSession';

export interface AppRootProps {
  /** Tests hand in their own session; the page makes its own. */
  session?: AppSession;
}

function SplashScreen() {
  return (
    <div className="splash-screen">
      <img src="/lumetra-icon.png" alt="Lumetra" width={64} height={64} />
    </div>
  );
}

export function AppRoot({ session }: AppRootProps = {}) {
  const view = useAppSession(session);

  // The stored theme applies right after the first render, together with the session's start.
  useEffect(() => applyStoredTheme(), []);

  switch (view.phase) {
    case 'splash':
    case 'loading':
      return <SplashScreen />;
    case 'onboarding':
      return (
        <SetupWizard onComplete={view.onComplete} isAddingConnection={view.isAddingConnection} onCancel={view.onCancel} />
      );
    case 'ready':
      return (
        <GuideGridHost onPlay={(p) => view.onPlay(p.streamUrl, p.name, p.id)} />
      );
  }
}

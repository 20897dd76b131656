// The root component: the splash screen, the setup wizard, the screen of a stored connection that could
// not be opened, or the guide with the player, the channel information and the toasts above it, by the
// session's phase.
import { useEffect } from 'react';
import { ChannelInfoPanel } from '../guide/ChannelInfoPanel';
import { GuideScreen } from '../guide/GuideScreen';
import { PlayerOverlay } from '../player/PlayerOverlay';
import { useGuideStore } from '../store/GuideStore';
import { applyStoredTheme } from '../styles/ThemeSetting';
import { OpenProblemScreen } from './OpenProblemScreen';
import { RootErrorBoundary } from './RootErrorBoundary';
import { SetupWizard } from './SetupWizard';
import { useCancelOffer } from './LoadCancel';
import { ToastHost } from './ToastHost';
import { useAppSession, type AppSessionView } from './useAppSession';
import type { AppSession } from './AppSession';

export interface AppRootProps {
  /** Tests hand in their own session; the page makes its own. */
  session?: AppSession;
}

/** The app icon; with the keyring's line while start-up waits for it, the line of the connection's load,
 * and Cancel once that load runs long. */
function SplashScreen({ keyringWait, progress, onCancel }: { keyringWait: boolean; progress: string | null; onCancel?: () => void }) {
  const offerCancel = useCancelOffer(onCancel !== undefined);
  return (
    <div className={'splash-screen' + (keyringWait || progress !== null || offerCancel ? ' splash-waiting' : '')}>
      <img src="/lumetra-icon.png" alt="Lumetra" width={64} height={64} />
      {keyringWait && (
        <p className="splash-wait" role="status">
          Waiting for the keyring…
        </p>
      )}
      {progress !== null && (
        <p className="splash-progress" role="status">
          {progress}
        </p>
      )}
      {offerCancel && (
        <button type="button" className="splash-cancel" onClick={onCancel}>
          Cancel
        </button>
      )}
    </div>
  );
}

export function AppRoot({ session }: AppRootProps = {}) {
  const view = useAppSession(session);

  // The stored theme applies right after the first render, together with the session's start.
  useEffect(() => applyStoredTheme(), []);

  // Going back after a failure puts away the player, the channel information and the programme details,
  // any of which may be what failed; the session itself goes on.
  const putAwayPanels = () => {
    view.onClosePlayer();
    view.onCloseChannelInfo();
    useGuideStore.getState().selectProgram(null);
  };

  return (
    <RootErrorBoundary onReset={putAwayPanels}>
      <PhaseScreen view={view} />
    </RootErrorBoundary>
  );
}

function PhaseScreen({ view }: { view: AppSessionView }) {
  const programsByChannel = useGuideStore((s) => s.programsByChannel);

  switch (view.phase) {
    case 'splash':
      return <SplashScreen keyringWait={view.keyringWait} progress={view.startProgress} />;
    case 'loading':
      return <SplashScreen keyringWait={view.keyringWait} progress={view.startProgress} onCancel={view.onCancelOpen} />;
    case 'failed':
    case 'password':
      return (
        <OpenProblemScreen
          failure={view.phase === 'failed' ? view.openFailure : null}
          passwordRequest={view.phase === 'password' ? view.passwordRequest : null}
          storedConnections={view.storedConnections}
          onRetry={view.onRetryOpen}
          onSubmitPassword={view.onSubmitPassword}
          onSwitchAccount={view.onSwitchAccount}
          onAddConnection={view.onAddConnection}
          onRemoveConnection={view.onRemoveConnection}
        />
      );
    case 'onboarding':
      return (
        <SetupWizard onComplete={view.onComplete} isAddingConnection={view.isAddingConnection} onCancel={view.onCancel} />
      );
    case 'ready':
      return (
        <>
          <GuideScreen
            onSwitchAccount={view.onSwitchAccount}
            onAddConnection={view.onAddConnection}
            onRemoveConnection={view.onRemoveConnection}
            epgStatus={view.epgStatus}
            guideLoading={view.guideLoading}
            onLoadHeldGuide={view.onLoadHeldGuide}
            onPlay={view.onPlay}
            playerOpen={view.player !== null}
          />
          {view.player && (
            <PlayerOverlay
              url={view.player.url}
              channelName={view.player.channelName}
              channelId={view.player.channelId}
              onClose={view.onClosePlayer}
              onSwitchChannel={view.onSwitchChannel}
              isFavorite={view.playerIsFavorite}
              onToggleFavorite={view.onTogglePlayerFavorite}
              onChannelInfo={view.onChannelInfo}
            />
          )}
          {view.infoChannel && (
            <ChannelInfoPanel
              channel={view.infoChannel}
              programsByChannel={programsByChannel}
              now={Date.now()}
              onClose={view.onCloseChannelInfo}
              onPlay={view.onPlayChannelInfo}
              isFavorite={view.infoIsFavorite}
              onToggleFavorite={view.onToggleInfoFavorite}
            />
          )}
          <ToastHost onPlay={view.onPlay} onOpenSettings={view.onOpenSettings} />
        </>
      );
  }
}

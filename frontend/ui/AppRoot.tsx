// The root component: the splash screen, the setup wizard, or the guide with the player, the channel
// information and the toasts above it, by the session's phase.
import { useEffect } from 'react';
import { ChannelInfoPanel } from '../guide/ChannelInfoPanel';
import { GuideScreen } from '../guide/GuideScreen';
import { PlayerOverlay } from '../player/PlayerOverlay';
import { useGuideStore } from '../store/GuideStore';
import { applyStoredTheme } from '../styles/ThemeSetting';
import { SetupWizard } from './SetupWizard';
import { ToastHost } from './ToastHost';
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
  const programsByChannel = useGuideStore((s) => s.programsByChannel);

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
        <>
          <GuideScreen
            onSwitchAccount={view.onSwitchAccount}
            onAddConnection={view.onAddConnection}
            onRemoveConnection={view.onRemoveConnection}
            epgStatus={view.epgStatus}
            guideLoading={view.guideLoading}
            onPlay={view.onPlay}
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

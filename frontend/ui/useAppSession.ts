// The root component's hold on the application session: its state for rendering and the handlers
// it hands to its children. The session starts right after the first render (the splash screen).

import { useEffect, useState, useSyncExternalStore } from 'react';
import type { Channel, GuideData } from '../records/types';
import type { Connection } from '../sources/ConnectionStore';
import {
  createAppSession,
  type AppSession,
  type OpenFailure,
  type PasswordRequest,
  type PlayerTarget,
  type SessionPhase,
} from './AppSession';

export interface AppSessionView {
  phase: SessionPhase;
  keyringWait: boolean;
  startProgress: string | null;
  openFailure: OpenFailure | null;
  passwordRequest: PasswordRequest | null;

  // Failed-open and password screens
  storedConnections: () => Connection[];
  onRetryOpen: () => void;
  onCancelOpen: () => void;
  onSubmitPassword: (password: string) => void;

  isAddingConnection: boolean;
  epgStatus: string | null;
  guideLoading: boolean;
  /** Only while the guide is held back after the page died loading it. */
  onLoadHeldGuide: (() => void) | undefined;
  player: PlayerTarget | null;
  infoChannel: Channel | null;

  // Setup wizard
  onComplete: (connection: Connection, data: GuideData, guideStatus?: string | null, sourceProblem?: string | null) => void;
  /** Only while a connection is being added; a first setup cannot be cancelled. */
  onCancel: (() => void) | undefined;

  // Guide screen
  onSwitchAccount: (connectionId: string) => void;
  onAddConnection: () => void;
  onRemoveConnection: (connectionId: string) => void;
  onPlay: (url: string, channelName: string, channelId: string) => void;

  // Player overlay
  onClosePlayer: () => void;
  onSwitchChannel: (channel: Channel) => void;
  onChannelInfo: () => void;
  playerIsFavorite: boolean;
  onTogglePlayerFavorite: () => void;

  // Channel information
  onCloseChannelInfo: () => void;
  /** Only when the info channel has a stream to watch. */
  onPlayChannelInfo: (() => void) | undefined;
  infoIsFavorite: boolean;
  onToggleInfoFavorite: () => void;

  // Toast host
  onOpenSettings: (tab: string) => void;
}

/** Binds the root to a session (the page's own unless one is given) for the life of the component. */
export function useAppSession(given?: AppSession): AppSessionView {
  const [session] = useState<AppSession>(() => given ?? createAppSession());
  const state = useSyncExternalStore(session.subscribe, session.getState);
  const favorites = useSyncExternalStore(session.subscribeFavorites, session.favorites);

  useEffect(() => {
    session.start();
    return () => session.dispose();
  }, [session]);

  const { player, infoChannel } = state;
  return {
    phase: state.phase,
    keyringWait: state.keyringWait,
    startProgress: state.startProgress,
    openFailure: state.openFailure,
    passwordRequest: state.passwordRequest,

    storedConnections: session.storedConnections,
    onRetryOpen: session.onRetryOpen,
    onCancelOpen: session.onCancelOpen,
    onSubmitPassword: session.onSubmitPassword,

    isAddingConnection: state.isAddingConnection,
    epgStatus: state.epgStatus,
    guideLoading: state.guideLoading,
    onLoadHeldGuide: state.guideHeld ? session.onLoadHeldGuide : undefined,
    player,
    infoChannel,

    onComplete: session.onComplete,
    onCancel: state.isAddingConnection ? session.onCancel : undefined,

    onSwitchAccount: session.onSwitchAccount,
    onAddConnection: session.onAddConnection,
    onRemoveConnection: session.onRemoveConnection,
    onPlay: session.onPlay,

    onClosePlayer: session.onClosePlayer,
    onSwitchChannel: session.onSwitchChannel,
    onChannelInfo: session.onChannelInfo,
    playerIsFavorite: player !== null && favorites.has(player.channelId),
    onTogglePlayerFavorite: session.onTogglePlayerFavorite,

    onCloseChannelInfo: session.onCloseChannelInfo,
    onPlayChannelInfo: infoChannel !== null && infoChannel.streamUrl ? session.onPlayChannelInfo : undefined,
    infoIsFavorite: infoChannel !== null && favorites.has(infoChannel.id),
    onToggleInfoFavorite: session.onToggleInfoFavorite,

    onOpenSettings: session.onOpenSettings,
  };
}

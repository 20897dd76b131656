// The full-window player: the playing channel's video with a floating header, the now/next bar, the
// start-up, buffering and error cards and the player's keys; it hosts the mini guide, quick tune and
// the stream settings panel. One stream player controller drives the video; the overlay only shows
// what it reports.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { displayName } from '../guide/ChannelNameCleaner';
import type { Channel } from '../records/types';
import { useGuideStore } from '../store/GuideStore';
import { isFullscreen, onFullscreenChange, setFullscreenState, toggleFullscreen } from '../window/FullscreenController';
import { useLayer } from '../window/LayerStack';
import { QuickTune } from '../ui/QuickTune';
import { copyDiagnosticsReport } from './DiagnosticsClipboard';
import { MiniGuide } from './MiniGuide';
import { NowNextBar } from './NowNextBar';
import { BufferingCard, engineLoadingProgress, ErrorCard, LoadingCard } from './PlayerCards';
import { engineLoadFailedText, usePlayerEngine, type UseStreamPlayer } from './PlayerEngine';
import { CompressIcon, ExpandIcon } from '../guide/GuideIcons';
import { StreamSettingsPanel } from './StreamSettingsPanel';

export const playerHeaderHideMs = 3_000;
export const playerInfoBarHideMs = 5_000;

export interface PlayerOverlayProps {
  /** Stream URL of the playing channel. */
  url: string;
  /** The playing channel's raw name. */
  channelName: string;
  channelId: string;
  onClose: () => void;
  onSwitchChannel: (channel: Channel) => void;
  isFavorite: boolean;
  /** Without it there is no star button. */
  onToggleFavorite?: () => void;
  /** Without it there is no info button. */
  onChannelInfo?: () => void;
}

// ---- The stream part: controller, cards and the settings panel ------------------------------

interface PlayerStreamProps {
  useStreamPlayer: UseStreamPlayer;
  url: string;
  userAgent?: string;
  videoRef: RefObject<HTMLVideoElement | null>;
  channelName: string;
  settingsOpen: boolean;
  onCloseSettings: () => void;
}

function PlayerStream({ useStreamPlayer, url, userAgent, videoRef, channelName, settingsOpen, onCloseSettings }: PlayerStreamProps) {
  const player = useStreamPlayer({ url, videoRef, userAgent });
  const { diagnosticsText } = player;
  const copyDiagnostics = useCallback(() => copyDiagnosticsReport(diagnosticsText(channelName)), [diagnosticsText, channelName]);

  return (
    <>
      {player.isLoading ? <LoadingCard progress={player.loadProgress} /> : null}
      {player.isBuffering ? <BufferingCard /> : null}
      {player.error !== null ? <ErrorCard text={player.error} onRetry={player.retry} /> : null}
      {settingsOpen ? (
        <StreamSettingsPanel
          playbackSettings={player.playbackSettings}
          health={player.health}
          events={player.events}
          audioTracks={player.audioTracks}
          subtitleTracks={player.subtitleTracks}
          qualityLevels={player.qualityLevels}
          currentAudioTrack={player.currentAudioTrack}
          currentSubtitleTrack={player.currentSubtitleTrack}
          currentQualityLevel={player.currentQualityLevel}
          onClose={onCloseSettings}
          onUpdatePlaybackSettings={player.updatePlaybackSettings}
          onCopyDiagnostics={copyDiagnostics}
          onRetry={player.retry}
          onSetAudioTrack={player.setAudioTrack}
          onSetSubtitleTrack={player.setSubtitleTrack}
          onSetQualityLevel={player.setQualityLevel}
        />
      ) : null}
    </>
  );
}

// ---- Channel steps --------------------------------------------------------------------------

/**
 * The channel Up or Down leads to in the list: the neighbour, wrapping at both ends; the first
 * entry when the playing channel is not in the list; none for an empty list.
 */
export function neighbourChannel(list: readonly Channel[], playingId: string, step: -1 | 1): Channel | null {
  if (list.length === 0) return null;
  const at = list.findIndex((channel) => channel.id === playingId);
  if (at < 0) return list[0];
  return list[(at + step + list.length) % list.length];
}

function isMediaKey(key: string): boolean {
  return key.startsWith('Audio') || key.startsWith('Media');
}

// ---- The overlay ----------------------------------------------------------------------------

function useHideTimer(ms: number): [boolean, () => void] {
  const [shown, setShown] = useState(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const reveal = useCallback(() => {
    setShown(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setShown(false);
    }, ms);
  }, [ms]);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    },
    [],
  );
  return [shown, reveal];
}

export function PlayerOverlay({
  url,
  channelName,
  channelId,
  onClose,
  onSwitchChannel,
  isFavorite,
  onToggleFavorite,
  onChannelInfo,
}: PlayerOverlayProps) {
  const allChannels = useGuideStore((s) => s.allChannels);
  const currentChannel = useMemo(() => allChannels.find((c) => c.id === channelId) ?? null, [allChannels, channelId]);

  const [miniGuideOpen, setMiniGuideOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [quickTuneOpen, setQuickTuneOpen] = useState(false);
  // The window may already be in full screen from the guide: start from the controller's record.
  const [fullscreen, setFullscreen] = useState(isFullscreen);
  const [headerShown, revealPlayerHeader] = useHideTimer(playerHeaderHideMs);
  const [barShown, revealNowNextBar] = useHideTimer(playerInfoBarHideMs);

  const rootRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const previousChannel = useRef<Channel | null>(null);
  const { engine, failed, reload } = usePlayerEngine();

  // The latest props and derived values for the stable callbacks handed to the panels.
  const latest = useRef({ channelId, currentChannel, onSwitchChannel });
  latest.current = { channelId, currentChannel, onSwitchChannel };

  useEffect(() => {
    rootRef.current?.focus({ preventScroll: true });
    revealPlayerHeader();
    setFullscreen(isFullscreen());
    return onFullscreenChange(setFullscreen);
  }, [revealPlayerHeader]);

  useEffect(() => {
    revealNowNextBar();
  }, [channelId, revealNowNextBar]);

  // A channel played from outside (a toast's "Watch Now") answers the quick tune open over the player:
  // it closes, so the player is on top again and hears the next key.
  const shownChannelId = useRef(channelId);
  useLayoutEffect(() => {
    if (shownChannelId.current === channelId) return;
    shownChannelId.current = channelId;
    setQuickTuneOpen(false);
  }, [channelId]);

  const switchToChannel = useCallback((channel: Channel) => {
    const { channelId: playingId, currentChannel: playing, onSwitchChannel: play } = latest.current;
    if (!channel.streamUrl || channel.id === playingId) return;
    if (playing) previousChannel.current = playing;
    play(channel);
  }, []);

  const stepChannel = (step: -1 | 1) => {
    const target = neighbourChannel(useGuideStore.getState().channels, channelId, step);
    if (target) switchToChannel(target);
  };

  // The remembered channel has been checked against the playing one and its URL by switchToChannel.
  const previous = () => {
    const remembered = previousChannel.current;
    if (remembered) switchToChannel(remembered);
  };

  // The panels are layers over the player: closing one gives the focus back to the one under it.
  const closeMiniGuide = useCallback(() => setMiniGuideOpen(false), []);
  const pickFromMiniGuide = useCallback(
    (channel: Channel) => {
      closeMiniGuide();
      switchToChannel(channel);
    },
    [closeMiniGuide, switchToChannel],
  );
  const closeQuickTune = useCallback(() => setQuickTuneOpen(false), []);
  const pickFromQuickTune = useCallback(
    (channel: Channel) => {
      closeQuickTune();
      switchToChannel(channel);
    },
    [closeQuickTune, switchToChannel],
  );
  const closeSettings = useCallback(() => setSettingsOpen(false), []);

  // The player's own keys, heard when no panel over it took the key (the mini guide and the stream
  // settings let quick tune's keys through). The player keeps every key from the guide under it.
  function playerKey(event: KeyboardEvent): boolean {
    const { key } = event;
    if (isMediaKey(key)) return false;
    if ((event.ctrlKey || event.metaKey) && (key === ' ' || event.code === 'Space')) {
      setQuickTuneOpen(true);
      return true;
    }
    if (key === 'Escape') {
      if (fullscreen) void setFullscreenState(false);
      else onClose();
      return true;
    }
    switch (key) {
      case 'f':
      case 'F':
        void toggleFullscreen();
        break;
      case 'g':
      case 'G':
      case 'ArrowLeft':
      case 'ArrowRight':
        setMiniGuideOpen(true);
        revealPlayerHeader();
        break;
      case 'ArrowUp':
        stepChannel(-1);
        break;
      case 'ArrowDown':
        stepChannel(1);
        break;
      case 'p':
      case 'P':
      case 'Backspace':
        previous();
        break;
      case 'i':
      case 'I':
      case 'Enter':
        revealNowNextBar();
        revealPlayerHeader();
        break;
      case 'q':
      case 'Q':
        // The panel comes with the engine: before it is in (or when it failed) there is nothing to open.
        if (!engine) return false;
        setSettingsOpen(true);
        revealPlayerHeader();
        break;
      case '/':
        setQuickTuneOpen(true);
        break;
      default:
        return false;
    }
    return true;
  }
  useLayer(true, { name: 'player', root: () => rootRef.current, onKey: playerKey });

  const onPointerMove = () => {
    revealPlayerHeader();
    revealNowNextBar();
  };

  const headerHidden = !headerShown && !miniGuideOpen;

  // Until the engine is in: the start-up card, or the failure with its retry.
  let stream: ReactNode;
  if (engine) {
    stream = (
      <PlayerStream
        useStreamPlayer={engine}
        url={url}
        userAgent={currentChannel?.streamUrl === url ? currentChannel.streamUserAgent : undefined}
        videoRef={videoRef}
        channelName={channelName}
        settingsOpen={settingsOpen}
        onCloseSettings={closeSettings}
      />
    );
  } else if (failed) {
    stream = <ErrorCard text={engineLoadFailedText} onRetry={reload} />;
  } else {
    stream = <LoadingCard progress={engineLoadingProgress} />;
  }

  return (
    <div
      ref={rootRef}
      className={headerHidden ? 'player-overlay player-cursor-hidden' : 'player-overlay'}
      tabIndex={-1}
      onMouseMove={onPointerMove}
    >
      <div className="player-video-layer">
        <video ref={videoRef} className="player-video-full" autoPlay playsInline />
      </div>

      <div className={headerHidden ? 'player-header-floating player-header-hidden' : 'player-header-floating'}>
        <button type="button" className="player-back" onClick={onClose}>
          ← Back to Guide
        </button>
        <span className="player-channel-name" title={displayName(channelName)}>
          {displayName(channelName)}
        </span>
        {onChannelInfo ? (
          <button type="button" className="player-info" title="Channel info" onClick={onChannelInfo}>
            ℹ
          </button>
        ) : null}
        {onToggleFavorite ? (
          <button
            type="button"
            className={isFavorite ? 'player-fav active' : 'player-fav'}
            title={isFavorite ? 'Remove from favorites' : 'Add to favorites'}
            onClick={onToggleFavorite}
          >
            {isFavorite ? '★' : '☆'}
          </button>
        ) : null}
        <button
          type="button"
          className={fullscreen ? 'player-fullscreen-btn active' : 'player-fullscreen-btn'}
          title={fullscreen ? 'Exit fullscreen (F)' : 'Fullscreen (F)'}
          onClick={() => void toggleFullscreen()}
        >
          {fullscreen ? <CompressIcon size={16} /> : <ExpandIcon size={16} />}
        </button>
      </div>

      {currentChannel ? <NowNextBar channel={currentChannel} visible={barShown && !miniGuideOpen} /> : null}

      {stream}
      {/* The settings panel and the mini guide are never open together (each one's keys are off
          while the other is open), so their order in the tree does not matter for stacking. */}
      <QuickTune visible={quickTuneOpen} onChannelSelect={pickFromQuickTune} onClose={closeQuickTune} />
      <MiniGuide currentChannelId={channelId} visible={miniGuideOpen} onChannelSelect={pickFromMiniGuide} onClose={closeMiniGuide} />
    </div>
  );
}

// The player overlay's hold on one stream player controller for the life of the component: its
// state for rendering and its operations. The controller follows the URL and the video element.

import { useEffect, useState, useSyncExternalStore, type RefObject } from 'react';
import type { PlaybackSettings } from './PlaybackSettingsStore';
import {
  createStreamPlayerController,
  type PlayerEngine,
  type PlayerVideo,
  type StreamPlayerController,
  type StreamPlayerDeps,
} from './StreamPlayerController';
import type { StreamPlayerState } from './PlayerState';

export interface StreamPlayerView extends StreamPlayerState {
  hlsRef: { readonly current: PlayerEngine | null };
  updatePlaybackSettings: (partial: Partial<PlaybackSettings>) => PlaybackSettings;
  setAudioTrack: (id: number) => void;
  setSubtitleTrack: (id: number) => void;
  setQualityLevel: (index: number) => void;
  retry: () => void;
  diagnosticsText: (channelName: string) => string;
}

export interface StreamPlayerOptions {
  url: string;
  videoRef: RefObject<PlayerVideo | null>;
  /** The User-Agent the playlist names for the stream. */
  userAgent?: string;
}

export function useStreamPlayer(
  { url, videoRef, userAgent }: StreamPlayerOptions,
  deps?: Partial<StreamPlayerDeps>,
): StreamPlayerView {
  const [controller] = useState<StreamPlayerController>(() => createStreamPlayerController(deps));
  const state = useSyncExternalStore(controller.subscribe, controller.getState);

  useEffect(() => controller.mount(), [controller]);
  // After every commit: the element may appear, change or go; the controller ignores repeats.
  useEffect(() => {
    controller.bind(url, videoRef.current, userAgent);
  });

  return {
    ...state,
    hlsRef: controller.hlsRef,
    updatePlaybackSettings: controller.updatePlaybackSettings,
    setAudioTrack: controller.setAudioTrack,
    setSubtitleTrack: controller.setSubtitleTrack,
    setQualityLevel: controller.setQualityLevel,
    retry: controller.retry,
    diagnosticsText: controller.diagnosticsText,
  };
}

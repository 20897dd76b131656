// The toasts in the bottom right corner: every posted notice and the update notice, each for
// twenty seconds or until dismissed.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { Channel } from '../guide/types';
import { useGuideStore } from '../store/GuideStore';
import { addNotification, setToastSink, type NotificationMessage } from '../store/NotificationHistory';
import { updateAvailableEvent } from './AppSession';

export const toastLifetimeMs = 20_000;

/** What the bell and the toasts are handed by the screen that mounts them. */
export interface NotificationViewProps {
  /** Plays a channel and records it as recently watched. */
  onPlay?: (streamUrl: string, channelName: string, channelId: string) => void;
  /** Opens the settings page on a tab. */
  onOpenSettings?: (tab: string) => void;
}

/** A posted notice, or an action toast such as the update notice. */
export interface ToastMessage extends NotificationMessage {
  actionLabel?: string;
  onAction?: () => void;
}

export interface ToastItem extends ToastMessage {
  id: number;
}

let lastToastId = 0;

/**
 * The creation time in ms, moved past every id handed out before on this page, so a timer left
 * over from a dismissed toast can never remove a newer one (even if the clock steps back).
 */
export function nextToastId(now: number): number {
  lastToastId = Math.max(now, lastToastId + 1);
  return lastToastId;
}

/**
 * Plays the notice's channel when it is still in the list with a stream URL; otherwise logs why
 * not under `tag`. Returns whether it played.
 */
export function playNotifiedChannel(
  tag: string,
  channelId: string | undefined,
  channels: readonly Channel[],
  onPlay: NotificationViewProps['onPlay'],
): boolean {
  if (!onPlay || !channelId) return false;
  const channel = channels.find((c) => c.id === channelId);
  if (channel?.streamUrl) {
    onPlay(channel.streamUrl, channel.name, channel.id);
    return true;
  }
  console.warn(
    `${tag} Watch failed: channelId="${channelId}", found=${channel !== undefined}, ` +
      `hasUrl=${Boolean(channel?.streamUrl)}, totalChannels=${channels.length}`,
  );
  return false;
}

export interface ToastCardProps {
  toast: ToastItem;
  onWatch: () => void;
  onDismiss: () => void;
  isLatest: boolean;
}

export function ToastCard({ toast, onWatch, onDismiss, isLatest }: ToastCardProps) {
  const primaryRef = useRef<HTMLButtonElement>(null);
  const hasChannel = Boolean(toast.channelId);
  const hasAction = toast.onAction !== undefined || toast.actionLabel !== undefined;

  // The newest card takes the keyboard, from the player too; when it goes, the one before does.
  useEffect(() => {
    if (isLatest) primaryRef.current?.focus();
  }, [isLatest]);

  const onPrimaryKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    onDismiss();
  };

  let primary = null;
  if (hasChannel) {
    primary = (
      <button ref={primaryRef} type="button" className="toast-watch" onClick={onWatch} onKeyDown={onPrimaryKey}>
        Watch Now
      </button>
    );
  } else if (hasAction) {
    const runAction = () => {
      toast.onAction?.();
      onDismiss();
    };
    primary = (
      <button ref={primaryRef} type="button" className="toast-watch" onClick={runAction} onKeyDown={onPrimaryKey}>
        {toast.actionLabel ?? 'View'}
      </button>
    );
  }

  return (
    <div className="toast-notification">
      <div className="toast-header">
        <span className="toast-icon">🔔</span>
        <div className="toast-content">
          <div className="toast-title">{toast.title}</div>
          <div className="toast-body">{toast.body}</div>
        </div>
      </div>
      <div className="toast-actions">
        {primary}
        <button type="button" className="toast-close" onClick={onDismiss}>
          {hasChannel || hasAction ? 'Dismiss' : 'OK'}
        </button>
      </div>
    </div>
  );
}

export function ToastHost({ onPlay, onOpenSettings }: NotificationViewProps) {
  const allChannels = useGuideStore((s) => s.allChannels);
  const [toasts, setToasts] = useState<ToastItem[]>([]);

  // The sink and the update listener are installed once and read the latest opener through this.
  const openSettingsRef = useRef(onOpenSettings);
  useLayoutEffect(() => {
    openSettingsRef.current = onOpenSettings;
  }, [onOpenSettings]);

  const dismiss = useCallback((id: number) => {
    setToasts((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list));
  }, []);

  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();

    const showToast = (message: ToastMessage) => {
      const toast: ToastItem = { ...message, id: nextToastId(Date.now()) };
      setToasts((list) => [...list, toast]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        dismiss(toast.id);
      }, toastLifetimeMs);
      timers.add(timer);
    };

    const onUpdateAvailable = (event: Event) => {
      const version = (event as CustomEvent<{ version?: unknown } | null>).detail?.version;
      if (typeof version !== 'string') return;
      const title = 'Update Available: v' + version;
      const body = 'A new version is ready to download and install.';
      showToast({ title, body, actionLabel: 'View Update', onAction: () => openSettingsRef.current?.('about') });
      addNotification({ title, body });
    };

    const unregister = setToastSink(showToast);
    document.addEventListener(updateAvailableEvent, onUpdateAvailable);
    return () => {
      unregister();
      document.removeEventListener(updateAvailableEvent, onUpdateAvailable);
      for (const timer of timers) clearTimeout(timer);
    };
  }, [dismiss]);

  if (toasts.length === 0) return null;

  return (
    <div className="toast-container">
      {toasts.map((toast, index) => (
        <ToastCard
          key={toast.id}
          toast={toast}
          isLatest={index === toasts.length - 1}
          onDismiss={() => dismiss(toast.id)}
          onWatch={() => {
            if (playNotifiedChannel('[Toast]', toast.channelId, allChannels, onPlay)) dismiss(toast.id);
          }}
        />
      ))}
    </div>
  );
}

// The toasts in the bottom right corner: every posted notice and the update notice, each for
// twenty seconds or until dismissed.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useGuideStore } from '../store/GuideStore';
import { addNotification, setToastSink, type NotificationMessage } from '../store/NotificationHistory';
import { updateAvailableEvent } from './AppSession';
import { focusTopLayer, useLayer } from '../window/LayerStack';
import { playNotifiedChannel, type NotificationViewProps } from './NotificationView';

export const toastLifetimeMs = 20_000;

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

export interface ToastCardProps {
  toast: ToastItem;
  onWatch: () => void;
  onDismiss: () => void;
}

/** A card never takes the focus: it would take the keys from the player or a field being typed in. */
export function ToastCard({ toast, onWatch, onDismiss }: ToastCardProps) {
  const hasChannel = Boolean(toast.channelId);
  const hasAction = toast.onAction !== undefined || toast.actionLabel !== undefined;

  let primary = null;
  if (hasChannel) {
    primary = (
      <button type="button" className="toast-watch" onClick={onWatch}>
        Watch Now
      </button>
    );
  } else if (hasAction) {
    const runAction = () => {
      toast.onAction?.();
      onDismiss();
    };
    primary = (
      <button type="button" className="toast-watch" onClick={runAction}>
        {toast.actionLabel ?? 'View'}
      </button>
    );
  }

  return (
    <div className="toast-notification" data-toast-id={toast.id}>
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

  const containerRef = useRef<HTMLDivElement>(null);
  // A card that goes with the focus in it gives the focus back to the layer under the toasts.
  const focusToReturn = useRef(false);
  const dismiss = useCallback((id: number) => {
    const card = containerRef.current?.querySelector(`[data-toast-id="${id}"]`);
    if (card && card.contains(document.activeElement)) focusToReturn.current = true;
    setToasts((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list));
  }, []);
  useLayoutEffect(() => {
    if (!focusToReturn.current) return;
    focusToReturn.current = false;
    const active = document.activeElement;
    if (active === null || active === document.body || !active.isConnected) focusTopLayer();
  });

  // Keys reach the toasts only with the focus in one: Escape there dismisses that one alone.
  useLayer(toasts.length > 0, {
    name: 'toasts',
    root: () => containerRef.current,
    onKey: (event) => {
      if (event.key !== 'Escape') return false;
      const card = (event.target as Element | null)?.closest?.('[data-toast-id]');
      const id = Number(card?.getAttribute('data-toast-id'));
      if (!card || !Number.isFinite(id)) return false;
      dismiss(id);
      return true;
    },
  });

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
    <div className="toast-container" ref={containerRef}>
      {toasts.map((toast) => (
        <ToastCard
          key={toast.id}
          toast={toast}
          onDismiss={() => dismiss(toast.id)}
          onWatch={() => {
            if (playNotifiedChannel('[Toast]', toast.channelId, allChannels, onPlay)) dismiss(toast.id);
          }}
        />
      ))}
    </div>
  );
}

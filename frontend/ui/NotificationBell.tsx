// The bell in the guide's top bar: a count of unseen notices and a drop-down of the history.
import { useEffect, useRef, useState } from 'react';
import { BellIcon } from '../guide/GuideIcons';
import { useGuideStore } from '../store/GuideStore';
import {
  clearNotifications,
  listNotifications,
  markAllSeen,
  unseenCount,
  type NotificationEntry,
} from '../store/NotificationHistory';
import { useLayer } from '../window/LayerStack';
import { countText } from '../xmltv/Progress';
import { notificationAgeText } from './NotificationAge';
import { playNotifiedChannel, type NotificationViewProps } from './NotificationView';

export const bellPollIntervalMs = 5_000;

const updateTitlePrefix = 'Update Available:';


export function NotificationBell({ onPlay, onOpenSettings }: NotificationViewProps) {
  const allChannels = useGuideStore((s) => s.allChannels);
  const [open, setOpen] = useState(false);
  const [entries, setEntries] = useState<NotificationEntry[]>([]);
  const [count, setCount] = useState(0);
  const wrapperRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setCount(unseenCount());
    const timer = setInterval(() => setCount(unseenCount()), bellPollIntervalMs);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!wrapperRef.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [open]);

  // Open, it is the top layer for Escape; the guide's other keys go on under it.
  const panelRef = useRef<HTMLDivElement>(null);
  useLayer(open, {
    name: 'bell',
    root: () => panelRef.current,
    onKey: (event) => {
      if (event.key !== 'Escape') return false;
      setOpen(false);
      return true;
    },
  });

  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    // Loaded before marking, so the panel that marks the entries seen still shows them as new.
    setEntries(listNotifications());
    markAllSeen();
    setCount(0);
    setOpen(true);
  };

  const clearAll = () => {
    clearNotifications();
    setEntries([]);
  };

  const watch = (entry: NotificationEntry) => {
    if (playNotifiedChannel('[NotificationBell]', entry.channelId, allChannels, onPlay)) setOpen(false);
  };

  const openUpdate = () => {
    onOpenSettings?.('about');
    setOpen(false);
  };

  const now = Date.now();

  return (
    <div className="notification-bell-wrapper" ref={wrapperRef}>
      <button
        type="button"
        className={'epg-top-btn notification-bell' + (count > 0 ? ' has-unseen' : '')}
        title="Notifications"
        onClick={toggle}
      >
        <BellIcon />
        {count > 0 && <span className="notification-badge">{countText(count)}</span>}
      </button>
      {open && (
        <div className="notification-panel" ref={panelRef}>
          <div className="notification-panel-header">
            <h3 className="notification-panel-title">Notifications</h3>
            {entries.length > 0 && (
              <button type="button" className="notification-clear" onClick={clearAll}>
                Clear all
              </button>
            )}
          </div>
          <div className="notification-panel-list">
            {entries.length === 0 ? (
              <div className="notification-empty">No notifications yet</div>
            ) : (
              entries.map((entry) => (
                <div key={entry.id} className={'notification-item' + (entry.seen ? '' : ' unseen')}>
                  <div className="notification-item-content">
                    <div className="notification-item-title" title={entry.title}>
                      {entry.title}
                    </div>
                    <div className="notification-item-body">{entry.body}</div>
                    <div className="notification-item-time">{notificationAgeText(entry.timestamp, now)}</div>
                  </div>
                  {entry.channelId && onPlay && (
                    <button type="button" className="notification-item-watch" onClick={() => watch(entry)}>
                      Watch
                    </button>
                  )}
                  {entry.title.startsWith(updateTitlePrefix) && onOpenSettings && (
                    <button type="button" className="notification-item-watch" onClick={openUpdate}>
                      Update
                    </button>
                  )}
                </div>
              ))
            )}
          </div>
        </div>
      )}
    </div>
  );
}

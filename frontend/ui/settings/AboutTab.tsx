// About tab: version, the update check and install, a few counts and the web site. Its update
// state is its own and starts afresh each time the tab is shown, except for an install under way,
// which it shows again until it ends.

import { useEffect, useRef, useState } from 'react';
import { countText } from '../../xmltv/Progress';
import { checkForUpdateOrFail, installUpdate, runningInstall } from '../UpdateService';
import { redactText } from '../../sources/Redaction';

declare const __LUMETRA_VERSION__: string;

export const appVersion = __LUMETRA_VERSION__;
export const siteUrl = 'https://lumetra.tv';
const siteLabel = 'lumetra.tv';
const maxNoteLines = 8;

export type UpdateState = 'idle' | 'checking' | 'upToDate' | 'available' | 'downloading' | 'error';

/** The bullet lines of release notes as plain text: emphasis and link markup dropped, at most eight. */
export function releaseNoteLines(notes: string): string[] {
  return notes
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.startsWith('- ') || line.startsWith('* '))
    .map((line) =>
      line
        .replace(/^[-*]\s*/, '')
        .replace(/\*\*([^*]*)\*\*/g, '$1')
        .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1'),
    )
    .slice(0, maxNoteLines);
}

function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return typeof failure === 'string' ? failure : '';
}

export interface AboutTabProps {
  channelCount: number;
  favoriteCount: number;
  reminderCount: number;
}

export function AboutTab({ channelCount, favoriteCount, reminderCount }: AboutTabProps) {
  const [state, setState] = useState<UpdateState>(() => (runningInstall() ? 'downloading' : 'idle'));
  const [version, setVersion] = useState('');
  const [notes, setNotes] = useState('');
  const [error, setError] = useState('');
  // Why a check failed, shown below its line: the shell names the endpoint and what went wrong there.
  const [reason, setReason] = useState('');
  const mounted = useRef(true);

  // Outcomes that arrive after the tab was left are dropped; the next opening shows its own state.
  useEffect(() => {
    mounted.current = true;
    const running = runningInstall();
    if (running) void followInstall(running);
    return () => {
      mounted.current = false;
    };
  }, []);

  async function followInstall(running: Promise<void>) {
    try {
      await running;
      // A successful install ends the program; coming back here means nothing was installed.
      if (!mounted.current) return;
      setError('The update was not installed.');
      setState('error');
    } catch (failure) {
      if (!mounted.current) return;
      setError(failureMessage(failure) || 'Install failed');
      setState('error');
    }
  }

  async function runUpdateCheck() {
    setState('checking');
    setError('');
    setReason('');
    try {
      const info = await checkForUpdateOrFail();
      if (!mounted.current) return;
      if (info) {
        setVersion(info.version);
        setNotes(info.notes);
        setState('available');
      } else {
        setState('upToDate');
      }
    } catch (failure) {
      // A check that failed says nothing about whether this is the latest version.
      const why = redactText(failureMessage(failure));
      console.warn('[Updater] Check failed:', why);
      if (!mounted.current) return;
      setError('');
      setReason(why);
      setState('error');
    }
  }

  async function runInstall() {
    setState('downloading');
    await followInstall(installUpdate());
  }

  const noteLines = state === 'available' ? releaseNoteLines(notes) : [];

  let update;
  switch (state) {
    case 'idle':
      update = (
        <button type="button" className="settings-btn settings-btn-primary" onClick={() => void runUpdateCheck()}>
          Check for Updates
        </button>
      );
      break;
    case 'checking':
      update = <p className="about-update-text">Checking for updates...</p>;
      break;
    case 'upToDate':
      update = <p className="about-update-text about-update-ok">You're on the latest version!</p>;
      break;
    case 'available':
      update = (
        <>
          <p className="about-update-text">
            Update available: v<span className="about-update-version">{version}</span>
          </p>
          <button
            type="button"
            className="settings-btn settings-btn-primary about-install-btn"
            onClick={() => void runInstall()}
          >
            Download &amp; Install
          </button>
          {noteLines.length > 0 && (
            <ul className="update-notes">
              {noteLines.map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          )}
        </>
      );
      break;
    case 'downloading':
      update = <p className="about-update-text">Downloading update... The app will restart automatically.</p>;
      break;
    case 'error':
      update = (
        <>
          <p className="about-update-text about-update-error">{error || 'Update check failed'}</p>
          {reason !== '' && <p className="about-update-reason">{reason}</p>}
          <button type="button" className="settings-btn about-retry-btn" onClick={() => void runUpdateCheck()}>
            Try Again
          </button>
        </>
      );
      break;
  }

  return (
    <>
      <h3 className="settings-tab-title">About Lumetra</h3>
      <div className="about-info">
        <p className="about-version">Version {appVersion}</p>
        <p className="settings-description">A desktop IPTV guide application: live TV channels with their programme guide.</p>
        <div className="about-update">{update}</div>
        <div className="about-stats">
          <div className="about-stat">
            <span className="about-stat-value">{countText(channelCount)}</span>
            <span className="about-stat-label">Channels</span>
          </div>
          <div className="about-stat">
            <span className="about-stat-value">{countText(favoriteCount)}</span>
            <span className="about-stat-label">Favorites</span>
          </div>
          <div className="about-stat">
            <span className="about-stat-value">{countText(reminderCount)}</span>
            <span className="about-stat-label">Reminders</span>
          </div>
        </div>
        {/* The shell hands a followed web link to the system's browser; the web view stays on the page. */}
        <p className="about-link">
          <a href={siteUrl} target="_blank" rel="noopener noreferrer">
            {siteLabel}
          </a>
        </p>
      </div>
    </>
  );
}

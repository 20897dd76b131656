import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AboutTab, releaseNoteLines } from './AboutTab';
import { deferred } from '../../testing/deferred';

vi.mock('../UpdateService', () => ({
  checkForUpdate: vi.fn(),
  checkForUpdateOrFail: vi.fn(),
  installUpdate: vi.fn(),
  runningInstall: vi.fn(),
}));

const updates = vi.mocked(await import('../UpdateService'));

// The version as the CMake project line writes it: the one the build hands the page.
const projectVersion = /project\(\s*lumetra\s+VERSION\s+([^\s)]+)/.exec(
  readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../../../CMakeLists.txt'), 'utf8'),
)![1];

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const updateArea = () => document.querySelector('.about-update')!;
const noteItems = () => [...document.querySelectorAll('.update-notes li')].map((li) => li.textContent);

function mountAbout() {
  return render(<AboutTab channelCount={12345} favoriteCount={3} reminderCount={0} />);
}

beforeEach(() => {
  updates.checkForUpdateOrFail.mockReset();
  updates.installUpdate.mockReset();
  updates.runningInstall.mockReset();
  updates.runningInstall.mockReturnValue(null);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('releaseNoteLines', () => {
  it('keeps the first eight bullet lines, without markers, emphasis or link targets', () => {
    const notes = [
      '## What changed',
      '- **Faster** guide loading',
      '  * See [the notes](https://example.com/notes) for details  ',
      'Plain paragraph',
      '-no space, not a bullet',
      ...Array.from({ length: 8 }, (_v, i) => '- item ' + i),
    ].join('\n');
    expect(releaseNoteLines(notes)).toEqual([
      'Faster guide loading',
      'See the notes for details',
      'item 0',
      'item 1',
      'item 2',
      'item 3',
      'item 4',
      'item 5',
    ]);
    expect(releaseNoteLines('')).toEqual([]);
  });
});

describe('AboutTab', () => {
  it('shows version, counts and the site link that leaves the web view for the browser', () => {
    mountAbout();
    expect(screen.getByText('About Lumetra')).toBeTruthy();
    expect(document.querySelector('.about-version')!.textContent).toBe(`Version ${projectVersion}`);
    const stats = [...document.querySelectorAll('.about-stat')].map((s) => [
      s.querySelector('.about-stat-value')!.textContent,
      s.querySelector('.about-stat-label')!.textContent,
    ]);
    expect(stats).toEqual([
      ['12\u00a0345', 'Channels'],
      ['3', 'Favorites'],
      ['0', 'Reminders'],
    ]);
    const link = document.querySelector<HTMLAnchorElement>('.about-link a')!;
    expect(link.href).toMatch(/^https:\/\//);
    expect(link.textContent).toBe(new URL(link.href).host);
    expect(link.target).toBe('_blank');
    expect(link.rel.split(' ')).toContain('noopener');
  });

  it('goes from checking to up to date', async () => {
    const check = deferred<null>();
    updates.checkForUpdateOrFail.mockReturnValue(check.promise);
    mountAbout();
    click('Check for Updates');
    expect(updateArea().textContent).toBe('Checking for updates...');
    check.resolve(null);
    await settle();
    expect(updateArea().textContent).toBe("You're on the latest version!");
  });

  it('a failed check gives its reason below its line, redacted; Try Again clears it', async () => {
    updates.checkForUpdateOrFail.mockRejectedValueOnce(
      'Could not fetch a valid release JSON from the remote: Could not resolve host: updates.example (https://me:s3cret@updates.example/api/update?token=t0k)',
    );
    updates.checkForUpdateOrFail.mockResolvedValueOnce(null);
    mountAbout();
    click('Check for Updates');
    await settle();
    expect(document.querySelector('.about-update-error')!.textContent).toBe('Update check failed');
    expect(document.querySelector('.about-update-reason')!.textContent).toBe(
      'Could not fetch a valid release JSON from the remote: Could not resolve host: updates.example (https://%5Bredacted%5D:%5Bredacted%5D@updates.example/api/update?token=%5Bredacted%5D)',
    );
    click('Try Again');
    await settle();
    expect(document.querySelector('.about-update-reason')).toBeNull();
    expect(updateArea().textContent).toBe("You're on the latest version!");
  });

  it('shows a failed check as a failure with "Try Again", never as up to date', async () => {
    updates.checkForUpdateOrFail.mockRejectedValueOnce(new Error('Could not fetch a valid release JSON from the remote'));
    updates.checkForUpdateOrFail.mockResolvedValueOnce(null);
    mountAbout();
    click('Check for Updates');
    await settle();
    expect(document.querySelector('.about-update-error')!.textContent).toBe('Update check failed');
    expect(screen.queryByText("You're on the latest version!")).toBeNull();
    click('Try Again');
    await settle();
    expect(updates.checkForUpdateOrFail).toHaveBeenCalledTimes(2);
    expect(updateArea().textContent).toBe("You're on the latest version!");
  });

  it('offers an available update with its notes as plain text', async () => {
    updates.checkForUpdateOrFail.mockResolvedValue({
      version: '0.6.0',
      notes: '- <img src=x onerror=alert(1)> **bold**\nnot a bullet',
      date: '',
    });
    mountAbout();
    click('Check for Updates');
    await settle();
    expect(document.querySelector('.about-update-text')!.textContent).toBe('Update available: v0.6.0');
    expect(document.querySelector('.about-update-version')!.textContent).toBe('0.6.0');
    expect(noteItems()).toEqual(['<img src=x onerror=alert(1)> bold']);
    expect(document.querySelector('.update-notes img')).toBeNull();
  });

  it('draws no notes list for an update without notes', async () => {
    updates.checkForUpdateOrFail.mockResolvedValue({ version: '0.6.0', notes: '', date: '' });
    mountAbout();
    click('Check for Updates');
    await settle();
    expect(document.querySelector('.update-notes')).toBeNull();
  });

  it.each([
    ['a failure with a message', () => Promise.reject(new Error('Download request failed with status: 404')), 'Download request failed with status: 404'],
    ['a failure without a message', () => Promise.reject(new Error('')), 'Install failed'],
    ['a return without installing', () => Promise.resolve(), 'The update was not installed.'],
  ])('leaves "Downloading update..." on %s', async (_case, install, text) => {
    updates.checkForUpdateOrFail.mockResolvedValue({ version: '0.6.0', notes: '', date: '' });
    const pending = deferred<void>();
    updates.installUpdate.mockReturnValueOnce(pending.promise);
    mountAbout();
    click('Check for Updates');
    await settle();
    click('Download & Install');
    expect(updateArea().textContent).toBe('Downloading update... The app will restart automatically.');
    install().then(pending.resolve, pending.reject);
    await settle();
    expect(document.querySelector('.about-update-error')!.textContent).toBe(text);
    expect(screen.getByRole('button', { name: 'Try Again' })).toBeTruthy();
  });

  it.each([
    ['fails', (d: ReturnType<typeof deferred<void>>) => d.reject(new Error('Download request failed with status: 503')), 'Download request failed with status: 503'],
    ['returns without installing', (d: ReturnType<typeof deferred<void>>) => d.resolve(), 'The update was not installed.'],
  ])('shows a running download again when reopened, and its end when it %s', async (_case, end, text) => {
    updates.checkForUpdateOrFail.mockResolvedValue({ version: '0.6.0', notes: '', date: '' });
    const install = deferred<void>();
    updates.installUpdate.mockReturnValue(install.promise);
    const first = mountAbout();
    click('Check for Updates');
    await settle();
    click('Download & Install');
    first.unmount();

    // The service still runs it: the tab reopens on it, with no way to start a second one.
    updates.runningInstall.mockReturnValue(install.promise);
    mountAbout();
    expect(updateArea().textContent).toBe('Downloading update... The app will restart automatically.');
    expect(screen.queryByRole('button', { name: 'Download & Install' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Check for Updates' })).toBeNull();
    end(install);
    await settle();
    expect(document.querySelector('.about-update-error')!.textContent).toBe(text);
    expect(updates.installUpdate).toHaveBeenCalledTimes(1);
  });

  it('starts idle again when shown anew', async () => {
    updates.checkForUpdateOrFail.mockResolvedValue(null);
    const view = mountAbout();
    click('Check for Updates');
    await settle();
    view.unmount();
    mountAbout();
    expect(screen.getByRole('button', { name: 'Check for Updates' })).toBeTruthy();
  });
});

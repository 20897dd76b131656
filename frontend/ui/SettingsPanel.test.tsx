import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellBridgeApi } from '../bridge/ShellBridge';
import { onPlaybackSettingsChanged, loadPlaybackSettings } from '../player/PlaybackSettingsStore';
import {
  activeConnectionId,
  findActiveConnection,
  listConnections,
  type Connection,
  type XtreamConnection,
} from '../sources/ConnectionStore';
import { credentialStore, passwordsForThisRunNotice } from '../sources/CredentialStore';
import type { ServerTestResult } from '../sources/types';
import { SettingsPanel, type SettingsPanelProps } from './SettingsPanel';
import { deferred } from '../testing/deferred';

vi.mock('../sources/XtreamClient', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../sources/XtreamClient')>()),
  testServer: vi.fn(),
}));

const { testServer } = vi.mocked(await import('../sources/XtreamClient'));

const shellInvoke = vi.fn();

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

const xtream: XtreamConnection = {
  id: 'x1',
  type: 'xtream',
  name: 'Xtream Provider',
  createdAt: 1,
  server: 'http://one.example:8080',
  username: 'u',
  password: 'p',
  fallbackServers: ['two.example/'],
  userAgent: 'MyUA',
};
const m3u: Connection = {
  id: 'm1',
  type: 'm3u',
  name: 'My List',
  createdAt: 2,
  playlistUrl: 'http://lists.example/get.php?username=joe&password=secret&type=m3u',
};
const free: Connection = { id: 'f1', type: 'free', name: '', createdAt: 3, countries: ['gb', 'fr'] };

function store(connections: Connection[], activeId: string | null) {
  localStorage.setItem('lumetra-connections', JSON.stringify(connections));
  if (activeId !== null) localStorage.setItem('lumetra-active-connection', activeId);
}

function mount(props: Partial<SettingsPanelProps> = {}) {
  const handlers = {
    onClose: vi.fn(),
    onDensityChange: vi.fn(),
    onSwitchAccount: vi.fn(),
    onAddConnection: vi.fn(),
    onRemoveConnection: vi.fn(),
  };
  const view = render(<SettingsPanel {...handlers} {...props} />);
  return { ...view, ...handlers };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const click = (name: string | RegExp) => fireEvent.click(button(name));
const activeTab = () => document.querySelector('.settings-sidebar-item.active')!.textContent;
const tabTitle = () => document.querySelector('.settings-tab-title')!.textContent;
const escape = () => act(() => void fireEvent.keyDown(document.body, { key: 'Escape' }));

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('style');
  document.documentElement.className = '';
  shellInvoke.mockReset().mockResolvedValue(null);
  window.ShellBridge = {
    invoke: shellInvoke,
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
  } as unknown as ShellBridgeApi;
  testServer.mockReset();
});

afterEach(() => {
  cleanup();
  delete window.ShellBridge;
  vi.restoreAllMocks();
});

describe('frame', () => {
  it('lists the seven tabs in order and opens General without a default tab', () => {
    mount();
    const items = [...document.querySelectorAll('.settings-sidebar-item')].map((i) => i.textContent);
    expect(items).toEqual(['⚙General', '▶Playback', '👤Accounts', '🌐Connection', '★Favorites', '🔔Reminders', 'ℹAbout', '←Back to Guide']);
    expect(activeTab()).toBe('⚙General');
    expect(tabTitle()).toBe('Theme');
    // The focus sits inside the modal backdrop, where the guide's keys stay quiet.
    expect(document.activeElement!.closest('.epg-detail-overlay')).not.toBeNull();
  });

  it.each([
    ['about', 'ℹAbout', 'About Lumetra'],
    ['servers', '🌐Connection', 'Connection'],
    ['no-such-tab', '⚙General', 'Theme'],
  ])('opens on defaultTab %s', (defaultTab, item, title) => {
    mount({ defaultTab });
    expect(activeTab()).toBe(item);
    expect(tabTitle()).toBe(title);
  });

  it('reads defaultTab once: a new value does not switch an open panel', () => {
    const view = mount({ defaultTab: 'about' });
    view.rerender(<SettingsPanel onClose={view.onClose} defaultTab="favorites" />);
    expect(activeTab()).toBe('ℹAbout');
    click('Playback');
    expect(tabTitle()).toBe('Streaming Mode');
  });

  it('closes from "Back to Guide" and the backdrop, not from a click inside the page', () => {
    const { onClose } = mount();
    fireEvent.click(document.querySelector('.settings-page')!);
    fireEvent.click(document.querySelector('.settings-content')!);
    expect(onClose).not.toHaveBeenCalled();
    const backdrop = document.querySelector('.epg-detail-overlay')!;
    fireEvent.mouseDown(document.querySelector('.settings-content')!);
    fireEvent.click(backdrop);
    expect(onClose).not.toHaveBeenCalled(); // a press that began inside the page
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
    click('Back to Guide');
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('closes on Escape and stops listening once gone', () => {
    const { onClose, unmount } = mount();
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('General tab', () => {
  it('applies and stores a theme and marks it current', () => {
    mount();
    const light = screen.getByRole('button', { name: 'Light' });
    fireEvent.click(light);
    expect(document.documentElement.style.getPropertyValue('--epg-bg')).toBe('#f1f5f9');
    expect(localStorage.getItem('lumetra-theme')).toBe('light');
    expect(light.classList.contains('active')).toBe(true);
    expect(document.querySelectorAll('.theme-option.active')).toHaveLength(1);
  });

  it('stores the density, sets the root class and reports it', () => {
    const { onDensityChange } = mount();
    click('Compact');
    expect(localStorage.getItem('lumetra-density')).toBe('compact');
    expect(document.documentElement.classList.contains('density-compact')).toBe(true);
    expect(onDensityChange).toHaveBeenCalledWith('compact');
    expect(button('Compact').classList.contains('active')).toBe(true);
    expect(button('Comfortable').classList.contains('active')).toBe(false);
  });
});

describe('Playback tab', () => {
  it('stores and announces each change and shows the stored settings', () => {
    const heard = vi.fn();
    const stop = onPlaybackSettingsChanged(heard);
    mount({ defaultTab: 'playback' });
    fireEvent.click(screen.getByText('Stable').closest('button')!);
    const diagnostics = screen.getByRole('switch', { name: 'Show stream diagnostics' }) as HTMLInputElement;
    fireEvent.click(diagnostics);
    fireEvent.click(screen.getByRole('switch', { name: 'Prefer stability' }));
    stop();
    expect(loadPlaybackSettings()).toEqual({ streamingMode: 'stable', preferStability: false, showDiagnostics: true });
    expect(heard).toHaveBeenCalledTimes(3);
    expect(screen.getByText('Stable').closest('button')!.classList.contains('active')).toBe(true);
    expect(diagnostics.checked).toBe(true);
  });
});

describe('Accounts tab', () => {
  const item = (name: string) => screen.getByText(name).closest<HTMLElement>('.account-item')!;
  const names = () => listConnections().map((c) => c.name);

  it('lists every connection with its display name, type and the active one', () => {
    store([xtream, m3u, free], 'x1');
    mount({ defaultTab: 'accounts' });
    const rows = [...document.querySelectorAll('.account-item')].map((row) => [
      row.querySelector('.account-item-name')!.textContent,
      row.querySelector('.account-type-badge')!.textContent,
      row.classList.contains('active'),
      row.querySelector('.account-active-badge') !== null,
      [...row.querySelectorAll('button')].map((b) => b.textContent),
    ]);
    expect(rows).toEqual([
      ['one.example', 'Xtream', true, true, ['Remove']],
      ['My List', 'M3U', false, false, ['Switch', 'Remove']],
      ['Free - GB, FR', 'Free', false, false, ['Switch', 'Remove']],
    ]);
  });

  it('offers neither "Switch" nor "+ Add Connection" without their handlers', () => {
    store([xtream, m3u], 'x1');
    mount({ defaultTab: 'accounts', onSwitchAccount: undefined, onAddConnection: undefined });
    expect(screen.queryByRole('button', { name: 'Switch' })).toBeNull();
    expect(screen.queryByRole('button', { name: '+ Add Connection' })).toBeNull();
  });

  it('"Switch" and "+ Add Connection" call their handler and close', () => {
    store([xtream, m3u], 'x1');
    const view = mount({ defaultTab: 'accounts' });
    fireEvent.click(within(item('My List')).getByRole('button', { name: 'Switch' }));
    expect(view.onSwitchAccount).toHaveBeenCalledWith('m1');
    click('+ Add Connection');
    expect(view.onAddConnection).toHaveBeenCalledTimes(1);
    expect(view.onClose).toHaveBeenCalledTimes(2);
  });

  it('asks before removing, one account at a time, and closes after the removal', () => {
    store([xtream, m3u, free], 'x1');
    const view = mount({ defaultTab: 'accounts' });
    fireEvent.click(within(item('My List')).getByTitle('Remove account'));
    expect(within(item('My List')).getByRole('button', { name: 'Confirm' })).toBeTruthy();
    fireEvent.click(within(item('Free - GB, FR')).getByTitle('Remove account'));
    expect(within(item('My List')).queryByRole('button', { name: 'Confirm' })).toBeNull();
    click('Cancel');
    expect(screen.queryByRole('button', { name: 'Confirm' })).toBeNull();

    fireEvent.click(within(item('one.example')).getByTitle('Remove account'));
    click('Confirm');
    expect(view.onRemoveConnection).toHaveBeenCalledWith('x1');
    expect(view.onClose).toHaveBeenCalledTimes(1);
  });

  it('renames an inactive account with Enter, leaving the active one where it was', () => {
    store([xtream, m3u], 'x1');
    mount({ defaultTab: 'accounts' });
    expect(screen.getByText('My List').title).toBe('Click to rename');
    fireEvent.click(screen.getByText('My List'));
    const input = screen.getByRole('textbox', { name: 'Account name' }) as HTMLInputElement;
    expect(input.value).toBe('My List');
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: '  Films  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(screen.queryByRole('textbox', { name: 'Account name' })).toBeNull();
    expect(names()).toEqual(['Xtream Provider', 'Films']);
    expect(document.activeElement).toBe(screen.getByText('Films'));
    expect(activeConnectionId()).toBe('x1');
    expect(item('Films').querySelector('.account-active-badge')).toBeNull();
    expect(item('one.example').querySelector('.account-active-badge')).not.toBeNull();
  });

  it('starts a rename from the display name when the record has no name', () => {
    store([free], 'f1');
    mount({ defaultTab: 'accounts' });
    fireEvent.click(screen.getByText('Free - GB, FR'));
    expect((screen.getByRole('textbox', { name: 'Account name' }) as HTMLInputElement).value).toBe('Free - GB, FR');
  });

  it.each([
    ['blanks', '   '],
    ['the unchanged name', ' My List '],
  ])('stores nothing for a rename to %s', (_case, text) => {
    store([xtream, m3u], 'x1');
    mount({ defaultTab: 'accounts' });
    const before = localStorage.getItem('lumetra-connections');
    fireEvent.click(screen.getByText('My List'));
    const input = screen.getByRole('textbox', { name: 'Account name' });
    fireEvent.change(input, { target: { value: text } });
    fireEvent.blur(input);
    expect(localStorage.getItem('lumetra-connections')).toBe(before);
    expect(screen.getByText('My List')).toBeTruthy();
  });

  it('Escape cancels a rename without saving and keeps the panel open; a second Escape closes it', () => {
    store([xtream, m3u], 'x1');
    const { onClose } = mount({ defaultTab: 'accounts' });
    fireEvent.click(screen.getByText('My List'));
    const input = screen.getByRole('textbox', { name: 'Account name' });
    fireEvent.change(input, { target: { value: 'Changed' } });
    fireEvent.keyDown(input, { key: 'Escape' });
    fireEvent.blur(input); // an engine that reports the removed input as left
    expect(screen.queryByRole('textbox', { name: 'Account name' })).toBeNull();
    expect(names()).toEqual(['Xtream Provider', 'My List']);
    expect(onClose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(screen.getByText('My List'));
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('says so while passwords last for this run only', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    store([xtream], 'x1');
    shellInvoke.mockRejectedValueOnce(new Error('Secret store unavailable: no keyring'));
    await credentialStore.storePassword('x1', 'p');
    mount({ defaultTab: 'accounts' });
    expect(screen.getByRole('status').textContent).toBe(passwordsForThisRunNotice);
    await act(async () => void (await credentialStore.storePassword('x1', 'p')));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('Connection tab', () => {
  const serverRows = () =>
    [...document.querySelectorAll('.server-item')].map((row) =>
      [
        row.querySelector('.server-status-dot')!.className.replace('server-status-dot', '').trim() || '-',
        row.querySelector('.server-url')!.textContent,
        row.querySelector('.server-badge')?.textContent,
        row.querySelector('.server-latency')?.textContent,
        row.querySelector('.server-error-text')?.textContent,
      ]
        .filter((part) => part !== undefined)
        .join(' | '),
    );
  const rowOf = (url: string) =>
    [...document.querySelectorAll<HTMLElement>('.server-item')].find((r) => r.querySelector('.server-url')!.textContent === url)!;
  const rowButton = (url: string, title: string) => within(rowOf(url)).getByTitle(title) as HTMLButtonElement;
  const stored = () => findActiveConnection() as XtreamConnection;
  const addInput = () => screen.getByRole('textbox', { name: 'New server URL' }) as HTMLInputElement;
  const userAgentInput = () => document.getElementById('settings-user-agent') as HTMLInputElement;
  const add = (text: string) => {
    fireEvent.change(addInput(), { target: { value: text } });
    fireEvent.keyDown(addInput(), { key: 'Enter' });
  };

  function openXtream(connection: XtreamConnection = xtream) {
    store([connection, m3u], connection.id);
    return mount({ defaultTab: 'servers' });
  }

  it('shows the servers, primary first, normalised', () => {
    openXtream();
    expect(screen.getByText('Xtream Codes').tagName).toBe('STRONG');
    expect(serverRows()).toEqual(['- | http://one.example:8080 | Primary', '- | http://two.example']);
    expect(userAgentInput().value).toBe('MyUA');
    expect(userAgentInput().placeholder).toBe('Lumetra');
    expect(addInput().placeholder).toMatch(/:8080$/);
  });

  it('adds a server typed without a scheme and stores it as a fallback', () => {
    openXtream();
    add('three.example:25461/');
    expect(addInput().value).toBe('');
    expect(serverRows()[2]).toBe('- | http://three.example:25461');
    expect(stored().server).toBe('http://one.example:8080');
    expect(stored().fallbackServers).toEqual(['http://two.example', 'http://three.example:25461']);
    expect(activeConnectionId()).toBe('x1');
  });

  it('drops a duplicate silently and ignores a text of blanks', () => {
    openXtream();
    const before = localStorage.getItem('lumetra-connections');
    add('HTTP://ONE.example:8080/player_api.php');
    expect(addInput().value).toBe('');
    fireEvent.change(addInput(), { target: { value: '   ' } });
    expect(button('Add').hasAttribute('disabled')).toBe(true);
    fireEvent.keyDown(addInput(), { key: 'Enter' });
    expect(addInput().value).toBe('   ');
    expect(serverRows()).toHaveLength(2);
    expect(localStorage.getItem('lumetra-connections')).toBe(before);
  });

  it('moving the second row up makes it primary and the stored server', () => {
    openXtream();
    expect(rowButton('http://one.example:8080', 'Move up').disabled).toBe(true);
    expect(rowButton('http://two.example', 'Move down').disabled).toBe(true);
    fireEvent.click(rowButton('http://two.example', 'Move up'));
    expect(serverRows()).toEqual(['- | http://two.example | Primary', '- | http://one.example:8080']);
    expect(stored().server).toBe('http://two.example');
    expect(stored().fallbackServers).toEqual(['http://one.example:8080']);
  });

  it('with one row left, "✕" is disabled, "Test All" is gone and no fallbacks are stored', () => {
    openXtream();
    expect(button('Test All')).toBeTruthy();
    fireEvent.click(rowButton('http://one.example:8080', 'Remove server'));
    expect(serverRows()).toEqual(['- | http://two.example | Primary']);
    expect(rowButton('http://two.example', 'Remove server').disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Test All' })).toBeNull();
    expect(stored().server).toBe('http://two.example');
    expect('fallbackServers' in stored()).toBe(false);
  });

  it.each([
    ['a cleared field removes the stored User-Agent', '   ', undefined, 'blur'],
    ['control characters are cleaned before saving', ' My\tAgent\u0000/1.0\n', 'MyAgent/1.0', 'Save'],
  ])('User-Agent: %s', (_case, text, saved, how) => {
    openXtream();
    fireEvent.change(userAgentInput(), { target: { value: text } });
    if (how === 'blur') fireEvent.blur(userAgentInput());
    else click('Save');
    expect(stored().userAgent).toBe(saved);
    expect('userAgent' in stored()).toBe(saved !== undefined);
    expect(userAgentInput().value).toBe(saved ?? '');
    expect(stored().server).toBe('http://one.example:8080');
  });

  it.each([
    ['Escape', () => escape()],
    ['a click on the backdrop', () => {
      const backdrop = document.querySelector('.settings-overlay')!;
      fireEvent.mouseDown(backdrop);
      fireEvent.click(backdrop);
    }],
    ['the page going away (a player opened over it)', (view: ReturnType<typeof mount>) => view.unmount()],
  ])('a User-Agent typed and never left is stored when the page is left by %s', (_case, leave) => {
    const view = openXtream();
    fireEvent.change(userAgentInput(), { target: { value: ' Typed/2.0 ' } });
    leave(view);
    expect(stored().userAgent).toBe('Typed/2.0');
    expect(activeConnectionId()).toBe('x1');
  });

  it('tests a row with the account and the cleaned User-Agent, and shows the outcome', async () => {
    const pending = deferred<ServerTestResult>();
    testServer.mockReturnValueOnce(pending.promise).mockResolvedValueOnce({ online: false, error: 'HTTP 403' });
    openXtream({ ...xtream, userAgent: ' Agent\u0007 ' });
    fireEvent.click(rowButton('http://one.example:8080', 'Test server'));
    expect(testServer).toHaveBeenCalledWith('http://one.example:8080', 'u', 'p', 'Agent');
    expect(rowButton('http://one.example:8080', 'Test server').textContent).toBe('...');
    expect(rowButton('http://one.example:8080', 'Test server').disabled).toBe(true);
    expect(button('Test All').hasAttribute('disabled')).toBe(true);
    expect(serverRows()[0]).toBe('testing | http://one.example:8080 | Primary');

    fireEvent.click(rowButton('http://two.example', 'Test server'));
    await settle();
    expect(serverRows()[1]).toBe('offline | http://two.example | HTTP 403');
    pending.resolve({ online: true, latencyMs: 42 });
    await settle();
    expect(serverRows()[0]).toBe('online | http://one.example:8080 | Primary | 42ms');
    expect(stored().server).toBe('http://one.example:8080'); // results are never stored
  });

  it('writes a result to the row that was tested, even after rows moved or were removed', async () => {
    const first = deferred<ServerTestResult>();
    const second = deferred<ServerTestResult>();
    testServer.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    openXtream({ ...xtream, fallbackServers: ['two.example', 'three.example'] });
    fireEvent.click(rowButton('http://three.example', 'Test server'));
    fireEvent.click(rowButton('http://two.example', 'Test server'));
    fireEvent.click(rowButton('http://three.example', 'Move up'));
    fireEvent.click(rowButton('http://three.example', 'Move up'));
    fireEvent.click(rowButton('http://two.example', 'Remove server'));
    first.resolve({ online: true, latencyMs: 7 });
    second.resolve({ online: false, error: 'Invalid response' });
    await settle();
    expect(serverRows()).toEqual(['online | http://three.example | Primary | 7ms', '- | http://one.example:8080']);
  });

  it('"Test All" tests the rows one after another, skipping a row removed meanwhile', async () => {
    const results = [deferred<ServerTestResult>(), deferred<ServerTestResult>()];
    testServer.mockReturnValueOnce(results[0].promise).mockReturnValueOnce(results[1].promise);
    openXtream({ ...xtream, fallbackServers: ['two.example', 'three.example'] });
    click('Test All');
    expect(serverRows().every((row) => row.startsWith('testing'))).toBe(true);
    expect(testServer).toHaveBeenCalledTimes(1);
    fireEvent.click(rowButton('http://two.example', 'Remove server'));
    results[0].resolve({ online: true, latencyMs: 5 });
    await settle();
    expect(testServer.mock.calls.map((call) => call[0])).toEqual(['http://one.example:8080', 'http://three.example']);
    results[1].resolve({ online: false, error: 'Connection failed' });
    await settle();
    expect(serverRows()).toEqual([
      'online | http://one.example:8080 | Primary | 5ms',
      'offline | http://three.example | Connection failed',
    ]);
    expect(button('Test All').hasAttribute('disabled')).toBe(false);
  });

  it('shows an M3U source with its URLs redacted, the guide row only when set', () => {
    store([m3u], 'm1');
    const view = mount({ defaultTab: 'servers' });
    expect(screen.getByText('M3U Playlist').tagName).toBe('STRONG');
    const values = () => [...document.querySelectorAll('.settings-info-row')].map((r) => r.textContent);
    expect(values()).toHaveLength(1);
    expect(values()[0]).toMatch(/^Playlist URL http:\/\/lists\.example\/get\.php\?/);
    expect(values()[0]).not.toMatch(/joe|secret/);
    view.unmount();

    store([{ ...m3u, epgUrl: 'http://joe:secret@guide.example/epg.xml' } as Connection], 'm1');
    mount({ defaultTab: 'servers' });
    expect(values()).toHaveLength(2);
    expect(values()[1]).toMatch(/^EPG URL http:\/\/.*guide\.example\/epg\.xml$/);
    expect(values().join(' ')).not.toMatch(/joe|secret/);
  });

  it('shows a free source’s countries in stored order, and nothing without a connection', () => {
    store([{ ...free, countries: ['de', 'us', 'gb'] } as Connection], 'f1');
    const view = mount({ defaultTab: 'servers' });
    expect(screen.getByText('Free Channels').tagName).toBe('STRONG');
    expect(document.querySelector('.settings-info-row')!.textContent).toBe('Countries DE, US, GB');
    view.unmount();
    localStorage.clear();
    mount({ defaultTab: 'servers' });
    expect(screen.getByText('No provider connected.')).toBeTruthy();
  });
});

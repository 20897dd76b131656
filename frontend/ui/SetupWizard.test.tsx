import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { tabStops } from '../window/FocusTrap';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GuideData, Program } from '../records/types';
import type { Connection } from '../sources/ConnectionStore';
import type { ServerTestResult } from '../sources/types';
import { SetupWizard } from './SetupWizard';
import { buildConnectionRecord, emptyForm, type WizardForm } from './wizard/WizardModel';
import { deferred } from '../testing/deferred';

vi.mock('../sources/XtreamClient', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../sources/XtreamClient')>()),
  testServer: vi.fn(),
}));
vi.mock('../sources/SourceLoader', () => ({ loadChannels: vi.fn(), loadGuide: vi.fn() }));

const { testServer } = vi.mocked(await import('../sources/XtreamClient'));
const { loadChannels, loadGuide } = vi.mocked(await import('../sources/SourceLoader'));

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function channels(count: number): GuideData {
  return {
    channels: Array.from({ length: count }, (_v, i) => ({ id: 'c' + i, name: 'C' + i, streamUrl: 'http://s/' + i })),
    programs: new Map(),
  };
}

/** One programme on air now for each key. */
function onAirGuide(keys: string[]): Map<string, Program[]> {
  const now = Date.now();
  return new Map(
    keys.map((key) => [key, [{ id: key + '-1', channelId: key, title: 'On now', startTime: now - 600_000, endTime: now + 600_000 }]]),
  );
}

/** The loader hands back the record it got, as a channel load without failover does. */
function loadsChannels(count: number) {
  loadChannels.mockImplementation(async (connection, progress) => {
    progress?.('Loading channels...');
    return { data: channels(count), activeConnection: connection };
  });
}

function renderWizard(isAddingConnection = false) {
  const onComplete = vi.fn();
  const onCancel = vi.fn();
  const view = render(
    <SetupWizard onComplete={onComplete} isAddingConnection={isAddingConnection} onCancel={isAddingConnection ? onCancel : undefined} />,
  );
  return { ...view, onComplete, onCancel };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const click = (name: string | RegExp) => fireEvent.click(button(name));
const field = (id: string) => document.getElementById(id) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.change(field(id), { target: { value } });
const heading = () => screen.getByRole('heading').textContent;
const dots = (container: HTMLElement) =>
  [...container.querySelectorAll('.wizard-dot')].map(
    (dot) => (dot.classList.contains('active') ? 'A' : '-') + (dot.classList.contains('current') ? '*' : ''),
  );
const resultRows = () =>
  [...document.querySelectorAll('.wizard-test-row')].map((row) => row.textContent);

/** Flushes the promise chains the test and load handlers await. */
const settle = () => act(async () => {});

function chooseType(name: 'Xtream Codes' | 'M3U Playlist' | 'Free Channels') {
  click(new RegExp(name));
}

/** From the first step of the list to the details of the given kind. */
function openDetails(name: 'Xtream Codes' | 'M3U Playlist' | 'Free Channels', isAddingConnection = false) {
  if (!isAddingConnection) click('Get Started');
  chooseType(name);
  click('Next');
}

function fillXtream() {
  type('wiz-server', 'tv.example:8080');
  type('wiz-username', 'bob');
  type('wiz-password', 'pw');
}

async function passTest() {
  testServer.mockResolvedValue({ online: true, latencyMs: 12 });
  click('Test Connection');
  await settle();
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('style');
  document.documentElement.className = '';
  testServer.mockReset();
  loadChannels.mockReset();
  loadGuide.mockReset();
  loadGuide.mockResolvedValue(null);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('steps and navigation', () => {
  it('runs the first-run list from welcome, with five dots', () => {
    const { container } = renderWizard();
    expect(heading()).toBe('Welcome to Lumetra');
    expect(screen.getByAltText('Lumetra').getAttribute('src')).toBe('/lumetra-icon.png');
    expect(dots(container)).toEqual(['A*', '-', '-', '-', '-']);
    click('Get Started');
    expect(heading()).toBe('Choose your source');
    expect(dots(container)).toEqual(['A', 'A*', '-', '-', '-']);
    click('Back');
    expect(heading()).toBe('Welcome to Lumetra');
  });

  it('runs the add list from the type step, with three dots and Cancel', () => {
    const { container, onCancel } = renderWizard(true);
    expect(heading()).toBe('Choose your source');
    expect(dots(container)).toEqual(['A*', '-', '-']);
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    click('Cancel');
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(heading()).toBe('Choose your source');
  });

  it('selects a card without advancing; Next waits for a choice', () => {
    renderWizard(true);
    expect(button('Next')).toHaveProperty('disabled', true);
    chooseType('M3U Playlist');
    expect(heading()).toBe('Choose your source');
    expect(button(/M3U Playlist/).className).toContain('selected');
    expect(button(/Xtream Codes/).className).not.toContain('selected');
    expect(button('Next')).toHaveProperty('disabled', false);
  });

  it.each([
    ['Xtream Codes', 'Server Details', 'Enter your Xtream Codes credentials', 'wiz-server'],
    ['M3U Playlist', 'Playlist URL', 'Enter the URL of your M3U playlist', 'wiz-playlist'],
    ['Free Channels', 'Choose Countries', 'Select which countries to load channels from', null],
  ] as const)('details of %s: heading, subtitle and the focused field', (name, title, subtitle, focusedId) => {
    renderWizard(true);
    openDetails(name, true);
    expect(heading()).toBe(title);
    expect(screen.getByText(subtitle)).toBeTruthy();
    const focused = focusedId === null ? screen.getByPlaceholderText('Search countries...') : field(focusedId);
    expect(document.activeElement).toBe(focused);
  });

  it('keeps every field when the source type changes', () => {
    renderWizard();
    openDetails('Xtream Codes');
    fillXtream();
    type('wiz-name', 'Home');
    click('Back');
    chooseType('M3U Playlist');
    click('Next');
    expect(field('wiz-name').value).toBe('Home');
    type('wiz-playlist', 'http://lists.example/a.m3u');
    click('Back');
    chooseType('Xtream Codes');
    click('Next');
    expect([field('wiz-server').value, field('wiz-username').value, field('wiz-password').value]).toEqual([
      'tv.example:8080',
      'bob',
      'pw',
    ]);
    click('Back');
    chooseType('M3U Playlist');
    click('Next');
    expect(field('wiz-playlist').value).toBe('http://lists.example/a.m3u');
  });
});

describe('the card holds the focus', () => {
  const press = (init: KeyboardEventInit = {}) => fireEvent.keyDown(document.activeElement ?? window, { key: 'Tab', ...init });
  it.each([
    ['welcome', () => undefined],
    ['source type', () => click('Get Started')],
    ['Xtream details', () => openDetails('Xtream Codes')],
  ])('%s: Tab and Shift+Tab go round the card and never leave it', (_name, reach) => {
    const { container } = renderWizard();
    reach();
    // Something outside the card that Tab could reach.
    const outside = document.createElement('button');
    document.body.append(outside);
    const card = container.querySelector<HTMLElement>('.wizard-card')!;
    const stops = tabStops(card);
    expect(stops.length).toBeGreaterThan(0);
    stops[stops.length - 1].focus();
    press();
    expect(document.activeElement).toBe(stops[0]);
    press({ shiftKey: true });
    expect(document.activeElement).toBe(stops[stops.length - 1]);
    outside.focus();
    press();
    expect(document.activeElement).toBe(stops[0]);
    outside.remove();
  });
});

describe('details', () => {
  it.each([
    ['blank server as typed counts', { server: ' ', username: 'u', password: 'p' }, true],
    ['missing password', { server: 'h', username: 'u', password: '' }, false],
    ['missing username', { server: 'h', username: '', password: 'p' }, false],
  ])('Xtream validity: %s', (_name, values, testable) => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    for (const [key, value] of Object.entries(values)) type('wiz-' + key, value);
    expect(button('Test Connection')).toHaveProperty('disabled', !testable);
    expect(button('Next')).toHaveProperty('disabled', true);
  });

  it('offers at most two fallbacks and the hint only while there are any', () => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    const hint = () => screen.queryByText(/Fallback servers are tried if the primary is unreachable/);
    expect(hint()).toBeNull();
    click('+ Add fallback URL');
    click('+ Add fallback URL');
    expect(screen.queryByRole('button', { name: '+ Add fallback URL' })).toBeNull();
    expect([field('wiz-fallback-0'), field('wiz-fallback-1')].every(Boolean)).toBe(true);
    expect(document.querySelector('label[for="wiz-fallback-1"]')!.textContent).toBe('Fallback URL 2×');
    expect(hint()).toBeTruthy();
    type('wiz-fallback-1', 'second.example');
    fireEvent.click(screen.getAllByTitle('Remove')[0]);
    expect(field('wiz-fallback-0').value).toBe('second.example');
    expect(field('wiz-fallback-1')).toBeNull();
    fireEvent.click(screen.getByTitle('Remove'));
    expect(hint()).toBeNull();
    expect(button('+ Add fallback URL')).toBeTruthy();
  });

  it('picks countries by a case-insensitive name search, in click order', async () => {
    loadsChannels(2);
    renderWizard(true);
    openDetails('Free Channels', true);
    expect(button('Next')).toHaveProperty('disabled', true);
    fireEvent.change(screen.getByPlaceholderText('Search countries...'), { target: { value: 'UNITED' } });
    const chips = [...document.querySelectorAll('.wizard-country-chip')].map((chip) => chip.textContent);
    expect(chips).toEqual(['🇺🇸United States', '🇬🇧United Kingdom']);
    click(/United Kingdom/);
    expect(screen.getByText('1 country selected')).toBeTruthy();
    click(/United States/);
    expect(screen.getByText('2 countries selected')).toBeTruthy();
    expect(button(/United Kingdom/).className).toContain('selected');
    click('Next');
    await settle();
    expect(loadChannels.mock.calls[0][0]).toMatchObject({ type: 'free', name: 'Free Channels', countries: ['gb', 'us'] });
    expect(screen.getByText('2 channels loaded from Free Channels')).toBeTruthy();
  });

  it('a second click on a chip removes the country', () => {
    renderWizard(true);
    openDetails('Free Channels', true);
    click(/Germany/);
    click(/Germany/);
    expect(screen.queryByText(/selected$/)).toBeNull();
    expect(button('Next')).toHaveProperty('disabled', true);
  });
});

describe('server test', () => {
  it('probes the primary and every filled fallback in turn, numbered by position', async () => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    type('wiz-server', '  TV.example:8080/player_api.php?username=x ');
    type('wiz-username', ' bob ');
    type('wiz-password', ' pw ');
    type('wiz-user-agent', ' Smart\tTV/1 ');
    click('+ Add fallback URL');
    click('+ Add fallback URL');
    type('wiz-fallback-1', 'backup.example/');
    const answers: ServerTestResult[] = [{ online: false, error: 'HTTP 503' }, { online: true, latencyMs: 42 }];
    testServer.mockImplementation(async () => answers.shift()!);
    click('Test Connection');
    await settle();
    expect(testServer.mock.calls).toEqual([
      ['http://tv.example:8080', 'bob', 'pw', 'SmartTV/1'],
      ['http://backup.example', 'bob', 'pw', 'SmartTV/1'],
    ]);
    expect(resultRows()).toEqual(['PrimaryHTTP 503', 'Fallback 242ms']);
    expect(document.querySelector('.wizard-test-results')!.className).toContain('some-failed');
    expect(button('Next')).toHaveProperty('disabled', false);
  });

  it.each([
    ['every server online', [{ online: true, latencyMs: 5 }], 'all-ok', false],
    ['no server online', [{ online: false, error: 'Invalid credentials' }], 'all-failed', true],
  ])('%s', async (_name, answers: ServerTestResult[], outcome, blocked) => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    fillXtream();
    testServer.mockResolvedValue(answers[0]);
    click('Test Connection');
    await settle();
    expect(document.querySelector('.wizard-test-results')!.className).toContain(outcome);
    expect(screen.queryByText('No servers reachable. Check your URL and credentials.') !== null).toBe(blocked);
    expect(button('Next')).toHaveProperty('disabled', blocked);
  });

  it('sends no user agent when the field holds only blanks and controls', async () => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    fillXtream();
    type('wiz-user-agent', ' \t ');
    await passTest();
    expect(testServer.mock.calls[0][3]).toBeUndefined();
  });

  it('shows each row once known: a primary that timed out while the fallback is still tested', async () => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    fillXtream();
    click('+ Add fallback URL');
    type('wiz-fallback-0', 'backup.example');
    const primary = deferred<ServerTestResult>();
    const fallback = deferred<ServerTestResult>();
    testServer.mockReturnValueOnce(primary.promise).mockReturnValueOnce(fallback.promise);
    click('Test Connection');
    await settle();
    expect(resultRows()).toEqual(['PrimaryTesting...']);
    primary.resolve({ online: false, error: 'No answer in 15 s' });
    await settle();
    expect(resultRows()).toEqual(['PrimaryNo answer in 15 s', 'Fallback 1Testing...']);
    // No verdict before the last server has answered.
    expect(screen.queryByText('No servers reachable. Check your URL and credentials.')).toBeNull();
    fallback.resolve({ online: true, latencyMs: 9 });
    await settle();
    expect(resultRows()).toEqual(['PrimaryNo answer in 15 s', 'Fallback 19ms']);
    expect(document.querySelector('.wizard-test-results')!.className).toContain('some-failed');
    expect(button('Next')).toHaveProperty('disabled', false);
  });

  it('disables Back, Test and Next while it runs', async () => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    fillXtream();
    const answer = deferred<ServerTestResult>();
    testServer.mockReturnValue(answer.promise);
    click('Test Connection');
    expect(['Back', 'Testing...', 'Next'].map((name) => button(name).hasAttribute('disabled'))).toEqual([true, true, true]);
    answer.resolve({ online: true, latencyMs: 1 });
    await settle();
    expect(['Back', 'Test Connection', 'Next'].map((name) => button(name).hasAttribute('disabled'))).toEqual([false, false, false]);
  });

  it.each<[string, () => void]>([
    ['server', () => type('wiz-server', 'other.example')],
    ['username', () => type('wiz-username', 'alice')],
    ['password', () => type('wiz-password', 'pw2')],
    ['user agent', () => type('wiz-user-agent', 'VLC')],
    ['adding a fallback', () => click('+ Add fallback URL')],
  ])('editing the %s drops the results', async (_name, edit) => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    fillXtream();
    await passTest();
    expect(resultRows()).toHaveLength(1);
    edit();
    expect(resultRows()).toEqual([]);
    expect(button('Next')).toHaveProperty('disabled', true);
  });

  it.each<[string, () => void]>([
    ['typing', () => type('wiz-fallback-0', 'b.example')],
    ['removing', () => fireEvent.click(screen.getByTitle('Remove'))],
  ])('%s a fallback drops the results', async (_name, edit) => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    fillXtream();
    click('+ Add fallback URL');
    await passTest();
    edit();
    expect(resultRows()).toEqual([]);
  });

  it('keeps the results when only the account name changes', async () => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    fillXtream();
    await passTest();
    type('wiz-name', 'Living room');
    expect(resultRows()).toEqual(['Primary12ms']);
    expect(button('Next')).toHaveProperty('disabled', false);
  });

  it('drops the results when the step is left and re-entered', async () => {
    renderWizard();
    openDetails('Xtream Codes');
    fillXtream();
    await passTest();
    click('Next');
    expect(heading()).toBe('Personalize');
    click('Back');
    expect(heading()).toBe('Server Details');
    expect(resultRows()).toEqual([]);
    expect(button('Next')).toHaveProperty('disabled', true);
  });

  it.each<[string, () => void, boolean]>([
    ['an edit of the password', () => type('wiz-password', 'new'), true],
    ['an edit of a fallback', () => type('wiz-fallback-0', 'c.example'), true],
    ['an edit of the account name', () => type('wiz-name', 'Den'), false],
  ])('a test that was running during %s', async (_name, edit, stale) => {
    renderWizard(true);
    openDetails('Xtream Codes', true);
    fillXtream();
    click('+ Add fallback URL');
    type('wiz-fallback-0', 'b.example');
    const first = deferred<ServerTestResult>();
    testServer.mockReturnValueOnce(first.promise).mockResolvedValue({ online: true, latencyMs: 3 });
    click('Test Connection');
    edit();
    first.resolve({ online: true, latencyMs: 7 });
    await settle();
    expect(button('Test Connection')).toHaveProperty('disabled', false);
    if (stale) {
      // The values on screen were never tested: no rows, no Next, and the rest of the old run is not probed.
      expect(resultRows()).toEqual([]);
      expect(button('Next')).toHaveProperty('disabled', true);
      expect(testServer).toHaveBeenCalledTimes(1);
    } else {
      expect(resultRows()).toEqual(['Primary7ms', 'Fallback 13ms']);
      expect(button('Next')).toHaveProperty('disabled', false);
    }
  });
});

describe('load', () => {
  it('first run: applies the look, shows progress, reaches done and hands over the result', async () => {
    const guide = onAirGuide(['c0']);
    const channelsDone = deferred<void>();
    loadChannels.mockImplementation(async (connection, progress) => {
      progress?.('Authenticating...');
      await channelsDone.promise;
      return {
        data: channels(1234),
        activeConnection: { ...connection, server: 'http://answered.example' } as Connection,
      };
    });
    loadGuide.mockImplementation(async (_connection, progress) => {
      progress?.('Parsing EPG data...');
      return guide;
    });
    const { container, onComplete } = renderWizard();
    openDetails('Xtream Codes');
    fillXtream();
    await passTest();
    click('Next');

    click('Light');
    expect(localStorage.getItem('lumetra-theme')).toBe('light');
    expect(document.documentElement.style.getPropertyValue('--epg-bg')).toBe('#f1f5f9');
    expect(button('Light').className).toContain('selected');
    click(/Compact/);
    expect(button(/Compact/).className).toContain('selected');
    expect(localStorage.getItem('lumetra-density')).toBeNull();

    click('Next');
    expect(heading()).toBe('Setting things up');
    expect(screen.getByRole('status').textContent).toBe('Authenticating...');
    expect(localStorage.getItem('lumetra-density')).toBe('compact');
    expect(document.documentElement.classList.contains('density-compact')).toBe(true);
    expect(screen.queryAllByRole('button')).toEqual([]);

    channelsDone.resolve();
    await settle();
    expect(heading()).toBe("You're all set!");
    // Counts read as the programme counts do, thousands apart (the matcher sees the space as any other).
    expect(screen.getByText('1 234 channels loaded from Xtream Codes').textContent).toBe('1\u00a0234 channels loaded from Xtream Codes');
    expect(screen.getByText('1 234 channels, 1 with guide data').textContent).toBe('1\u00a0234 channels, 1 with guide data');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(dots(container)).toEqual(['A', 'A', 'A', 'A', 'A']);
    expect(loadGuide.mock.calls[0][0]).toMatchObject({ server: 'http://answered.example' });

    click('Open Guide');
    click('Open Guide');
    expect(onComplete).toHaveBeenCalledTimes(1);
    const [connection, data] = onComplete.mock.calls[0];
    expect(connection).toMatchObject({ type: 'xtream', server: 'http://answered.example', name: 'Xtream Provider' });
    expect(data.channels).toHaveLength(1234);
    expect(data.programs).toBe(guide);
  });

  it('add mode: Next on the details starts the load and leaves theme and density alone', async () => {
    localStorage.setItem('lumetra-theme', 'emerald');
    loadsChannels(3);
    renderWizard(true);
    openDetails('M3U Playlist', true);
    type('wiz-playlist', ' http://lists.example/a.m3u ');
    type('wiz-epg', '   ');
    click('Next');
    await settle();
    expect(heading()).toBe("You're all set!");
    expect(loadChannels.mock.calls[0][0]).toEqual({
      id: expect.stringMatching(UUID),
      createdAt: expect.any(Number),
      type: 'm3u',
      name: 'M3U Playlist',
      playlistUrl: 'http://lists.example/a.m3u',
    });
    expect(localStorage.getItem('lumetra-theme')).toBe('emerald');
    expect(localStorage.getItem('lumetra-density')).toBeNull();
    expect(document.documentElement.getAttribute('style')).toBeNull();
  });

  it('a failed load shows the error; Try Again builds a record with a new id', async () => {
    loadChannels.mockRejectedValueOnce(new Error('Failed to download playlist: 404'));
    renderWizard(true);
    openDetails('M3U Playlist', true);
    type('wiz-playlist', 'http://lists.example/a.m3u');
    click('Next');
    await settle();
    expect(heading()).toBe('Something went wrong');
    expect(screen.getByRole('alert').textContent).toBe('Failed to download playlist: 404');

    loadsChannels(2);
    click('Try Again');
    await settle();
    expect(heading()).toBe("You're all set!");
    const [first, second] = loadChannels.mock.calls.map(([record]) => record.id);
    expect(second).toMatch(UUID);
    expect(second).not.toBe(first);
  });

  it('shows provider text as text, and a failure without a message as "Connection failed"', async () => {
    loadChannels.mockRejectedValueOnce(new Error('<img src=x onerror=alert(1)>')).mockRejectedValueOnce({});
    renderWizard(true);
    openDetails('M3U Playlist', true);
    type('wiz-playlist', 'http://lists.example/a.m3u');
    click('Next');
    await settle();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(alert.querySelector('img')).toBeNull();
    click('Try Again');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Connection failed');
  });

  it('Go Back after a failed load returns to the details, clears the error and asks for a new test', async () => {
    loadChannels.mockRejectedValue(new Error('All 1 servers failed. Last error: Auth failed: 401'));
    renderWizard(true);
    openDetails('Xtream Codes', true);
    fillXtream();
    await passTest();
    click('Next');
    await settle();
    click('Go Back');
    expect(heading()).toBe('Server Details');
    expect(resultRows()).toEqual([]);
    expect(button('Next')).toHaveProperty('disabled', true);
    await passTest();
    click('Next');
    expect(heading()).toBe('Setting things up');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers Cancel once the load runs long; Cancel ends it and goes back to the details with a line', async () => {
    vi.useFakeTimers();
    try {
      let signal: AbortSignal | undefined;
      loadChannels.mockImplementation((_record, _progress, given) => {
        signal = given;
        return new Promise(() => undefined);
      });
      renderWizard(true);
      openDetails('M3U Playlist', true);
      type('wiz-playlist', 'http://lists.example/a.m3u');
      click('Next');
      await settle();
      expect(heading()).toBe('Setting things up');
      expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
      await act(async () => void vi.advanceTimersByTime(10_000));
      click('Cancel');
      expect(signal?.aborted).toBe(true);
      expect(heading()).toBe('Playlist URL');
      expect(screen.getByRole('status').textContent).toBe('Loading was cancelled');
      // The next load starts clean.
      loadsChannels(1);
      click('Next');
      await settle();
      expect(heading()).toBe("You're all set!");
    } finally {
      vi.useRealTimers();
    }
  });

  it('a failed guide load reaches done with the channels, saying why the guide is missing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const failure = new Error('EPG download failed: 500');
    loadsChannels(5);
    loadGuide.mockRejectedValue(failure);
    const { onComplete } = renderWizard(true);
    openDetails('M3U Playlist', true);
    type('wiz-playlist', 'http://lists.example/a.m3u');
    type('wiz-epg', 'http://lists.example/epg.xml');
    click('Next');
    await settle();
    expect(warn).toHaveBeenCalledWith('EPG fetch during onboarding failed:', 'EPG download failed: 500');
    expect(heading()).toBe('Channels loaded without guide data');
    expect(screen.getByText('5 channels loaded from M3U Playlist')).toBeTruthy();
    expect(screen.getByText('5 channels, 0 with guide data')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('EPG download failed: 500');
    click('Open Guide');
    expect(onComplete.mock.calls[0][1].programs.size).toBe(0);
    expect(onComplete.mock.calls[0][2]).toBe('5 channels, 0 with guide data — EPG download failed: 500');
  });
});

describe('what the source could not give', () => {
  it('a free country that failed is named on the done step and handed on for the status line', async () => {
    loadChannels.mockImplementation(async (connection) => ({
      data: channels(477),
      activeConnection: connection,
      partial: true,
      sourceProblem: 'Could not load Germany (HTTP 404)',
    }));
    const { onComplete } = renderWizard(true);
    openDetails('Free Channels', true);
    click(/Germany/);
    click(/France/);
    click('Next');
    await settle();
    expect(heading()).toBe('Some channels could not be loaded');
    expect(screen.getByText('477 channels loaded from Free Channels')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('Could not load Germany (HTTP 404)');
    click('Open Guide');
    expect(onComplete.mock.calls[0].slice(2)).toEqual(['Could not load Germany (HTTP 404)', 'Could not load Germany (HTTP 404)']);
  });

  it.each([
    ['a playlist URL that does not parse', 'http::////1112277.00..00.11::::344555333//ssubb.m3u', '', ['Playlist URL']],
    ['a playlist URL without a scheme', 'lists.example/a.m3u', '', ['Playlist URL']],
    ['a playlist URL of another scheme', 'ftp://lists.example/a.m3u', '', ['Playlist URL']],
    ['a guide URL that does not parse', 'http://lists.example/a.m3u', 'http::////epg..xml::1', ['EPG / XMLTV URL']],
    ['a guide list with one bad URL', 'http://lists.example/a.m3u', 'http://g/a.xml,http://', ['EPG / XMLTV URL']],
  ])('the M3U step refuses %s, as the server test shows a failed server', (_case, playlistUrl, epgUrl, labels) => {
    loadsChannels(1);
    renderWizard(true);
    openDetails('M3U Playlist', true);
    type('wiz-playlist', playlistUrl);
    type('wiz-epg', epgUrl);
    click('Next');
    expect(heading()).toBe('Playlist URL');
    expect(loadChannels).not.toHaveBeenCalled();
    const rows = [...document.querySelectorAll('.wizard-test-results .wizard-test-row')].map((row) => [
      row.querySelector('.wizard-test-dot')?.className,
      row.querySelector('.wizard-test-label')?.textContent,
      row.querySelector('.wizard-test-error-text')?.textContent,
    ]);
    expect(rows).toEqual(labels.map((label) => ['wizard-test-dot offline', label, 'Not an http:// or https:// URL']));
    // The next edit takes the refusal away until Next asks again.
    type('wiz-playlist', 'http://lists.example/b.m3u');
    expect(document.querySelector('.wizard-test-results')).toBeNull();
  });

  it('the M3U step goes on with http and https URLs', async () => {
    loadsChannels(1);
    renderWizard(true);
    openDetails('M3U Playlist', true);
    type('wiz-playlist', ' https://lists.example/a.m3u ');
    type('wiz-epg', 'http://g/a.xml, https://g/b.xml');
    click('Next');
    await settle();
    expect(loadChannels).toHaveBeenCalledTimes(1);
  });
});

describe('buildConnectionRecord', () => {
  const identity = { id: 'id-1', createdAt: 1_700_000_000_000 };
  const form = (patch: Partial<WizardForm>): WizardForm => ({ ...emptyForm, ...patch });

  it.each<[string, Partial<WizardForm>, Record<string, unknown>]>([
    [
      'xtream, cleaned and normalised',
      {
        sourceType: 'xtream',
        name: '  Home  ',
        server: ' Example.COM:8080/live/x/y/1.ts ',
        username: ' bob ',
        password: ' pw ',
        userAgent: ' Kodi\r\n',
        fallbackServers: ['', 'https://b.example/portal/player_api.php?x=1', '  '],
      },
      {
        type: 'xtream',
        name: 'Home',
        server: 'http://example.com:8080',
        username: 'bob',
        password: 'pw',
        userAgent: 'Kodi',
        fallbackServers: ['https://b.example/portal'],
      },
    ],
    [
      'xtream without name, user agent or fallbacks',
      { sourceType: 'xtream', server: 'h', username: 'u', password: 'p', userAgent: '\t', fallbackServers: [''] },
      { type: 'xtream', name: 'Xtream Provider', server: 'http://h', username: 'u', password: 'p' },
    ],
    [
      'm3u with a guide address',
      { sourceType: 'm3u', name: ' ', playlistUrl: ' http://l/a.m3u ', epgUrl: ' http://l/e.xml ' },
      { type: 'm3u', name: 'M3U Playlist', playlistUrl: 'http://l/a.m3u', epgUrl: 'http://l/e.xml' },
    ],
    ['free', { sourceType: 'free', countries: ['se', 'de'] }, { type: 'free', name: 'Free Channels', countries: ['se', 'de'] }],
  ])('%s', (_name, patch, expected) => {
    expect(buildConnectionRecord(form(patch), identity)).toEqual({ ...identity, ...expected });
  });

  it('fails without a source type', () => {
    expect(() => buildConnectionRecord(emptyForm)).toThrow('No connection type selected');
  });

  it('gives every record its own id and the time it was built', () => {
    vi.spyOn(Date, 'now').mockReturnValue(42);
    const a = buildConnectionRecord(form({ sourceType: 'free', countries: ['us'] }));
    const b = buildConnectionRecord(form({ sourceType: 'free', countries: ['us'] }));
    expect([a.id, b.id].every((id) => UUID.test(id))).toBe(true);
    expect(a.id).not.toBe(b.id);
    expect(a.createdAt).toBe(42);
  });
});

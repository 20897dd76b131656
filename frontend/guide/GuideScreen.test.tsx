import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useGuideStore } from '../store/GuideStore';
import { follow, unfollow } from '../store/FollowStore';
import { addNotification } from '../store/NotificationHistory';
import { addReminder, removeReminder } from '../store/ReminderStore';
import { resetFullscreenControllerForTests } from '../window/FullscreenController';
import { openLayers, pushLayer } from '../window/LayerStack';
import { tabStops } from '../window/FocusTrap';
import { setDensity } from './DensitySetting';
import { guideWindowStart, timeToX } from './GuideGeometry';
import { maxShownHeight } from './GuideRowWindow';
import { GuideScreen, type GuideScreenProps } from './GuideScreen';
import type { Channel, Program, ProgramsByChannel } from '../records/types';

// jsdom lays nothing out: give the scroll container a 1000 × 600 viewport and a scrollTo that
// moves it, and keep every scrollTo call.
const viewport = { width: 1000, height: 600 };
const scrollCalls: Array<{ left?: number; top?: number; behavior?: string }> = [];
const isContainer = (el: Element) => el.classList.contains('epg-scroll-container');
const patched: Array<[keyof HTMLElement, PropertyDescriptor | undefined]> = [];

function patch(name: keyof HTMLElement, descriptor: PropertyDescriptor) {
  patched.push([name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)]);
  Object.defineProperty(HTMLElement.prototype, name, { configurable: true, ...descriptor });
}

const MIN = 60_000;
const HOUR = 60 * MIN;
const startOfTest = new Date(2025, 2, 10, 10, 59, 30).getTime();

// Two channels with a guide, one with a stream but no guide, one with neither.
const channels: Channel[] = [
  { id: 'a', name: 'Alpha News', group: 'UK | News', streamUrl: 'http://s/a' },
  { id: 'b', name: 'Beta Sports HD', group: 'UK | Sports HD', streamUrl: 'http://s/b' },
  { id: 'c', name: 'Gamma Kids', group: 'US| Kids', streamUrl: 'http://s/c' },
  { id: 'd', name: 'Dead Air', group: 'US| Kids', streamUrl: '' },
];

function manyChannels(count: number): Channel[] {
  return Array.from({ length: count }, (_, i) => ({ id: `m${i}`, name: `Channel ${i}`, streamUrl: `http://s/m${i}` }));
}

/** Half-hour programmes across the whole window around `now`, for the given channels. */
function guideFor(list: readonly Channel[], now = Date.now()): ProgramsByChannel {
  const from = guideWindowStart(now) - 2 * HOUR;
  const programs: ProgramsByChannel = new Map();
  for (const c of list) {
    const row: Program[] = [];
    for (let t = from; t < from + 34 * HOUR; t += 30 * MIN) {
      row.push({ id: `${c.id}@${t}`, channelId: c.id, title: `${c.id} show`, startTime: t, endTime: t + 30 * MIN });
    }
    programs.set(c.id, row);
  }
  return programs;
}

function loadGuide(list: Channel[] = channels, programs = guideFor(list.slice(0, 2))) {
  act(() => useGuideStore.getState().setEPGData({ channels: list, programs }));
}

function mount(props: GuideScreenProps = {}) {
  const onPlay = vi.fn();
  const view = render(<GuideScreen onPlay={onPlay} {...props} />);
  return { ...view, onPlay };
}

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const $$ = <T extends Element = HTMLElement>(selector: string) => [...document.querySelectorAll<T>(selector)];
const byTitle = (title: string) => $<HTMLButtonElement>(`[title="${title}"]`);
const container = () => $('.epg-scroll-container')!;
const count = () => $('.epg-channel-count')!.textContent;
const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: k, ...init });
const advance = (ms: number, step = 1000) => {
  for (let left = ms; left > 0; left -= step) act(() => vi.advanceTimersByTime(Math.min(step, left)));
};
const searchField = () => $<HTMLInputElement>('.epg-search-input');
const typeSearch = (text: string) => fireEvent.change(searchField()!, { target: { value: text } });
const activeSettingsTab = () => $('.settings-sidebar-item.active')?.textContent ?? null;

function scrollBy(dx: number, dy = 0) {
  const el = container();
  el.scrollLeft += dx;
  el.scrollTop += dy;
  fireEvent.scroll(el);
}

/** scrollLeft that puts t a quarter of the visible programme width from the left. */
function leftFor(t: number, windowStart = guideWindowStart(t)) {
  return timeToX(t, windowStart) - (viewport.width - 200) / 4;
}

beforeEach(() => {
  vi.useFakeTimers({
    now: startOfTest,
    toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
  localStorage.clear();
  scrollCalls.length = 0;
  patch('clientWidth', { get(this: HTMLElement) { return isContainer(this) ? viewport.width : 0; } });
  patch('clientHeight', { get(this: HTMLElement) { return isContainer(this) ? viewport.height : 0; } });
  patch('scrollTo', {
    value(this: HTMLElement, options: ScrollToOptions) {
      scrollCalls.push({ ...options });
      if (options.left !== undefined) this.scrollLeft = options.left;
      if (options.top !== undefined) this.scrollTop = options.top;
    },
  });
  useGuideStore.setState(useGuideStore.getInitialState(), true);
  setDensity('comfortable');
  resetFullscreenControllerForTests();
});

afterEach(() => {
  cleanup();
  for (const [name, descriptor] of patched.splice(0).reverse()) {
    if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  }
  delete window.ShellBridge;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('top bar', () => {
  it('counts the filtered list, so a search lowers the count; one channel reads "1 channel"', () => {
    loadGuide();
    mount();
    expect(count()).toBe('4 channels');
    fireEvent.click(byTitle('Search channels (Ctrl+F)')!);
    typeSearch('alpha');
    expect(useGuideStore.getState().searchQuery).toBe('alpha');
    expect(count()).toBe('1 channel');
    expect($$('.epg-channel-item')).toHaveLength(1);
  });

  it('shows the region filter only with groups, and its choices reach the store', () => {
    loadGuide(channels.map(({ group: _, ...c }) => c));
    const view = mount();
    expect($('.epg-filter-bar')).toBeNull();
    view.unmount();

    loadGuide();
    mount();
    fireEvent.click($('.epg-filter-toggle')!);
    fireEvent.click($$('.epg-filter-region-card').find((c) => c.textContent!.startsWith('UK & Ireland'))!);
    fireEvent.click($$('.epg-filter-category-item').find((c) => c.textContent === 'Sports')!);
    expect(useGuideStore.getState()).toMatchObject({ selectedRegion: 'uk', selectedCategory: 'UK | Sports HD' });
    expect($('.epg-filter-label')!.textContent).toBe('UK & Ireland › Sports');
    expect(count()).toBe('1 channel');
  });

  it.each([
    { title: 'Show favorites only (V)', field: 'showFavoritesOnly', off: '☆ Favorites', on: '★ Favorites' },
    { title: 'Show recently watched channels', field: 'showRecentOnly', off: ' Recent', on: ' Recent' },
    { title: 'Show only channels with guide data (G)', field: 'showWithGuideOnly', off: ' Guide', on: ' Guide' },
    { title: 'Show only HD, FHD, UHD, 4K channels (H)', field: 'showHDOnly', off: 'HD+', on: 'HD+' },
  ] as const)('"$title" toggles $field', ({ title, field, off, on }) => {
    loadGuide();
    mount();
    const button = () => byTitle(title)!;
    expect([button().textContent, button().classList.contains('active')]).toEqual([off, false]);
    fireEvent.click(button());
    expect(useGuideStore.getState()[field]).toBe(true);
    expect([button().textContent, button().classList.contains('active')]).toEqual([on, true]);
    fireEvent.click(button());
    expect(useGuideStore.getState()[field]).toBe(false);
    expect(button().classList.contains('active')).toBe(false);
  });

  it('shows the guide status only when there is one, as plain text', () => {
    loadGuide();
    const view = mount();
    expect($('.epg-status')).toBeNull();
    view.rerender(<GuideScreen epgStatus="<b>Loading EPG...</b>" />);
    expect($('.epg-status')!.textContent).toBe('<b>Loading EPG...</b>');
    expect($('.epg-status b')).toBeNull();
  });
});

describe('Reset', () => {
  const reset = () => byTitle('Reset all filters (R)');

  it('is hidden while no filter is on', () => {
    loadGuide();
    mount();
    expect(reset()).toBeNull();
  });

  it.each([
    { name: 'a region', apply: () => useGuideStore.getState().setSelectedRegion('uk') },
    { name: 'favourites', apply: () => useGuideStore.getState().setShowFavoritesOnly(true) },
    { name: 'recently watched', apply: () => useGuideStore.getState().setShowRecentOnly(true) },
    { name: 'guide data', apply: () => useGuideStore.getState().setShowWithGuideOnly(true) },
    { name: 'HD', apply: () => useGuideStore.getState().setShowHDOnly(true) },
    { name: 'a search text', apply: () => useGuideStore.getState().setSearchQuery('x') },
  ])('shows with $name and clears every filter', ({ apply }) => {
    loadGuide();
    mount();
    act(apply);
    expect(reset()!.textContent).toBe('✕ Reset');
    fireEvent.click(reset()!);
    expect(useGuideStore.getState()).toMatchObject({
      selectedRegion: null,
      selectedCategory: null,
      showFavoritesOnly: false,
      showRecentOnly: false,
      showWithGuideOnly: false,
      showHDOnly: false,
      searchQuery: '',
    });
    expect(reset()).toBeNull();
    expect(count()).toBe('4 channels');
  });

  it('clears the recently-watched filter and a category too, and closes an open search', () => {
    loadGuide();
    mount();
    act(() => {
      const s = useGuideStore.getState();
      s.setSelectedRegion('uk');
      s.setSelectedCategory('UK | News');
      s.setShowRecentOnly(true);
    });
    fireEvent.click(byTitle('Search channels (Ctrl+F)')!);
    typeSearch('beta');
    fireEvent.click(reset()!);
    expect(useGuideStore.getState()).toMatchObject({ selectedCategory: null, showRecentOnly: false, searchQuery: '' });
    expect(searchField()).toBeNull();
    expect(byTitle('Search channels (Ctrl+F)')).not.toBeNull();
  });
});

describe('empty states', () => {
  const texts = () => [$('.epg-empty-icon')?.textContent, $('.epg-empty-state h3')?.textContent, $('.epg-empty-state p')?.textContent];
  const action = () => $<HTMLButtonElement>('.epg-empty-action');
  const state = () => useGuideStore.getState();

  it('favourites only without favourites: "No Favorites Yet" even before the guide is in', () => {
    loadGuide(channels, new Map());
    act(() => state().setShowFavoritesOnly(true));
    mount({ guideLoading: true });
    expect(texts()).toEqual(['☆', 'No Favorites Yet', 'Click the ★ star next to a channel to add it to your favorites.']);
    expect(count()).toBe('0 channels');
    fireEvent.click(action()!);
    expect(state().showFavoritesOnly).toBe(false);
    expect($('.epg-empty-state')).toBeNull();
    expect($$('.epg-channel-item')).toHaveLength(4);
  });

  it('the Guide filter while a guide load runs: "Loading Guide Data..."', () => {
    loadGuide(channels, new Map());
    act(() => state().setShowWithGuideOnly(true));
    mount({ guideLoading: true, epgStatus: 'Downloading EPG data...' });
    expect(texts()).toEqual(['⏳', 'Loading Guide Data...', 'Channels will appear once the program guide finishes loading.']);
    expect(action()).toBeNull();
  });

  it.each<{ name: string; setup: () => void; text: string; button: string }>([
    {
      name: 'the Guide filter after the guide load ended with nothing',
      setup: () => state().setShowWithGuideOnly(true),
      text: 'Hidden by the filter: Guide (no channel has guide data)',
      button: 'Clear Filter',
    },
    {
      name: 'a search without matches',
      setup: () => state().setSearchQuery('zzz'),
      text: 'Hidden by the filter: search “zzz”',
      button: 'Clear Filter',
    },
    {
      name: 'HD+ and Recent together, each hiding channels',
      setup: () => {
        state().setShowHDOnly(true);
        state().setShowRecentOnly(true);
      },
      text: 'Hidden by the filters: Recent, HD+',
      button: 'Clear Filters',
    },
    {
      name: 'a category with HD+',
      setup: () => {
        state().setSelectedRegion('us');
        state().setSelectedCategory('US| Kids');
        state().setShowHDOnly(true);
      },
      text: 'Hidden by the filters: category Kids, HD+',
      button: 'Clear Filters',
    },
  ])('$name: names what hides the channels and clears it', ({ setup, text, button }) => {
    loadGuide(channels, new Map());
    mount();
    act(setup);
    expect(texts()).toEqual(['📺', 'No Channels Found', text]);
    expect(container().contains($('.epg-empty-state'))).toBe(true);
    expect(action()!.textContent).toBe(button);
    fireEvent.click(action()!);
    expect($('.epg-empty-state')).toBeNull();
    expect($$('.epg-channel-item')).toHaveLength(4);
    expect(state()).toMatchObject({
      selectedRegion: null,
      showHDOnly: false,
      showRecentOnly: false,
      showWithGuideOnly: false,
      searchQuery: '',
    });
  });

  it('names only the filters that hide a channel by themselves', () => {
    // Every channel is a favourite, so Favorites hides nothing; the search hides them all.
    loadGuide(channels, new Map());
    act(() => {
      for (const c of channels) state().toggleFavorite(c.id);
      state().setShowFavoritesOnly(true);
      state().setSearchQuery('zzz');
    });
    mount();
    expect(texts()[2]).toBe('Hidden by the filter: search “zzz”');
    fireEvent.click(action()!);
    expect(state()).toMatchObject({ showFavoritesOnly: true, searchQuery: '' });
    expect($$('.epg-channel-item')).toHaveLength(4);
  });

  it('a connection without channels says so, with nothing to clear', () => {
    loadGuide([], new Map());
    mount();
    expect(texts()).toEqual(['📺', 'No Channels Found', 'This connection has no channels.']);
    expect(action()).toBeNull();
  });
});

describe('status line', () => {
  it('pulses while the guide loads and stands still for an outcome', () => {
    loadGuide();
    const { rerender } = mount({ epgStatus: 'Parsing EPG data...', guideLoading: true });
    expect($('.epg-status')!.className).toBe('epg-status');
    rerender(<GuideScreen epgStatus="EPG load failed: The guide has no programmes" guideLoading={false} />);
    expect($('.epg-status')!.className).toBe('epg-status settled');
    expect($('.epg-status')!.textContent).toBe('EPG load failed: The guide has no programmes');
  });
});

describe('search', () => {
  it.each([
    { name: 'the button', open: () => fireEvent.click(byTitle('Search channels (Ctrl+F)')!) },
    { name: 'Ctrl+F', open: () => key('f', { ctrlKey: true }) },
  ])('$name opens the field and focuses it', ({ open }) => {
    loadGuide();
    mount();
    open();
    act(() => vi.advanceTimersByTime(0));
    expect(searchField()!.placeholder).toBe('Search channels...');
    expect(document.activeElement).toBe(searchField());
  });

  it.each([
    { name: 'Escape in the field', close: () => fireEvent.keyDown(searchField()!, { key: 'Escape' }) },
    { name: '"×"', close: () => fireEvent.click(byTitle('Close search')!) },
  ])('$name empties the search, closes it, and the grid returns to the top and the current time', ({ close }) => {
    loadGuide(manyChannels(50), guideFor(manyChannels(50)));
    mount();
    fireEvent.click(byTitle('Search channels (Ctrl+F)')!);
    typeSearch('Channel 1');
    expect(count()).toBe('11 channels');
    scrollBy(1500, 300);
    advance(20);
    const before = container();
    close();
    expect(useGuideStore.getState().searchQuery).toBe('');
    expect(searchField()).toBeNull();
    expect(count()).toBe('50 channels');
    expect(container()).toBe(before);
    expect(container().scrollTop).toBe(0);
    expect(container().scrollLeft).toBe(leftFor(Date.now()));
  });

  it('Ctrl+F with the search already open brings the focus back to the field', () => {
    loadGuide();
    mount();
    key('f', { ctrlKey: true });
    act(() => vi.advanceTimersByTime(0));
    byTitle('Scroll to now (N)')!.focus();
    key('f', { ctrlKey: true });
    act(() => vi.advanceTimersByTime(0));
    expect(document.activeElement).toBe(searchField());
  });

  it('the field shows the store text and keeps guide keys out', () => {
    loadGuide();
    mount();
    act(() => useGuideStore.getState().setSearchQuery('gam'));
    key('f', { ctrlKey: true });
    expect(searchField()!.value).toBe('gam');
    // "v" typed into the field is text, not the favourites key.
    fireEvent.keyDown(searchField()!, { key: 'v' });
    expect(useGuideStore.getState().showFavoritesOnly).toBe(false);
  });
});

describe('settings', () => {
  const openEvent = (detail?: unknown) =>
    act(() => {
      document.dispatchEvent(new CustomEvent('lumetra-open-settings', { detail }));
    });
  const closeSettings = () => fireEvent.click($('.settings-sidebar-close')!);

  it.each([
    { name: 'the gear', open: () => fireEvent.click(byTitle('Settings (S)')!), tab: 'General' },
    { name: 'the S key', open: () => key('s'), tab: 'General' },
    { name: 'an event for "about"', open: () => openEvent({ tab: 'about' }), tab: 'About' },
    { name: 'an event without a tab', open: () => openEvent(), tab: 'General' },
    { name: 'an event with a non-text tab', open: () => openEvent({ tab: 7 }), tab: 'General' },
  ])('$name opens the settings on $tab', ({ open, tab }) => {
    loadGuide();
    mount();
    expect($('.settings-page')).toBeNull();
    open();
    expect(activeSettingsTab()).toContain(tab);
  });

  it('closing forgets the requested tab, so the next opening starts on General', () => {
    loadGuide();
    mount();
    openEvent({ tab: 'reminders' });
    expect(activeSettingsTab()).toContain('Reminders');
    closeSettings();
    expect($('.settings-page')).toBeNull();
    fireEvent.click(byTitle('Settings (S)')!);
    expect(activeSettingsTab()).toContain('General');
  });

  it('hands the account handlers through unchanged', () => {
    loadGuide();
    const onAddConnection = vi.fn();
    mount({ onAddConnection });
    fireEvent.click(byTitle('Settings (S)')!);
    fireEvent.click($$('.settings-sidebar-item').find((b) => b.textContent!.includes('Accounts'))!);
    const add = $$('button').find((b) => b.textContent === '+ Add Connection')!;
    fireEvent.click(add);
    expect(onAddConnection).toHaveBeenCalledOnce();
  });

  it('a density chosen in the settings re-measures the rows and returns the grid to the top and now', () => {
    loadGuide(manyChannels(50), guideFor(manyChannels(50)));
    mount();
    scrollBy(1500, 900);
    advance(20);
    fireEvent.click(byTitle('Settings (S)')!);
    fireEvent.click($$('.density-option').find((b) => /compact/i.test(b.textContent ?? ''))!);
    expect(container().scrollTop).toBe(0);
    expect(container().scrollLeft).toBe(leftFor(Date.now()));
    expect($('.epg-grid-row')!.style.height).toBe('40px');
  });

  it("the bell's update entry opens the settings on About; its Watch plays through the screen", () => {
    loadGuide();
    addNotification({ title: 'Update Available: 2.0.0', body: 'A new version' });
    addNotification({ title: 'Starting soon', body: 'b show', channelId: 'b', channelName: 'Beta' });
    const { onPlay } = mount();
    const bellButton = (text: string) =>
      $$('.notification-item').find((i) => i.textContent!.includes(text))!.querySelector('button')!;
    fireEvent.click($('.notification-bell')!);
    fireEvent.click(bellButton('Starting soon'));
    expect(onPlay.mock.calls).toEqual([['http://s/b', 'Beta Sports HD', 'b']]);
    fireEvent.click($('.notification-bell')!);
    fireEvent.click(bellButton('Update Available'));
    expect(activeSettingsTab()).toContain('About');
  });

  it('stops listening for the event once the screen is gone', () => {
    loadGuide();
    const view = mount();
    view.unmount();
    openEvent({ tab: 'about' });
    expect($('.settings-page')).toBeNull();
  });
});

describe('panels', () => {
  it('"?" opens the shortcut help and its close removes it', () => {
    loadGuide();
    mount();
    fireEvent.click(byTitle('Keyboard Shortcuts (?)')!);
    expect($('.shortcuts-overlay')).not.toBeNull();
    fireEvent.click($('.shortcuts-overlay .epg-detail-close')!);
    expect($('.shortcuts-overlay')).toBeNull();
    key('?');
    expect($('.shortcuts-overlay')).not.toBeNull();
  });

  it('a channel row and the I key open the channel information; Escape closes it', () => {
    loadGuide();
    mount();
    fireEvent.click($$('.epg-channel-item')[1]);
    expect($('.channel-info-name')!.textContent).toContain('Beta Sports');
    key('Escape');
    expect($('.channel-info-panel')).toBeNull();

    act(() => useGuideStore.getState().setFocus(2, null));
    key('i');
    expect($('.channel-info-name')!.textContent).toContain('Gamma Kids');
  });

  it('the I key does nothing when the focus points at no row', () => {
    loadGuide();
    mount();
    act(() => useGuideStore.getState().setFocus(-1, null));
    key('i');
    act(() => useGuideStore.getState().setFocus(9, null));
    key('i');
    expect($('.channel-info-panel')).toBeNull();
  });

  it('a programme opens its details; their channel button swaps them for the channel information', () => {
    loadGuide();
    mount();
    fireEvent.click($$('.epg-grid-row')[0].querySelector('.epg-program-block')!);
    expect($('.epg-detail-title')!.textContent).toBe('a show');
    fireEvent.click($('.epg-detail-info-btn')!);
    expect($('.epg-detail-panel')).toBeNull();
    expect(useGuideStore.getState().selectedProgram).toBeNull();
    expect($('.channel-info-name')!.textContent).toContain('Alpha News');
  });

  it('the topmost panel answers: quick tune over the help has "?" typed and its own Escape; the focus goes back down', () => {
    loadGuide();
    mount();
    key('?');
    const help = $('.shortcuts-panel')!;
    expect(document.activeElement).toBe(help);
    fireEvent.keyDown(help, { key: '/' });
    advance(0);
    const input = $<HTMLInputElement>('.channel-search-input')!;
    expect(document.activeElement).toBe(input);
    expect(fireEvent.keyDown(input, { key: '?' })).toBe(true); // typed: not the help's
    expect($('.shortcuts-overlay')).not.toBeNull();
    fireEvent.keyDown(input, { key: 'Escape' });
    expect($('.channel-search-input')).toBeNull();
    expect($('.shortcuts-overlay')).not.toBeNull();
    expect(document.activeElement).toBe(help);
    fireEvent.keyDown(help, { key: 'Escape' });
    expect($('.shortcuts-overlay')).toBeNull();
    expect(document.activeElement).toBe($('.epg-wrapper'));
  });

  it('open details keep every guide key, with the focus anywhere; their Escape closes them alone', () => {
    loadGuide();
    mount();
    fireEvent.click($$('.epg-grid-row')[0].querySelector('.epg-program-block')!);
    (document.activeElement as HTMLElement).blur();
    for (const k of ['/', 'h', 'v', 's', '?']) key(k);
    expect($('.channel-search-input')).toBeNull();
    expect($('.settings-page')).toBeNull();
    expect($('.shortcuts-overlay')).toBeNull();
    const s = useGuideStore.getState();
    expect([s.showHDOnly, s.showFavoritesOnly]).toEqual([false, false]);
    key('Escape');
    expect($('.epg-detail-panel')).toBeNull();
    expect(document.activeElement).not.toBe(document.body);
  });

  it('the favourite star of an open panel changes the store', () => {
    loadGuide();
    mount();
    fireEvent.click($$('.epg-channel-item')[0]);
    fireEvent.click($('.channel-info-fav')!);
    expect(useGuideStore.getState().favorites.has('a')).toBe(true);
    expect($('.channel-info-fav')!.classList.contains('active')).toBe(true);
  });
});

describe('the player opened over a panel of the screen (a toast\'s "Watch Now")', () => {
  const panels: Array<[string, () => void, string]> = [
    ['the programme details', () => fireEvent.click($$('.epg-grid-row')[0].querySelector('.epg-program-block')!), '.epg-detail-panel'],
    ['the channel information', () => fireEvent.click($$('.epg-channel-item')[1]), '.channel-info-panel'],
    ['quick tune', () => key('/'), '.channel-search-overlay'],
    ['the shortcut help', () => key('?'), '.shortcuts-overlay'],
    ['the settings page', () => key('s'), '.settings-page'],
  ];

  it.each(panels)('closes %s, so the player drawn over the screen hears the keys first', (_, open, css) => {
    loadGuide();
    const view = mount();
    open();
    advance(0);
    expect($(css)).not.toBeNull();

    // The player as the root draws it: its own layer, holding the focus.
    const player = document.createElement('div');
    player.tabIndex = -1;
    document.body.append(player);
    let escapes = 0;
    const removePlayer = pushLayer(() => ({
      name: 'player',
      root: () => player,
      onKey: (event) => event.key === 'Escape' && ++escapes > 0,
    }));
    player.focus();
    view.rerender(<GuideScreen onPlay={view.onPlay} playerOpen />);
    expect($(css)).toBeNull();
    expect(openLayers()).toEqual(['guide', 'player']);
    expect(document.activeElement).toBe(player);
    fireEvent.keyDown(player, { key: 'Escape' });
    expect(escapes).toBe(1);

    // A panel opened over the player stays while the player plays on.
    act(() => document.dispatchEvent(new CustomEvent('lumetra-open-settings', { detail: { tab: 'about' } })));
    view.rerender(<GuideScreen onPlay={view.onPlay} playerOpen />);
    expect($('.settings-page')).not.toBeNull();
    removePlayer();
  });
});

describe('play requests', () => {
  const routes = {
    'the details': (row: number) => {
      fireEvent.click($$('.epg-grid-row')[row].querySelector('.epg-program-block, .epg-no-data-block')!);
      const watch = $<HTMLButtonElement>('.epg-detail-watch');
      if (watch && !watch.disabled) fireEvent.click(watch);
    },
    'the channel information': (row: number) => {
      fireEvent.click($$('.epg-channel-item')[row]);
      const watch = $<HTMLButtonElement>('.epg-detail-watch')!;
      if (!watch.disabled) fireEvent.click(watch);
    },
    'the quick tune': (row: number) => {
      key(' ', { ctrlKey: true });
      fireEvent.change($('.channel-search-input')!, { target: { value: channels[row].name } });
      fireEvent.click($('.channel-search-item')!);
    },
  };

  it.each(Object.keys(routes) as Array<keyof typeof routes>)('%s plays a channel by URL, name and id, and closes', (route) => {
    const programs = guideFor(channels.slice(0, 3));
    loadGuide(channels, programs);
    const { onPlay } = mount();
    routes[route](1);
    expect(onPlay.mock.calls).toEqual([['http://s/b', 'Beta Sports HD', 'b']]);
    expect($('.epg-detail-overlay')).toBeNull();
    expect($('.channel-search-overlay')).toBeNull();
    expect(useGuideStore.getState().selectedProgram).toBeNull();
  });

  it.each(Object.keys(routes) as Array<keyof typeof routes>)('%s never plays a channel without a stream URL', (route) => {
    loadGuide(channels, guideFor(channels));
    const { onPlay } = mount();
    routes[route](3);
    expect(onPlay).not.toHaveBeenCalled();
  });

  it('without a play handler the Watch buttons are disabled and a no-data cell does nothing', () => {
    loadGuide();
    render(<GuideScreen />);
    fireEvent.click($$('.epg-grid-row')[2].querySelector('.epg-no-data-block')!);
    fireEvent.click($$('.epg-grid-row')[0].querySelector('.epg-program-block')!);
    expect($<HTMLButtonElement>('.epg-detail-watch')!.disabled).toBe(true);
  });

  it('a no-data cell plays a channel with a stream and not one without', () => {
    loadGuide();
    const { onPlay } = mount();
    fireEvent.click($$('.epg-grid-row')[3].querySelector('.epg-no-data-block')!);
    expect(onPlay).not.toHaveBeenCalled();
    fireEvent.click($$('.epg-grid-row')[2].querySelector('.epg-no-data-block')!);
    expect(onPlay.mock.calls).toEqual([['http://s/c', 'Gamma Kids', 'c']]);
  });
});

describe('full screen', () => {
  const firstPolyline = () => byTitle('Toggle fullscreen (F)')!.querySelector('polyline')!.getAttribute('points');
  const expand = '15 3 21 3 21 9';
  const compress = '4 14 10 14 10 20';

  it('the button switches through the controller and its icon follows the notices', async () => {
    const calls: unknown[] = [];
    window.ShellBridge = {
      invoke: (async (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        return null;
      }) as never,
      transformCallback: () => 1,
      unregisterCallback: () => {},
      metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
    };
    loadGuide();
    mount();
    expect(firstPolyline()).toBe(expand);
    fireEvent.click(byTitle('Toggle fullscreen (F)')!);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(calls).toEqual([['plugin:window|set_fullscreen', { label: 'main', value: true }]]);
    expect(firstPolyline()).toBe(compress);
    key('f');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(firstPolyline()).toBe(expand);

    // With no layer open, Escape leaves full screen, as the shortcut help says; with one, it closes that.
    key('f');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    key('?');
    key('Escape');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect([$('.shortcuts-overlay'), firstPolyline()]).toEqual([null, compress]);
    key('Escape');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(firstPolyline()).toBe(expand);
    expect(calls.at(-1)).toEqual(['plugin:window|set_fullscreen', { label: 'main', value: false }]);
  });
});

describe('scroll behaviour', () => {
  it('opens at the top at the current time; "Now" glides back there', () => {
    loadGuide(manyChannels(50), guideFor(manyChannels(50)));
    mount();
    expect(container().scrollTop).toBe(0);
    expect(container().scrollLeft).toBe(leftFor(startOfTest));
    expect(scrollCalls.at(-1)?.behavior).toBe('auto');
    scrollBy(2000);
    scrollCalls.length = 0;
    fireEvent.click(byTitle('Scroll to now (N)')!);
    expect(scrollCalls).toEqual([{ left: leftFor(startOfTest), behavior: 'smooth' }]);
  });

  it('shifts by −240 px when the hour rolls over, keeping the same times in view', () => {
    loadGuide(manyChannels(10), guideFor(manyChannels(10)));
    mount();
    scrollBy(500);
    advance(20);
    const before = container().scrollLeft;
    advance(60_000); // the minute clock's next tick is in the next hour
    expect(container().scrollLeft).toBe(before - 240);
  });

  it('returns to the current time after a quiet spell, not while the user looks around', () => {
    vi.setSystemTime(new Date(2025, 2, 10, 14, 10).getTime());
    loadGuide(manyChannels(10), guideFor(manyChannels(10)));
    mount();
    scrollBy(720);
    scrollCalls.length = 0;
    advance(299_000);
    expect(scrollCalls.filter((c) => c.behavior === 'smooth')).toEqual([]);
    advance(1000);
    expect(scrollCalls.filter((c) => c.behavior === 'smooth')).toEqual([{ left: leftFor(Date.now()), behavior: 'smooth' }]);
  });

  it.each([
    {
      name: 'a filter turned on and off',
      change: () => {
        fireEvent.click(byTitle('Show only HD, FHD, UHD, 4K channels (H)')!);
        fireEvent.click(byTitle('Show only HD, FHD, UHD, 4K channels (H)')!);
      },
      first: 'Channel 0',
    },
    { name: 'a search keystroke', change: () => act(() => useGuideStore.getState().setSearchQuery('Channel 4')), first: 'Channel 4' },
  ])('$name returns the grid to the top and the current time, its rows drawn from the first', ({ change, first }) => {
    loadGuide(manyChannels(50), guideFor(manyChannels(50)));
    mount();
    scrollBy(2000, 900);
    advance(20);
    expect(parseFloat($('.epg-grid-row')!.style.top)).toBeGreaterThan(40);
    change();
    expect(container().scrollTop).toBe(0);
    expect(container().scrollLeft).toBe(leftFor(Date.now()));
    // Drawn for the top in the same render, not a frame later when the container's scroll event comes.
    expect(parseFloat($('.epg-grid-row')!.style.top)).toBe(40);
    expect($$('.epg-channel-item')[0].textContent).toContain(first);
  });

  it('scrolls to the current time once the first channels arrive', () => {
    mount();
    expect($('.epg-empty-state')).not.toBeNull();
    loadGuide(manyChannels(5), guideFor(manyChannels(5)));
    expect(container().scrollLeft).toBe(leftFor(startOfTest));
  });

  it('the arrow keys move the focus and reveal it in the container', () => {
    loadGuide(manyChannels(50), guideFor(manyChannels(50)));
    mount();
    act(() => useGuideStore.getState().setFocus(9, null));
    key('ArrowDown');
    // Row 10 ends at 40 + 11 × 60 = 700 px; the 600 px viewport scrolls it into view.
    expect(useGuideStore.getState().focusedChannelIndex).toBe(10);
    expect(container().scrollTop).toBe(100);
  });
});

describe('window size', () => {
  /** A ResizeObserver that reports when the test says the container changed size. */
  function fakeResizeObservers() {
    const live = new Set<{ callback: ResizeObserverCallback; targets: Element[] }>();
    vi.stubGlobal(
      'ResizeObserver',
      class {
        private entry: { callback: ResizeObserverCallback; targets: Element[] };
        constructor(callback: ResizeObserverCallback) {
          this.entry = { callback, targets: [] };
        }
        observe(target: Element) {
          this.entry.targets.push(target);
          live.add(this.entry);
        }
        unobserve() {}
        disconnect() {
          live.delete(this.entry);
        }
      },
    );
    return (el: Element) => {
      for (const entry of [...live]) {
        if (entry.targets.includes(el)) entry.callback([], entry as unknown as ResizeObserver);
      }
    };
  }

  /** Where each drawn row's programmes end, in content pixels of the programme area. */
  const rowEnds = () =>
    $$('.epg-grid-row').map((row) =>
      Math.max(...[...row.querySelectorAll<HTMLElement>('.epg-program-block')].map((b) => parseFloat(b.style.left) + parseFloat(b.style.width))),
    );

  it('a wider container draws every row out to its new right edge, without a scroll', () => {
    const resized = fakeResizeObservers();
    const list = manyChannels(5);
    loadGuide(list, guideFor(list));
    mount();
    const right = (width: number) => container().scrollLeft + width - 200;
    expect(Math.min(...rowEnds())).toBeGreaterThanOrEqual(right(viewport.width));
    expect(Math.min(...rowEnds())).toBeLessThan(right(1900));

    viewport.width = 1900;
    try {
      act(() => resized(container()));
      const ends = rowEnds();
      expect(ends).toHaveLength(list.length);
      expect(Math.min(...ends)).toBeGreaterThanOrEqual(right(1900));
    } finally {
      viewport.width = 1000;
      vi.unstubAllGlobals();
    }
  });
});

describe('grid rows and updates', () => {
  it('draws the rows near the viewport only', () => {
    loadGuide(manyChannels(2000), guideFor(manyChannels(2000)));
    mount();
    const tops = () => $$('.epg-grid-row').map((r) => parseFloat(r.style.top));
    // 600 px of viewport at 60 px a row, and five more rows after them.
    expect(tops()).toEqual(Array.from({ length: 15 }, (_, i) => 40 + i * 60));

    scrollBy(0, 60 * 1000);
    advance(20);
    const after = tops();
    // Row 999 is the one under the header; five more above it.
    expect(after[0]).toBe(40 + 994 * 60);
    expect(after.length).toBeLessThanOrEqual(10 + 11);
    expect($$('.epg-channel-item')).toHaveLength(after.length);
  });

  it('reaches every row by scrolling and by the keys when the rows are taller than the engine can scroll', () => {
    setDensity('spacious'); // 80 px rows: 600 000 of them are 48 000 040 px
    const count = 600_000;
    const row = 80;
    loadGuide(manyChannels(count), new Map());
    mount();
    const el = container();
    const shown = parseFloat($('.epg-grid-content')!.style.height);
    expect(shown).toBeLessThanOrEqual(maxShownHeight);
    // The engine stops a scroll at the end of what it was given; jsdom, which lays nothing out, does not.
    const maxTop = shown - viewport.height;
    let top = 0;
    Object.defineProperty(el, 'scrollTop', {
      configurable: true,
      get: () => top,
      set: (value: number) => {
        top = Math.max(0, Math.min(maxTop, Math.round(value)));
      },
    });
    const scrollTo = (value: number) => {
      el.scrollTop = value;
      fireEvent.scroll(el);
    };
    // Each drawn channel and where its programme row stands in the viewport.
    const drawn = () => {
      const layer = $('.epg-grid-body .epg-row-layer')!;
      const names = $$('.epg-channel-item').map((item) => Number(/Channel (\d+)/.exec(item.textContent ?? '')![1]));
      return $$('.epg-grid-row').map((r, i) => ({
        index: names[i],
        y: parseFloat(layer.style.top || '0') + parseFloat(r.style.top) - top,
      }));
    };
    // The rows stand 80 px apart, in order, and cover the viewport under the time header.
    const expectCovered = () => {
      const rows = drawn();
      rows.slice(1).forEach((r, i) => {
        expect(r.index - rows[i].index).toBe(1);
        expect(r.y - rows[i].y).toBeCloseTo(row, 6);
      });
      expect(rows[0].y).toBeLessThanOrEqual(40 + 1e-6);
      expect(rows.at(-1)!.y + row).toBeGreaterThanOrEqual(viewport.height);
      return rows;
    };
    const viewportRow = (index: number) => drawn().find((r) => r.index === index);
    const wholly = (index: number) => {
      const r = viewportRow(index);
      expect(r, `row ${index} drawn`).toBeDefined();
      expect(r!.y).toBeGreaterThanOrEqual(40);
      expect(r!.y + row).toBeLessThanOrEqual(viewport.height + 1e-6);
    };

    expect(viewportRow(0)!.y).toBe(40);
    for (const at of [1, maxTop / 3, maxTop / 2 + 0.5, maxTop - 1]) {
      scrollTo(at);
      expectCovered();
    }
    // The end of the scroll shows the last channel at the bottom of the viewport.
    scrollTo(maxTop);
    expectCovered();
    expect(viewportRow(count - 1)!.y + row).toBeCloseTo(viewport.height, 6);
    // A step of the scroll moves the rows by less than a row: none is skipped.
    scrollTo(maxTop / 2);
    const before = drawn()[6];
    scrollTo(maxTop / 2 + 1);
    const after = drawn().find((r) => r.index === before.index)!;
    expect(before.y - after.y).toBeGreaterThan(0);
    expect(before.y - after.y).toBeLessThan(row);

    scrollTo(0);
    key('b');
    expect(useGuideStore.getState().focusedChannelIndex).toBe(count - 1);
    fireEvent.scroll(el);
    wholly(count - 1);
    for (let i = 0; i < 12; i++) key('ArrowUp');
    fireEvent.scroll(el);
    wholly(count - 13);
    act(() => useGuideStore.getState().setFocus(419_500, null));
    key('ArrowDown');
    fireEvent.scroll(el);
    wholly(419_501);
    key('PageUp');
    fireEvent.scroll(el);
    wholly(419_491);
    key('t');
    fireEvent.scroll(el);
    expect(viewportRow(0)!.y).toBe(40);
  }, 60_000); // 600 000 channels through the store's filter take seconds on a busy machine

  it('opening and closing a programme changes nothing inside the grid; a focus change does', () => {
    const list = manyChannels(20);
    loadGuide(list, guideFor(list));
    mount();
    const records: MutationRecord[] = [];
    const observer = new MutationObserver((r) => records.push(...r));
    observer.observe(container(), { subtree: true, childList: true, attributes: true, characterData: true });
    const program = useGuideStore.getState().programsByChannel.get('m3')![10];
    act(() => useGuideStore.getState().selectProgram(program, list[3]));
    act(() => useGuideStore.getState().selectProgram(null));
    expect(observer.takeRecords().concat(records)).toEqual([]);

    act(() => useGuideStore.getState().setFocus(2, program.id));
    expect(observer.takeRecords().length + records.length).toBeGreaterThan(0);
    observer.disconnect();
  });

  it('a click on a programme focuses it and opens its details', () => {
    const list = manyChannels(10);
    loadGuide(list, guideFor(list));
    mount();
    const block = $$('.epg-grid-row')[4].querySelector<HTMLElement>('.epg-program-block')!;
    fireEvent.click(block);
    const state = useGuideStore.getState();
    const program = state.programsByChannel.get('m4')!.find((p) => p.id === state.focusedProgramId)!;
    expect(state.focusedChannelIndex).toBe(4);
    expect(block.className).toContain('focused');
    expect(state.selectedProgram).toBe(program);
    expect(state.selectedChannel).toBe(list[4]);
  });

  it('the star changes the favourite without opening the channel information', () => {
    loadGuide();
    mount();
    const star = () => $$('.epg-channel-fav')[2];
    fireEvent.click(star());
    expect(useGuideStore.getState().favorites.has('c')).toBe(true);
    expect(star().textContent).toBe('★');
    expect($('.channel-info-panel')).toBeNull();
  });

  it('the 🔔 and 📺 marks follow a reminder or follow changed anywhere (the settings), at once', async () => {
    loadGuide();
    mount();
    const later = useGuideStore.getState().programsByChannel.get('a')!.find((p) => p.startTime > Date.now())!;
    const marks = () => $$('.epg-program-reminder, .epg-program-followed').map((m) => m.textContent);
    expect(marks()).toEqual([]);
    await act(async () => void addReminder(later.title, 'Alpha News', 'a', later.startTime, later.endTime));
    expect(marks()).toEqual(['🔔']);
    await act(async () => removeReminder(`a-${later.startTime}`));
    expect(marks()).toEqual([]);
    const followed = await act(async () => follow('b show', 'b', 'Beta Sports HD'));
    expect(marks().length).toBeGreaterThan(1);
    expect(new Set(marks())).toEqual(new Set(['📺']));
    await act(async () => unfollow(followed.id));
    expect(marks()).toEqual([]);
  });

  it('the now line moves 4 px a minute', () => {
    loadGuide();
    mount();
    const left = () => parseFloat($('.epg-now-indicator')!.style.left);
    const first = left();
    expect(first).toBe(timeToX(startOfTest, guideWindowStart(startOfTest)) + 200);
    advance(30_000 - 1);
    expect(left()).toBe(first);
    advance(1); // first tick: 11:00:00, a new window an hour later
    expect(left()).toBe(first + 2 - 240);
    advance(60_000);
    expect(left()).toBe(first + 6 - 240);
  });
});

describe('an open dialog holds the focus', () => {
  const wrapper = () => $('.epg-wrapper')!;
  const press = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(document.activeElement ?? window, { key: k, ...init });
  const dialogs: Array<[string, () => void, string]> = [
    [
      'the programme details (N, Enter)',
      () => {
        press('n');
        press('Enter');
      },
      '.epg-detail-overlay',
    ],
    ['the channel information (I)', () => press('i'), '.epg-detail-overlay'],
    ['the settings page (S)', () => press('s'), '.settings-page'],
    ['the shortcut help (?)', () => press('?'), '.shortcuts-backdrop, .shortcuts-overlay'],
  ];

  it.each(dialogs)('%s: Tab and Shift+Tab go round inside it; closing gives the focus back to the guide', (_, open, css) => {
    loadGuide();
    mount();
    wrapper().focus();
    open();
    advance(0);
    const dialog = $(css)!;
    expect(dialog).not.toBeNull();
    const stops = tabStops(dialog);
    expect(stops.length).toBeGreaterThan(0);
    expect(dialog.contains(document.activeElement)).toBe(true);

    // Forward from the first stop: every stop in order, then round to the first again.
    stops[0].focus();
    for (let i = 1; i <= stops.length; i++) {
      press('Tab');
      expect(document.activeElement).toBe(stops[i % stops.length]);
    }
    // Back from the first stop: the last, and on down (WebKitGTK names Shift+Tab by its code alone).
    press('Tab', { shiftKey: true });
    expect(document.activeElement).toBe(stops[stops.length - 1]);
    press('Unidentified', { shiftKey: true, code: 'Tab' });
    expect(document.activeElement).toBe(stops[(2 * stops.length - 2) % stops.length]);

    press('Escape');
    advance(0);
    expect($(css)).toBeNull();
    expect(document.activeElement).toBe(wrapper());
  });
});

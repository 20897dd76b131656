import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { groupsByRegion } from '../store/RegionCatalog';
import { RegionCategoryFilter, type RegionCategoryFilterProps } from './RegionCategoryFilter';

// Groups of three regions plus two without a known prefix ("Other").
const groups = ['UK | Sports HD', 'UK | News', 'UK | Kids', 'US: Kids', 'FR | Cinéma', 'SPORTS EVENTS', 'US| Movies'];
const regionCategoryMap = groupsByRegion(groups);

afterEach(cleanup);

function mount(props: Partial<RegionCategoryFilterProps> = {}) {
  const calls: string[] = [];
  const view = render(
    <div>
      <RegionCategoryFilter
        regionCategoryMap={regionCategoryMap}
        selectedRegion={null}
        selectedCategory={null}
        onSelectRegion={(r) => calls.push(`region:${r}`)}
        onSelectCategory={(c) => calls.push(`category:${c}`)}
        {...props}
      />
      <p className="outside">elsewhere</p>
    </div>,
  );
  return { ...view, calls };
}

const toggle = () => document.querySelector<HTMLButtonElement>('.epg-filter-toggle')!;
const dropdown = () => document.querySelector('.epg-filter-dropdown');
const title = () => document.querySelector('.epg-filter-dropdown-title')?.textContent;
const cards = () =>
  [...document.querySelectorAll<HTMLElement>('.epg-filter-region-card')].map((c) => ({
    name: c.querySelector('.epg-filter-region-name')!.textContent,
    count: c.querySelector('.epg-filter-region-count')?.textContent ?? null,
    active: c.classList.contains('active'),
  }));
const card = (name: string) =>
  [...document.querySelectorAll<HTMLElement>('.epg-filter-region-card')].find(
    (c) => c.querySelector('.epg-filter-region-name')!.textContent === name,
  )!;
const items = () => [...document.querySelectorAll<HTMLElement>('.epg-filter-category-item')];
const itemTexts = () => items().map((i) => i.textContent);
const item = (text: string) => items().find((i) => i.textContent === text)!;
const search = () => document.querySelector<HTMLInputElement>('.epg-filter-search')!;
const typeSearch = (text: string) => fireEvent.change(search(), { target: { value: text } });
const escape = () => fireEvent.keyDown(window, { key: 'Escape' });

describe('toggle label', () => {
  it.each([
    { region: null, category: null, label: 'All Channels' },
    { region: 'uk', category: null, label: 'UK & Ireland (all)' },
    // The category is shown cleaned: no quality marker.
    { region: 'uk', category: 'UK | Sports HD', label: 'UK & Ireland › Sports' },
    { region: 'other', category: 'SPORTS EVENTS', label: 'Other › Sports Events' },
  ])('$region / $category reads "$label"', ({ region, category, label }) => {
    mount({ selectedRegion: region, selectedCategory: category });
    expect(toggle().querySelector('.epg-filter-label')!.textContent).toBe(label);
    expect(toggle().textContent).toBe(`☰${label}▼`);
    fireEvent.click(toggle());
    expect(toggle().textContent).toBe(`☰${label}▲`);
  });
});

describe('region view', () => {
  it('lists the regions with groups in table order, Other last, with their category counts', () => {
    mount({ selectedRegion: 'us' });
    fireEvent.click(toggle());
    expect(title()).toBe('Select Region');
    expect(cards()).toEqual([
      { name: 'All Channels', count: null, active: false },
      { name: 'United States', count: '1 categories', active: true },
      { name: 'UK & Ireland', count: '3 categories', active: false },
      { name: 'Western Europe', count: '1 categories', active: false },
      { name: 'Other', count: '2 categories', active: false },
    ]);
  });

  it('a region card only browses; "All Channels" selects no region and no category and closes', () => {
    const { calls } = mount({ selectedRegion: 'uk', selectedCategory: 'UK | News' });
    fireEvent.click(toggle());
    fireEvent.click(card('UK & Ireland'));
    expect(calls).toEqual([]);
    expect(title()).toBe('UK & Ireland');
    expect(document.activeElement).toBe(search());

    fireEvent.click(document.querySelector('.epg-filter-back')!);
    expect(title()).toBe('Select Region');
    fireEvent.click(card('All Channels'));
    expect(calls).toEqual(['region:null', 'category:null']);
    expect(dropdown()).toBeNull();
  });
});

describe('category view', () => {
  function browseUk(props: Partial<RegionCategoryFilterProps> = {}) {
    const view = mount(props);
    fireEvent.click(toggle());
    fireEvent.click(card('UK & Ireland'));
    return view;
  }

  it('lists "All" and the groups by character code, marking the selected one', () => {
    browseUk({ selectedRegion: 'uk', selectedCategory: 'UK | News' });
    expect(itemTexts()).toEqual(['All UK & Ireland', 'Kids', 'News', 'Sports']);
    expect(items().filter((i) => i.classList.contains('active')).map((i) => i.textContent)).toEqual(['News']);
  });

  it('"All" is active only for this region without a category', () => {
    browseUk({ selectedRegion: 'uk' });
    expect(item('All UK & Ireland').classList.contains('active')).toBe(true);
    cleanup();
    browseUk({ selectedRegion: 'us' });
    expect(item('All UK & Ireland').classList.contains('active')).toBe(false);
  });

  it.each([
    // Raw text after the bar: "HD" was cut from the shown name but still matches.
    { region: 'UK & Ireland', text: 'hd', shown: ['Sports'] },
    { region: 'UK & Ireland', text: 'NEW', shown: ['News'] },
    // The prefix before the bar is not searched.
    { region: 'UK & Ireland', text: 'uk', shown: [] },
    // Without a bar the whole title counts, prefix and all.
    { region: 'Other', text: 'us', shown: ['Kids'] },
  ])('search "$text" in $region keeps $shown', ({ region, text, shown }) => {
    mount();
    fireEvent.click(toggle());
    fireEvent.click(card(region));
    typeSearch(text);
    expect(itemTexts()).toEqual([`All ${region}`, ...shown]);
    expect(document.querySelector('.epg-filter-no-results')?.textContent ?? null).toBe(
      shown.length === 0 ? 'No matching categories' : null,
    );
  });

  it.each([
    { pick: 'All UK & Ireland', calls: ['region:uk', 'category:null'] },
    { pick: 'Sports', calls: ['region:uk', 'category:UK | Sports HD'] },
  ])('choosing "$pick" selects the region first, then the category, and closes', ({ pick, calls: expected }) => {
    const { calls } = browseUk();
    fireEvent.click(item(pick));
    expect(calls).toEqual(expected);
    expect(dropdown()).toBeNull();
    // Reopening starts on the region view again.
    fireEvent.click(toggle());
    expect(title()).toBe('Select Region');
  });
});

describe('closing', () => {
  it('Escape goes back from the categories with the search cleared, then closes, and the screen under it never sees those keys', () => {
    mount();
    fireEvent.click(toggle());
    fireEvent.click(card('UK & Ireland'));
    typeSearch('spo');
    const seen: string[] = [];
    const later = (e: KeyboardEvent) => seen.push(`${e.key}:${e.defaultPrevented}`);
    window.addEventListener('keydown', later);
    escape();
    expect(title()).toBe('Select Region');
    fireEvent.click(card('UK & Ireland'));
    expect(search().value).toBe('');
    escape();
    escape();
    expect(dropdown()).toBeNull();
    window.removeEventListener('keydown', later);
    expect(seen).toEqual([]);
  });

  it('a press outside closes; a press inside does not; the toggle always reopens on the region view', () => {
    mount();
    fireEvent.click(toggle());
    fireEvent.click(card('Other'));
    fireEvent.mouseDown(search());
    expect(title()).toBe('Other');
    fireEvent.mouseDown(document.querySelector('.outside')!);
    expect(dropdown()).toBeNull();
    fireEvent.click(toggle());
    expect(title()).toBe('Select Region');
    // The toggle closes it too, from the category view, and reopens on the region view.
    fireEvent.click(card('Other'));
    typeSearch('kid');
    fireEvent.mouseDown(toggle());
    fireEvent.click(toggle());
    expect(dropdown()).toBeNull();
    fireEvent.click(toggle());
    expect(title()).toBe('Select Region');
    fireEvent.click(card('Other'));
    expect(search().value).toBe('');
  });
});

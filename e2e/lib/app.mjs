// The whole application as a user meets it outside the grid and the player:
// the guide's top bar (region picker, filter toggles, search, count), its
// panels (settings and its tabs, shortcut help, the bell, the toasts), the
// wizard in add mode, the dialog seam's answers, and a guide with one
// programme that starts in a few minutes.
import { appendFileSync, writeFileSync } from 'node:fs';
import { startUpdateServer } from '../fake-provider/updates.mjs';
import { buildGuide, guideChannels, renderXmltv } from '../fake-provider/xmltv.mjs';
import { clickXPath, textsOf, xpathLiteral } from './ui.mjs';
import { sleep, waitFor } from './wait.mjs';

/**
 * The answers file of LUMETRA_TEST_DIALOG_ANSWERS. The program takes its
 * lines in order and counts the ones it has used per run, so answers are
 * appended while it runs and the file starts empty at every program start.
 */
export class DialogAnswers {
  constructor(path) {
    this.path = path;
    this.restart();
  }

  /** Call before each program start. */
  restart() {
    writeFileSync(this.path, '');
  }

  /** The answer to the next dialog: a path, or null to cancel. */
  queue(answer) {
    appendFileSync(this.path, JSON.stringify(answer) + '\n');
  }
}

/**
 * The fake update server on its fixed port, waiting up to `waitMs` for the
 * port while another test file still holds it.
 */
export async function startUpdateServerWhenFree({ logPath, waitMs = 120000 } = {}) {
  const deadline = Date.now() + waitMs;
  for (;;) {
    try {
      return await startUpdateServer({ logPath });
    } catch (error) {
      if (!/port is taken/.test(error.message) || Date.now() >= deadline) throw error;
      await sleep(1000);
    }
  }
}

/** Clicks the button whose tooltip is `title`. */
export function clickTitled(session, title, { tag = 'button' } = {}) {
  return clickXPath(session, `//${tag}[@title=${xpathLiteral(title)}]`, { what: `the "${title}" button` });
}

/** Clicks the element matching `css` whose normalised text is `text`. */
export function clickText(session, css, text, what = `"${text}"`) {
  const cls = css.replace(/^\./, '');
  return clickXPath(session, `//*[contains(concat(' ', normalize-space(@class), ' '), ' ${cls} ')][normalize-space(.)=${xpathLiteral(text)}]`, { what });
}

/** What the guide's top bar shows: the filter label, the active toggles, the count, Reset, the status. */
export function topBar(session) {
  return session.evaluate(() => {
    const bar = document.querySelector('.epg-top-bar');
    if (!bar) return null;
    const text = (css) => bar.querySelector(css)?.textContent.trim() ?? null;
    return {
      filter: text('.epg-filter-label'),
      active: [...bar.querySelectorAll('.epg-filter-group .epg-fav-toggle.active')].map((b) => b.textContent.trim()),
      count: text('.epg-channel-count'),
      reset: bar.querySelector('.epg-filter-clear') !== null,
      search: bar.querySelector('.epg-search-input')?.value ?? null,
      status: text('.epg-status'),
    };
  });
}

/** Waits until the top bar's count reads `n` channels ("1 channel" for one). */
export function waitForCount(session, n, { timeoutMs = 10000 } = {}) {
  const want = n === 1 ? '1 channel' : `${n} channels`;
  return session.waitForPage((w) => document.querySelector('.epg-channel-count')?.textContent.trim() === w, {
    timeoutMs,
    what: `the count to read "${want}"`,
  }, want);
}

/** The empty state in place of the grid, or null while the grid shows. */
export function emptyState(session) {
  return session.evaluate(() => {
    const box = document.querySelector('.epg-empty-state');
    if (!box) return null;
    return {
      icon: box.querySelector('.epg-empty-icon')?.textContent.trim() ?? null,
      heading: box.querySelector('h1, h2, h3, .epg-empty-title')?.textContent.trim() ?? null,
      text: box.querySelector('p')?.textContent.trim() ?? null,
      action: box.querySelector('.epg-empty-action')?.textContent.trim() ?? null,
    };
  });
}

/** Clicks one of the top bar's filter toggles by its label ("Favorites", "Recent", "Guide", "HD+"). */
export function clickToggle(session, label) {
  const xpath = `//div[contains(@class,'epg-filter-group')]/button[contains(@class,'epg-fav-toggle')][contains(normalize-space(.), ${xpathLiteral(label)})]`;
  return clickXPath(session, xpath, { what: `the ${label} toggle` });
}

/** What the region picker's drop-down shows, or null while it is closed. */
export function pickerView(session) {
  return session.evaluate(() => {
    const box = document.querySelector('.epg-filter-dropdown');
    if (!box) return null;
    const all = (css) => [...box.querySelectorAll(css)].map((e) => e.textContent.trim());
    return {
      title: box.querySelector('.epg-filter-dropdown-title')?.textContent.trim() ?? null,
      regions: [...box.querySelectorAll('.epg-filter-region-card')].map((c) => ({
        name: c.querySelector('.epg-filter-region-name')?.textContent.trim(),
        count: c.querySelector('.epg-filter-region-count')?.textContent.trim() ?? null,
        active: c.classList.contains('active'),
      })),
      categories: all('.epg-filter-category-item'),
      noResults: box.querySelector('.epg-filter-no-results') !== null,
      searchFocused: document.activeElement === box.querySelector('.epg-filter-search'),
    };
  });
}

/** Clicks the region picker's card of region `name`. */
export function clickRegion(session, name) {
  const xpath = `//button[contains(@class,'epg-filter-region-card')][.//span[contains(@class,'epg-filter-region-name') and normalize-space(.)=${xpathLiteral(name)}]]`;
  return clickXPath(session, xpath, { what: `the ${name} card` });
}

/** The XPath of the channel column's row for the shown name `name`. */
export function channelItemXPath(name) {
  return `//div[contains(@class,'epg-channel-item')][.//div[contains(@class,'epg-channel-name') and normalize-space(.)=${xpathLiteral(name)}]]`;
}

/** Shown channel names whose star is on. */
export function starredChannels(session) {
  return session.evaluate(() =>
    [...document.querySelectorAll('.epg-channel-item')]
      .filter((item) => item.querySelector('.epg-channel-fav.active'))
      .map((item) => item.querySelector('.epg-channel-name').textContent.trim()),
  );
}

/** Opens the settings page with the gear button and shows the tab labelled `tab`. */
export async function openSettings(session, tab) {
  if (!(await session.evaluate(() => document.querySelector('.settings-page') !== null))) await clickTitled(session, 'Settings (S)');
  await session.waitForElement('.settings-page');
  if (tab) await showSettingsTab(session, tab);
}

/** Clicks the sidebar item labelled `label` and waits until it is the open tab. */
export async function showSettingsTab(session, label) {
  await clickXPath(
    session,
    `//button[contains(@class,'settings-sidebar-item')][.//span[normalize-space(.)=${xpathLiteral(label)}]]`,
    { what: `the ${label} tab` },
  );
  await session.waitForPage(
    (l) => [...document.querySelectorAll('.settings-sidebar-item.active span')].some((s) => s.textContent.trim() === l),
    { what: `the ${label} tab to open` },
    label,
  );
}

/** The settings page: the sidebar (labels, the open one, the Reminders badge) and the open tab's texts. */
export function settingsView(session) {
  return session.evaluate(() => {
    const page = document.querySelector('.settings-page');
    if (!page) return null;
    const items = [...page.querySelectorAll('.settings-sidebar-item')];
    const label = (item) => item.querySelector('span:not(.settings-sidebar-icon):not(.settings-sidebar-badge)')?.textContent.trim();
    const content = page.querySelector('.settings-content');
    return {
      tabs: items.map(label),
      active: items.filter((i) => i.classList.contains('active')).map(label),
      badge: page.querySelector('.settings-sidebar-badge')?.textContent.trim() ?? null,
      titles: [...content.querySelectorAll('.settings-tab-title')].map((e) => e.textContent.trim()),
      descriptions: [...content.querySelectorAll('.settings-description')].map((e) => e.textContent.trim()),
      buttons: [...content.querySelectorAll('button')].map((b) => ({ text: b.textContent.trim(), disabled: b.disabled })),
      status: content.querySelector('.settings-status')?.textContent.trim() ?? null,
    };
  });
}

/** Closes the settings page with "Back to Guide". */
export async function closeSettings(session) {
  await clickXPath(session, `//button[contains(@class,'settings-sidebar-close')]`, { what: '"Back to Guide"' });
  await session.waitForPage(() => document.querySelector('.settings-page') === null, { what: 'the settings to close' });
}

/** The Accounts tab's rows. */
export function accountRows(session) {
  return session.evaluate(() =>
    [...document.querySelectorAll('.account-item')].map((item) => ({
      name: item.querySelector('.account-item-name, .account-name-input')?.textContent.trim() || item.querySelector('.account-name-input')?.value || null,
      type: item.querySelector('.account-type-badge')?.textContent.trim() ?? null,
      active: item.classList.contains('active'),
      badge: item.querySelector('.account-active-badge')?.textContent.trim() ?? null,
      buttons: [...item.querySelectorAll('.account-item-actions button')].map((b) => b.textContent.trim()),
    })),
  );
}

/** The Connection tab's server rows. */
export function serverRows(session) {
  return session.evaluate(() =>
    [...document.querySelectorAll('.server-item')].map((item) => {
      const dot = item.querySelector('.server-status-dot');
      return {
        url: item.querySelector('.server-url')?.textContent.trim() ?? null,
        primary: item.querySelector('.server-badge')?.textContent.trim() === 'Primary',
        dot: ['testing', 'online', 'offline'].find((c) => dot?.classList.contains(c)) ?? 'plain',
        latency: item.querySelector('.server-latency')?.textContent.trim() ?? null,
        error: item.querySelector('.server-error-text')?.textContent.trim() ?? null,
      };
    }),
  );
}

/** The toasts on screen, oldest first, and which element has the keyboard focus in them. */
export function toastView(session) {
  return session.evaluate(() => ({
    toasts: [...document.querySelectorAll('.toast-notification')].map((card) => ({
      title: card.querySelector('.toast-title')?.textContent.trim() ?? null,
      body: card.querySelector('.toast-body')?.textContent.trim() ?? null,
      buttons: [...card.querySelectorAll('.toast-actions button')].map((b) => b.textContent.trim()),
      focused: card.contains(document.activeElement) ? document.activeElement.textContent.trim() : null,
    })),
  }));
}

/** Waits until a toast titled `title` shows; resolves with it. */
export async function waitForToast(session, title, { timeoutMs = 15000 } = {}) {
  return waitFor(async () => (await toastView(session)).toasts.find((t) => t.title === title), {
    timeoutMs,
    what: `a toast titled "${title}"`,
  });
}

/** The bell: its unseen badge and, while open, the panel's entries. */
export function bellView(session) {
  return session.evaluate(() => {
    const wrapper = document.querySelector('.notification-bell-wrapper');
    if (!wrapper) return null;
    const panel = wrapper.querySelector('.notification-panel');
    return {
      badge: wrapper.querySelector('.notification-badge')?.textContent.trim() ?? null,
      open: panel !== null,
      empty: panel?.querySelector('.notification-empty')?.textContent.trim() ?? null,
      entries: panel
        ? [...panel.querySelectorAll('.notification-item')].map((item) => ({
            title: item.querySelector('.notification-item-title')?.textContent.trim(),
            body: item.querySelector('.notification-item-body')?.textContent.trim(),
            time: item.querySelector('.notification-item-time')?.textContent.trim(),
            unseen: item.classList.contains('unseen'),
            buttons: [...item.querySelectorAll('button')].map((b) => b.textContent.trim()),
          }))
        : [],
    };
  });
}

/** The shortcut help's two sections, or null while it is closed. */
export function shortcutsView(session) {
  return session.evaluate(() => {
    const panel = document.querySelector('.shortcuts-panel');
    if (!panel) return null;
    return {
      title: panel.querySelector('.shortcuts-title')?.textContent.trim() ?? null,
      sections: [...panel.querySelectorAll('.shortcuts-section')].map((s) => ({
        title: s.querySelector('.shortcuts-section-title')?.textContent.trim(),
        rows: [...s.querySelectorAll('.shortcuts-item')].map((row) => ({
          keys: [...row.querySelectorAll('.shortcuts-key')].map((k) => k.textContent),
          ors: row.querySelectorAll('.shortcuts-or').length,
          label: row.querySelector('.shortcuts-label')?.textContent.trim(),
        })),
      })),
      hint: panel.querySelector('.shortcuts-hint')?.textContent.replace(/\s+/g, ' ').trim() ?? null,
    };
  });
}

/** The wizard's step heading and its progress dots. */
export function wizardView(session) {
  return session.evaluate(() => {
    const card = document.querySelector('.wizard-card');
    if (!card) return null;
    return {
      heading: card.querySelector('.wizard-title, .wizard-step-title')?.textContent.trim() ?? null,
      dots: card.querySelectorAll('.wizard-dot').length,
      buttons: [...card.querySelectorAll('.wizard-nav button')].map((b) => b.textContent.trim()),
    };
  });
}

/**
 * An XMLTV guide of the fake catalogue in which `channel` has the programme
 * `title` from `startMs` for half an hour (and something before and after);
 * the other channels get the provider's usual guide around `nowMs`.
 */
export function guideWithProgramme({ streams, channel, title, startMs, nowMs = Date.now() }) {
  const half = 30 * 60000;
  const others = buildGuide(
    guideChannels({ streams }).map((c) => c.id).filter((id) => id !== channel),
    nowMs,
  );
  const own = [
    { channel, start: startMs - 4 * half, stop: startMs, titleXml: 'Morning Briefing', title: 'Morning Briefing', desc: 'Before the show.' },
    { channel, start: startMs, stop: startMs + half, titleXml: title, title, desc: 'The show to be reminded of.' },
    { channel, start: startMs + half, stop: startMs + 48 * half, titleXml: 'Documentary: Ocean Life', title: 'Documentary: Ocean Life' },
  ];
  return renderXmltv(guideChannels({ streams }), [...own, ...others]);
}

/** Texts of `css` under the open settings content. */
export function settingsTexts(session, css) {
  return textsOf(session, `.settings-content ${css}`);
}

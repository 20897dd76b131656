// The window as a new user meets it in the first hour, in the real window
// against the fake Xtream provider: the grid widened without a scroll, the
// days in the time header and in the details, the settings page left in
// every way with what was typed kept, the grid's marks after a reminder is
// cancelled in the settings, and every screen of the guide and the player in
// each of the five themes with its text readable (4.5:1, large text 3:1).
// Then the connections that open with no channel: a provider with an empty
// catalogue and a free connection whose every country fails get the
// failed-open screen with the reason and "Try Again".
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { Harness, Keys, Wizard, clickButton, clickXPath, localStorageEntries, startFakeProvider, waitFor, waitForGuide } from '../lib/index.mjs';
import { clickTitled, closeSettings, openSettings, showSettingsTab, waitForToast } from '../lib/app.mjs';
import { faintText, gridLayout, overlappingText, rootLook, settle } from '../lib/look.mjs';
import { typeText, waitForPlayerView } from '../lib/player.mjs';
import { setStreamVariants, streamsReady } from '../lib/playback.mjs';
import { xpathLiteral } from '../lib/ui.mjs';
import { stagedWalk } from '../lib/stages.mjs';
import { countries, streams } from '../fake-provider/catalog.mjs';

const account = { user: 'e2e-user', pass: 'e2e-pass' };
const themes = [
  { id: 'dark', name: 'Dark', bg: '#0f0f1a' },
  { id: 'oled', name: 'OLED Black', bg: '#000000' },
  { id: 'midnight', name: 'Midnight Blue', bg: '#0a0e27' },
  { id: 'emerald', name: 'Emerald', bg: '#0a1a14' },
  { id: 'light', name: 'Light', bg: '#f1f5f9' },
];
// The sticky time header and channel column hide what scrolls under them.
const gridCovers = ['.epg-time-header', '.epg-corner-cell', '.epg-channel-list-fill'];

/** Screenshots checked at once: text over text and text under 4.5:1 (3:1 when large) both fail. */
async function look(harness, label, css, { covers } = {}) {
  const { session } = harness;
  await settle(session);
  await session.evaluateAsync(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const file = await harness.screenshot(label);
  const overlaps = await overlappingText(session, css, { covers });
  const faint = await faintText(session, css);
  return { file, overlaps, faint };
}

function assertLooks(seen) {
  const faults = seen.filter((s) => s.overlaps.length > 0 || s.faint.length > 0);
  assert.deepEqual(faults, [], 'every screenshot has readable text, clear of other text');
}

/** The drawn rows' right ends against the right edge of the visible grid. */
async function rowEnds(session) {
  const grid = await gridLayout(session);
  return {
    right: grid.visibleGrid.right,
    rows: grid.rows.map((row) => ({
      channel: row.channel,
      end: Math.max(-Infinity, ...row.blocks.map((b) => b.right), ...row.noData.map((c) => c.right)),
    })),
  };
}

function windowWidth(session) {
  return session.evaluate(() => innerWidth);
}

async function resizeTo(session, width) {
  await session.setWindowRect({ width, height: 860 });
  await waitFor(async () => Math.abs((await windowWidth(session)) - width) < 60, { timeoutMs: 10000, what: `the window ${width} px wide` });
  await session.evaluateAsync(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

describe('the window as the user sees it', () => {
  let provider;
  let harness;
  let session;
  const seen = [];
  const stage = stagedWalk(() => harness);

  before(async () => {
    provider = await startFakeProvider({ name: 'window' });
    await setStreamVariants(provider, Object.fromEntries(streams.map((s) => [String(s.stream_id), 'fmp4-single'])));
    harness = await Harness.start({ name: 'window', windowManager: true, secretStore: true, env: { LUMETRA_CONSOLE: '1' } });
    session = await harness.newSession();
    await streamsReady(provider);
    await new Wizard(harness, { prefix: 'window-wizard' }).connectXtream(provider.url, account);
    await waitForGuide(session, { minPrograms: 5 });
  });

  after(async () => {
    await harness?.stop();
    await provider?.stop();
  });

  stage('restored at 1280 px and widened to 1900 px, with no scroll: every row reaches the new right edge', async () => {
    await resizeTo(session, 1280);
    const narrow = await rowEnds(session);
    for (const row of narrow.rows) assert.ok(row.end >= narrow.right - 1, `${row.channel} reaches ${narrow.right} at 1280 px: ${row.end}`);
    // The grid may glide back to the current time by itself now and then; an attempt that saw a
    // scroll proves nothing and is made again.
    let wide = null;
    for (let attempt = 0; attempt < 3 && wide === null; attempt++) {
      await resizeTo(session, 1280);
      await session.evaluate(() => {
        window.__gridScrolls = 0;
        document.querySelector('.epg-scroll-container').addEventListener('scroll', () => window.__gridScrolls++);
      });
      await resizeTo(session, 1900);
      const ends = await rowEnds(session);
      if ((await session.evaluate(() => window.__gridScrolls)) === 0) wide = ends;
    }
    assert.ok(wide, 'an attempt without a scroll');
    assert.ok(wide.right > narrow.right + 500, `the visible grid widened: ${narrow.right} → ${wide.right}`);
    for (const row of wide.rows) assert.ok(row.end >= wide.right - 1, `${row.channel} reaches the new right edge ${wide.right}: ${row.end}`);
    await harness.screenshot('widened-1900');
  });

  stage('the time header marks each day where it begins; a programme of another day says which in its details', async () => {
    // The marks as the page's own clock places them; read again should the hour roll meanwhile.
    const expected = () =>
      session.evaluate(() => {
        const names = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
        const hour = new Date();
        hour.setMinutes(0, 0, 0);
        const start = hour.getTime() - 6 * 3600000;
        const marks = [];
        for (let t = start + 1800000; t <= start + 30 * 3600000; t += 1800000) {
          const d = new Date(t);
          if (d.getDate() !== new Date(t - 1800000).getDate()) marks.push({ day: `${names[d.getDay()]} ${d.getDate()}`, label: '12:00 AM' });
        }
        return marks;
      });
    const shown = () =>
      session.evaluate(() =>
        [...document.querySelectorAll('.epg-time-slot.day-start')].map((slot) => ({
          day: slot.querySelector('.epg-time-day')?.textContent,
          label: slot.querySelector('.epg-time-label')?.textContent,
        })),
      );
    const marks = await waitFor(async () => {
      const [a, s, b] = [await expected(), await shown(), await expected()];
      return JSON.stringify(a) === JSON.stringify(b) && { want: a, got: s };
    }, { what: 'the day marks read within one hour' });
    assert.ok(marks.want.length >= 1, 'the 30-hour window holds a midnight');
    assert.deepEqual(marks.got, marks.want);

    // Bring the last mark with two hours of the window after it into view, then open a programme
    // that starts an hour after it and one that starts an hour and a half before it.
    const markX = await session.evaluate(() => {
      const container = document.querySelector('.epg-scroll-container');
      const track = document.querySelector('.epg-time-track');
      const slot = [...document.querySelectorAll('.epg-time-slot.day-start')].filter((s) => s.offsetLeft + 480 <= track.offsetWidth).at(-1);
      container.scrollLeft = slot.offsetLeft - 400;
      return slot.offsetLeft;
    });
    await session.evaluateAsync(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    seen.push(await look(harness, 'day-mark', '.epg-time-header', { covers: ['.epg-corner-cell'] }));
    const picked = await session.evaluate((x) => {
      const container = document.querySelector('.epg-scroll-container');
      const origin = container.getBoundingClientRect().left + 200 - container.scrollLeft;
      const blocks = [...document.querySelectorAll('.epg-program-block')];
      const after = blocks.find((b) => {
        const left = b.getBoundingClientRect().left - origin;
        return left >= x + 240 && left <= x + 480;
      });
      const beforeMark = blocks.find((b) => {
        const left = b.getBoundingClientRect().left - origin;
        return left >= x - 480 && left <= x - 240;
      });
      after?.setAttribute('data-e2e-pick', 'after');
      beforeMark?.setAttribute('data-e2e-pick', 'before');
      return { after: Boolean(after), before: Boolean(beforeMark) };
    }, markX);
    assert.ok(picked.after && picked.before, `programmes on both sides of the mark: ${JSON.stringify(picked)}`);

    const detailsTime = async (which) => {
      await session.click(`[data-e2e-pick="${which}"]`);
      await session.waitForElement('.epg-detail-panel');
      const text = await session.evaluate(() => document.querySelector('.epg-detail-time span')?.textContent);
      await session.pressKeys(Keys.Escape);
      await session.waitForPage(() => document.querySelector('.epg-detail-panel') === null, { what: 'the details to close' });
      return text;
    };
    // Whether the mark is today's midnight (the window began yesterday) or tomorrow's, by the page's clock.
    const markIsToday = () =>
      session.evaluate(() => {
        const d = new Date();
        const names = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
        return document.querySelector('[data-e2e-mark]')?.textContent === `${names[d.getDay()]} ${d.getDate()}`;
      });
    await session.evaluate((x) => {
      const slot = [...document.querySelectorAll('.epg-time-slot.day-start')].find((s) => s.offsetLeft === x);
      slot.querySelector('.epg-time-day').setAttribute('data-e2e-mark', '');
    }, markX);
    const today = await markIsToday();
    await session.click('[data-e2e-pick="after"]');
    await session.waitForElement('.epg-detail-panel');
    seen.push(await look(harness, 'details-after-mark', '.epg-detail-overlay'));
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.epg-detail-panel') === null, { what: 'the details to close' });
    const pair = [await detailsTime('after'), await detailsTime('before')];
    const clock = /\d{1,2}:\d{2} (AM|PM) - \d{1,2}:\d{2} (AM|PM)$/;
    for (const text of pair) assert.match(text, clock);
    const days = pair.map((text) => text.replace(clock, ''));
    // After tomorrow's midnight: "Tomorrow" (and nothing before it, today); after today's: nothing
    // (today, perhaps on air) and "Yesterday" before it. A midnight passed meanwhile proves nothing.
    if ((await markIsToday()) === today) {
      assert.deepEqual(days, today ? ['', 'Yesterday, '] : ['Tomorrow, ', ''], `the days said around the mark: ${JSON.stringify(pair)}`);
    }
    await session.evaluate(() => document.querySelectorAll('[data-e2e-pick], [data-e2e-mark]').forEach((e) => e.removeAttribute('data-e2e-pick') || e.removeAttribute('data-e2e-mark')));
    assertLooks(seen);
  });

  stage('the settings page keeps what was typed whichever way it is left, and the focus comes back to a renamed name', async () => {
    const stored = async () => JSON.parse((await localStorageEntries(session))['lumetra-connections'])[0];
    await openSettings(session, 'Connection');
    await session.click('#settings-user-agent');
    await typeText(session, 'Typed/1.0');
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.settings-page') === null, { what: 'Escape to close the settings' });
    assert.equal((await stored()).userAgent, 'Typed/1.0', 'Escape from the field stored the User-Agent');

    await openSettings(session, 'Connection');
    assert.equal(await session.evaluate(() => document.querySelector('#settings-user-agent').value), 'Typed/1.0');
    await session.evaluate(() => {
      const input = document.querySelector('#settings-user-agent');
      input.focus();
      input.select();
    });
    await session.pressKeys(Keys.Backspace);
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.settings-page') === null, { what: 'Escape to close the settings' });
    assert.equal('userAgent' in (await stored()), false, 'the cleared field removed the stored User-Agent');

    await openSettings(session, 'Accounts');
    const name = await session.evaluate(() => document.querySelector('.account-item-name').textContent);
    await session.click('.account-item-name');
    await session.waitForElement('.account-name-input');
    await typeText(session, 'Changed');
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.account-name-input') === null, { what: 'Escape to cancel the rename' });
    const focus = await session.evaluate(() => ({ cls: document.activeElement?.className, text: document.activeElement?.textContent }));
    assert.deepEqual(focus, { cls: 'account-item-name', text: name }, 'the focus is back on the name');
    assert.equal(await session.evaluate(() => document.querySelector('.settings-page') !== null), true, 'the settings stay open');
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.settings-page') === null, { what: 'the second Escape to close the settings' });
  });

  stage('a reminder cancelled in the settings leaves the grid at once', async () => {
    // The details' "Remind Me" on a programme later today, then "Cancel reminder" in the settings.
    await session.evaluate(() => {
      const container = document.querySelector('.epg-scroll-container');
      container.scrollLeft = 0;
      container.scrollLeft = parseFloat(document.querySelector('.epg-now-indicator').style.left) - 400;
    });
    await session.evaluateAsync(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const later = await session.evaluate(() => {
      const now = document.querySelector('.epg-now-indicator').getBoundingClientRect().left;
      const block = [...document.querySelectorAll('.epg-program-block')].find((b) => b.getBoundingClientRect().left > now + 20);
      block?.setAttribute('data-e2e-pick', 'later');
      return block?.getAttribute('title') ?? null;
    });
    assert.ok(later, 'a programme after the now line');
    await session.click('[data-e2e-pick="later"]');
    await clickButton(session, '🔕 Remind Me');
    await session.waitForPage(() => document.querySelector('.epg-detail-remind.active') !== null, { what: 'the reminder set' });
    await session.pressKeys(Keys.Escape);
    const marks = () => session.evaluate(() => document.querySelectorAll('.epg-program-reminder').length);
    await waitFor(async () => (await marks()) === 1, { timeoutMs: 5000, what: 'the 🔔 mark in the grid' });

    await openSettings(session, 'Reminders');
    await clickTitled(session, 'Cancel reminder');
    await closeSettings(session);
    // Well within the grid's one-minute clock: the mark goes with the change itself.
    await waitFor(async () => (await marks()) === 0, { timeoutMs: 3000, intervalMs: 100, what: 'the 🔔 mark to go' });
    await session.evaluate(() => document.querySelector('[data-e2e-pick]')?.removeAttribute('data-e2e-pick'));
  });

  // Each theme its own stage: every screen of the guide and the player, text readable and clear.
  for (const theme of themes) {
    stage(`the ${theme.name} theme: every screen's text readable (4.5:1, large 3:1), none over other text`, async () => {
      if (theme === themes[0]) await resizeTo(session, 1600);
      const shots = [];
      const shot = async (label, css, options) => shots.push(await look(harness, `${theme.id}-${label}`, css, options));
      await openSettings(session, 'General');
      await clickXPath(
        session,
        `//button[contains(@class,'theme-option')][.//span[contains(@class,'theme-name') and normalize-space(.)=${xpathLiteral(theme.name)}]]`,
        { what: `the ${theme.name} theme` },
      );
      assert.equal((await rootLook(session)).bg, theme.bg, `the ${theme.name} theme applied`);
      for (const tab of ['General', 'Playback', 'Accounts', 'Connection', 'Favorites', 'Reminders', 'About']) {
        await showSettingsTab(session, tab);
        await shot(`settings-${tab.toLowerCase()}`, '.settings-page');
      }
      await closeSettings(session);

      // One favourite among plain channels, so both kinds of star show; then a filter on for "✕ Reset".
      if (!(await session.evaluate(() => document.querySelector('.epg-channel-fav').classList.contains('active')))) {
        await session.click('.epg-channel-fav');
      }
      await clickButton(session, 'Now');
      await settle(session);
      await shot('guide', '#root', { covers: gridCovers });
      await clickTitled(session, 'Show favorites only (V)');
      await shot('guide-favorites', '.epg-top-bar');
      await clickButton(session, '✕ Reset', { cls: 'epg-filter-clear' });

      await session.click('.epg-program-block.now-playing');
      await session.waitForElement('.epg-detail-panel');
      await shot('details', '.epg-detail-overlay');
      await session.pressKeys(Keys.Escape);
      await session.waitForPage(() => document.querySelector('.epg-detail-panel') === null, { what: 'the details to close' });

      await session.click('.epg-channel-item');
      await session.waitForElement('.channel-info-panel');
      await shot('channel-info', '.epg-detail-overlay');
      await session.pressKeys(Keys.Escape);
      await session.waitForPage(() => document.querySelector('.channel-info-panel') === null, { what: 'the channel information to close' });

      await session.evaluate(() => document.querySelector('.epg-wrapper').focus());
      await session.pressKeys('?');
      await session.waitForElement('.shortcuts-panel');
      await shot('shortcuts', '.shortcuts-overlay');
      await session.pressKeys(Keys.Escape);

      await session.pressKeys('/');
      await waitFor(() => session.evaluate(() => document.activeElement?.classList.contains('channel-search-input')), { timeoutMs: 5000, what: 'quick tune' });
      await typeText(session, 'e');
      await shot('quick-tune', '.channel-search-overlay');
      await session.pressKeys(Keys.Escape);

      await clickTitled(session, 'Notifications');
      await session.waitForElement('.notification-panel');
      await shot('bell', '.notification-panel');
      await session.pressKeys(Keys.Escape);

      await session.evaluate((v) => document.dispatchEvent(new CustomEvent('lumetra-update-available', { detail: { version: v } })), `9.${themes.indexOf(theme)}.0`);
      await waitForToast(session, `Update Available: v9.${themes.indexOf(theme)}.0`);
      await shot('toast', '.toast-container');
      await clickButton(session, 'Dismiss', { cls: 'toast-close' });

      // The player: header and now/next bar, the mini guide, the stream settings.
      await session.click('.epg-program-block.now-playing');
      await clickButton(session, 'Watch Now');
      await waitForPlayerView(session, { open: true, focus: 'player' });
      // Both hide by themselves first; then I brings them back, as a user asks for them.
      await waitForPlayerView(session, { headerHidden: true, bar: 'hidden' }, { timeoutMs: 20000 });
      await session.pressKeys('i');
      await waitForPlayerView(session, { headerHidden: false, bar: 'visible' });
      await shot('now-next-bar', '.now-next-bar');
      // The header stays while the mini guide is open.
      await session.pressKeys('g');
      await waitForPlayerView(session, { miniGuide: true, headerHidden: false });
      await shot('mini-guide', '.mini-guide-overlay');
      await shot('player-header', '.player-header-floating');
      await session.pressKeys(Keys.Escape);
      await waitForPlayerView(session, { miniGuide: false, focus: 'player' });
      await session.pressKeys('q');
      await session.waitForElement('.player-settings-panel', { timeoutMs: 20000 });
      await shot('stream-settings', '.player-settings-panel');
      await session.pressKeys(Keys.Escape);
      await session.waitForPage(() => document.querySelector('.player-settings-panel') === null, { what: 'the stream settings to close' });
      await session.pressKeys(Keys.Escape);
      await waitForPlayerView(session, { open: false });
      assertLooks(shots);
    });
  }

  stage('a stored provider whose catalogue is now empty gets the failed-open screen, and "Try Again" opens it once it is back', async () => {
    const catalogue = await provider.catalog();
    await provider.setCatalog({ streams: [] });
    await harness.restart();
    session = harness.session;
    await session.waitForElement('.open-problem-screen', { timeoutMs: 30000 });
    const screen = await session.evaluate(() => ({
      title: document.querySelector('.open-problem-title')?.textContent,
      reason: document.querySelector('.open-problem-reason')?.textContent,
      buttons: [...document.querySelectorAll('.open-problem-card button')].map((b) => b.textContent),
    }));
    assert.match(screen.title, /^Couldn't open /);
    assert.equal(screen.reason, 'The provider has no channels');
    assert.ok(screen.buttons.includes('Try Again'), JSON.stringify(screen.buttons));
    seen.push(await look(harness, 'failed-open-empty-provider', '.open-problem-screen'));

    await clickButton(session, 'Open Settings');
    await session.waitForElement('.settings-page');
    assert.equal(await session.evaluate(() => document.querySelector('.settings-sidebar-close').textContent), '←Back');
    seen.push(await look(harness, 'failed-open-settings', '.settings-page'));
    await clickXPath(session, `//button[contains(@class,'settings-sidebar-close')]`, { what: '"← Back"' });
    await session.waitForPage(() => document.querySelector('.settings-page') === null, { what: 'the settings to close' });

    await provider.setCatalog(catalogue);
    await clickButton(session, 'Try Again');
    await waitForGuide(session, { minPrograms: 1, timeoutMs: 30000 });
    assertLooks(seen.slice(-2));
  });
});

describe('a free connection whose every country fails', () => {
  let provider;
  let harness;
  const picked = ['de', 'fr'];

  before(async () => {
    provider = await startFakeProvider({ name: 'window-free' });
    harness = await Harness.start({
      name: 'window-free',
      env: { LUMETRA_CONSOLE: '1', LUMETRA_TEST_SETTINGS: JSON.stringify({ freeIndexBaseUrl: provider.url }) },
    });
    await harness.newSession();
  });

  after(async () => {
    await harness?.stop();
    await provider?.stop();
  });

  const stage = stagedWalk(() => harness);

  stage('opens the failed-open screen naming each country\'s failure, and "Try Again" opens the guide once they answer', async () => {
    const wizard = new Wizard(harness, { prefix: 'window-free-wizard' });
    await wizard.toDetails('free');
    await wizard.pickCountries(picked.map((c) => countries[c]));
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    await wizard.openGuide();
    await waitForGuide(harness.session, { minPrograms: 0 });

    await provider.addFault({ path: '/countries/*', status: 503 });
    await harness.restart();
    const { session } = harness;
    await session.waitForElement('.open-problem-screen', { timeoutMs: 30000 });
    const reason = await session.evaluate(() => document.querySelector('.open-problem-reason')?.textContent);
    assert.equal(reason, 'No channels could be loaded for the chosen countries (DE: HTTP 503; FR: HTTP 503)');
    const seen = [await look(harness, 'failed-open-free', '.open-problem-screen')];
    assertLooks(seen);

    await provider.clearFaults();
    await clickButton(session, 'Try Again');
    const guide = await waitForGuide(session, { minPrograms: 0, timeoutMs: 30000 });
    assert.ok(guide.channels.length > 0, 'the channels are back');
  });
});

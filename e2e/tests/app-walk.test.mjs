// The whole application walked as a user goes, in the real window against
// the fake Xtream provider (a primary and a fallback server) and the fake
// update server: the first run through the wizard (with an update offered
// meanwhile, which must not reach a toast), the guide's region picker,
// toggles, search and empty states; a programme's details, playing and back,
// the channel information and the shortcut help; every settings tab (theme
// and density applied, playback presets stored, an account renamed, a second
// connection added and switched between, the servers tested, favourites
// exported to a file and imported back, the reminder listed, the About
// tab's update states); a reminder due within minutes firing as a toast and
// landing in the bell; restarts that keep the look, favourites, filters and
// reminders; "+ Add Connection" cancelled; and an update offered at start
// that the toast leads to and that installs through the launcher seam.
// Each stage is screenshotted and checked for text drawn over text.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  Harness,
  Keys,
  Wizard,
  clickButton,
  clickXPath,
  localStorageEntries,
  outDir,
  programVersion,
  startFakeProvider,
  waitFor,
  waitForGuide,
} from '../lib/index.mjs';
import {
  DialogAnswers,
  accountRows,
  bellView,
  channelItemXPath,
  clickRegion,
  clickText,
  clickTitled,
  clickToggle,
  closeSettings,
  emptyState,
  guideWithProgramme,
  openSettings,
  pickerView,
  serverRows,
  settingsTexts,
  settingsView,
  shortcutsView,
  showSettingsTab,
  starredChannels,
  startUpdateServerWhenFree,
  toastView,
  topBar,
  waitForCount,
  waitForToast,
  wizardView,
} from '../lib/app.mjs';
import { faintText, gridLayout, overlappingText, pickDensity, pickTheme, rootLook, settle } from '../lib/look.mjs';
import { typeText } from '../lib/player.mjs';
import { launchLog, makeDebianPackage, minisignSignature, releaseManifest, signingKeys } from '../lib/updates.mjs';
import { streams as catalogStreams } from '../fake-provider/catalog.mjs';
import { updatePath } from '../fake-provider/updates.mjs';
import { stagedWalk } from '../lib/stages.mjs';

const account = { user: 'e2e-user', pass: 'e2e-pass' };
// Group titles with region prefixes, so the picker has regions to offer.
const categories = [
  { category_id: '1', category_name: 'UK | News', parent_id: 0 },
  { category_id: '2', category_name: 'UK | Sports', parent_id: 0 },
  { category_id: '3', category_name: 'US | Movies', parent_id: 0 },
  { category_id: '4', category_name: 'US | Kids', parent_id: 0 },
  { category_id: '5', category_name: 'DE | International', parent_id: 0 },
];
const groupOf = Object.fromEntries(categories.map((c) => [c.category_id, c.category_name]));
const withGuide = catalogStreams.filter((s) => s.epg_channel_id).length; // 8 of 9
const themeBgs = { midnight: '#0a0e27', light: '#f1f5f9' };
const rowHeights = { spacious: 80, compact: 40 };

let provider;
let updates;
let harness;
let scratch;
let answers;
let launchLogPath;
let release;

before(async () => {
  provider = await startFakeProvider({ name: 'app-walk' });
  await provider.setCatalog({ categories });
  // The update server answers the check every start makes 5 s in; held for the whole walk so
  // that no other program's update server can answer it instead.
  updates = await startUpdateServerWhenFree({ logPath: join(outDir, 'logs', `app-walk-updates-${process.pid}-${Date.now()}.log`) });
  scratch = mkdtempSync(join(tmpdir(), 'lumetra-e2e-app-walk-'));
  answers = new DialogAnswers(join(scratch, 'dialog-answers.jsonl'));
  launchLogPath = join(scratch, 'launch.log');
  const deb = await makeDebianPackage('0.6.0');
  release = { deb, signature: await minisignSignature(deb, signingKeys.good) };
  harness = await Harness.start({
    name: 'app-walk',
    // The keyring keeps the Xtream password across the restarts.
    secretStore: true,
    env: { LUMETRA_CONSOLE: '1', LUMETRA_TEST_DIALOG_ANSWERS: answers.path, LUMETRA_TEST_LAUNCH_LOG: launchLogPath },
  });
});

after(async () => {
  await harness?.stop();
  await updates?.close();
  await provider?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** Offers 0.6.0 (signed with the trusted key) at the update endpoint, with these release notes. */
function offerUpdate(notes = 'Release 0.6.0') {
  const url = updates.putFile('/files/lumetra_0.6.0.deb', release.deb);
  updates.setUpdateReply({ manifest: releaseManifest({ version: '0.6.0', url, signature: release.signature, notes }) });
}

async function restart() {
  answers.restart();
  const logStart = harness.programLog().length;
  await harness.restart();
  return { logStart, pids: harness.programPids() };
}

const stage = stagedWalk(() => harness);

// Every screenshot is checked at once: text over text fails the stage; faint text fails at the end.
const faint = [];
async function look(label, css = '#root', options = {}) {
  const { session } = harness;
  await settle(session);
  const file = await harness.screenshot(label);
  const overlaps = await overlappingText(session, css, { covers: options.covers });
  const dim = await faintText(session, css, { ignore: options.ignore });
  if (dim.length > 0) faint.push({ file, dim });
  assert.deepEqual(overlaps, [], `${file}: text clear of other text`);
  return file;
}
// The sticky header and channel column hide what scrolls under them.
const gridLook = { covers: ['.epg-time-header', '.epg-corner-cell', '.epg-channel-list-fill'] };

async function assertLook(theme, density, when) {
  const { session } = harness;
  const root = await rootLook(session);
  assert.equal(root.bg, themeBgs[theme], `${when}: the ${theme} theme`);
  assert.deepEqual(root.densityClasses, [`density-${density}`], `${when}: the ${density} density`);
  const heights = await session.evaluate(() => [...document.querySelectorAll('.epg-grid-row, .epg-channel-item')].map((e) => e.getBoundingClientRect().height));
  assert.ok(heights.length > 0, `${when}: rows are drawn`);
  assert.deepEqual([...new Set(heights)], [rowHeights[density]], `${when}: rows of ${rowHeights[density]} px`);
}

function storage() {
  return localStorageEntries(harness.session);
}

async function storedJson(key) {
  const value = (await storage())[key];
  return value === undefined ? undefined : JSON.parse(value);
}

/** The programme block that `pick` chooses in the row of channel `channel`, with its XPath; null when there is none. */
async function blockXPath(channel, pick) {
  const grid = await gridLayout(harness.session);
  const rowIndex = grid.rows.findIndex((r) => r.channel === channel);
  if (rowIndex < 0) return null;
  const blocks = grid.rows[rowIndex].blocks;
  const blockIndex = blocks.findIndex((b, i) => pick(b, i, blocks, grid));
  if (blockIndex < 0) return null;
  return {
    block: blocks[blockIndex],
    xpath: `(//div[contains(@class,'epg-grid-row')])[${rowIndex + 1}]//button[contains(@class,'epg-program-block')][${blockIndex + 1}]`,
  };
}

async function openDetails(channel, pick, what, { timeoutMs = 20000 } = {}) {
  const { session } = harness;
  const found = await waitFor(() => blockXPath(channel, pick), { timeoutMs, what });
  await (await session.find(found.xpath, { using: 'xpath' })).click();
  await session.waitForPage(() => document.querySelector('.epg-detail-panel') !== null, { what: `the details of "${found.block.title}"` });
  return found.block;
}

/**
 * The age texts the bell may show for the newest notice, drawn some time from `from` to now:
 * "Just now" under a minute, "1m ago" after, however long the machine took to get there.
 */
async function ageOfLatestNotice(from) {
  const to = Date.now();
  const active = (await storage())['lumetra-active-connection'];
  const history = (await storedJson(`lumetra-notification-history-${active}`)) ?? [];
  const newest = Math.max(...history.map((e) => e.timestamp));
  const text = (at) => {
    const minutes = Math.floor((at - newest) / 60000);
    return minutes < 1 ? 'Just now' : `${minutes}m ago`;
  };
  return [...new Set([text(from), text(to)])];
}

async function pressEscapeUntil(css, what) {
  const { session } = harness;
  await waitFor(
    async () => {
      if (!(await session.evaluate((c) => document.querySelector(c) !== null, css))) return true;
      await session.pressKeys(Keys.Escape);
      return false;
    },
    { timeoutMs: 5000, intervalMs: 300, what },
  );
}

let connectionId = null; // the Xtream connection
let m3uId = null;
let remindedLater = null; // { title, startTime } of the reminder set in the grid
const favouriteNames = ['Daily News', 'Cinema Classics'];
const userAgent = 'Walk-Agent/1.0';

describe('the whole application, walked as a user goes', () => {
  stage('1. first run: the wizard with a primary and a fallback server; the update found meanwhile shows no toast', async () => {
    offerUpdate();
    const logStart = harness.programLog().length;
    const session = await harness.newSession();
    const pids = harness.programPids();

    const wizard = new Wizard(harness, { prefix: '1-wizard' });
    await wizard.toDetails('xtream');
    await wizard.fill('wiz-name', 'Walk Provider');
    await wizard.fill('wiz-server', provider.url);
    await wizard.addFallback(provider.mountUrl('backup'));
    await wizard.fill('wiz-username', account.user);
    await wizard.fill('wiz-password', account.pass);
    const tested = await wizard.testConnection();
    assert.equal(tested.outcome, 'all-ok', JSON.stringify(tested));
    assert.deepEqual(tested.rows.map((r) => [r.label, r.online]), [['Primary', true], ['Fallback 1', true]]);

    // The start-up check has found 0.6.0 by now; the wizard has no toast host, so nothing shows.
    await waitFor(() => updates.requests(updatePath, { pids }).length > 0, { timeoutMs: 20000, what: 'the start-up update check' });
    await waitFor(() => harness.programLog().slice(logStart).includes('[Updater] Update available: v0.6.0'), {
      what: 'the console line of the update found',
    });
    assert.deepEqual(
      await session.evaluate(() => ({ wizard: document.querySelector('.wizard-screen') !== null, toasts: document.querySelectorAll('.toast-notification').length })),
      { wizard: true, toasts: 0 },
      'the update found during the wizard reaches no toast',
    );
    updates.setUpdateReply({ status: 204 });

    const load = await wizard.load({
      personalize: async () => {
        await pickTheme(session, 'Midnight Blue');
        await pickDensity(session, 'Spacious');
      },
    });
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.equal(load.doneText, `${catalogStreams.length} channels loaded from Xtream Codes`);
    await wizard.openGuide();
    await waitForGuide(session, { minPrograms: withGuide });
    await assertLook('midnight', 'spacious', 'after the wizard');
    connectionId = (await storage())['lumetra-active-connection'];
    assert.ok(connectionId);
    const [record] = await storedJson('lumetra-connections');
    assert.deepEqual(
      { name: record.name, type: record.type, server: record.server, fallbackServers: record.fallbackServers },
      { name: 'Walk Provider', type: 'xtream', server: provider.url, fallbackServers: [provider.mountUrl('backup')] },
    );
    assert.equal(record.password, undefined, 'the password is kept apart from the record');
    // Not recorded either: the history stays empty and no toast came with the guide.
    assert.deepEqual((await storedJson(`lumetra-notification-history-${connectionId}`)) ?? [], []);
    assert.equal((await toastView(session)).toasts.length, 0);
    assert.equal((await bellView(session)).badge, null);
    assert.equal(updates.requests(updatePath, { pids }).length, 1, 'no later automatic check');
    await look('1-guide-midnight-spacious', '#root', gridLook);
  });

  stage('1. the guide: region picker, toggles, search, the empty states, Reset', async () => {
    const { session } = harness;
    assert.deepEqual(await topBar(session), {
      filter: 'All Channels',
      active: ['Guide'],
      count: `${withGuide} channels`,
      reset: true,
      search: null,
      status: null,
    }, 'a guide loaded by the wizard switches "Guide" on');

    // Regions in table order, each with its count of categories; a region card only browses.
    await clickXPath(session, "//button[contains(@class,'epg-filter-toggle')]", { what: 'the region picker' });
    const regions = await pickerView(session);
    assert.deepEqual(regions.regions, [
      { name: 'All Channels', count: null, active: true },
      { name: 'United States', count: '2 categories', active: false },
      { name: 'UK & Ireland', count: '2 categories', active: false },
      { name: 'Western Europe', count: '1 categories', active: false },
    ]);
    await look('1-picker-regions', '.epg-filter-dropdown');
    await clickRegion(session, 'UK & Ireland');
    await session.waitForPage(() => document.querySelector('.epg-filter-search') !== null && document.activeElement === document.querySelector('.epg-filter-search'), {
      what: 'the category search to take the focus',
    });
    const view = await pickerView(session);
    assert.deepEqual(view.categories, ['All UK & Ireland', 'News', 'Sports']);
    assert.equal((await topBar(session)).filter, 'All Channels', 'browsing a region selects nothing yet');
    await typeText(session, 'spo');
    await session.waitForPage(() => document.querySelectorAll('.epg-filter-category-item').length === 2, { what: 'the search to narrow the list' });
    assert.deepEqual((await pickerView(session)).categories, ['All UK & Ireland', 'Sports']);
    await look('1-picker-categories', '.epg-filter-dropdown');
    await clickText(session, '.epg-filter-category-item', 'Sports');
    await waitForCount(session, 2);
    assert.equal(await pickerView(session), null, 'a selection closes the drop-down');
    assert.equal((await topBar(session)).filter, 'UK & Ireland › Sports');

    await clickToggle(session, 'HD+');
    await waitForCount(session, 1);
    assert.deepEqual((await gridLayout(session)).rows.map((r) => r.channel), ['Sports Arena']);
    assert.deepEqual((await topBar(session)).active, ['Guide', 'HD+']);
    await look('1-filtered', '#root', gridLook);

    await clickButton(session, '✕ Reset');
    await waitForCount(session, catalogStreams.length);
    assert.deepEqual(await topBar(session), { filter: 'All Channels', active: [], count: `${catalogStreams.length} channels`, reset: false, search: null, status: null });

    // Favourites only, with none yet.
    await clickToggle(session, 'Favorites');
    const noFavourites = await session.waitForPage(() => document.querySelector('.epg-empty-state h3')?.textContent, { what: 'an empty state' });
    assert.equal(noFavourites, 'No Favorites Yet');
    assert.deepEqual(await emptyState(session), {
      icon: '☆',
      heading: 'No Favorites Yet',
      text: 'Click the ★ star next to a channel to add it to your favorites.',
      action: 'Show All Channels',
    });
    await look('1-no-favorites');
    await clickButton(session, 'Show All Channels');
    await waitForCount(session, catalogStreams.length);
    assert.deepEqual((await topBar(session)).active, []);

    // Search: narrowing, nothing found, Escape.
    await clickTitled(session, 'Search channels (Ctrl+F)');
    await session.waitForPage(() => document.activeElement?.classList.contains('epg-search-input'), { what: 'the search field to take the focus' });
    await typeText(session, 'cinema');
    await waitForCount(session, 1);
    assert.deepEqual((await gridLayout(session)).rows.map((r) => r.channel), ['Cinema Classics']);
    await typeText(session, 'zzz');
    await waitForCount(session, 0);
    assert.deepEqual(await emptyState(session), { icon: '📺', heading: 'No Channels Found', text: 'Hidden by the filter: search “cinemazzz”', action: 'Clear Filter' });
    assert.equal((await topBar(session)).search, 'cinemazzz');
    await look('1-no-channels');
    await session.pressKeys(Keys.Escape);
    await waitForCount(session, catalogStreams.length);
    assert.deepEqual(await topBar(session), { filter: 'All Channels', active: [], count: `${catalogStreams.length} channels`, reset: false, search: null, status: null });
    assert.equal(await emptyState(session), null);

    // The same filters from the keyboard: H and G switch, R resets and closes an open search.
    await session.click('.epg-channel-count');
    await session.pressKeys('h');
    await session.pressKeys('g');
    await waitForCount(session, 2);
    assert.deepEqual((await topBar(session)).active, ['Guide', 'HD+']);
    await clickTitled(session, 'Search channels (Ctrl+F)');
    await session.waitForPage(() => document.activeElement?.classList.contains('epg-search-input'), { what: 'the search field' });
    await typeText(session, 'sports');
    await waitForCount(session, 1);
    await clickButton(session, '✕ Reset');
    await waitForCount(session, catalogStreams.length);
    assert.deepEqual(await topBar(session), { filter: 'All Channels', active: [], count: `${catalogStreams.length} channels`, reset: false, search: null, status: null });
    await session.click('.epg-channel-count');
    await session.pressKeys('g');
    await waitForCount(session, withGuide);
    await session.pressKeys('r');
    await waitForCount(session, catalogStreams.length);
  });

  stage('2. stars, details, "Watch Now" and back, a reminder, the channel information, the shortcut help', async () => {
    const { session } = harness;
    for (const name of favouriteNames) {
      await clickXPath(session, `${channelItemXPath(name)}//button[contains(@class,'epg-channel-fav')]`, { what: `the star of ${name}` });
    }
    await waitFor(async () => (await starredChannels(session)).length === 2, { what: 'two stars set' });
    assert.deepEqual(await starredChannels(session), favouriteNames);
    assert.deepEqual(new Set(await storedJson(`lumetra-favorites-${connectionId}`)), new Set(['xtream-101', 'xtream-105']));
    assert.equal(await session.evaluate(() => document.querySelector('.epg-detail-overlay') !== null), false, 'a star opens nothing');

    // What is on now on Daily News: its details, then play it.
    // On air with three minutes to go at least (4 px a minute; the grid's clock may be a minute
    // behind), so it is still on when its details open: at the end of a programme, the next.
    const onAir = await openDetails(
      'Daily News',
      (b, i, blocks, grid) => b.nowPlaying && b.right - (grid.nowLine.left + grid.nowLine.width / 2) >= 3 * 4,
      'the programme on air on Daily News, three minutes from its end or more',
      { timeoutMs: 5 * 60000 },
    );
    const details = await session.evaluate(() => ({
      title: document.querySelector('.epg-detail-title')?.textContent,
      channel: document.querySelector('.epg-detail-channel-name')?.textContent,
      live: document.querySelector('.epg-live-badge')?.textContent ?? null,
    }));
    assert.deepEqual(details, { title: onAir.title, channel: 'Daily News', live: 'LIVE' });
    await look('2-details', '.epg-detail-panel');
    await clickButton(session, 'Watch Now');
    await session.waitForPage(() => document.querySelector('.player-channel-name')?.textContent === 'Daily News', { what: 'the player on Daily News' });
    await session.waitForPage(() => document.activeElement?.classList.contains('player-overlay'), { what: 'the player to take the keyboard' });
    await harness.screenshot('2-player');
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.player-overlay') === null, { what: 'Escape to close the player' });
    await pressEscapeUntil('.epg-detail-overlay', 'the details to close');
    assert.deepEqual((await storedJson(`lumetra-recently-watched-${connectionId}`)).map((r) => r.channelId), ['xtream-101'], 'played channels are recently watched');

    // A programme later today on Global News 24: a reminder that is not due during the walk. The
    // first that starts half an hour after the now line (4 px a minute) or later, wherever the
    // minute of the run puts the programmes' edges.
    const later = await openDetails(
      'Global News 24',
      (b, i, blocks, grid) => {
        const nowX = grid.nowLine.left + grid.nowLine.width / 2;
        return b.left >= nowX + 30 * 4 && b.left < grid.visibleGrid.right - 20 && !blocks.slice(0, i).some((x) => x.left >= nowX + 30 * 4);
      },
      'the first programme on Global News 24 half an hour or more from now',
    );
    await clickButton(session, '🔕 Remind Me');
    await session.waitForPage(() => document.querySelector('.epg-detail-remind.active')?.textContent.trim() === '🔔 Reminder Set', { what: '"🔔 Reminder Set"' });
    const [reminder] = await storedJson(`lumetra-reminders-${connectionId}`);
    assert.equal(reminder.programTitle, later.title);
    assert.ok(reminder.startTime - Date.now() > 20 * 60000, `the reminder is not due during the walk (starts ${Math.round((reminder.startTime - Date.now()) / 60000)} min from now)`);
    remindedLater = { title: reminder.programTitle, startTime: reminder.startTime };
    await pressEscapeUntil('.epg-detail-overlay', 'the details to close');
    await waitFor(async () => (await gridLayout(session)).rows.find((r) => r.channel === 'Global News 24').blocks.some((b) => b.reminder === '🔔'), {
      what: 'the 🔔 mark in the grid',
    });

    // A click on the channel's name shows its information.
    await clickXPath(session, `${channelItemXPath('Global News 24')}//div[contains(@class,'epg-channel-name')]`, { what: 'the Global News 24 row' });
    const info = await session.waitForPage(
      () => {
        const p = document.querySelector('.channel-info-panel');
        return p && { name: p.querySelector('.channel-info-name')?.textContent, sections: [...p.querySelectorAll('.channel-info-section-label')].map((e) => e.textContent) };
      },
      { what: 'the channel information' },
    );
    assert.match(info.name, /Global News 24/);
    assert.deepEqual(info.sections, ['Now Playing', 'Up Next']);
    await look('2-channel-info', '.channel-info-panel');
    await pressEscapeUntil('.channel-info-panel', 'the channel information to close');

    // The help, by its button and by "?", closed by "?" and by Escape.
    await clickTitled(session, 'Keyboard Shortcuts (?)');
    const help = await waitFor(() => shortcutsView(session), { what: 'the shortcut help' });
    assert.equal(help.title, 'Keyboard Shortcuts');
    assert.deepEqual(help.sections.map((s) => [s.title, s.rows.length]), [['Guide', 18], ['Video Player', 8]]);
    assert.deepEqual(help.sections[0].rows[0], { keys: ['↑ ↓'], ors: 0, label: 'Navigate channels' });
    assert.deepEqual(help.sections[0].rows.at(-1), { keys: ['Escape'], ors: 0, label: 'Close popup / exit fullscreen' });
    assert.deepEqual(help.sections[1].rows[1], { keys: ['←', '→', 'G'], ors: 2, label: 'Open mini guide' });
    assert.equal(help.hint, 'Press ? or Escape to close');
    await look('2-shortcuts', '.shortcuts-panel');
    await session.pressKeys('?');
    await session.waitForPage(() => document.querySelector('.shortcuts-overlay') === null, { what: '"?" to close the help' });
    await session.pressKeys('?');
    await waitFor(() => shortcutsView(session), { what: '"?" to open the help' });
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.shortcuts-overlay') === null, { what: 'Escape to close the help' });
  });

  stage('3. settings: General applies the theme and density, Playback stores its presets', async () => {
    const { session } = harness;
    await openSettings(session);
    const view = await settingsView(session);
    assert.deepEqual(view.tabs, ['General', 'Playback', 'Accounts', 'Connection', 'Favorites', 'Reminders', 'About', 'Back to Guide']);
    assert.deepEqual(view.active, ['General']);
    assert.equal(view.badge, '1', 'the Reminders badge counts the reminder to come');
    await look('3-general-midnight', '.settings-page');

    await clickText(session, '.theme-option', 'Light');
    assert.equal((await rootLook(session)).bg, themeBgs.light, 'the theme applies at once');
    await clickText(session, '.density-option', 'Compact');
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.settings-page') === null, { what: 'Escape to close the settings' });
    await assertLook('light', 'compact', 'after General');
    const stored = await storage();
    assert.deepEqual([stored['lumetra-theme'], stored['lumetra-density']], ['light', 'compact']);
    await look('3-guide-light-compact', '#root', gridLook);

    await openSettings(session, 'General');
    assert.deepEqual(await settingsTexts(session, '.theme-option.active .theme-name'), ['Light']);
    assert.deepEqual(await settingsTexts(session, '.density-option.active'), ['Compact']);
    await look('3-general-light', '.settings-page');

    await showSettingsTab(session, 'Playback');
    assert.deepEqual(await settingsTexts(session, '.playback-mode-option .playback-mode-name'), ['Fast Start', 'Balanced', 'Stable']);
    await clickXPath(session, "//button[contains(@class,'playback-mode-option')][.//span[normalize-space(.)='Stable']]", { what: 'Stable' });
    await clickXPath(session, "//div[contains(@class,'settings-toggle-row')][.//div[normalize-space(.)='Show stream diagnostics']]//label[contains(@class,'settings-switch')]", {
      what: 'the diagnostics switch',
    });
    await waitFor(async () => (await storedJson('lumetra-playback-settings'))?.showDiagnostics === true, { what: 'the diagnostics switch to be stored' });
    assert.deepEqual(await storedJson('lumetra-playback-settings'), { streamingMode: 'stable', preferStability: true, showDiagnostics: true });
    assert.deepEqual(await settingsTexts(session, '.playback-mode-option.active .playback-mode-name'), ['Stable']);
    await look('3-playback', '.settings-page');
  });

  stage('3. settings: Accounts renames, adds an M3U connection, and switches back', async () => {
    const { session } = harness;
    await showSettingsTab(session, 'Accounts');
    assert.deepEqual(await accountRows(session), [{ name: 'Walk Provider', type: 'Xtream', active: true, badge: 'Active', buttons: ['Remove'] }]);
    // Escape while renaming cancels the rename and keeps the page open.
    await clickXPath(session, "//span[contains(@class,'account-item-name')]", { what: 'the account name' });
    await session.waitForPage(() => document.activeElement?.classList.contains('account-name-input'), { what: 'the rename field' });
    await typeText(session, 'Nope');
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.account-name-input') === null, { what: 'Escape to cancel the rename' });
    assert.deepEqual(
      [(await settingsView(session))?.active, (await storedJson('lumetra-connections'))[0].name],
      [['Accounts'], 'Walk Provider'],
      'the page stays open and the name unchanged',
    );
    await clickXPath(session, "//span[contains(@class,'account-item-name')]", { what: 'the account name' });
    await session.waitForPage(() => document.activeElement?.classList.contains('account-name-input'), { what: 'the rename field' });
    await session.pressKeys(Keys.Control, 'a');
    await typeText(session, 'Walk TV');
    await session.pressKeys(Keys.Enter);
    await session.waitForPage(() => document.querySelector('.account-item-name')?.textContent === 'Walk TV', { what: 'the new name' });
    assert.equal((await storedJson('lumetra-connections'))[0].name, 'Walk TV');
    await look('3-accounts', '.settings-page');

    // A second connection through the wizard in add mode.
    await clickButton(session, '+ Add Connection');
    await session.waitForPage(() => document.querySelector('.wizard-step-title')?.textContent === 'Choose your source', { what: 'the wizard in add mode' });
    assert.deepEqual(await wizardView(session), { heading: 'Choose your source', dots: 3, buttons: ['Cancel', 'Next'] });
    await clickXPath(session, "//button[contains(@class,'wizard-type-card')][.//span[normalize-space(.)='M3U Playlist']]", { what: 'the M3U card' });
    await clickButton(session, 'Next');
    await session.type('#wiz-playlist', `${provider.url}/playlist.m3u`);
    await clickButton(session, 'Next');
    await session.waitForPage(() => document.querySelector('.wizard-step-title')?.textContent === "You're all set!", { timeoutMs: 60000, what: 'the M3U load' });
    await look('3-add-done', '.wizard-card');
    await clickButton(session, 'Open Guide');
    await waitForGuide(session, { minPrograms: withGuide });
    m3uId = (await storage())['lumetra-active-connection'];
    assert.notEqual(m3uId, connectionId, 'the new connection is the active one');
    assert.deepEqual(await starredChannels(session), [], 'favourites belong to their connection');
    await assertLook('light', 'compact', 'on the M3U connection');

    await openSettings(session, 'Accounts');
    const rows = await accountRows(session);
    assert.deepEqual(rows.map((r) => [r.name, r.type, r.active, r.buttons]), [
      ['Walk TV', 'Xtream', false, ['Switch', 'Remove']],
      [rows[1].name, 'M3U', true, ['Remove']],
    ]);
    await look('3-accounts-two', '.settings-page');
    await clickButton(session, 'Switch');
    await session.waitForPage(() => document.querySelector('.settings-page') === null, { what: '"Switch" to close the settings' });
    await waitForGuide(session, { minPrograms: withGuide });
    await waitFor(async () => (await storage())['lumetra-active-connection'] === connectionId, { what: 'the Xtream connection to be active again' });
    await waitFor(async () => (await starredChannels(session)).length === 2, { what: "the Xtream connection's stars" });
    await waitFor(async () => (await topBar(session))?.status === null, { timeoutMs: 30000, what: 'the background guide load to end' });
  });

  stage('3. settings: Connection tests both servers and shows each result on its row', async () => {
    const { session } = harness;
    await openSettings(session, 'Connection');
    const [description] = await settingsTexts(session, '.settings-description');
    assert.equal(description, 'Connected via Xtream Codes. Manage server URLs below — the first is primary, fallbacks are tried in order.');
    assert.deepEqual(await serverRows(session), [
      { url: provider.url, primary: true, dot: 'plain', latency: null, error: null },
      { url: provider.mountUrl('backup'), primary: false, dot: 'plain', latency: null, error: null },
    ]);
    await provider.addFault({ path: '/player_api.php', mount: 'backup', status: 503 });
    try {
      await clickButton(session, 'Test All');
      await waitFor(async () => (await serverRows(session)).every((r) => r.dot === 'online' || r.dot === 'offline'), { timeoutMs: 30000, what: 'both tests to end' });
    } finally {
      await provider.clearFaults();
    }
    const [primary, backup] = await serverRows(session);
    assert.equal(primary.dot, 'online');
    assert.match(primary.latency, /^\d+ms$/);
    assert.deepEqual([backup.dot, backup.error, backup.latency], ['offline', 'HTTP 503', null]);
    await look('3-connection', '.settings-page');

    // The order is the stored order: moving the fallback up makes it the primary, and back.
    const stored = async () => {
      const record = (await storedJson('lumetra-connections')).find((c) => c.id === connectionId);
      return [record.server, ...(record.fallbackServers ?? [])];
    };
    await clickXPath(session, "(//button[@title='Move up'])[2]", { what: 'the second row\'s "Move up"' });
    await waitFor(async () => (await serverRows(session))[0].url === provider.mountUrl('backup'), { what: 'the fallback to move up' });
    assert.deepEqual((await serverRows(session)).map((r) => [r.url, r.primary]), [[provider.mountUrl('backup'), true], [provider.url, false]]);
    assert.deepEqual(await stored(), [provider.mountUrl('backup'), provider.url]);
    await clickXPath(session, "(//button[@title='Move down'])[1]", { what: 'the first row\'s "Move down"' });
    await waitFor(async () => (await serverRows(session))[0].url === provider.url, { what: 'the primary to move back' });
    assert.deepEqual(await stored(), [provider.url, provider.mountUrl('backup')]);

    // A server typed again is dropped silently; the field empties.
    await session.type('.server-add-input', provider.url.replace(/^http:\/\//, ''));
    await clickButton(session, 'Add');
    await session.waitForPage(() => document.querySelector('.server-add-input')?.value === '', { what: 'the add field to empty' });
    assert.equal((await serverRows(session)).length, 2, 'no second row for the same server');

    // The User-Agent is stored with the record and sent from the next start on.
    await session.type('.settings-user-agent', userAgent);
    await clickButton(session, 'Save');
    await waitFor(async () => (await storedJson('lumetra-connections')).find((c) => c.id === connectionId).userAgent === userAgent, {
      what: 'the User-Agent to be stored',
    });
  });

  stage('3. settings: Favorites exports the file, clears, and imports it back', async () => {
    const { session } = harness;
    await showSettingsTab(session, 'Favorites');
    assert.deepEqual((await settingsView(session)).descriptions, ['2 favorite channels.']);
    // A cancelled save dialog writes nothing and says nothing.
    let logStart = harness.programLog().length;
    answers.queue(null);
    await clickButton(session, 'Export Favorites');
    await waitFor(() => /\[dialog\] save "lumetra-favorites-[\d-]+\.json" -> null/.test(harness.programLog().slice(logStart)), { what: 'the cancelled save dialog' });
    assert.equal((await settingsView(session)).status, null, 'no message after a cancel');

    // A JSON file without a favourites list.
    const other = join(scratch, 'not favourites.json');
    writeFileSync(other, JSON.stringify([{ id: 'xtream-101', name: 'UK: Daily News HD' }]));
    answers.queue(other);
    await clickButton(session, 'Import Favorites');
    await session.waitForPage(() => document.querySelector('.settings-status')?.textContent === 'Invalid file — no favorites found.', { what: 'the invalid-file status' });

    // A file far larger than any favourites file (1 GiB, sparse) is refused before it is read.
    const huge = join(scratch, 'huge favourites.json');
    writeFileSync(huge, '{"favorites": [');
    truncateSync(huge, 1024 ** 3);
    answers.queue(huge);
    await clickButton(session, 'Import Favorites');
    await session.waitForPage(() => document.querySelector('.settings-status')?.textContent === 'The file is too large to be a favorites file', {
      what: 'the too-large status',
    });
    await look('3-favorites-too-large', '.settings-page');
    rmSync(huge);

    const file = join(scratch, 'walk favourites.json');
    logStart = harness.programLog().length;
    answers.queue(file);
    const before = Date.now();
    await clickButton(session, 'Export Favorites');
    await session.waitForPage(() => document.querySelector('.settings-status')?.textContent === 'Exported 2 favorites.', { what: 'the export status' });
    const after = Date.now();
    // The day of the export (a run across midnight may see either); the line reaches the log a
    // little after the page shows the status.
    const days = [...new Set([before, after].map((t) => new Date(t).toISOString().slice(0, 10)))];
    await waitFor(() => days.some((day) => harness.programLog().slice(logStart).includes(`[dialog] save "lumetra-favorites-${day}.json" -> ${JSON.stringify(file)}`)), {
      what: `the save dialog to suggest the dated name (${days.join(' or ')})`,
    });

    const bytes = readFileSync(file);
    const text = bytes.toString('utf8');
    assert.notEqual(bytes[0], 0xef, 'no byte-order mark');
    assert.notEqual(text.at(-1), '\n', 'no newline at the end');
    const parsed = JSON.parse(text);
    assert.equal(text, JSON.stringify(parsed, null, 2), 'indented by two spaces');
    assert.deepEqual(Object.keys(parsed), ['version', 'exportedAt', 'favorites']);
    assert.match(parsed.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const at = Date.parse(parsed.exportedAt);
    assert.ok(at >= before - 1000 && at <= after, `exportedAt ${parsed.exportedAt} is the moment of the export`);
    const favourites = catalogStreams
      .filter((s) => ['xtream-101', 'xtream-105'].includes(`xtream-${s.stream_id}`))
      .map((s) => ({ id: `xtream-${s.stream_id}`, name: s.name, group: groupOf[s.category_id], number: s.num }));
    assert.deepEqual(parsed, { version: 1, exportedAt: parsed.exportedAt, favorites: favourites });
    assert.deepEqual(parsed.favorites.map((f) => Object.keys(f)), [['id', 'name', 'group', 'number'], ['id', 'name', 'group', 'number']]);
    await look('3-favorites-exported', '.settings-page');

    await clickButton(session, 'Clear All');
    assert.deepEqual(await settingsTexts(session, '.settings-confirm-text'), ['Remove all 2 favorites?']);
    await clickButton(session, 'Yes, Clear');
    await session.waitForPage(() => document.querySelector('.settings-status')?.textContent === 'Favorites cleared.', { what: 'the clear status' });
    const cleared = await settingsView(session);
    assert.deepEqual(cleared.descriptions, ['No favorites yet. Star channels in the guide to add them here.']);
    assert.deepEqual(cleared.buttons, [{ text: 'Export Favorites', disabled: true }, { text: 'Import Favorites', disabled: false }]);
    assert.deepEqual(await storedJson(`lumetra-favorites-${connectionId}`), []);

    answers.queue(file);
    await clickButton(session, 'Import Favorites');
    await session.waitForPage(() => document.querySelector('.settings-status')?.textContent === 'Imported 2 favorites.', { what: 'the import status' });
    assert.deepEqual((await settingsView(session)).descriptions, ['2 favorite channels.']);
    assert.deepEqual(new Set(await storedJson(`lumetra-favorites-${connectionId}`)), new Set(['xtream-101', 'xtream-105']));
    await look('3-favorites-imported', '.settings-page');
  });

  stage('3. settings: Reminders lists the reminder; About shows the version and its update states', async () => {
    const { session } = harness;
    await showSettingsTab(session, 'Reminders');
    const view = await settingsView(session);
    assert.deepEqual(view.titles, ['Followed Shows', 'Upcoming Reminders']);
    assert.equal(view.descriptions[1], "You'll be notified 5 minutes before each show starts.");
    const rows = await session.evaluate(() =>
      [...document.querySelectorAll('.reminder-item')].map((item) => ({
        title: item.querySelector('.reminder-title')?.textContent,
        meta: item.querySelector('.reminder-meta')?.textContent,
        button: item.querySelector('button')?.getAttribute('title'),
      })),
    );
    assert.equal(rows.length, 1, JSON.stringify(rows));
    assert.equal(rows[0].title, remindedLater.title);
    assert.match(rows[0].meta, /^Ch\. 2 · Global News 24 · .*\d\d.\d\d/);
    assert.equal(rows[0].button, 'Cancel reminder');
    await look('3-reminders', '.settings-page');

    await showSettingsTab(session, 'About');
    const about = () =>
      session.evaluate(() => ({
        version: document.querySelector('.about-version')?.textContent,
        stats: [...document.querySelectorAll('.about-stat')].map((s) => [s.querySelector('.about-stat-label').textContent, s.querySelector('.about-stat-value').textContent]),
        update: document.querySelector('.about-update')?.textContent.trim(),
        notes: [...document.querySelectorAll('.update-notes li')].map((li) => li.textContent),
      }));
    let state = await about();
    assert.equal(state.version, 'Version ' + programVersion);
    assert.deepEqual(state.stats, [['Channels', String(catalogStreams.length)], ['Favorites', '2'], ['Reminders', '1']]);
    assert.equal(state.update, 'Check for Updates');

    updates.setUpdateReply({ status: 204 });
    await clickButton(session, 'Check for Updates');
    await session.waitForPage(() => document.querySelector('.about-update')?.textContent === "You're on the latest version!", { what: 'the up-to-date state' });
    await look('3-about-latest', '.settings-page');

    updates.setUpdateReply({ status: 500, body: 'internal error\n' });
    await showSettingsTab(session, 'Favorites');
    await showSettingsTab(session, 'About');
    assert.equal((await about()).update, 'Check for Updates', 'the tab starts afresh');
    await clickButton(session, 'Check for Updates');
    await session.waitForPage(() => document.querySelector('.about-update-error')?.textContent === 'Update check failed', { what: 'the failed check' });
    await look('3-about-failed', '.settings-page');

    offerUpdate('Lumetra 0.6.0\n- **Faster** guide loading\n* See the [release page](https://lumetra.tv/0.6.0)\nnot a bullet');
    await clickButton(session, 'Try Again');
    await session.waitForPage(() => document.querySelector('.about-update-version')?.textContent === '0.6.0', { what: 'the update offered' });
    state = await about();
    assert.deepEqual(state.notes, ['Faster guide loading', 'See the release page']);
    assert.ok(state.update.startsWith('Update available: v0.6.0Download & Install'), state.update);
    await look('3-about-available', '.settings-page');
    updates.setUpdateReply({ status: 204 });
    await closeSettings(session);
  });

  stage('4. a reminder due within five minutes fires as a toast and lands in the bell', async () => {
    // A guide in which Daily News has a show starting four to five minutes from now.
    const title = 'Walk Reminder Show';
    // Under the five minutes of the lead, and far enough ahead that a slow restart still sees it come.
    const startMs = Math.ceil((Date.now() + 4 * 60000) / 60000) * 60000;
    await provider.setStatic({
      path: '/xmltv.php',
      headers: { 'Content-Type': 'application/xml; charset=utf-8' },
      body: guideWithProgramme({ streams: catalogStreams, channel: 'dailynews.e2e', title, startMs }),
    });
    try {
      await restart();
      await waitForGuide(harness.session, { minPrograms: withGuide });
      // The fresh guide replaces the cached one in the background.
      await openDetails('Daily News', (b) => b.title === title, `"${title}" in the grid`);
    } finally {
      await provider.clearStatics();
    }
    const { session } = harness;
    const setAt = Date.now();
    await clickButton(session, '🔕 Remind Me');
    await session.waitForPage(() => document.querySelector('.epg-detail-remind.active') !== null, { what: 'the reminder to be set' });
    await pressEscapeUntil('.epg-detail-overlay', 'the details to close');

    // Due at once (five minutes ahead of its start): the checker's next pass, at most 30 s away, fires it.
    const toast = await waitForToast(session, title, { timeoutMs: 45000 });
    // The minutes left when it fired, somewhere between the click and the toast seen.
    const left = (at) => Math.max(0, Math.round((startMs - at) / 60000));
    const said = Number(/^Starting in (\d+) minutes? on UK: Daily News HD$/.exec(toast.body)?.[1]);
    assert.ok(said >= left(Date.now()) && said <= left(setAt), `"${toast.body}": between ${left(Date.now())} and ${left(setAt)} minutes`);
    assert.deepEqual(toast.buttons, ['Watch Now', 'Dismiss']);
    // The card leaves the keyboard where it was: a toast never takes the focus.
    assert.equal((await toastView(session)).toasts.find((t) => t.title === title)?.focused ?? null, null, 'the toast leaves the focus alone');
    const badge = await waitFor(async () => (await bellView(session)).badge, { timeoutMs: 8000, what: 'the bell badge' });
    assert.equal(badge, '1');
    await look('4-toast', '#root', gridLook);
    const [fired] = (await storedJson(`lumetra-reminders-${connectionId}`)).filter((r) => r.programTitle === title);
    assert.equal(fired.notified, true);

    await clickButton(session, 'Dismiss', { cls: 'toast-close' });
    await session.waitForPage(() => document.querySelector('.toast-notification') === null, { what: 'the toast to go' });
    const bellFrom = Date.now();
    await clickTitled(session, 'Notifications');
    const bell = await waitFor(async () => {
      const v = await bellView(session);
      return v.open && v;
    }, { what: 'the bell panel' });
    assert.equal(bell.badge, null, 'opening the panel marks the entries seen');
    const age = await ageOfLatestNotice(bellFrom);
    assert.deepEqual(bell.entries, [{ title, body: toast.body, time: bell.entries[0]?.time, unseen: true, buttons: ['Watch'] }]);
    assert.ok(age.includes(bell.entries[0].time), `the notice's age "${bell.entries[0].time}" is one of ${age}`);
    await look('4-bell', '.notification-panel');

    await clickButton(session, 'Watch', { cls: 'notification-item-watch' });
    await session.waitForPage(() => document.querySelector('.player-channel-name')?.textContent === 'Daily News', { what: 'the player on Daily News' });
    assert.equal((await bellView(session)).open, false, 'Watch closes the panel');
    await session.waitForPage(() => document.activeElement?.classList.contains('player-overlay'), { what: 'the player to take the keyboard' });
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.player-overlay') === null, { what: 'Escape to close the player' });
  });

  stage('5. a restart keeps the theme, density, favourites, filters, reminders and history', async () => {
    const { session } = harness;
    // Filters to keep: UK & Ireland (all), with guide data only.
    await clickXPath(session, "//button[contains(@class,'epg-filter-toggle')]", { what: 'the region picker' });
    await clickRegion(session, 'UK & Ireland');
    await clickText(session, '.epg-filter-category-item', 'All UK & Ireland');
    await clickToggle(session, 'Guide');
    await waitForCount(session, 4);
    const kept = await topBar(session);
    assert.deepEqual([kept.filter, kept.active], ['UK & Ireland (all)', ['Guide']]);
    const keys = [`lumetra-favorites-${connectionId}`, `lumetra-filters-${connectionId}`, `lumetra-reminders-${connectionId}`, 'lumetra-theme', 'lumetra-density'];
    const pick = (entries) => Object.fromEntries(keys.map((k) => [k, entries[k]]));
    const stored = pick(await storage());

    await provider.clearRequests();
    await restart();
    await waitForGuide(harness.session, { minPrograms: 2 });
    const s = harness.session;
    const api = await provider.requests('/player_api.php');
    assert.ok(api.length > 0, 'the stored connection logged in again');
    assert.deepEqual([...new Set(api.map((r) => r.headers['user-agent']))], [userAgent], 'the stored User-Agent goes with every provider call');
    assert.deepEqual(pick(await localStorageEntries(s)), stored, 'the records are as they were');
    const bar = await topBar(s);
    assert.deepEqual([bar.filter, bar.active, bar.count], ['UK & Ireland (all)', ['Guide'], '4 channels']);
    await assertLook('light', 'compact', 'after the restart');
    assert.deepEqual(await starredChannels(s), ['Daily News']);
    await waitFor(async () => (await gridLayout(s)).rows.find((r) => r.channel === 'Global News 24')?.blocks.some((b) => b.title === remindedLater.title && b.reminder === '🔔'), {
      what: "the kept reminder's mark",
      // The restart reads the cached guide and refreshes it meanwhile; on a busy machine that takes a while.
      timeoutMs: 30000,
    });
    await look('5-after-restart', '#root', gridLook);

    await openSettings(s, 'Reminders');
    // Both reminders are kept; the one that fired is listed while its show is still to come.
    const upcoming = (await storedJson(`lumetra-reminders-${connectionId}`))
      .filter((r) => r.startTime > Date.now() + 5000)
      .sort((a, b) => a.startTime - b.startTime)
      .map((r) => r.programTitle);
    assert.ok(upcoming.includes(remindedLater.title), JSON.stringify(upcoming));
    assert.deepEqual(await settingsTexts(s, '.reminder-item .reminder-title'), upcoming);
    await closeSettings(s);
    await clickTitled(s, 'Notifications');
    const bell = await waitFor(async () => {
      const v = await bellView(s);
      return v.open && v;
    }, { what: 'the bell panel' });
    assert.deepEqual(bell.entries.map((e) => [e.title, e.unseen]), [['Walk Reminder Show', false]], 'the history outlives the restart, seen');
    await s.pressKeys(Keys.Escape);
    await s.waitForPage(() => document.querySelector('.notification-panel') === null, { what: 'Escape to close the bell panel' });
    assert.equal((await topBar(s)).filter, 'UK & Ireland (all)', "the bell's Escape leaves the filters alone");
  });

  stage('6. removing the unused connection, then "+ Add Connection" and Cancel, leave the guide unchanged', async () => {
    const s = harness.session;
    // The guide's filters and the stored connections; the status line comes and goes with the refresh.
    const snapshot = async () => {
      const { status: _status, ...bar } = await topBar(s);
      return { bar, connections: await storedJson('lumetra-connections'), active: (await storage())['lumetra-active-connection'] };
    };
    // Removing the connection not in use changes nothing on screen; its records go with it.
    const guideBefore = await snapshot();
    await openSettings(s, 'Accounts');
    await clickXPath(s, "(//div[contains(concat(' ', normalize-space(@class), ' '), ' account-item ')])[2]//button[normalize-space(.)='Remove']", { what: 'the M3U row\'s "Remove"' });
    assert.deepEqual((await accountRows(s))[1].buttons, ['Switch', 'Confirm', 'Cancel']);
    await clickButton(s, 'Confirm');
    await s.waitForPage(() => document.querySelector('.settings-page') === null, { what: '"Confirm" to close the settings' });
    await waitFor(async () => (await storedJson('lumetra-connections')).length === 1, { what: 'the M3U connection to go' });
    assert.deepEqual(Object.keys(await storage()).filter((k) => k.endsWith(m3uId)), [], "the removed connection's records are gone");
    const before = await snapshot();
    assert.deepEqual(before.connections, guideBefore.connections.filter((c) => c.id !== m3uId));
    assert.deepEqual(before.bar, guideBefore.bar, 'the guide is as it was');
    await openSettings(s, 'Accounts');
    await clickButton(s, '+ Add Connection');
    await s.waitForPage(() => document.querySelector('.wizard-step-title')?.textContent === 'Choose your source', { what: 'the wizard in add mode' });
    assert.deepEqual(await wizardView(s), { heading: 'Choose your source', dots: 3, buttons: ['Cancel', 'Next'] });
    await look('6-add-connection', '.wizard-card');
    await clickButton(s, 'Cancel');
    await waitForGuide(s, { minPrograms: 2 });
    await waitForCount(s, 4);
    assert.deepEqual(await snapshot(), before);
    assert.equal(before.active, connectionId);
    await assertLook('light', 'compact', 'after the cancelled wizard');
  });

  stage('7. an update offered at start shows its toast; "View Update" leads to About, and installing ends the program', async () => {
    offerUpdate('- Faster guide loading');
    const { pids } = await restart();
    const s = harness.session;
    await waitForGuide(s, { minPrograms: 2 });
    const toast = await waitForToast(s, 'Update Available: v0.6.0', { timeoutMs: 30000 });
    assert.equal(updates.requests(updatePath, { pids }).length, 1, 'one check, 5 s after start');
    assert.deepEqual([toast.body, toast.buttons], ['A new version is ready to download and install.', ['View Update', 'Dismiss']]);
    assert.equal((await toastView(s)).toasts[0]?.focused ?? null, null, 'the update toast leaves the focus alone');
    await waitFor(async () => (await bellView(s)).badge === '1', { timeoutMs: 8000, what: 'the update in the bell' });
    await look('7-update-toast', '#root', gridLook);

    // The bell keeps it too, with "Update" and no "Watch".
    const bellFrom = Date.now();
    await clickTitled(s, 'Notifications');
    const bell = await waitFor(async () => {
      const v = await bellView(s);
      return v.open && v;
    }, { what: 'the bell panel' });
    const age = await ageOfLatestNotice(bellFrom);
    assert.deepEqual(bell.entries[0], { title: 'Update Available: v0.6.0', body: toast.body, time: bell.entries[0]?.time, unseen: true, buttons: ['Update'] });
    assert.ok(age.includes(bell.entries[0].time), `the notice's age "${bell.entries[0].time}" is one of ${age}`);
    await look('7-bell-update', '.notification-panel');
    await clickTitled(s, 'Notifications');
    await s.waitForPage(() => document.querySelector('.notification-panel') === null, { what: 'the bell to close' });

    await clickButton(s, 'View Update');
    await s.waitForPage(() => document.querySelector('.settings-sidebar-item.active')?.textContent.includes('About'), { what: 'the settings on About' });
    assert.equal((await toastView(s)).toasts.length, 0, 'the action dismisses its toast');
    await clickButton(s, 'Check for Updates');
    await s.waitForPage(() => document.querySelector('.about-update-version')?.textContent === '0.6.0', { what: 'the update offered' });
    await look('7-about-available', '.settings-page');
    await clickButton(s, 'Download & Install');
    await harness.waitForProgramExit({ timeoutMs: 30000 });
    const lines = launchLog(launchLogPath);
    assert.equal(lines.length, 1, JSON.stringify(lines));
    const [{ file }] = lines;
    try {
      assert.match(basename(file), /\.deb$/);
      assert.ok(readFileSync(file).equals(release.deb), 'the launcher got the downloaded package');
    } finally {
      if (dirname(dirname(file)) === tmpdir()) rmSync(dirname(file), { recursive: true, force: true });
    }
    await harness.quit().catch(() => {});
  });

  test('faint text in none of the screenshots', () => {
    assert.deepEqual(faint, []);
  });
});

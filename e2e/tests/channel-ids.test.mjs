// A channel keeps what the user gave it while the provider edits the playlist: an M3U playlist with
// regional variants sharing a tvg-id, a channel without one and long names; a profile of the older
// kind (favourites kept by position) moved once at the next open; stars, a reminder and a recently
// watched channel set in the real window; then a channel inserted at the top and the rest reversed on
// the provider, and the program reopened: the same channels carry them. On the way, every name or
// title the window cuts with an ellipsis has its whole text on hover, and the channel information
// shows a long name whole.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { Harness, Keys, Wizard, clickButton, clickXPath, localStorageEntries, startFakeProvider, waitFor, waitForGuide } from '../lib/index.mjs';
import { channelItemXPath, clickToggle, starredChannels } from '../lib/app.mjs';
import { gridLayout } from '../lib/look.mjs';
import { playerKey } from '../lib/playback.mjs';
import { lookAt, quickTuneView, waitForPlayerView } from '../lib/player.mjs';
import { stagedWalk } from '../lib/stages.mjs';

// tvg-ids of the fake guide, so every channel with one has programmes.
const entries = [
  { tvgId: 'dailynews.e2e', name: 'UK: Daily News HD', shown: 'Daily News', group: 'News', stream: 101 },
  { tvgId: 'sportsarena.e2e', name: 'Sports Arena North', shown: 'Sports Arena North', group: 'Sports', stream: 103 },
  { tvgId: 'sportsarena.e2e', name: 'Sports Arena South', shown: 'Sports Arena South', group: 'Sports', stream: 203 },
  { name: 'Kids Planet', shown: 'Kids Planet', group: 'Kids', stream: 106 },
  { tvgId: 'cinema.e2e', name: 'Cinema Classics', shown: 'Cinema Classics', group: 'Movies', stream: 105 },
  { tvgId: 'erstes.e2e', name: 'A&E Latin America Brazil Feed (720p)', shown: 'A&E Latin America Brazil Feed (720p)', group: 'International', stream: 107 },
  { tvgId: 'globalnews.e2e', name: 'Global News 24', shown: 'Global News 24', group: 'News', stream: 102 },
  { tvgId: 'racing.e2e', name: 'KDFW-DT1 (1080p)', shown: 'KDFW-DT1 (1080p)', group: 'Local', stream: 104 },
];
const inserted = { tvgId: 'tokyo.e2e', name: 'Breaking 24', shown: 'Breaking 24', group: 'News', stream: 108 };
const shown = (list) => list.map((e) => e.shown);

let provider;
let harness;
let session;
let connectionId = null;

function servePlaylist(list) {
  const lines = [`#EXTM3U x-tvg-url="${provider.url}/guide.xml"`];
  for (const e of list) {
    lines.push(`#EXTINF:-1${e.tvgId ? ` tvg-id="${e.tvgId}"` : ''} group-title="${e.group}",${e.name}`, `${provider.url}/streams/${e.stream}.m3u8`);
  }
  return provider.setStatic({ path: '/ids.m3u', headers: { 'Content-Type': 'audio/x-mpegurl; charset=utf-8' }, body: lines.join('\r\n') + '\r\n' });
}

before(async () => {
  provider = await startFakeProvider({ name: 'channel-ids' });
  await servePlaylist(entries);
  harness = await Harness.start({ name: 'channel-ids', env: { LUMETRA_CONSOLE: '1' } });
  session = await harness.newSession();
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

const stage = stagedWalk(() => harness);

// A screenshot to look at; text drawn over text fails the walk.
async function look(label, css, options) {
  const { file, overlaps } = await lookAt(harness, label, css, options);
  assert.deepEqual(overlaps, [], `${file}: text clear of other text`);
}
const gridCovers = { covers: ['.epg-time-header', '.epg-corner-cell', '.epg-channel-list-fill'] };

/**
 * Texts under `css` that the window cuts with an ellipsis without their whole text on hover: an
 * element whose text overflows its box under text-overflow: ellipsis, and no title (its own or an
 * ancestor's) holding that text. The marks drawn before a text (star, bell) are not part of it.
 */
function cutWithoutTitle(css) {
  return session.evaluate((root) => {
    const faults = [];
    for (const e of document.querySelectorAll(`${root} *`)) {
      if (getComputedStyle(e).textOverflow !== 'ellipsis' || e.scrollWidth <= e.clientWidth) continue;
      const text = e.textContent.replace(/^[★🔔📺]\s*/u, '').trim();
      const title = e.closest('[title]')?.getAttribute('title') ?? '';
      if (!title.includes(text)) faults.push({ class: e.className, text, title });
    }
    return faults;
  }, css);
}

/** Texts under `css` cut with an ellipsis, to know the check above had something to look at. */
function cutTexts(css) {
  return session.evaluate(
    (root) => [...document.querySelectorAll(`${root} *`)].filter((e) => getComputedStyle(e).textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth).map((e) => e.textContent.trim()),
    css,
  );
}

async function storedRecord(base) {
  return JSON.parse((await localStorageEntries(session))[`lumetra-${base}-${connectionId}`] ?? 'null');
}

async function guideRows() {
  return (await gridLayout(session)).rows.map((r) => r.channel);
}

async function reminderMarks() {
  return (await gridLayout(session)).rows.filter((r) => r.blocks.some((b) => b.reminder)).map((r) => r.channel);
}

async function reopen() {
  await harness.restart();
  session = harness.session;
  await waitForGuide(session, { minPrograms: 1 });
}

describe('channels keep their stars, reminders and recent entries through playlist edits', () => {
  stage('an M3U playlist with regional variants and a channel without tvg-id loads; every channel is listed once "Guide" is off', async () => {
    const wizard = new Wizard(harness, { prefix: 'ids-wizard' });
    await wizard.toDetails('m3u');
    await wizard.fill('wiz-playlist', `${provider.url}/ids.m3u`);
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    await wizard.openGuide();
    await waitForGuide(session, { minPrograms: 1 });
    connectionId = (await localStorageEntries(session))['lumetra-active-connection'];
    assert.ok(connectionId, 'the connection is the active one');
    // The guide-only filter hides the channel without a guide; the user turns it off.
    await clickToggle(session, 'Guide');
    await waitFor(async () => (await guideRows()).length === entries.length, { what: 'every channel listed' });
    assert.deepEqual(await guideRows(), shown(entries), 'whole names: "KDFW-DT1 (1080p)" is not cut to "DT1"');
    assert.equal((await localStorageEntries(session))[`lumetra-channel-ids-${connectionId}`], 'content', 'a new connection needs no move');
    await look('1-grid', '#root', gridCovers);
    assert.ok((await cutTexts('.epg-channel-list')).includes('A&E Latin America Brazil Feed (720p)'), 'the long name is cut in the channel column');
    assert.deepEqual(await cutWithoutTitle('#root'), [], 'every cut text has its whole text on hover');
  });

  stage('favourites of the older kind, kept by position, move once to their channels at the next open', async () => {
    // What the version with position ids left: the 7th channel of the list and one that no longer exists.
    await session.evaluate((id) => {
      localStorage.setItem(`lumetra-favorites-${id}`, JSON.stringify(['m3u-6', 'm3u-99']));
      localStorage.removeItem(`lumetra-channel-ids-${id}`);
    }, connectionId);
    await reopen();
    await waitFor(async () => (await starredChannels(session)).length > 0, { what: 'the moved star' });
    assert.deepEqual(await starredChannels(session), ['Global News 24'], 'the star of position 6 is on its channel');
    const favourites = await storedRecord('favorites');
    assert.equal(favourites.length, 2);
    assert.match(favourites[0], /^m3u-t[0-9a-z]+$/, 'a content id');
    assert.equal(favourites[1], 'm3u-99', 'an id that maps to nothing is kept');
    assert.equal((await localStorageEntries(session))[`lumetra-channel-ids-${connectionId}`], 'content', 'the connection is marked');
  });

  stage('stars, a reminder on one regional variant and a watched channel are set in the window', async () => {
    for (const name of ['Daily News', 'Sports Arena South', 'Kids Planet']) {
      await clickXPath(session, `${channelItemXPath(name)}//button[contains(@class,'epg-channel-fav')]`, { what: `the star of ${name}` });
    }
    await waitFor(async () => (await starredChannels(session)).length === 4, { what: 'four stars' });

    // A programme of the northern variant starting in more than 15 minutes (4 px a minute), so that its
    // reminder stays quiet during the walk: it marks that row, not the southern one.
    const grid = await gridLayout(session);
    const rowIndex = grid.rows.findIndex((r) => r.channel === 'Sports Arena North');
    const nowX = grid.nowLine.left + grid.nowLine.width / 2;
    const blockIndex = grid.rows[rowIndex].blocks.findIndex((b) => b.left > nowX + 60 && b.right <= grid.visibleGrid.right);
    assert.ok(blockIndex >= 0, 'a future programme in view on Sports Arena North');
    await clickXPath(session, `(//div[contains(@class,'epg-grid-row')])[${rowIndex + 1}]//button[contains(@class,'epg-program-block')][${blockIndex + 1}]`, { what: 'the programme' });
    await session.waitForElement('.epg-detail-panel');
    await clickButton(session, '🔕 Remind Me');
    await session.waitForPage(() => document.querySelector('.epg-detail-remind.active') !== null, { what: 'the reminder set' });
    await session.pressKeys(Keys.Escape);
    await waitFor(async () => (await reminderMarks()).length > 0, { what: 'the reminder mark' });
    assert.deepEqual(await reminderMarks(), ['Sports Arena North']);

    // The channel information shows a long name whole.
    await clickXPath(session, channelItemXPath('A&E Latin America Brazil Feed (720p)') + "//div[contains(@class,'epg-channel-name')]", { what: 'the long-named channel' });
    await session.waitForElement('.channel-info-panel');
    const info = await session.evaluate(() => {
      const name = document.querySelector('.channel-info-name');
      const spans = [...name.querySelectorAll('span')];
      return { text: spans.at(-1).textContent, cut: spans.some((s) => s.scrollWidth > s.clientWidth) || name.scrollWidth > name.clientWidth };
    });
    assert.deepEqual(info, { text: 'A&E Latin America Brazil Feed (720p)', cut: false });
    await look('3-channel-info-long-name', '.channel-info-panel');
    await clickButton(session, '×');
    await session.waitForPage(() => document.querySelector('.channel-info-panel') === null, { what: 'the panel to close' });

    // Watching a channel puts it among the recently watched.
    await clickXPath(session, channelItemXPath('Cinema Classics') + "//div[contains(@class,'epg-channel-name')]", { what: 'Cinema Classics' });
    await session.waitForElement('.channel-info-panel');
    await clickXPath(session, "//button[contains(@class,'epg-detail-watch')]", { what: 'Watch' });
    await waitForPlayerView(session, { open: true, channel: 'Cinema Classics' });
    await playerKey(session, 'g');
    await waitForPlayerView(session, { miniGuide: true });
    // Only looked at: a sliver of a programme at the mini guide's left edge may lie under the next one.
    await lookAt(harness, '4-mini-guide', '.mini-guide-overlay');
    assert.deepEqual(await cutWithoutTitle('.player-overlay'), [], 'the player and its mini guide cut no text without its whole text on hover');
    await session.pressKeys(Keys.Escape);
    await waitForPlayerView(session, { miniGuide: false });
    await playerKey(session, Keys.Escape);
    await session.waitForPage(() => document.querySelector('.player-overlay') === null, { what: 'the guide again' });
    await look('5-grid-marked', '#root', gridCovers);
  });

  stage('a channel inserted at the top and the rest reversed on the provider: after reopening, the same channels carry them', async () => {
    // The channel ids the records hold (a reminder may fire meanwhile: its programme can be minutes away).
    const heldIds = async () => ({
      favorites: await storedRecord('favorites'),
      recent: (await storedRecord('recently-watched')).map((r) => r.channelId),
      reminders: (await storedRecord('reminders')).map((r) => [r.id, r.channelId]),
    });
    const before = await heldIds();
    const edited = [inserted, ...[...entries].reverse()];
    await servePlaylist(edited);
    await reopen();
    await waitFor(async () => (await guideRows()).length === edited.length, { what: 'the edited list' });
    assert.deepEqual(await guideRows(), shown(edited), 'the list as the provider has it now');
    await waitFor(async () => (await starredChannels(session)).length === 4 && (await reminderMarks()).length === 1, { what: 'stars and the mark' });
    assert.deepEqual((await starredChannels(session)).sort(), ['Daily News', 'Global News 24', 'Kids Planet', 'Sports Arena South']);
    assert.deepEqual(await reminderMarks(), ['Sports Arena North'], 'the reminder stays on its variant');
    await look('6-grid-after-edit', '#root', gridCovers);

    // The records themselves did not change: the ids follow the channels, not their places.
    assert.deepEqual(await heldIds(), before);

    // Quick tune lists the watched channel first.
    await session.pressKeys('/');
    await session.waitForElement('.channel-search-overlay');
    await waitFor(async () => (await quickTuneView(session))?.label === 'Recently Watched', { what: 'the recently watched list' });
    assert.equal((await quickTuneView(session)).results[0].name, 'Cinema Classics');
    await look('7-quick-tune-recent', '.channel-search-overlay');
    assert.deepEqual(await cutWithoutTitle('.channel-search-overlay'), [], 'quick tune cuts no text without its whole text on hover');
    await session.pressKeys(Keys.Escape);
  });
});

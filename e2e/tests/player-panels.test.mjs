// The full-window player and its panels, walked as a user goes, in the real
// window against the fake Xtream provider: a channel played from the grid,
// channel up/down and back with the keyboard, the mini guide, quick tune,
// the stream settings with the diagnostics copy, the channel information
// over the player, full screen under a window manager and the Escape order
// out of it, then a reminder set from the grid with the keyboard alone.
// Every key is a real key press and every click a real pointer click; each
// panel is screenshotted and checked for text drawn over text.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { Harness, TestClock, Wizard, clickButton, halfHourMs, localStorageEntries, minuteMs, startFakeProvider, timeText, verifyProgramClock, waitFor, waitForGuide } from '../lib/index.mjs';
import { gridLayout } from '../lib/look.mjs';
import { doubleClick, lookAt, miniGuideLayout, miniGuideView, movePointer, playerView, quickTuneView, setDoubleClickTime, typeText, waitForPlayerView } from '../lib/player.mjs';
import {
  Keys,
  copyDiagnostics,
  playerKey,
  reportFields,
  setStreamVariants,
  streamsReady,
  waitForPlayback,
  watchPlayer,
} from '../lib/playback.mjs';
import { programWindow, screenSize, windowSnapshot } from '../lib/x11.mjs';
import { streams } from '../fake-provider/catalog.mjs';
import { buildGuide, guideChannels } from '../fake-provider/xmltv.mjs';
import { stagedWalk } from '../lib/stages.mjs';

const account = { user: 'e2e-user', pass: 'e2e-pass' };

// The channels with a guide, in list order, as the player's header names them (prefix and tags cut).
const shown = [
  ['Daily News', 101],
  ['Global News 24', 102],
  ['Sports Arena', 103],
  ['Racing Live', 104],
  ['Cinema Classics', 105],
  ['Erstes Testprogramm', 107],
  ['ニュース東京', 108],
  ['Orphan Channel', 109],
];
const names = shown.map(([name]) => name);
const streamPath = (id) => `/live/${account.user}/${account.pass}/${id}.m3u8`;
const idOf = (name) => shown.find(([n]) => n === name)[1];

let provider;
let harness;
let session;
// The program's clock: the mini guide opens at moments picked against the guide's half hours.
const clock = new TestClock();
// The guide as the provider served it.
let guide;

before(async () => {
  provider = await startFakeProvider({ name: 'player-panels' });
  // One fMP4 level per stream: channel changes start quickly and never hit a level switch.
  await setStreamVariants(provider, Object.fromEntries(streams.map((s) => [String(s.stream_id), 'fmp4-single'])));
  // The window manager makes full screen real; the secret store keeps the Xtream password.
  harness = await Harness.start({ name: 'player-panels', windowManager: true, secretStore: true, env: { LUMETRA_CONSOLE: '1' }, clock });
  // The mini guide's double-click stays one whatever the load; no row here takes two single clicks.
  setDoubleClickTime(harness, 5000);
  session = await harness.newSession();
  await streamsReady(provider);

  await new Wizard(harness, { prefix: 'wizard' }).connectXtream(provider.url, account);
  await waitForGuide(session, { minPrograms: names.length });
  const served = await provider.requests('/xmltv.php');
  assert.equal(served.length, 1, 'one guide download');
  guide = buildGuide(guideChannels({ streams }).map((c) => c.id), served[0].at);
  // The clock reaches every process of the program, the web process among them.
  const processes = await verifyProgramClock(harness, clock);
  assert.ok(processes.some((p) => p.name.startsWith('WebKitWebProces')), JSON.stringify(processes));
  console.log(`# the program's clock in ${processes.map((p) => p.name).join(', ')}`);
  await session.evaluate(watchPlayer);
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

const stage = stagedWalk(() => harness);

// Text over text fails the walk at once; faint text at the end.
const looks = [];
async function look(label, css, options) {
  const seen = await lookAt(harness, label, css, options);
  looks.push(seen);
  assert.deepEqual(seen.overlaps, [], `${seen.file}: text clear of other text`);
  return seen;
}

/** Waits until the provider has been asked for channel `id`'s stream since the last clearRequests. */
function streamAsked(id) {
  return waitFor(async () => (await provider.requests(streamPath(id))).length > 0, { timeoutMs: 15000, what: `a request for stream ${id}` });
}

const guideIdOf = (name) => streams.find((s) => s.epg_channel_id && shown.some(([n, id]) => n === name && id === s.stream_id)).epg_channel_id;
const programmesOf = (name) => guide.filter((p) => p.channel === guideIdOf(name));

/**
 * The first half hour, two minutes ahead at least, at which the programme of `playing` ends while
 * one of the rows `rows` has a programme that ended half an hour before: opened a minute before
 * it, the mini guide shows the one a minute from its end with the next starting in a minute, and
 * a sliver of the other at the start of its time line.
 */
function edgeBoundary(playing, rows) {
  const ends = (name) => new Set(programmesOf(name).map((p) => p.stop));
  for (let b = Math.ceil((clock.now() + 2 * minuteMs) / halfHourMs) * halfHourMs; b < guide.at(-1).stop; b += halfHourMs) {
    const sliver = rows.find((name) => ends(name).has(b - halfHourMs));
    if (ends(playing).has(b) && sliver) return { at: b, sliver };
  }
  throw new Error(`no half hour in the guide where ${playing} changes programme and a row did half an hour before`);
}

/** What must hold at any minute: the strips start at the time line, labels stay whole, no block reaches over the next. */
function assertMiniGuideLines(layout, when) {
  for (const row of layout.rows) {
    assert.ok(Math.abs(row.programs.left - layout.track.left) < 0.5, `${when}: ${row.name}'s strip starts at the time line (${row.programs.left} vs ${layout.track.left}${row.current ? ', the playing row' : ''})`);
    assert.ok(Math.abs(row.channel.right - row.programs.left) < 0.5, `${when}: ${row.name}'s channel cell ends where its strip starts`);
    row.blocks.forEach((b, i) => {
      const next = row.blocks[i + 1];
      if (b.left <= row.programs.left + 0.5 && next) assert.ok(b.right <= next.left + 0.5, `${when}: "${b.title}", cut at the start, ends where "${next.title}" starts (${b.right} vs ${next.left})`);
      if (b.titleShown) assert.ok(b.right - b.left >= 19.5, `${when}: "${b.title}" shows its title in ${b.right - b.left} px`);
    });
  }
  assert.ok(layout.detail.right <= layout.windowWidth + 0.5, `${when}: the detail pane ends inside the window (${layout.detail.right} of ${layout.windowWidth})`);
  const line = layout.nowLine;
  for (const m of layout.marks) {
    // The red now line never runs through a label's text: at most one pixel of either touches.
    const across = line && line.left < m.text.right - 1 && line.right > m.text.left + 1;
    if (across) assert.ok(line.top >= m.text.bottom - 1 || line.bottom <= m.text.top + 1, `${when}: the now line (${JSON.stringify(line)}) clear of the label "${m.label}" (${JSON.stringify(m.text)})`);
    assert.match(m.label, /^\d{1,2}:\d\d [AP]M$/, `${when}: every mark in one form`);
    assert.ok(m.left >= layout.track.left - 0.5 && m.right <= layout.track.right + 0.5, `${when}: the label "${m.label}" lies whole inside the track (${m.left}-${m.right} of ${layout.track.left}-${layout.track.right})`);
  }
}

/**
 * Clicks a button of the player's header, shown first by real pointer moves; the header hides
 * 3 s after the last activity, which a busy machine can let pass before the click lands, so the
 * moves and the click go again (as a user's would) until `done` holds.
 */
async function clickInHeader(css, done, what) {
  for (let attempt = 0; ; attempt++) {
    // Two moves to places the pointer was not at, as in the full-screen stage: one alone may be
    // taken for the pointer coming to rest.
    await movePointer(session, 660, 380 + attempt * 10);
    await movePointer(session, 700, 400 + attempt * 10);
    // No look at the header in between: on a busy machine one reading can take its 3 s.
    await session.click(css);
    try {
      return await waitFor(done, { timeoutMs: 5000, what });
    } catch (error) {
      if (attempt >= 5) throw error;
    }
  }
}

/** A grid row and its programme on air, with the XPath of that block (a click opens its details). */
async function onAirBlock(rowIndex) {
  const grid = await gridLayout(session);
  const row = grid.rows[rowIndex];
  const blockIndex = row.blocks.findIndex((b) => b.nowPlaying);
  assert.ok(blockIndex >= 0, `a programme on air on ${row.channel}`);
  const xpath = `(//div[contains(@class,'epg-grid-row')])[${rowIndex + 1}]//button[contains(@class,'epg-program-block')][${blockIndex + 1}]`;
  return { row, block: row.blocks[blockIndex], xpath };
}

describe('the full-window player and its panels', () => {
  stage('a programme on air in the grid, its details, "Watch Now": the channel plays in the player', async () => {
    const grid = await gridLayout(session);
    assert.deepEqual(grid.rows.map((r) => r.channel), names, 'the grid lists the channels with a guide, in order');
    await provider.clearRequests();
    const { block, xpath } = await onAirBlock(0);
    await (await session.find(xpath, { using: 'xpath' })).click();
    await session.waitForPage(() => document.querySelector('.epg-detail-panel') !== null, { what: 'the programme details' });
    const title = await session.evaluate(() => document.querySelector('.epg-detail-title')?.textContent);
    assert.equal(title, block.title);
    await clickButton(session, 'Watch Now');
    const view = await waitForPlayerView(session, { open: true, channel: 'Daily News', details: false });
    assert.equal(view.focus, 'player', 'the player takes the keyboard focus');
    await streamAsked(101);
    await waitForPlayback(session, { seconds: 3 });
  });

  stage('Down and Up step through the list; p and Backspace go back to the channel before', async () => {
    const steps = [
      [Keys.ArrowDown, 'Global News 24'],
      [Keys.ArrowUp, 'Daily News'],
      ['p', 'Global News 24'],
      [Keys.Backspace, 'Daily News'],
    ];
    for (const [key, name] of steps) {
      await provider.clearRequests();
      await playerKey(session, key);
      await waitForPlayerView(session, { channel: name }, { what: `"${name}" after the key ${JSON.stringify(key)}` });
      await streamAsked(idOf(name));
    }
    // The now/next bar follows the channel; the video plays the last one.
    await session.waitForPage(() => document.querySelector('.now-next-channel-name')?.textContent === 'Daily News', { what: 'the now/next bar for Daily News' });
    await waitForPlayback(session, { seconds: 2 });
  });

  stage('G opens the mini guide on the playing channel; arrows move it; Enter or a double-click switches and closes it; quick tune over it hands its keys back; untouched it closes by itself', async () => {
    // A minute before a half hour: Daily News's programme a minute from its end, the next starting
    // in a minute, and on one row a sliver of a programme at the start of the time line.
    const edge = edgeBoundary('Daily News', names.slice(0, 5));
    await clock.set(edge.at - minuteMs, session);
    await playerKey(session, 'g');
    const opened = await waitForPlayerView(session, { miniGuide: true, focus: 'mini-guide' });
    const lateMs = clock.now() - (edge.at - minuteMs);
    const before = await miniGuideLayout(session);
    assertMiniGuideLines(before, 'a minute before the half hour');
    const ended = programmesOf(edge.sliver).find((p) => p.stop === edge.at - halfHourMs);
    const sliverRow = before.rows.find((r) => r.name === edge.sliver);
    const [cut, after] = sliverRow.blocks;
    assert.equal(cut?.title, ended.title, `${edge.sliver} begins with the last minute of "${ended.title}" (opened ${lateMs} ms after the clock was set): ${JSON.stringify(sliverRow.blocks.slice(0, 2))}`);
    assert.ok(cut.right - cut.left < 20 && !cut.titleShown, `a sliver without a title: ${JSON.stringify(cut)}`);
    assert.ok(Math.abs(cut.right - after.left) < 0.5, `the next programme starts where the sliver ends: ${JSON.stringify([cut, after])}`);
    const ending = programmesOf('Daily News').find((p) => p.stop === edge.at);
    const starting = programmesOf('Daily News').find((p) => p.start === edge.at);
    await look('mini-guide-before-half-hour', '.mini-guide-overlay');
    assert.equal(opened.bar, 'hidden', 'the now/next bar gives way to the mini guide');
    assert.equal(opened.headerHidden, false, 'the header stays while the mini guide is open');
    let mg = await miniGuideView(session);
    assert.deepEqual(mg.rows.map((r) => r.name), names.slice(0, 5), 'five rows from the top of the list');
    assert.deepEqual(mg.rows.map((r) => [r.focused, r.current]), [[true, true], [false, false], [false, false], [false, false], [false, false]]);
    assert.ok(mg.rows.every((r) => r.programs > 0), 'every row has programmes on its time line');
    assert.deepEqual([mg.detail.name, mg.detail.label, mg.detail.title, mg.detail.next, mg.detail.action], ['Daily News', 'NOW', ending.title, starting.title, '● Watching']);
    assert.deepEqual(mg.hints, ['↑↓ Channels', '←→ Programs', 'Enter Switch', 'G / Esc Close']);
    assert.equal(mg.marks.filter((m) => m.now).length, 1, `one mark is the now mark: ${JSON.stringify(mg.marks)}`);

    await session.pressKeys(Keys.ArrowDown);
    await session.pressKeys(Keys.ArrowDown);
    await session.pressKeys(Keys.ArrowRight);
    mg = await waitFor(
      async () => {
        const v = await miniGuideView(session);
        return v.detail?.name === 'Sports Arena' && v.detail.label === 'UPCOMING' && v;
      },
      { timeoutMs: 5000, what: 'the mini guide on the next programme of Sports Arena' },
    );
    const focusedRow = mg.rows.find((r) => r.focused);
    assert.equal(focusedRow.name, 'Sports Arena');
    assert.equal(focusedRow.focusedProgram, mg.detail.title, 'the focused block is the programme the pane describes');
    assert.equal(mg.detail.action, 'Press Enter to watch');
    assert.equal((await playerView(session)).channel, 'Daily News', 'the arrows belong to the mini guide: no channel change');
    await look('mini-guide', '.mini-guide-overlay');

    await provider.clearRequests();
    await session.pressKeys(Keys.Enter);
    await waitForPlayerView(session, { channel: 'Sports Arena', miniGuide: false, focus: 'player' });
    await streamAsked(103);
    await session.waitForPage(
      () => document.querySelector('.mini-guide-overlay').getBoundingClientRect().top >= innerHeight - 1,
      { timeoutMs: 5000, what: 'the closed mini guide to slide below the window' },
    );

    // Half a minute after the half hour: the sliver has left the time line, and the mark of the
    // half hour is the now mark.
    await clock.set(Math.max(clock.now(), edge.at + 30000), session);
    // Ctrl+Space opens quick tune over it; Escape closes quick tune only, and the arrows are the
    // mini guide's again.
    await playerKey(session, 'G');
    await waitForPlayerView(session, { miniGuide: true, focus: 'mini-guide' });
    const past = await miniGuideLayout(session);
    assertMiniGuideLines(past, 'just after the half hour');
    assert.ok(!past.rows.find((r) => r.name === edge.sliver).blocks.some((b) => b.title === ended.title && b.right - b.left < 20), 'the sliver is gone');
    const nowMarks = past.marks.filter((m) => m.now).map((m) => m.label);
    assert.deepEqual(nowMarks, [timeText(edge.at)], 'the half hour just begun is the now mark');
    await look('mini-guide-after-half-hour', '.mini-guide-overlay');
    await session.pressKeys(Keys.Control, ' ');
    await waitForPlayerView(session, { quickTune: true, miniGuide: true });
    await waitFor(async () => (await quickTuneView(session))?.inputFocused, { timeoutMs: 5000, what: 'the quick tune input to take the focus' });
    await session.pressKeys(Keys.Escape);
    await waitForPlayerView(session, { quickTune: false, miniGuide: true, focus: 'mini-guide' }, { what: 'the focus back in the open mini guide' });
    await session.pressKeys(Keys.ArrowDown);
    await waitFor(async () => (await miniGuideView(session)).detail?.name === 'Racing Live', { timeoutMs: 5000, what: 'Down to move the mini guide' });

    // A double-click on a row plays its channel, and the mini guide closes.
    await provider.clearRequests();
    const row = (await session.findAll('.mini-guide-row'))[(await miniGuideView(session)).rows.findIndex((r) => r.name === 'Racing Live')];
    await doubleClick(session, row);
    await waitForPlayerView(session, { channel: 'Racing Live', miniGuide: false, focus: 'player' });
    await streamAsked(104);

    // Untouched, it closes after its ten seconds and the keys are the player's again.
    await playerKey(session, 'g');
    await waitForPlayerView(session, { miniGuide: true, focus: 'mini-guide' });
    await waitForPlayerView(session, { miniGuide: false, focus: 'player' }, { timeoutMs: 20000, what: 'the mini guide to close by itself' });
  });

  stage('"/" opens quick tune with the recently watched; typing finds a channel; Enter tunes to it', async () => {
    await playerKey(session, '/');
    await waitForPlayerView(session, { quickTune: true });
    let qt = await waitFor(async () => {
      const v = await quickTuneView(session);
      return v?.inputFocused && v;
    }, { timeoutMs: 5000, what: 'the quick tune input to take the focus' });
    assert.equal(qt.query, '', 'the "/" that opened it is not typed into it');
    assert.equal(qt.label, 'Recently Watched');
    assert.deepEqual(qt.results.map((r) => r.name), ['Racing Live', 'Sports Arena', 'Daily News', 'Global News 24'], 'newest first');
    await look('quick-tune-recent', '.channel-search-overlay');

    await typeText(session, 'cine');
    qt = await waitFor(async () => {
      const v = await quickTuneView(session);
      return v.query === 'cine' && v.results.length > 0 && v;
    }, { timeoutMs: 5000, what: 'results for "cine"' });
    assert.equal(qt.label, null, 'no section label for a typed query');
    assert.deepEqual(qt.results.map((r) => [r.name, r.selected]), [['Cinema Classics', true]]);
    assert.ok(qt.results[0].now, 'the result names the programme on air');
    await look('quick-tune-typed', '.channel-search-overlay');

    await provider.clearRequests();
    await session.pressKeys(Keys.Enter);
    await waitForPlayerView(session, { channel: 'Cinema Classics', quickTune: false, focus: 'player' });
    await streamAsked(105);
    await waitForPlayback(session, { seconds: 2 });
  });

  stage('Q opens the stream settings; "Copy Diagnostics" copies a report of the stream without the credentials; q closes it', async () => {
    const report = await copyDiagnostics(session);
    const fields = reportFields(report);
    assert.equal(fields.Channel, 'Cinema Classics');
    assert.equal(fields.URL, `${provider.url}/live/[user]/[password]/105.m3u8`);
    assert.equal(fields.Status, 'playing');
    for (const secret of [account.user, account.pass]) assert.ok(!report.includes(secret), `"${secret}" is nowhere in the report:\n${report}`);
    await session.waitForPage(
      () => [...document.querySelectorAll('.player-settings-action')].some((b) => b.textContent.trim() === 'Copied'),
      { what: 'the button to read "Copied"' },
    );
    const panel = await session.evaluate(() => {
      const p = document.querySelector('.player-settings-panel');
      return {
        text: p.textContent,
        sections: [...p.querySelectorAll('.player-settings-section-title')].map((h) => h.textContent),
        status: [...p.querySelectorAll('.player-diagnostics-grid > *')].map((e) => e.textContent).join('|'),
      };
    });
    for (const secret of [account.user, account.pass]) assert.ok(!panel.text.includes(secret), `"${secret}" is not in the panel`);
    assert.deepEqual(panel.sections.slice(0, 1), ['Playback']);
    assert.ok(panel.sections.includes('Health'), `sections: ${panel.sections}`);
    assert.match(panel.status, /Status\|playing/);
    assert.equal((await playerView(session)).focus, 'settings', 'the panel holds the focus');
    await look('stream-settings', '.player-settings-panel');

    await session.pressKeys('q');
    await waitForPlayerView(session, { settings: false, focus: 'player', open: true });
    // Escape inside the panel closes the panel, never the player.
    await playerKey(session, 'Q');
    await waitForPlayerView(session, { settings: true, focus: 'settings' });
    await session.pressKeys(Keys.Escape);
    await waitForPlayerView(session, { settings: false, focus: 'player', open: true });
  });

  stage('I shows the header and the now/next bar again; the star and the info button: the channel information of a favourite; Escape closes it and the keys are the player\'s again', async () => {
    // Both hide by themselves first (3 s and 5 s after the last activity).
    await waitForPlayerView(session, { headerHidden: true, bar: 'hidden', cursorHidden: true }, { timeoutMs: 15000 });
    await playerKey(session, 'I');
    await waitForPlayerView(session, { headerHidden: false, bar: 'visible' });
    const bar = await session.evaluate(() => {
      const b = document.querySelector('.now-next-bar');
      const text = (css) => b.querySelector(css)?.textContent ?? null;
      return {
        name: text('.now-next-channel-name'),
        number: text('.now-next-channel-number'),
        label: text('.now-next-current .now-next-label'),
        title: text('.now-next-current .now-next-title'),
        next: text('.now-next-upcoming .now-next-title'),
      };
    });
    assert.deepEqual([bar.name, bar.number, bar.label], ['Cinema Classics', 'Ch. 5', 'NOW']);
    assert.ok(bar.title && bar.next, `on now and next: ${JSON.stringify(bar)}`);
    await look('now-next-bar', '.player-overlay');

    // The header's star marks the channel a favourite; the channel information shows it so.
    await clickInHeader('.player-fav', () => session.evaluate(() => document.querySelector('.player-fav.active')?.getAttribute('title') === 'Remove from favorites'), 'the star to turn on');
    await clickInHeader('.player-info', async () => (await playerView(session)).info, 'the channel information');
    const view = await waitForPlayerView(session, { info: true, open: true });
    assert.equal(view.focus, 'modal', 'the panel takes the focus (its Watch button)');
    const info = await session.evaluate(() => {
      const p = document.querySelector('.channel-info-panel');
      return {
        name: p.querySelector('.channel-info-name')?.textContent,
        now: p.querySelector('.channel-info-now .channel-info-prog-title')?.textContent,
        next: p.querySelector('.channel-info-next .channel-info-prog-title')?.textContent ?? null,
        watch: document.activeElement?.textContent,
        star: p.querySelector('.channel-info-fav.active')?.textContent ?? null,
      };
    });
    // The bar reads the time every 30 s: across the end of a programme it may still show the one before.
    const [onNow, upNext] = info.now === bar.title ? [bar.title, bar.next] : [bar.next, info.next];
    assert.deepEqual(info, { name: 'Ch. 5Cinema Classics', now: onNow, next: upNext, watch: 'Watch Channel', star: '★' });
    await look('channel-info', '.channel-info-panel');

    await session.pressKeys(Keys.Escape);
    await waitForPlayerView(session, { info: false, open: true, focus: 'player', channel: 'Cinema Classics' }, { what: 'Escape to close only the channel information' });
    await provider.clearRequests();
    await session.pressKeys(Keys.ArrowDown);
    await waitForPlayerView(session, { channel: 'Erstes Testprogramm' }, { what: 'Down to work at once' });
    await streamAsked(107);
  });

  stage('F puts the window in full screen; Escape leaves full screen, a second Escape leaves the player for the guide', async () => {
    const id = await programWindow(harness);
    const normal = await windowSnapshot(harness, id);
    const screen = await screenSize(harness);
    assert.equal(normal.fullscreen, false);

    // Left alone, header and pointer hide; a real pointer move over the video brings both back.
    await waitForPlayerView(session, { headerHidden: true, cursorHidden: true }, { timeoutMs: 10000 });
    await movePointer(session, 600, 500);
    await movePointer(session, 640, 520);
    await waitForPlayerView(session, { headerHidden: false, cursorHidden: false, bar: 'visible' });

    await playerKey(session, 'f');
    const full = await waitFor(
      async () => {
        const w = await windowSnapshot(harness, id);
        return w.fullscreen && w.width === screen.width && w.height === screen.height ? w : null;
      },
      { what: 'the window manager to show the window full screen' },
    );
    assert.deepEqual([full.x, full.y], [0, 0], 'the window covers the screen');
    await session.waitForPage((w, h) => innerWidth === w && innerHeight === h, { what: 'the page to fill the screen' }, screen.width, screen.height);
    await waitForPlayerView(session, { fullscreenButton: { active: true, title: 'Exit fullscreen (F)' } });
    await waitForPlayback(session, { seconds: 2 });
    await harness.displayScreenshot('player-fullscreen');

    await session.pressKeys(Keys.Escape);
    await waitFor(
      async () => {
        const w = await windowSnapshot(harness, id);
        return !w.fullscreen && w.width === normal.width && w.height === normal.height;
      },
      { what: 'the window to leave full screen' },
    );
    const still = await waitForPlayerView(session, { open: true, fullscreenButton: { active: false, title: 'Fullscreen (F)' } });
    assert.equal(still.channel, 'Erstes Testprogramm', 'the first Escape keeps the player');

    await session.pressKeys(Keys.Escape);
    await waitForPlayerView(session, { open: false }, { what: 'the second Escape to close the player' });
    await session.waitForPage(() => document.querySelector('.epg-scroll-container') !== null, { what: 'the guide' });
  });

  stage('back in the grid, the keyboard alone: the next programme\'s details, "Remind Me", Escape; the grid marks it with 🔔', async () => {
    // Row 0 still holds the focus from the first stage: n brings it back on the programme on air
    // (by the guide's minute clock, which may still be on the programme before), Right goes on
    // from there to the first programme still to come.
    await session.pressKeys('n');
    const focusedBlock = async () => {
      const grid = await gridLayout(session);
      const nowX = grid.nowLine.left + grid.nowLine.width / 2;
      const b = grid.rows[0].blocks.find((x) => x.focused);
      // Two minutes ahead of the line at least (4 px a minute): the grid's clock may be a minute behind.
      return b ? { ...b, future: b.left > nowX + 2 * 4 } : null;
    };
    let target = null;
    for (let step = 0; step < 3 && !target?.future; step++) {
      const from = (await focusedBlock())?.left ?? null;
      await session.pressKeys(Keys.ArrowRight);
      target = await waitFor(async () => {
        const b = await focusedBlock();
        return b && b.left !== from ? b : null;
      }, { timeoutMs: 5000, what: 'Right to move the focus' });
    }
    assert.ok(target.future, `the focus on a programme still to come: ${JSON.stringify(target)}`);
    await session.pressKeys(Keys.Enter);
    await session.waitForPage(() => document.querySelector('.epg-detail-panel') !== null, { what: 'Enter to open the details' });
    const panel = await session.evaluate(() => ({
      title: document.querySelector('.epg-detail-title')?.textContent,
      live: document.querySelector('.epg-live-badge') !== null,
      focused: document.activeElement?.textContent.trim(),
    }));
    assert.deepEqual(panel, { title: target.title, live: false, focused: 'Watch Now' });

    await session.pressKeys(Keys.Tab);
    const next = await session.evaluate(() => document.activeElement?.textContent.trim());
    assert.equal(next, '🔕 Remind Me', 'Tab goes from Watch to the reminder');
    await session.pressKeys(Keys.Enter);
    await session.waitForPage(() => document.querySelector('.epg-detail-remind.active')?.textContent.trim() === '🔔 Reminder Set', {
      what: 'the reminder button to read "🔔 Reminder Set"',
    });
    await look('details-reminder-set', '.epg-detail-panel');

    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.epg-detail-overlay') === null, { what: 'Escape to close the details' });
    const marked = await waitFor(
      async () => {
        const blocks = (await gridLayout(session)).rows[0].blocks;
        return blocks.some((b) => b.reminder) && blocks;
      },
      { timeoutMs: 5000, what: 'the 🔔 mark in the grid' },
    );
    assert.deepEqual(marked.filter((b) => b.reminder).map((b) => [b.title, b.reminder]), [[target.title, '🔔']]);
    const storage = await localStorageEntries(session);
    const connectionId = storage['lumetra-active-connection'];
    const reminders = JSON.parse(storage[`lumetra-reminders-${connectionId}`] ?? '[]');
    assert.deepEqual(reminders.map((r) => r.programTitle), [target.title]);
    await look('grid-reminder', '#root', { covers: ['.epg-time-header', '.epg-corner-cell', '.epg-channel-list-fill'] });

    const faint = looks.filter((l) => l.faint.length > 0).map(({ file, faint: f }) => ({ file, faint: f }));
    assert.deepEqual(faint, [], 'every screenshot has readable text');
  });
});

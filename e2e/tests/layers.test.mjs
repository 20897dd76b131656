// The window's layers in the real window: which one answers a key and where
// the focus lands when one closes. Quick tune's selection under a resting
// pointer while the arrows scroll the list; the settings page opened over
// the player from a toast and closed again; a toast over the settings page;
// the player opened from a reminder toast over the details, quick tune, the
// settings page and the shortcut help, and the channel information over the
// player following a channel played from a toast.
// Keys are real key presses, the pointer a real pointer; the toasts come
// from the page's own update notice.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { Harness, Keys, Wizard, clickButton, localStorageEntries, startFakeProvider, waitFor, waitForGuide } from '../lib/index.mjs';
import { waitForToast } from '../lib/app.mjs';
import { lookAt, movePointer, playerView, quickTuneView, typeText, waitForPlayerView } from '../lib/player.mjs';
import { setStreamVariants, streamsReady, watchPlayer } from '../lib/playback.mjs';
import { streams } from '../fake-provider/catalog.mjs';
import { stagedWalk } from '../lib/stages.mjs';

const account = { user: 'e2e-user', pass: 'e2e-pass' };

let provider;
let harness;
let session;

before(async () => {
  provider = await startFakeProvider({ name: 'layers' });
  await setStreamVariants(provider, Object.fromEntries(streams.map((s) => [String(s.stream_id), 'fmp4-single'])));
  harness = await Harness.start({ name: 'layers', windowManager: true, secretStore: true, env: { LUMETRA_CONSOLE: '1' } });
  session = await harness.newSession();
  await streamsReady(provider);

  await new Wizard(harness, { prefix: 'wizard' }).connectXtream(provider.url, account);
  await waitForGuide(session, { minPrograms: 5 });
  await session.evaluate(watchPlayer);
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

const stage = stagedWalk(() => harness);

async function look(label, css) {
  const seen = await lookAt(harness, label, css);
  assert.deepEqual(seen.overlaps, [], `${seen.file}: text clear of other text`);
  return seen;
}

/** Where the keyboard focus is, named by the layer holding it. */
function focusView() {
  return session.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return 'body';
    if (active.closest('.toast-container')) return 'toast';
    if (active.closest('.settings-page')) return 'settings';
    if (active.closest('.channel-search-overlay')) return 'quick-tune';
    if (active.closest('.player-overlay')) return active.classList.contains('player-overlay') ? 'player' : 'inside-player';
    if (active.closest('.epg-detail-overlay')) return 'modal';
    if (active.closest('.epg-wrapper')) return 'guide';
    return `${active.tagName.toLowerCase()}.${[...active.classList].join('.')}`;
  });
}

async function waitForFocus(want, what) {
  let last;
  await waitFor(async () => (last = await focusView()) === want, { timeoutMs: 5000, what: `${what} (focus: ${last})` }).catch((error) => {
    throw new Error(`${error.message}; the focus is on ${last}`);
  });
}

/** The guide's filter toggles that are on, by their titles' first word. */
function filtersOn() {
  return session.evaluate(() => [...document.querySelectorAll('.epg-fav-toggle.active')].map((b) => b.textContent.trim()));
}

/** Posts the page's update notice, which shows a toast with "View Update". */
function announceUpdate(version) {
  return session.evaluate((v) => document.dispatchEvent(new CustomEvent('lumetra-update-available', { detail: { version: v } })), version);
}

const toastCount = () => session.evaluate(() => document.querySelectorAll('.toast-notification').length);

// The reminder checker looks every 30 s; a reminder due now fires at its next pass.
const reminderPassMs = 30_000;

/** A reminder of `title` on stream `streamId`, starting in two minutes (so due at once), stored as "Remind Me" stores it. */
async function remindNow(streamId, title) {
  const stream = streams.find((s) => s.stream_id === streamId);
  const connection = (await localStorageEntries(session))['lumetra-active-connection'];
  await session.evaluate(
    (key, channelId, channelName, programTitle) => {
      const list = JSON.parse(localStorage.getItem(key) ?? '[]');
      const startTime = Date.now() + 120_000;
      list.push({ id: `${channelId}-${startTime}`, programTitle, channelName, channelId, startTime, endTime: startTime + 1_800_000, leadTime: 300_000, notified: false });
      localStorage.setItem(key, JSON.stringify(list));
    },
    `lumetra-reminders-${connection}`,
    `xtream-${streamId}`,
    stream.name,
    title,
  );
  return waitForToast(session, title, { timeoutMs: reminderPassMs + 15_000 });
}

/** Which layer is drawn at the middle of the window. */
function drawnOnTop() {
  return session.evaluate(() => {
    const top = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    for (const [css, name] of [['.settings-page', 'settings'], ['.shortcuts-overlay', 'shortcuts'], ['.channel-search-overlay', 'quick-tune'], ['.channel-info-panel', 'channel-info'], ['.epg-detail-overlay', 'modal'], ['.player-overlay', 'player'], ['.epg-wrapper', 'guide']]) {
      if (top?.closest(css)) return name;
    }
    return top ? top.tagName.toLowerCase() : null;
  });
}
const settingsOpen = () => session.evaluate(() => document.querySelector('.settings-page') !== null);

describe('the layers of the window', () => {
  stage('quick tune: the arrows reach the last result with the pointer resting on the list; Enter plays the selected one', async (t) => {
    await session.evaluate(() => document.querySelector('.epg-wrapper')?.focus());
    await session.pressKeys('/');
    await waitFor(async () => (await quickTuneView(session))?.inputFocused, { timeoutMs: 5000, what: 'the quick tune input to take the focus' });
    await typeText(session, 'e');
    const qt = await waitFor(async () => {
      const v = await quickTuneView(session);
      return v?.query === 'e' && v.results.length >= 6 && v;
    }, { timeoutMs: 5000, what: 'several results for "e"' });
    const count = qt.results.length;
    const list = await session.evaluate(() => {
      const el = document.querySelector('.channel-search-results');
      const item = el.querySelectorAll('.channel-search-item')[1].getBoundingClientRect();
      return { scrolls: el.scrollHeight > el.clientHeight + 1, x: Math.round(item.left + item.width / 2), y: Math.round(item.top + item.height / 2) };
    });
    assert.ok(list.scrolls, 'the result list scrolls, so the arrows move the rows under the pointer');

    // A real movement onto result 2 selects it; then the pointer rests there.
    await movePointer(session, list.x - 3, list.y);
    await movePointer(session, list.x, list.y);
    await waitFor(async () => (await quickTuneView(session)).results[1].selected, { timeoutMs: 5000, what: 'result 2 selected under the moved pointer' });

    await session.evaluate(() => {
      window.__listPointer = [];
      const el = document.querySelector('.channel-search-results');
      for (const type of ['mouseover', 'mousemove']) el.addEventListener(type, (e) => window.__listPointer.push(`${type}@${e.clientX},${e.clientY}`));
    });
    const seen = [];
    for (let i = 2; i < count; i++) {
      await session.pressKeys(Keys.ArrowDown);
      // Let the list scroll and the web view send its pointer events over the resting pointer.
      await new Promise((resolve) => setTimeout(resolve, 150));
      seen.push((await quickTuneView(session)).results.findIndex((r) => r.selected) + 1);
    }
    const pointer = await session.evaluate(() => window.__listPointer);
    t.diagnostic(`pointer events over the list while the arrows scrolled it: ${pointer.length} (${[...new Set(pointer)].join(' ')})`);
    assert.deepEqual(seen, Array.from({ length: count - 2 }, (_, k) => k + 3), 'each Down selects the next result, the last one too');
    await look('quick-tune-resting-pointer', '.channel-search-overlay');

    const last = qt.results[count - 1].name;
    await session.pressKeys(Keys.Enter);
    const view = await waitForPlayerView(session, { open: true, quickTune: false, focus: 'player' });
    assert.ok(last.includes(view.channel) || view.channel.includes(last.replace(/^UK: /, '')), `Enter played the selected "${last}", not "${view.channel}"`);
  });

  stage('a toast over the player leaves the focus there; settings from its "View Update" close back to the player, whose keys work', async () => {
    await announceUpdate('9.1.0');
    await waitFor(async () => (await toastCount()) === 1, { timeoutMs: 5000, what: 'the update toast' });
    await waitForFocus('player', 'the focus to stay in the player under the toast');
    const before = await filtersOn();

    await clickButton(session, 'View Update');
    await waitFor(settingsOpen, { timeoutMs: 5000, what: 'the settings page over the player' });
    await waitForFocus('settings', 'the focus in the settings page');
    await harness.screenshot('settings-over-player');

    await session.pressKeys(Keys.Escape);
    await waitFor(async () => !(await settingsOpen()), { timeoutMs: 5000, what: 'the settings page to close' });
    assert.equal((await playerView(session)).open, true, 'Escape closed the settings page, not the player');
    await waitForFocus('player', 'the focus back in the player');

    // The hidden guide hears none of these; the player does.
    for (const key of ['h', 'v', 'g', 'r']) {
      await session.pressKeys(key);
      if (key === 'g') {
        await waitForPlayerView(session, { miniGuide: true }, { what: 'g to open the mini guide' });
        await session.pressKeys(Keys.Escape);
        await waitForPlayerView(session, { miniGuide: false, focus: 'player' });
      }
    }
    assert.deepEqual(await filtersOn(), before, 'the guide filters did not change under the player');
    const channel = (await playerView(session)).channel;
    await session.pressKeys(Keys.ArrowDown);
    await waitFor(async () => (await playerView(session)).channel !== channel, { timeoutMs: 5000, what: 'Down to change the channel' });

    // Settings from a toast over quick tune over the player: drawn on top, as it answers on top.
    await session.pressKeys('/');
    await waitFor(async () => (await quickTuneView(session))?.inputFocused, { timeoutMs: 5000, what: 'quick tune over the player' });
    await announceUpdate('9.1.1');
    await waitFor(async () => (await toastCount()) === 1, { timeoutMs: 5000, what: 'the second update toast' });
    await waitForFocus('quick-tune', 'the focus to stay in quick tune under the toast');
    await clickButton(session, 'View Update');
    await waitFor(settingsOpen, { timeoutMs: 5000, what: 'the settings page over quick tune' });
    const onTop = await session.evaluate(() => {
      const r = document.querySelector('.settings-page').getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('.settings-page') !== null;
    });
    assert.ok(onTop, 'the settings page is drawn over quick tune');
    await harness.screenshot('settings-over-quick-tune');
    await session.pressKeys(Keys.Escape);
    await waitFor(async () => !(await settingsOpen()), { timeoutMs: 5000, what: 'Escape to close the settings page only' });
    await waitForFocus('quick-tune', 'the focus back in quick tune');
    await session.pressKeys(Keys.Escape);
    await waitForPlayerView(session, { open: true, quickTune: false, focus: 'player' });

    await session.pressKeys(Keys.Escape);
    await waitForPlayerView(session, { open: false });
    await waitForFocus('guide', 'the focus back in the guide after the player');
  });

  stage('a toast over the settings page: Escape on its button dismisses it alone, the focus goes back into the settings', async () => {
    await session.pressKeys('s');
    await waitFor(settingsOpen, { timeoutMs: 5000, what: 'S to open the settings page' });
    await waitForFocus('settings', 'the focus in the settings page');
    await announceUpdate('9.2.0');
    await waitFor(async () => (await toastCount()) === 1, { timeoutMs: 5000, what: 'the update toast' });
    await waitForFocus('settings', 'the focus to stay in the settings under the toast');
    await harness.screenshot('toast-over-settings');

    await session.evaluate(() => document.querySelector('.toast-notification .toast-close')?.focus());
    await waitForFocus('toast', 'the focus on the toast');
    await session.pressKeys(Keys.Escape);
    await waitFor(async () => (await toastCount()) === 0, { timeoutMs: 5000, what: 'the toast to go' });
    assert.equal(await settingsOpen(), true, 'the settings page stays open');
    await waitForFocus('settings', 'the focus back in the settings page');

    await session.pressKeys(Keys.Escape);
    await waitFor(async () => !(await settingsOpen()), { timeoutMs: 5000, what: 'the second Escape to close the settings page' });
    await waitForFocus('guide', 'the focus back in the guide');
  });

  // Each panel of the guide, then a reminder toast's "Watch Now": the player opens drawn on top, the
  // panel under it closes, and the first Escape is the player's.
  const panels = [
    {
      name: 'the programme details',
      css: '.epg-detail-panel',
      open: () => session.click('.epg-program-block.now-playing'),
    },
    { name: 'quick tune', css: '.channel-search-overlay', open: () => session.pressKeys('/') },
    { name: 'the settings page', css: '.settings-page', open: () => session.pressKeys('s') },
    { name: 'the shortcut help', css: '.shortcuts-overlay', open: () => session.pressKeys('?') },
  ];
  for (const [i, panel] of panels.entries()) {
    stage(`a reminder toast's "Watch Now" over ${panel.name}: the player is drawn on top and hears the first Escape`, async () => {
      await session.evaluate(() => document.querySelector('.epg-wrapper')?.focus());
      await panel.open();
      await session.waitForElement(panel.css);
      const title = `Layer Walk ${i + 1}`;
      await remindNow(streams[i + 1].stream_id, title);
      await clickButton(session, 'Watch Now', { cls: 'toast-watch' });
      await waitForPlayerView(session, { open: true, focus: 'player' });
      await session.waitForPage((css) => document.querySelector(css) === null, { what: `${panel.name} to close under the player` }, panel.css);
      assert.equal(await drawnOnTop(), 'player', 'the player is what the window shows');
      await harness.screenshot(`player-over-${panel.css.slice(1)}`);
      await session.pressKeys(Keys.Escape);
      await waitForPlayerView(session, { open: false });
      await waitForFocus('guide', 'the focus back in the guide');
      assert.equal(await session.evaluate((css) => document.querySelector(css), panel.css), null, `${panel.name} stays closed`);
    });
  }

  stage('the channel information over the player follows a channel played from a toast, its star too', async () => {
    await session.evaluate(() => document.querySelector('.epg-wrapper')?.focus());
    await remindNow(streams[0].stream_id, 'Layer Walk Info 1');
    await clickButton(session, 'Watch Now', { cls: 'toast-watch' });
    await waitForPlayerView(session, { open: true, focus: 'player' });
    // The header's info button (a moved pointer brings the header back).
    await movePointer(session, 700, 400);
    await session.click('.player-info');
    await session.waitForElement('.channel-info-panel');
    const infoName = () => session.evaluate(() => document.querySelector('.channel-info-name')?.textContent ?? null);
    assert.match(await infoName(), /Daily News/);

    const other = streams.find((s) => s.name === 'Cinema Classics');
    await remindNow(other.stream_id, 'Layer Walk Info 2');
    await clickButton(session, 'Watch Now', { cls: 'toast-watch' });
    await waitFor(async () => (await playerView(session)).channel === 'Cinema Classics', { timeoutMs: 5000, what: 'the player to switch' });
    await waitFor(async () => /Cinema Classics/.test(await infoName()), { timeoutMs: 5000, what: 'the information to show the playing channel' });
    assert.equal(await drawnOnTop(), 'channel-info');
    await harness.screenshot('channel-info-follows-toast');
    // Its star is the playing channel's: the player's own star turns with it.
    const playerStar = () => session.evaluate(() => document.querySelector('.player-fav')?.classList.contains('active') ?? null);
    const before = await playerStar();
    await session.click('.channel-info-fav');
    await waitFor(async () => (await playerStar()) === !before, { timeoutMs: 5000, what: 'the star to mark the playing channel' });
    await session.click('.channel-info-fav');

    await session.pressKeys(Keys.Escape);
    await waitForPlayerView(session, { info: false, open: true, focus: 'player' });
    await session.pressKeys(Keys.Escape);
    await waitForPlayerView(session, { open: false });
  });

  stage('quick tune opened over the player closes when a toast\'s "Watch Now" plays another channel: the player hears the first Escape', async () => {
    await session.evaluate(() => document.querySelector('.epg-wrapper')?.focus());
    await remindNow(streams[1].stream_id, 'Layer Walk Tune 1');
    await clickButton(session, 'Watch Now', { cls: 'toast-watch' });
    await waitForPlayerView(session, { open: true, focus: 'player' });
    const first = (await playerView(session)).channel;
    await session.pressKeys('/');
    await waitFor(async () => (await quickTuneView(session))?.inputFocused, { timeoutMs: 5000, what: 'quick tune over the player' });
    await remindNow(streams[2].stream_id, 'Layer Walk Tune 2');
    await clickButton(session, 'Watch Now', { cls: 'toast-watch' });
    await waitFor(async () => (await playerView(session)).channel !== first, { timeoutMs: 5000, what: 'the player to switch' });
    await session.waitForPage(() => document.querySelector('.channel-search-overlay') === null, { what: 'quick tune to close under the new channel' });
    await waitForFocus('player', 'the focus back in the player');
    await harness.screenshot('player-after-watch-now-over-quick-tune');
    await session.pressKeys(Keys.Escape);
    await waitForPlayerView(session, { open: false });
    await waitForFocus('guide', 'the focus back in the guide');
  });

  // Each dialog of the guide: Tab and Shift+Tab go round inside it, the focus never reaches the screen
  // behind, and closing gives it back to the guide.
  const dialogs = [
    { name: 'the programme details', css: '.epg-detail-overlay', open: async () => { await session.pressKeys('n'); await session.pressKeys(Keys.Enter); } },
    { name: 'the channel information', css: '.epg-detail-overlay', open: () => session.pressKeys('i') },
    { name: 'the settings page', css: '.settings-page', open: () => session.pressKeys('s') },
    { name: 'the shortcut help', css: '.shortcuts-overlay', open: () => session.pressKeys('?') },
  ];
  for (const dialog of dialogs) {
    stage(`${dialog.name} holds the focus: Tab and Shift+Tab stay inside, Escape gives it back to the guide`, async () => {
      await session.evaluate(() => document.querySelector('.epg-wrapper')?.focus());
      await dialog.open();
      await session.waitForElement(dialog.css);
      // The dialog's backdrop holds its panel: a place inside either counts as inside.
      const where = () =>
        session.evaluate((css) => {
          const active = document.activeElement;
          const box = document.querySelector(css);
          const holder = box?.closest('.epg-detail-overlay, .settings-overlay, .shortcuts-backdrop') ?? box;
          if (!active || active === document.body) return 'body';
          return holder?.contains(active) ? 'inside:' + (active.textContent || active.className).trim().slice(0, 24) : 'outside:' + active.className;
        }, dialog.css);
      await waitFor(async () => (await where()).startsWith('inside'), { timeoutMs: 5000, what: `the focus in ${dialog.name}` });
      const seen = [];
      for (let i = 0; i < 12; i++) {
        await session.pressKeys(Keys.Tab);
        seen.push(await where());
      }
      for (let i = 0; i < 4; i++) {
        await session.pressKeys(Keys.Shift, Keys.Tab);
        seen.push(await where());
      }
      assert.deepEqual(seen.filter((place) => !place.startsWith('inside')), [], `the focus stays in ${dialog.name}: ${seen.join(' | ')}`);
      await harness.screenshot(`tab-inside-${dialog.name.replace(/^the /, '').replace(/ /g, '-')}`);
      await session.pressKeys(Keys.Escape);
      await session.waitForPage((css) => document.querySelector(css) === null, { what: `${dialog.name} to close` }, dialog.css);
      await waitForFocus('guide', 'the focus back in the guide');
    });
  }
});

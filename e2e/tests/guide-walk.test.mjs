// A user's first walk through the real window against the fake provider: the
// wizard from the welcome card with an M3U playlist that names its guide,
// a theme and the compact density picked on the way, the grid with today's
// programmes and the now line, a programme's details with a reminder whose
// mark shows in the grid, and a restart that opens the stored connection
// from its cached guide, without the wizard, in the look picked before. Then
// a free-channel connection from the fake index. Every screenshot is also
// checked for text drawn over text and for text too faint to read.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  Harness,
  Keys,
  Wizard,
  clickButton,
  localStorageEntries,
  startFakeProvider,
  timeText,
  waitFor,
  waitForGuide,
} from '../lib/index.mjs';
import { faintText, gridLayout, overlappingText, personalizeSelection, pickDensity, pickTheme, rootLook, settle } from '../lib/look.mjs';
import { countries, countryChannels, streams } from '../fake-provider/catalog.mjs';
import { buildGuide, titles } from '../fake-provider/xmltv.mjs';

let provider;

before(async () => {
  provider = await startFakeProvider({ name: 'guide-walk' });
});

after(async () => {
  await provider?.stop();
});

const titleTexts = new Set(titles.map((t) => t.text));
// The fake playlist's names as the channel column shows them (prefix and quality tag cut).
const shownNames = {
  'UK: Daily News HD': 'Daily News',
  'Global News 24': 'Global News 24',
  'Sports Arena FHD': 'Sports Arena',
  'Racing Live': 'Racing Live',
  'Cinema Classics': 'Cinema Classics',
  'Erstes Testprogramm': 'Erstes Testprogramm',
  'ニュース東京': 'ニュース東京',
  'Orphan Channel': 'Orphan Channel',
};
// The themes' background colours, as the theme table writes them onto the root.
const themeBgs = { dark: '#0f0f1a', light: '#f1f5f9', midnight: '#0a0e27' };
const themeBg = (id) => themeBgs[id];
const rowHeights = { spacious: 80, comfortable: 60, compact: 40 };

/** Screenshots, each checked at once for overlapping and faint text under `css`. */
class Looks {
  constructor(harness) {
    this.harness = harness;
    this.seen = [];
  }

  async check(file, css, { covers, ignore } = {}) {
    const { session } = this.harness;
    const entry = { file, css, overlaps: await overlappingText(session, css, { covers }), faint: await faintText(session, css, { ignore }) };
    this.seen.push(entry);
    return entry;
  }

  async shot(label, css, options) {
    await settle(this.harness.session);
    return this.check(await this.harness.screenshot(label), css, options);
  }

  // Overlapping text and faint text both fail the walk.
  assertClean() {
    const faults = this.seen.filter((s) => s.overlaps.length > 0 || s.faint.length > 0);
    assert.deepEqual(
      faults.map(({ file, overlaps, faint }) => ({ file, overlaps, faint })),
      [],
      'every screenshot has its text readable and clear of other text',
    );
  }
}

/** A wizard whose every screenshot goes through the checks too. */
class CheckedWizard extends Wizard {
  constructor(harness, looks, options) {
    super(harness, options);
    this.looks = looks;
  }

  async shot(label) {
    await settle(this.session);
    const file = await super.shot(label);
    await this.looks.check(file, '.wizard-card');
    return file;
  }
}

// The sticky header and channel column hide what scrolls under them.
const gridCovers = { covers: ['.epg-time-header', '.epg-corner-cell', '.epg-channel-list-fill'] };

async function assertLook(session, { theme, density }, when) {
  const look = await rootLook(session);
  assert.equal(look.bg, themeBg(theme), `${when}: the root carries the ${theme} background`);
  assert.deepEqual(look.densityClasses, [`density-${density}`], `${when}: the root carries the ${density} density only`);
  const heights = await session.evaluate(() =>
    [...document.querySelectorAll('.epg-grid-row, .epg-channel-item')].map((e) => e.getBoundingClientRect().height),
  );
  assert.ok(heights.length > 0, `${when}: rows are drawn`);
  assert.deepEqual([...new Set(heights)], [rowHeights[density]], `${when}: every row is ${rowHeights[density]} px high`);
}

describe('first run: M3U playlist with guide, personalised, then restarted', () => {
  const guideIds = streams.map((s) => s.epg_channel_id).filter(Boolean);
  const guideChannels = streams.filter((s) => s.epg_channel_id);
  const look = { theme: 'light', density: 'compact' };
  let harness;
  let looks;
  let connectionId = null;
  let reminded = null;

  before(async () => {
    harness = await Harness.start({ name: 'guide-walk', env: { LUMETRA_CONSOLE: '1' } });
    await harness.newSession();
    looks = new Looks(harness);
  });

  after(async () => {
    await harness?.stop();
  });

  test('welcome, M3U playlist, Light and Compact, load, "Open Guide": the grid shows today with the now line', async () => {
    const { session } = harness;
    await provider.clearRequests();
    const wizard = new CheckedWizard(harness, looks, { prefix: 'm3u' });
    await wizard.toDetails('m3u');
    await wizard.fill('wiz-playlist', `${provider.url}/playlist.m3u`);
    const load = await wizard.load({
      personalize: async () => {
        assert.equal((await rootLook(session)).bg, themeBg('dark'), 'a first run starts in the Dark theme');
        await pickTheme(session, 'Light');
        assert.equal((await rootLook(session)).bg, themeBg('light'), 'a swatch applies its theme at once');
        await pickDensity(session, 'Compact');
        assert.deepEqual(await personalizeSelection(session), { themes: ['Light'], densities: ['Compact'] });
        assert.deepEqual((await rootLook(session)).densityClasses, ['density-comfortable'], 'a density click only selects');
      },
    });
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.equal(load.doneText, `${streams.length} channels loaded from M3U Playlist`);
    assert.deepEqual((await rootLook(session)).densityClasses, ['density-compact'], 'the load applies the picked density');

    await wizard.openGuide();
    await waitForGuide(session, { minPrograms: guideChannels.length });
    const shownAt = Date.now();
    await looks.shot('m3u-6-grid', '#root', gridCovers);
    await assertLook(session, look, 'after "Open Guide"');

    const storage = await localStorageEntries(session);
    assert.equal(storage['lumetra-theme'], 'light');
    assert.equal(storage['lumetra-density'], 'compact');
    connectionId = storage['lumetra-active-connection'];
    assert.ok(connectionId, 'the connection is the active one');

    const gridAt = Date.now();
    const grid = await gridLayout(session);
    const gridDone = Date.now();
    // With a guide loaded only the channels that have one are listed, in playlist order.
    assert.deepEqual(grid.rows.map((r) => r.channel), guideChannels.map((s) => shownNames[s.name]));

    // The now line: red, inside the visible grid, over every row.
    assert.ok(grid.nowLine, 'the now line is drawn');
    assert.equal(grid.nowLine.color, 'rgb(239, 68, 68)');
    const nowX = grid.nowLine.left + grid.nowLine.width / 2;
    const { visibleGrid } = grid;
    assert.ok(nowX > visibleGrid.left && nowX < visibleGrid.left + (visibleGrid.right - visibleGrid.left) / 2, `the now line (x ${nowX}) in the left half of the visible grid ${JSON.stringify(visibleGrid)}`);
    assert.ok(grid.nowLine.bottom >= grid.rows.at(-1).bottom, 'the now line reaches the last row');

    // The time header reads today's times around now.
    const halfHour = 30 * 60000;
    const slot = Math.floor(shownAt / halfHour) * halfHour;
    const labels = grid.timeLabels.map((l) => l.text);
    for (const t of [slot, slot + halfHour]) assert.ok(labels.includes(timeText(t)), `"${timeText(t)}" in the header: ${labels}`);

    // Each row: what is on now sits under the now line and is the programme the fake guide
    // served for that time: on air at some moment from a minute before the grid was read (the
    // page's minute clock may be up to a minute behind) to when the reading ended.
    const [served] = await provider.requests('/guide.xml');
    assert.ok(served, 'the guide named by the playlist was downloaded');
    const programmes = buildGuide(guideIds, served.at);
    const onAirTitles = (id) => programmes.filter((p) => p.channel === id && p.start < gridDone && p.stop > gridAt - 61000).map((p) => p.title);
    grid.rows.forEach((row, i) => {
      assert.ok(row.blocks.length >= 2, `${row.channel}: programmes fill the visible hours`);
      assert.deepEqual(row.blocks.filter((b) => !titleTexts.has(b.title)).map((b) => b.title), [], `${row.channel}: titles as the guide means them`);
      const now = row.blocks.filter((b) => b.nowPlaying);
      assert.equal(now.length, 1, `${row.channel}: one programme on now`);
      // The line's left edge is the time (it is drawn from there): a programme a few seconds from
      // its end still holds it, though the line's middle is past its end.
      const at = grid.nowLine.left;
      assert.ok(now[0].left <= at + 0.5 && at <= now[0].right + 0.5, `${row.channel}: the programme on now (${now[0].left}-${now[0].right}) spans the now line (${at})`);
      const expected = onAirTitles(guideChannels[i].epg_channel_id);
      assert.ok(expected.includes(now[0].title), `${row.channel}: on now "${now[0].title}", the guide says ${JSON.stringify(expected)}`);
      for (const b of row.blocks) assert.equal(b.height, rowHeights.compact - 4, `${row.channel}: "${b.title}" fits its compact row`);
    });
  });

  test('a programme opens its details; "Remind Me" marks it with 🔔 in the grid', async (t) => {
    if (!connectionId) return t.skip('needs the guide of the test before');
    const { session } = harness;
    const grid = await gridLayout(session);
    const rowIndex = 0;
    const row = grid.rows[rowIndex];
    const nowX = grid.nowLine.left + grid.nowLine.width / 2;
    // Two minutes ahead of the line at least (4 px a minute): the grid's clock may be a minute behind.
    const blockIndex = row.blocks.findIndex((b) => b.left > nowX + 2 * 4 && b.right <= grid.visibleGrid.right);
    assert.ok(blockIndex >= 0, `a future programme in view on ${row.channel}`);
    const block = row.blocks[blockIndex];
    const xpath = `(//div[contains(@class,'epg-grid-row')])[${rowIndex + 1}]//button[contains(@class,'epg-program-block')][${blockIndex + 1}]`;
    await (await session.find(xpath, { using: 'xpath' })).click();

    const focused = await waitFor(async () => (await gridLayout(session)).rows[rowIndex].blocks[blockIndex]?.focused, {
      timeoutMs: 5000,
      what: 'the clicked programme to take the focus',
    }).catch(() => false);
    const opened = await session
      .waitForPage(() => document.querySelector('.epg-detail-panel') !== null, { timeoutMs: 5000, what: 'the programme details' })
      .catch(() => false);
    if (!opened) {
      await harness.screenshot('m3u-7-no-details');
      assert.fail(`clicking "${block.title}" on ${row.channel} opened no programme details (the block ${focused ? 'took' : 'did not take'} the focus)`);
    }

    const panel = await session.evaluate(() => {
      const p = document.querySelector('.epg-detail-panel');
      const text = (css) => p.querySelector(css)?.textContent.trim() ?? null;
      return {
        title: text('.epg-detail-title'),
        channel: text('.epg-detail-channel-name'),
        live: text('.epg-live-badge'),
        buttons: [...p.querySelectorAll('.epg-detail-actions button')].map((b) => b.textContent.trim()),
      };
    });
    assert.equal(panel.title, block.title);
    assert.equal(panel.channel, row.channel);
    assert.equal(panel.live, null, 'a future programme is not live');
    assert.ok(panel.buttons.includes('🔕 Remind Me'), `actions: ${panel.buttons}`);
    await looks.shot('m3u-7-details', '.epg-detail-panel');

    await clickButton(session, '🔕 Remind Me');
    await session.waitForPage(() => document.querySelector('.epg-detail-remind.active')?.textContent.trim() === '🔔 Reminder Set', {
      timeoutMs: 5000,
      what: 'the reminder button to read "🔔 Reminder Set"',
    });
    await looks.shot('m3u-8-details-reminder-set', '.epg-detail-panel');

    const reminders = JSON.parse((await localStorageEntries(session))[`lumetra-reminders-${connectionId}`] ?? '[]');
    assert.deepEqual(reminders.map((r) => r.programTitle), [block.title], 'one reminder, for that programme, under the connection');

    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.epg-detail-overlay') === null, { timeoutMs: 5000, what: 'Escape to close the details' });
    const marked = await waitFor(
      async () => {
        const blocks = (await gridLayout(session)).rows[rowIndex].blocks;
        return blocks.some((b) => b.reminder) && blocks;
      },
      { timeoutMs: 5000, what: 'the 🔔 mark in the grid right after the change' },
    );
    assert.deepEqual(marked.filter((b) => b.reminder).map((b) => [b.title, b.reminder]), [[block.title, '🔔']]);
    await looks.shot('m3u-9-grid-reminder', '#root', gridCovers);
    reminded = { channel: row.channel, title: block.title };
  });

  test('a restart opens the stored connection from its cached guide, without the wizard, in the same look', async (t) => {
    if (!connectionId) return t.skip('needs the connection of the first test');
    // Hold the fresh guide: what the grid shows before the gate opens came from the cache.
    await provider.addFault({ path: '/guide.xml', gate: 'walk-guide', times: 1 });
    await provider.clearRequests();
    await harness.restart();
    let wizardSeen = false;
    const guide = await waitForGuide(harness.session, {
      minPrograms: guideChannels.length,
      onPoll: (s) => {
        wizardSeen ||= s.wizard;
      },
    });
    const whenShown = await provider.requests('/guide.xml');
    await looks.shot('m3u-10-grid-after-restart', '#root', gridCovers);
    assert.equal(wizardSeen, false, 'no wizard on the way');
    assert.ok(whenShown.every((r) => r.ended === undefined), `no fresh guide had been answered: ${JSON.stringify(whenShown)}`);
    assert.deepEqual(guide.programs.filter((p) => !titleTexts.has(p.replace(/^🔔/, ''))), []);
    await assertLook(harness.session, look, 'after the restart');

    if (reminded) {
      const row = (await gridLayout(harness.session)).rows.find((r) => r.channel === reminded.channel);
      assert.deepEqual(row.blocks.filter((b) => b.reminder).map((b) => b.title), [reminded.title], 'the reminder mark outlives the restart');
    }

    await provider.openGate('walk-guide');
    await waitFor(async () => (await provider.requests('/guide.xml')).every((r) => r.ended === 'complete'), {
      timeoutMs: 15000,
      what: 'the held guide download to be answered',
    });
  });

  test('the screenshots show no text over text', () => {
    looks.assertClean();
  });
});

describe('first run: free channels from the fake index', () => {
  const picked = ['jp', 'br'];
  const look = { theme: 'midnight', density: 'spacious' };
  let harness;
  let looks;

  before(async () => {
    harness = await Harness.start({
      name: 'guide-walk-free',
      env: { LUMETRA_CONSOLE: '1', LUMETRA_TEST_SETTINGS: JSON.stringify({ freeIndexBaseUrl: provider.url }) },
    });
    await harness.newSession();
    looks = new Looks(harness);
  });

  after(async () => {
    await harness?.stop();
  });

  test('Japan and Brazil load into a grid of channels without guide data, each offering the channel', async () => {
    const { session } = harness;
    const wizard = new CheckedWizard(harness, looks, { prefix: 'free' });
    await wizard.toDetails('free');
    await wizard.pickCountries(picked.map((c) => countries[c]));
    const load = await wizard.load({
      personalize: async () => {
        await pickTheme(session, 'Midnight Blue');
        await pickDensity(session, 'Spacious');
      },
    });
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    const expected = picked.flatMap((c) => countryChannels(c));
    assert.equal(load.doneText, `${expected.length} channels loaded from Free Channels`);

    await wizard.openGuide();
    const guide = await waitForGuide(session, { minPrograms: 0 });
    await looks.shot('free-6-grid', '#root', gridCovers);
    await assertLook(session, look, 'after "Open Guide"');

    const grid = await gridLayout(session);
    assert.deepEqual(guide.channels, expected.map((c) => c.name));
    for (const row of grid.rows) {
      assert.deepEqual(row.blocks, [], `${row.channel}: no programmes`);
      assert.equal(row.noData.length, 1, `${row.channel}: one no-data cell`);
      const [cell] = row.noData;
      assert.equal(cell.text, 'No Guide Data — Watch Channel');
      assert.ok(Math.abs(cell.left - grid.visibleGrid.left) <= 1 && cell.right >= grid.visibleGrid.right - 1, `${row.channel}: the cell spans the visible grid`);
    }
    assert.ok(grid.nowLine, 'the now line is drawn without any guide too');
    looks.assertClean();
  });
});

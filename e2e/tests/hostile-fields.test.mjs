// A provider whose JSON fields are not of the types they claim: channel numbers, logos, guide ids and
// categories written as objects, lists and booleans, and streams whose name or id is no text at all.
// The guide loads without those streams, and a programme of a channel whose number is an object opens
// its details. Then a screen that fails to draw in the real window shows its message and goes back
// to the guide.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Harness, Keys, Wizard, clickButton, startFakeProvider, textsOf, waitForGuide } from '../lib/index.mjs';
import { categories, streams } from '../fake-provider/catalog.mjs';
import { gridLayout } from '../lib/look.mjs';

const unprintable = { toString: 1 };
const hostileStreams = [
  // The first row: its number is an object.
  { ...streams[0], num: unprintable, stream_icon: ['{base}/logos/dailynews.png'] },
  { ...streams[1], num: '2', category_id: { id: '1' } },
  { ...streams[2], num: 'NaN', epg_channel_id: streams[2].epg_channel_id, custom_sid: unprintable },
  ...streams.slice(3, -1),
  // No usable name or id: left out.
  { ...streams[3], stream_id: 900, name: unprintable },
  { ...streams[4], stream_id: [901], name: 'List Id' },
  { ...streams[5], stream_id: true, name: 'Boolean Id' },
  null,
  // A guide id that is no text: the channel has no guide.
  { ...streams.at(-1), epg_channel_id: { toString: 'x' }, num: false },
];
const hostileCategories = [...categories, { category_id: unprintable, category_name: 'Broken' }, { category_id: '9', category_name: [1] }];
const loadedCount = hostileStreams.length - 4;

let provider;
let harness;
let session;

before(async () => {
  provider = await startFakeProvider({ name: 'hostile-fields' });
  await provider.setCatalog({ categories: hostileCategories, streams: hostileStreams });
  harness = await Harness.start({ name: 'hostile-fields', env: { LUMETRA_CONSOLE: '1' } });
  session = await harness.newSession();
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

const errorScreen = () => session.evaluate(() => document.querySelector('.root-error-screen')?.textContent ?? null);

/** Clicks a programme that starts after the now line in the first row and waits for its details. */
async function openFirstRowProgramme() {
  const grid = await gridLayout(session);
  const row = grid.rows[0];
  const nowX = grid.nowLine.left + grid.nowLine.width / 2;
  // Two minutes ahead of the line at least (4 px a minute): the grid's clock may be a minute behind.
  const blockIndex = row.blocks.findIndex((b) => b.left > nowX + 2 * 4 && b.right <= grid.visibleGrid.right);
  assert.ok(blockIndex >= 0, `a future programme in view on ${row.channel}`);
  const xpath = `(//div[contains(@class,'epg-grid-row')])[1]//button[contains(@class,'epg-program-block')][${blockIndex + 1}]`;
  await (await session.find(xpath, { using: 'xpath' })).click();
  await session.waitForPage(() => document.querySelector('.epg-detail-panel') !== null || document.querySelector('.root-error-screen') !== null, {
    timeoutMs: 10000,
    what: 'the programme details',
  });
  return { row, block: row.blocks[blockIndex] };
}

describe('provider fields of other types', () => {
  test('the guide loads without the unusable streams; a programme of the channel numbered by an object opens', async () => {
    const wizard = new Wizard(harness, { prefix: 'hostile-fields' });
    await wizard.toDetails('xtream');
    await wizard.fill('wiz-server', provider.url);
    await wizard.fill('wiz-username', 'e2e-user');
    await wizard.fill('wiz-password', 'e2e-pass');
    const tested = await wizard.testConnection();
    assert.equal(tested.outcome, 'all-ok', `the server test: ${JSON.stringify(tested)}`);
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.equal(load.doneText, `${loadedCount} channels loaded from Xtream Codes`);
    await wizard.openGuide();
    await waitForGuide(session);
    assert.equal(await errorScreen(), null, 'no failure screen after the load');

    const names = await textsOf(session, '.epg-channel-item .epg-channel-name');
    for (const left of ['List Id', 'Boolean Id']) assert.ok(!names.includes(left), `${left} is left out`);
    assert.match(names[0], /Daily News/);

    const { row, block } = await openFirstRowProgramme();
    assert.equal(await errorScreen(), null, `opening "${block.title}" on ${row.channel} leaves the guide in place`);
    const panel = await session.evaluate(() => {
      const p = document.querySelector('.epg-detail-panel');
      const text = (css) => p.querySelector(css)?.textContent.trim() ?? null;
      return { title: text('.epg-detail-title'), channel: text('.epg-detail-channel-name'), number: text('.epg-detail-channel-number') };
    });
    assert.equal(panel.title, block.title);
    assert.match(panel.channel, /Daily News/);
    assert.equal(panel.number, null, 'a number that is an object is no number');
    await harness.screenshot('details-of-hostile-channel');
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.epg-detail-panel') === null, { what: 'the details to close' });
  });

  test('a screen that fails to draw shows its message; "Back to the guide" shows the guide again', async (t) => {
    if (await session.evaluate(() => document.querySelector('.epg-grid-row') === null)) return t.skip('needs the guide of the test before');
    await openFirstRowProgramme();
    // Takes the details' backdrop out from under the UI layer: closing it then fails in the real window.
    await session.evaluate(() => document.body.appendChild(document.querySelector('.epg-detail-overlay')));
    await session.pressKeys(Keys.Escape);
    await session.waitForPage(() => document.querySelector('.root-error-screen') !== null, { what: 'the failure screen' });
    // The moved backdrop is no longer the UI layer's: the test takes it away again.
    await session.evaluate(() => document.querySelectorAll('body > .epg-detail-overlay').forEach((e) => e.remove()));
    const shown = await session.evaluate(() => ({
      title: document.querySelector('.root-error-title')?.textContent,
      message: document.querySelector('.root-error-message')?.textContent ?? '',
      buttons: [...document.querySelectorAll('.root-error-card button')].map((b) => b.textContent.trim()),
    }));
    await harness.screenshot('failure-screen');
    assert.equal(shown.title, 'Something went wrong');
    assert.notEqual(shown.message.trim(), '', 'the failure says what failed');
    assert.deepEqual(shown.buttons, ['Back to the guide']);

    await clickButton(session, 'Back to the guide');
    await waitForGuide(session);
    assert.equal(await errorScreen(), null);
    assert.equal(await session.evaluate(() => document.querySelector('.epg-detail-panel')), null, 'the details stay closed');
    await harness.screenshot('back-to-the-guide');
  });
});

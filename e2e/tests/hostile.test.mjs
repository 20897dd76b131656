// The program against a provider that answers like the real internet: raw bytes in response heads
// (Latin-1 and UTF-8 header values, a Latin-1 reason phrase, a NUL, a Latin-1 redirect target), an
// M3U playlist with CR-only line ends whose streams carry the password in the Xtream short form, and
// an entity-bomb guide. Through all of it the program stays up, the wizard says what happened, the
// guide stays usable, and the walk's password shows up in no page text, log line or copied report.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { Harness, Wizard, clickButton, startFakeProvider, waitForGuide, withTimeout } from '../lib/index.mjs';
import { encodeAll, leaksOf, shownTexts } from '../lib/leaks.mjs';
import { copyDiagnostics, reportFields, streamsReady, waitForPlayback, watchPlayer } from '../lib/playback.mjs';
import { stagedWalk } from '../lib/stages.mjs';
import { streams } from '../fake-provider/catalog.mjs';

const username = 'hostile-user';
// Characters that end URLs, components and queries, and a space; the letter runs are found in any encoding.
const password = 'Tr0ub)&#%+ Qz7(dor;';
const fragments = ['Tr0ub', 'Qz7', 'dor;'];

let provider;

before(async () => {
  provider = await startFakeProvider({ name: 'hostile' });
  await provider.addAccount({ username, password, kind: 'good' });
});

after(async () => {
  await provider?.stop();
});

function walk(name, options = {}) {
  const holder = {};
  before(async () => {
    holder.harness = await Harness.start({ name, ...options, env: { LUMETRA_CONSOLE: '1', ...options.env } });
    await holder.harness.newSession();
  });
  after(async () => {
    await holder.harness?.stop();
  });
  holder.stage = stagedWalk(() => holder.harness);
  return holder;
}

/** The program answers within a few seconds (neither gone nor frozen). */
async function assertAlive(harness, when) {
  const state = await withTimeout(harness.session.evaluate(() => document.readyState), 10000, `${when}: the page to answer`);
  assert.equal(state, 'complete', `${when}: the page is up`);
}

/** No form of the password in what the page shows, in the program's log, or in the given reports. */
async function assertNoPassword(harness, when, reports = {}) {
  const texts = { page: await harness.session.evaluate(shownTexts), log: harness.programLog(), ...reports };
  assert.deepEqual(leaksOf(password, texts, { fragments }), [], `${when}: the password leaks`);
}

/** Opens the details of the first programme in view on the first row and presses "Watch Now". */
async function playFirstChannel(session) {
  const found = await session.evaluate(() => {
    const row = document.querySelector('.epg-channel-item');
    if (!row) return null;
    const r = row.getBoundingClientRect();
    const middle = r.top + r.height / 2;
    const block = [...document.querySelectorAll('.epg-program-block')].find((b) => {
      const c = b.getBoundingClientRect();
      // Wholly right of the sticky channel column: a block that runs in under it (as the minute
      // of the run may have it) has its middle, where WebDriver clicks, under the column.
      return c.top <= middle && middle <= c.bottom && c.left >= r.right && c.left < window.innerWidth - 40;
    });
    if (!block) return null;
    document.querySelectorAll('[data-e2e-programme]').forEach((e) => e.removeAttribute('data-e2e-programme'));
    block.setAttribute('data-e2e-programme', '1');
    return row.querySelector('.epg-channel-name')?.textContent.trim() ?? '';
  });
  assert.ok(found !== null, 'a programme in view on the first row');
  await session.click('[data-e2e-programme]');
  await session.waitForPage(() => document.querySelector('.epg-detail-panel') !== null, { what: 'the programme details' });
  await clickButton(session, 'Watch Now');
  return found;
}

/** Plays the first channel for two seconds and copies its diagnostics report; a screenshot of the player. */
async function playAndCopyReport(harness, shot) {
  const { session } = harness;
  await streamsReady(provider);
  await session.evaluate(watchPlayer);
  await playFirstChannel(session);
  await waitForPlayback(session, { seconds: 2 });
  const report = await copyDiagnostics(session);
  await harness.screenshot(shot);
  return report;
}

// Sets the server field as typing a new address would (it starts empty again).
async function setServer(session, text) {
  await session.evaluate((value) => {
    const field = document.getElementById('wiz-server');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
  assert.equal(await session.evaluate(() => document.getElementById('wiz-server').value), text);
}

describe('an M3U playlist with CR-only line ends and the password in its stream addresses', () => {
  const run = walk('hostile-m3u');
  const { stage } = run;
  const playlistUrl = () =>
    `${provider.url}/h/cr-playlist/short.m3u?username=${encodeAll(username)}&password=${encodeAll(password)}`;

  stage('the wizard loads every channel of the CR-only playlist', async () => {
    const { harness } = run;
    const wizard = new Wizard(harness, { prefix: 'hostile-m3u' });
    await wizard.toDetails('m3u');
    await wizard.fill('wiz-playlist', playlistUrl());
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.equal(load.doneText, `${streams.length} channels loaded from M3U Playlist`);
    await assertNoPassword(harness, 'after the load');
  });

  stage('the guide from the playlist header shows', async () => {
    const { harness } = run;
    await new Wizard(harness, { prefix: 'hostile-m3u' }).openGuide();
    const guide = await waitForGuide(harness.session, { minPrograms: 3 });
    assert.ok(guide.channels.length > 0, 'channel rows');
    await harness.screenshot('hostile-m3u-guide');
    await assertNoPassword(harness, 'in the guide');
  });

  stage('a stream in the short form plays; the player and its report hide the password', async () => {
    const { harness } = run;
    const report = await playAndCopyReport(harness, 'hostile-m3u-player');
    const url = reportFields(report).URL;
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\[user\]\/\[password\]\/\d+\.m3u8$/, 'the "URL:" line masks the short form');
    await assertNoPassword(harness, 'while playing', { report });
    await assertAlive(harness, 'after playing');
  });
});

describe('an Xtream connection answered on the raw socket, its password in every URL', () => {
  const run = walk('hostile-xtream', { secretStore: true });
  const { stage } = run;

  stage('the wizard tests, loads and opens the guide', async () => {
    const { harness } = run;
    const wizard = new Wizard(harness, { prefix: 'hostile-xtream' });
    await wizard.toDetails('xtream');
    await wizard.fill('wiz-server', `${provider.url}/h/none`);
    await wizard.fill('wiz-username', username);
    await wizard.fill('wiz-password', password);
    const tested = await wizard.testConnection();
    assert.deepEqual(tested.rows.map((r) => [r.label, r.online]), [['Primary', true]]);
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    await wizard.openGuide();
    await waitForGuide(harness.session, { minPrograms: 3 });
    await assertNoPassword(harness, 'in the guide');
  });

  stage('a live stream plays; the player and its report hide the password', async () => {
    const { harness } = run;
    const report = await playAndCopyReport(harness, 'hostile-xtream-player');
    assert.match(reportFields(report).URL, /\/h\/none\/live\/\[user\]\/\[password\]\/\d+\.m3u8$/);
    await assertNoPassword(harness, 'while playing', { report });
  });
});

describe('the wizard against hostile response heads', () => {
  const run = walk('hostile-heads', { secretStore: true });
  const { stage } = run;
  let wizard;

  async function testAt(modes) {
    const { harness } = run;
    await setServer(harness.session, `${provider.url}/h/${modes}`);
    const tested = await wizard.testConnection();
    await wizard.shot(`test-${modes.replace(/,/g, '+')}`);
    await assertAlive(harness, modes);
    await assertNoPassword(harness, modes);
    return tested;
  }

  const online = (tested) => tested.rows.length === 1 && tested.rows[0].online;

  stage('a refused account: the test says why, without the password', async () => {
    const { harness } = run;
    wizard = new Wizard(harness, { prefix: 'hostile-heads' });
    await wizard.toDetails('xtream');
    await wizard.fill('wiz-username', username);
    await wizard.fill('wiz-password', password);
    await provider.addAccount({ username, password, reply: { user_info: { auth: 0, message: 'Account disabled' } } });
    try {
      const tested = await testAt('none');
      assert.deepEqual(tested.rows.map((r) => [r.online, r.error]), [[false, 'Account disabled']]);
      assert.equal(tested.summary, 'No servers reachable. Check your URL and credentials.');
    } finally {
      await provider.addAccount({ username, password, kind: 'good' });
    }
  });

  stage('a NUL byte in a header: a clear outcome', async () => {
    const tested = await testAt('nul-header');
    const [row] = tested.rows;
    assert.ok(row.online || (row.error ?? '').trim() !== '', `online or a failure text: ${JSON.stringify(row)}`);
  });

  stage('a Latin-1 redirect target is followed', async () => {
    const tested = await testAt('latin1-redirect');
    assert.ok(online(tested), `the server answers after the redirect: ${JSON.stringify(tested.rows)}`);
  });

  // The stages from here on need the shell to hand header bytes over one character per byte.
  stage('a UTF-8 header value above U+00FF', async () => {
    const tested = await testAt('utf8-header');
    assert.ok(online(tested), `online: ${JSON.stringify(tested.rows)}`);
  });

  stage('a Latin-1 header value', async () => {
    const tested = await testAt('latin1-header');
    assert.ok(online(tested), `online: ${JSON.stringify(tested.rows)}`);
  });

  stage('a Latin-1 reason phrase', async () => {
    const tested = await testAt('latin1-reason');
    assert.ok(online(tested), `online: ${JSON.stringify(tested.rows)}`);
  });

  stage('the load, the guide and a live stream through all of them', async () => {
    const { harness } = run;
    const { session } = harness;
    const tested = await testAt('latin1-header,latin1-reason,utf8-header');
    assert.ok(online(tested), `online: ${JSON.stringify(tested.rows)}`);
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    await wizard.openGuide();
    await waitForGuide(session, { minPrograms: 3 });
    const report = await playAndCopyReport(harness, 'hostile-heads-player');
    assert.match(reportFields(report).URL, /\/live\/\[user\]\/\[password\]\/\d+\.m3u8$/);
    await assertNoPassword(harness, 'while playing', { report });
  });
});

describe('an entity-bomb guide', () => {
  const run = walk('hostile-bomb');
  const { stage } = run;

  // Needs the guide loader that never hands a refused document to an unlimited parser.
  stage('the load ends, the channels show and the page keeps answering', () =>
    withTimeout(bombWalk(run.harness), 150000, 'the wizard and the guide to come through the entity bomb (a frozen page?)'));

  async function bombWalk(harness) {
    const wizard = new Wizard(harness, { prefix: 'hostile-bomb' });
    await wizard.toDetails('m3u');
    await wizard.fill('wiz-playlist', `${provider.url}/h/entity-bomb/short.m3u?username=${encodeAll(username)}&password=${encodeAll(password)}`);
    const load = await wizard.load({ timeoutMs: 90000 });
    assert.ok(load.done || (load.error ?? '').trim() !== '', 'the load ends with the channels or a failure text');
    if (load.done) {
      await wizard.openGuide();
      const guide = await waitForGuide(harness.session, { minPrograms: 0 });
      assert.ok(guide.channels.length > 0, 'the channels, with or without programmes');
    }
    await harness.screenshot('hostile-bomb-guide');
    await assertAlive(harness, 'after the guide');
    await assertNoPassword(harness, 'after the guide');
  }
});

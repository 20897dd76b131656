// Long loads say how far they have come: a guide of a few MB dripped by the fake provider, read
// through the wizard, whose loading line must move while the guide arrives and must show each step
// it names; then a restart, whose splash screen says what the open is doing, and the guide's status
// line, which moves the same way during the background refresh.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Harness, Wizard, clickButton, startFakeProvider } from '../lib/index.mjs';

// About 6 MB of guide at about 1.2 MB/s: some five seconds of download.
const channelCount = 800;
const drip = { body: 'slow', chunkBytes: 60_000, intervalMs: 50 };
// The line must move at least this often, in time the page paints, while the guide arrives (the page
// sets it every 250 ms).
const maxStillMs = 1000;

let provider;
let harness;

before(async () => {
  provider = await startFakeProvider({ name: 'progress' });
  await provider.control('PUT', 'catalog', { generate: channelCount });
  harness = await Harness.start({ name: 'progress' });
  await harness.newSession();
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

/**
 * Records, once a frame, what the elements matching `selector` read when it changed, with the time,
 * and the time of every frame.
 */
function recordFrames(selector) {
  const seen = [];
  const ticks = [];
  window.__e2eFrames = seen;
  window.__e2eTicks = ticks;
  const look = () => {
    if (window.__e2eFrames !== seen) return;
    const at = performance.now();
    ticks.push(at);
    const text = document.querySelector(selector)?.textContent ?? null;
    if (text !== null && seen[seen.length - 1]?.text !== text) seen.push({ at, text });
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

const takeFrames = () => {
  const recorded = { frames: window.__e2eFrames ?? [], ticks: window.__e2eTicks ?? [] };
  window.__e2eFrames = null;
  return recorded;
};

/** One line for the log: each painted line with its time from the first, in ms. */
function timeline(frames) {
  const t0 = frames[0]?.at ?? 0;
  return frames.map((f) => `+${Math.round(f.at - t0)} ${f.text}`).join(' | ');
}

// A frame gap longer than this counts only this much of the time a line stood still: the page painted
// nothing then (a starved machine's compositor, found with the page's thread free), so no line could move.
const frameGapCapMs = 100;

/**
 * The longest time the line stood still while the page painted, among `frames`, from the first to the
 * last matching `from`/`until`: the frame intervals of each still stretch, each at most frameGapCapMs.
 * Also the longest of those stretches by the clock and the longest frame gap, for the messages.
 */
function longestStill({ frames, ticks }, from, until) {
  const first = frames.findIndex((f) => from.test(f.text));
  const last = frames.findIndex((f) => until.test(f.text));
  let still = 0;
  let wall = 0;
  let gap = 0;
  for (let i = first + 1; i <= last; i++) {
    const [a, b] = [frames[i - 1].at, frames[i].at];
    const inside = ticks.filter((t) => t >= a && t <= b);
    let painted = 0;
    for (let j = 1; j < inside.length; j++) {
      painted += Math.min(inside[j] - inside[j - 1], frameGapCapMs);
      gap = Math.max(gap, inside[j] - inside[j - 1]);
    }
    still = Math.max(still, painted);
    wall = Math.max(wall, b - a);
  }
  return { still, wall, gap, lasted: frames[last].at - frames[first].at };
}

const downloading = /^Downloading EPG data\.\.\. [\d.]+ (KB|MB) of [\d.]+ MB/;

describe('a guide that arrives slowly', () => {
  test('the wizard paints every step and a line that moves while the guide arrives', async (t) => {
    const wizard = new Wizard(harness, { prefix: 'progress-wizard' });
    await wizard.toDetails('m3u');
    await wizard.fill('wiz-playlist', `${provider.url}/playlist.m3u`);
    await clickButton(harness.session, 'Next');
    await wizard.waitForStep('Personalize');
    await provider.addFault({ path: '/guide.xml', times: 1, ...drip });
    await harness.session.evaluate(recordFrames, '.wizard-progress-text');
    await clickButton(harness.session, 'Next');

    // Read the line now and then from outside as well, as a user glancing at it would.
    const glances = [];
    let shot = false;
    for (;;) {
      const state = await harness.session.evaluate(() => ({
        line: document.querySelector('.wizard-progress-text')?.textContent ?? null,
        done: document.querySelector('.wizard-card .wizard-done') !== null,
        failed: document.querySelector('.wizard-error-text')?.textContent ?? null,
      }));
      assert.equal(state.failed, null, 'the load failed');
      if (state.done) break;
      if (state.line !== null && glances[glances.length - 1] !== state.line) glances.push(state.line);
      if (!shot && state.line !== null && downloading.test(state.line) && / programmes$/.test(state.line)) {
        await wizard.shot('downloading');
        shot = true;
      }
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
    const recorded = await harness.session.evaluate(takeFrames);
    const { frames } = recorded;
    await wizard.shot('done');
    const texts = frames.map((f) => f.text);
    t.diagnostic(`wizard lines painted: ${timeline(frames)}`);

    assert.ok(texts.includes('Parsing playlist...'), `"Parsing playlist..." painted: ${JSON.stringify(texts)}`);
    assert.ok(texts.includes(`${channelCount} channels loaded`), `the channel count painted: ${JSON.stringify(texts)}`);
    assert.ok(texts.some((t) => / — [\d\u00a0]+ programmes$/.test(t) && downloading.test(t)), 'bytes and programmes while the guide arrives');
    assert.ok(texts.includes('Caching guide data...'), `"Caching guide data..." painted: ${JSON.stringify(texts)}`);
    const { still, wall, gap, lasted } = longestStill(recorded, downloading, /^Parsing EPG data\.\.\./);
    assert.ok(lasted >= 2500, `the download lasted ${lasted} ms: too short to tell`);
    assert.ok(
      still <= maxStillMs,
      `the line stood still for ${Math.round(still)} ms of painting (${Math.round(wall)} ms by the clock, longest frame gap ${Math.round(gap)} ms) while the guide arrived`,
    );
    assert.ok(glances.filter((g) => downloading.test(g)).length >= 3, `the line read from outside moved: ${JSON.stringify(glances)}`);
    assert.ok(shot, 'a screenshot while the guide arrived');
    await wizard.openGuide();
  });

  test('a restart says on the splash screen what the open does, and the refresh moves in the status line', async (t) => {
    await harness.quit();
    // The playlist and the guide both drip: the splash has a line to show, then the guide's status line.
    await provider.addFault([
      { path: '/playlist.m3u', times: 1, body: 'slow', chunkBytes: 4_000, intervalMs: 100 },
      { path: '/guide.xml', times: 1, ...drip },
    ]);
    await harness.newSession();
    const session = harness.session;
    await session.waitForPage(() => document.querySelector('.splash-progress')?.textContent === 'Downloading playlist...', {
      timeoutMs: 20000,
      what: 'the splash screen to say it downloads the playlist',
    });
    await harness.screenshot('progress-splash');
    await session.waitForPage(() => document.querySelector('.epg-status') !== null, { timeoutMs: 30000, what: 'the guide with its status line' });
    await session.evaluate(recordFrames, '.epg-status');
    await session.waitForPage(() => /^Downloading EPG data\.\.\. [\d.]+ (KB|MB) of [\d.]+ MB — /.test(document.querySelector('.epg-status')?.textContent ?? ''), {
      timeoutMs: 20000,
      what: 'the status line to count bytes and programmes',
    });
    await harness.screenshot('progress-refresh');
    await session.waitForPage(() => !/^(Downloading|Parsing|Caching)/.test(document.querySelector('.epg-status')?.textContent ?? ''), {
      timeoutMs: 60000,
      what: 'the refresh to end',
    });
    const recorded = await session.evaluate(takeFrames);
    const texts = recorded.frames.map((f) => f.text);
    t.diagnostic(`status lines painted: ${timeline(recorded.frames)}`);
    const { still, wall, gap } = longestStill(recorded, downloading, /^Parsing EPG data\.\.\./);
    assert.ok(
      still <= maxStillMs,
      `the status line stood still for ${Math.round(still)} ms of painting (${Math.round(wall)} ms by the clock, longest frame gap ${Math.round(gap)} ms): ${JSON.stringify(texts)}`,
    );
  });
});

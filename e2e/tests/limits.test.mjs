// Providers that would exhaust memory or hold a load for ever, in the real window: a playlist that never
// ends, a small gzip answer that inflates to 1 GiB, an Xtream channel list that never ends, and a playlist
// that drips a few bytes now and then. Each load ends on the wizard's error step with a text that says what
// happened, the web process stays within a coarse memory bound, and a load that runs long offers Cancel,
// which leaves the user on the details step with a line saying so. Streams whose segment, playlist or init
// segment is too large end on the player's card naming what was too large.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { Harness, Wizard, clickButton, startFakeProvider } from '../lib/index.mjs';
import { webProcessPids } from '../../bench/web-processes.mjs';
import { copyDiagnostics, waitForErrorCard } from '../lib/playback.mjs';
import { playChannel } from '../lib/streams.mjs';
import { waitForGuide } from '../lib/index.mjs';

// Coarse: without the limits these loads took the web process 2 to 8 GB past where it was. Counted
// from where it is when the load starts: what an earlier case left for the collector (which a busy
// machine or a moved clock can put off) is not this load's.
const memoryBound = 1.5e9;
// The shell's stall window (shell/services/http/http_service.h) and the delay before Cancel is offered
// (frontend/ui/LoadCancel.ts), each with a margin.
const stallWindowMs = 60000;
const cancelOfferMs = 10000;

let provider;
let harness;
let wizard;

function rssOf(pid) {
  try {
    return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
}

/**
 * Runs `work` while sampling the web processes' resident memory; resolves with its result and how far
 * the peak rose above the memory at the start. The shell's own peak is noted in the log beside it.
 */
async function withPeakMemory(work, label) {
  const rss = () => webProcessPids(harness.programPids()).reduce((sum, pid) => sum + rssOf(pid), 0);
  const shellRss = () => harness.programPids().reduce((sum, pid) => sum + rssOf(pid), 0);
  const start = rss();
  let peak = start;
  let shellPeak = shellRss();
  const sampler = setInterval(() => {
    peak = Math.max(peak, rss());
    shellPeak = Math.max(shellPeak, shellRss());
  }, 100);
  try {
    const result = await work();
    return { result, peak: peak - start };
  } finally {
    clearInterval(sampler);
    console.log(
      `[memory] ${label}: web process peak ${Math.round(peak / 1e6)} MB from ${Math.round(start / 1e6)} MB, shell peak ${Math.round(shellPeak / 1e6)} MB`,
    );
  }
}

before(async () => {
  provider = await startFakeProvider({ name: 'limits' });
  harness = await Harness.start({ name: 'limits', env: { LUMETRA_CONSOLE: '1' } });
  await harness.newSession();
  wizard = new Wizard(harness, { prefix: 'limits' });
  await wizard.toDetails('m3u');
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

/** The playlist field emptied, then typed anew. */
async function setPlaylist(path) {
  await harness.session.evaluate(() => {
    const input = document.querySelector('#wiz-playlist');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await wizard.fill('wiz-playlist', `${provider.url}${path}`);
}

/** From the playlist step through a load of `path` to its error; back on the playlist step afterwards. */
async function failedPlaylistLoad(path, { timeoutMs = 60000 } = {}) {
  await setPlaylist(path);
  const { result: load, peak } = await withPeakMemory(() => wizard.load({ timeoutMs }), path);
  assert.equal(load.done, false, `the load of ${path} ended without an error`);
  // Back before any check, so the next case starts on the playlist step whatever this one found.
  await clickButton(harness.session, 'Go Back');
  await wizard.waitForStep('Playlist URL');
  return { error: load.error, peak };
}

describe('bodies too large for the player', () => {
  for (const [name, path] of [
    ['a playlist that never ends', '/limits/huge.m3u'],
    ['a gzip answer that inflates to 1 GiB', '/limits/gzip-bomb.m3u'],
  ]) {
    test(name, async () => {
      const { error, peak } = await failedPlaylistLoad(path, { timeoutMs: 120000 });
      // The page's reader stops the endless body; the compressed one the shell stops first when it
      // inflates faster than the page reads.
      assert.match(error, /^The playlist is too large \(over 512 MiB\)$|: the answer is too large once decompressed$/);
      assert.ok(peak < memoryBound, `the web process rose ${Math.round(peak / 1e6)} MB`);
    });
  }
});

describe('a drip-fed playlist', () => {
  test('offers Cancel once the load runs long, and Cancel goes back to the details with a line', async () => {
    await setPlaylist('/limits/drip.m3u');
    await clickButton(harness.session, 'Next');
    await wizard.waitForStep('Personalize');
    // The five theme swatches on one line, each name on one line, their colour bars level.
    await wizard.shot('personalize');
    const swatches = await harness.session.evaluate(() =>
      [...document.querySelectorAll('.wizard-theme-swatch')].map((swatch) => {
        const label = swatch.querySelector('.wizard-theme-label');
        // In the swatch's own pixels: the selected one is drawn scaled up.
        const box = swatch.getBoundingClientRect();
        const scale = box.height / swatch.offsetHeight;
        return {
          name: label.textContent,
          top: swatch.offsetTop,
          barTop: (swatch.querySelector('.wizard-theme-accent').getBoundingClientRect().top - box.top) / scale,
          inside: label.getBoundingClientRect().left >= box.left && label.getBoundingClientRect().right <= box.right,
          lines: Math.round(label.getBoundingClientRect().height / parseFloat(getComputedStyle(label).lineHeight)),
        };
      }),
    );
    assert.equal(swatches.length, 5);
    assert.deepEqual(swatches.filter((s) => s.lines !== 1).map((s) => s.name), [], `every name on one line: ${JSON.stringify(swatches)}`);
    assert.ok(swatches.every((s) => s.inside), `every name inside its swatch: ${JSON.stringify(swatches)}`);
    assert.ok(swatches.every((s) => Math.abs(s.top - swatches[0].top) < 1), `the swatches in one row: ${JSON.stringify(swatches)}`);
    assert.ok(swatches.every((s) => Math.abs(s.barTop - swatches[0].barTop) < 1), `the colour bars level: ${JSON.stringify(swatches)}`);
    await clickButton(harness.session, 'Next');
    await wizard.waitForStep('Setting things up');
    await harness.session.waitForPage(
      () => [...document.querySelectorAll('.wizard-loading button')].some((b) => b.textContent.trim() === 'Cancel'),
      { timeoutMs: cancelOfferMs + 10000, what: 'the Cancel button' },
    );
    await wizard.shot('drip-cancel-offered');
    // Cancel sits in the middle of the card, as the spinner, the heading and the line above it do.
    const centres = await harness.session.evaluate(() => {
      const middle = (e) => {
        const r = e.getBoundingClientRect();
        return r.left + r.width / 2;
      };
      const cancel = [...document.querySelectorAll('.wizard-loading button')].find((b) => b.textContent.trim() === 'Cancel');
      return { card: middle(document.querySelector('.wizard-card')), heading: middle(document.querySelector('.wizard-step-title')), cancel: middle(cancel) };
    });
    assert.ok(Math.abs(centres.cancel - centres.card) < 1 && Math.abs(centres.heading - centres.card) < 1, `Cancel centred in the card: ${JSON.stringify(centres)}`);
    await clickButton(harness.session, 'Cancel');
    await wizard.waitForStep('Playlist URL');
    const notice = await harness.session.evaluate(() => document.querySelector('.wizard-card [role="status"]')?.textContent ?? null);
    assert.equal(notice, 'Loading was cancelled');
    await wizard.shot('drip-cancelled');
  });

  test('ends by the stall rule with a text, long before the provider stops', async () => {
    const { error } = await failedPlaylistLoad('/limits/drip.m3u', { timeoutMs: stallWindowMs + 30000 });
    assert.match(error, /too slow/);
    assert.doesNotMatch(error, /password|username/);
  });
});

describe('an Xtream channel list that never ends', () => {
  test('ends with a text naming the list', async () => {
    await clickButton(harness.session, 'Back');
    await wizard.waitForStep('Choose your source');
    await harness.session.evaluate(() => {
      const card = [...document.querySelectorAll('.wizard-type-card')].find((c) => c.textContent.includes('Xtream Codes'));
      card.click();
    });
    await clickButton(harness.session, 'Next');
    await wizard.waitForStep('Server Details');
    await wizard.fill('wiz-server', `${provider.url}/limits/huge-streams`);
    await wizard.fill('wiz-username', 'huge');
    await wizard.fill('wiz-password', 'huge');
    const tested = await wizard.testConnection();
    assert.equal(tested.outcome, 'all-ok', JSON.stringify(tested));
    const { result: load, peak } = await withPeakMemory(() => wizard.load({ timeoutMs: 120000 }), 'get_live_streams');
    assert.equal(load.done, false);
    assert.equal(load.error, 'The channel list is too large (over 512 MiB)');
    assert.ok(peak < memoryBound, `the web process rose ${Math.round(peak / 1e6)} MB`);
  });
});

describe('stream bodies too large for the player', () => {
  test('a segment that never ends, a playlist of a million segments and a 2 GiB init segment each end on a card that says so', async () => {
    await clickButton(harness.session, 'Go Back');
    await wizard.waitForStep('Server Details');
    await clickButton(harness.session, 'Back');
    await wizard.waitForStep('Choose your source');
    await harness.session.evaluate(() => {
      const card = [...document.querySelectorAll('.wizard-type-card')].find((c) => c.textContent.includes('M3U Playlist'));
      card.click();
    });
    await clickButton(harness.session, 'Next');
    await wizard.waitForStep('Playlist URL');
    await setPlaylist('/limits/endless.m3u');
    const load = await wizard.load();
    assert.ok(load.done, `the playlist load ended with an error: ${load.error}`);
    await wizard.openGuide();
    await waitForGuide(harness.session, { minPrograms: 0 });
    // The endless segment races its own limit against the start's and the live playlist's (which does
    // not move): any of their cards will do. The other two end on the size limit at once.
    for (const [channel, text, shot] of [
      ['Endless', null, 'endless-segment-error'],
      ['Many Segments', 'The stream playlist is too large (over 16 MiB)', 'many-segments-error'],
      ['Big Init', 'The stream init segment is too large (over 64 MiB)', 'big-init-error'],
    ]) {
      const { result: card, peak } = await withPeakMemory(async () => {
        const sinceMs = await playChannel(harness.session, channel);
        return waitForErrorCard(harness.session, { sinceMs, timeoutMs: 120000 });
      }, channel);
      await wizard.shot(shot);
      if (text === null) assert.ok(card.text.length > 0, channel);
      else if (card.text !== text) assert.equal(card.text, text, `${channel}:\n${await copyDiagnostics(harness.session)}`);
      assert.ok(peak < memoryBound, `${channel}: the web process rose ${Math.round(peak / 1e6)} MB`);
    }
  });
});

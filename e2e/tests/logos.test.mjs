// Channel logos in the real window: 3 000 channels whose logos are small (PNG, SVG) or of a hostile kind
// (a 16 000 × 16 000 PNG of 31 KB, a body that never ends, an SVG of 200 000 elements). Each playlist is
// opened in a program of its own, the grid scrolled from top to bottom and back: the small logos are
// drawn, the hostile ones are not (the names keep their place), the page never dies, and the web
// process's peak memory stays within 300 MB of the small logos' run. A page that dies while the guide
// first draws its logos reloads to the calm failed-open screen, not to the shell's "stopped twice" page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { Harness, startFakeProvider, waitFor } from '../lib/index.mjs';
import { webProcessPid } from '../lib/clock.mjs';
import { loadM3u } from '../lib/wizard.mjs';

const channels = 3000;
const marginMb = 300;

let provider;

before(async () => {
  provider = await startFakeProvider({ name: 'logos' });
});

after(async () => {
  await provider?.stop();
});

/** The peak resident memory of a process over its life, in MB. */
function peakMb(pid) {
  return Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1000;
}

/**
 * The channel items in view once every logo among them has settled (drawn or left out), with how many
 * show a drawn picture; null while a logo still holds its empty place.
 */
function settledView() {
  const grid = document.querySelector('.epg-scroll-container');
  if (!grid) return null;
  const box = grid.getBoundingClientRect();
  const items = [...document.querySelectorAll('.epg-channel-item')].filter((item) => {
    const r = item.getBoundingClientRect();
    return r.bottom > box.top + 40 && r.top < box.bottom;
  });
  if (items.length === 0) return null;
  const logos = items.map((item) => item.querySelector('img.epg-channel-logo'));
  if (logos.some((img) => img && (!img.getAttribute('src') || !img.complete))) return null;
  return {
    items: items.length,
    drawn: logos.filter((img) => img && img.naturalWidth > 0 && img.getAttribute('src').startsWith('blob:')).length,
    names: items.map((item) => item.querySelector('.epg-channel-name')?.textContent ?? ''),
  };
}

/** Opens a playlist of `kind` logos in a program of its own and scrolls its grid through; the figures. */
async function scrollThrough(kind) {
  const harness = await Harness.start({ name: `logos-${kind}` });
  try {
    await harness.newSession();
    const { wizard, load } = await loadM3u(harness, kind, `${provider.url}/logos/playlist.m3u?kind=${kind}&n=${channels}`);
    assert.ok(load.done, `${kind}: the load ended with an error: ${load.error}`);
    await wizard.openGuide();
    const pid = webProcessPid(harness);
    assert.ok(pid, 'a web process under the program');
    const views = [];
    for (const [step, at] of [0, 0.25, 0.5, 0.75, 1, 0].entries()) {
      await harness.session.execute(
        `const grid = document.querySelector('.epg-scroll-container');
         grid.scrollTop = Math.round((grid.scrollHeight - grid.clientHeight) * arguments[0]);`,
        [at],
      );
      const view = await harness.session.waitForPage(settledView, { timeoutMs: 60000, what: `${kind}: the logos in view at ${at} to settle` });
      views.push(view);
      if (step === 2) await harness.screenshot('middle');
    }
    assert.equal(webProcessPid(harness), pid, `${kind}: the page's process lived through it`);
    assert.ok(!harness.programLog().includes("the page's process died"), `${kind}: no page death in the log`);
    return { views, peak: peakMb(pid) };
  } finally {
    await harness.stop();
  }
}

describe('3 000 channels with logos', () => {
  const results = {};

  test('small PNG and SVG logos are drawn wherever the grid scrolls', async (t) => {
    for (const kind of ['small', 'svg']) {
      results[kind] = await scrollThrough(kind);
      for (const view of results[kind].views) assert.equal(view.drawn, view.items, `${kind}: every logo in view drawn (${view.names[0]}…)`);
      t.diagnostic(`${kind}: web process peak ${results[kind].peak.toFixed(0)} MB`);
    }
    // Scrolled back to the top: the same channels as at first.
    assert.deepEqual(results.small.views.at(-1).names, results.small.views[0].names);
  });

  for (const kind of ['huge', 'endless', 'elements']) {
    test(`${kind} logos are left out, the names in their place, within ${marginMb} MB of the small ones`, async (t) => {
      assert.ok(results.small, 'the small logos ran first');
      const run = await scrollThrough(kind);
      for (const view of run.views) {
        assert.equal(view.drawn, 0, `${kind}: no logo drawn`);
        assert.ok(view.names.every((name) => /^Logo Channel \d+$/.test(name)), `${kind}: the names shown`);
      }
      t.diagnostic(`${kind}: web process peak ${run.peak.toFixed(0)} MB against ${results.small.peak.toFixed(0)} MB with small logos`);
      assert.ok(run.peak <= results.small.peak + marginMb, `${kind}: peak ${run.peak.toFixed(0)} MB, small logos ${results.small.peak.toFixed(0)} MB`);
    });
  }
});

describe('a page that dies while the guide first draws its logos', () => {
  let harness;

  before(async () => {
    harness = await Harness.start({ name: 'logos-death', env: { LUMETRA_CONSOLE: '1' } });
    await harness.newSession();
  });

  after(async () => {
    await provider.openGate('logos').catch(() => {});
    await harness?.stop();
  });

  // The driver ends its session when the page's process dies, so what the page shows after the death is
  // read from the page's own console lines (mirrored to the program's output) and from the display.
  test('reloads to the failed-open screen of its connection, not to the shell\'s "stopped twice" page', async () => {
    await provider.setGate('logos', false);
    const { wizard, load } = await loadM3u(harness, 'death', `${provider.url}/logos/playlist.m3u?kind=gated&n=${channels}`);
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    const asked = async () => (await provider.requests()).filter((r) => r.path.startsWith('/logos/gated/')).length;
    await wizard.openGuide();
    await waitFor(async () => (await asked()) > 0, { timeoutMs: 20000, what: 'the held logos to be asked for' });
    await harness.session.waitForPage(
      () => JSON.parse(sessionStorage.getItem('lumetra-running-loads') ?? '[]').some((load) => load.kind === 'channels'),
      { what: 'the first draw to be marked' },
    );
    const drawing = readFileSync(await harness.displayScreenshot('death-1-drawing'));
    const from = harness.programLog().length;
    const pid = webProcessPid(harness);
    process.kill(pid, 'SIGKILL');
    await waitFor(() => webProcessPid(harness) !== pid, { timeoutMs: 20000, what: 'the killed web process to go' });
    const askedAtDeath = await asked();
    await provider.openGate('logos');

    const host = new URL(provider.url).hostname;
    const reloaded = await harness.logLineAfter("the page's process died; reloading the page", from, 'the shell to reload the page');
    await harness.logLineAfter(
      `[Session] The page stopped while it loaded ${host}; not loading it again by itself`,
      reloaded,
      'the reloaded page to show the failed-open screen',
    );
    await harness.settledDisplay('death-2-stopped-last-time', drawing);
    assert.ok(!harness.programLog().slice(from).includes('within a minute'), 'the shell did not give up on the page');
    assert.equal(await asked(), askedAtDeath, 'the reloaded page did not draw the guide again');
  });

});

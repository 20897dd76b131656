// Guides in the forms servers send them, read in the real window, whose decompression and decoders
// are the web view's and not Node's: a gzip file of two members, one that inflates to 2 GiB of white
// space, a gzip cut short, declared entities that would make a huge title, guides declared in
// windows-1252, ISO-8859-1, ISO-8859-15 and UTF-16, and one in an encoding that cannot be read. Each
// starts from a first run and checks what the wizard's done step, the guide's rows and its status
// line tell the user; a guide read only in part never says "You're all set!".
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { Harness, guideSnapshot, startFakeProvider, waitFor } from '../lib/index.mjs';
import { topBar } from '../lib/app.mjs';
import { lookClear } from '../lib/look.mjs';
import { firstRun, loadM3u as loadM3uWith } from '../lib/wizard.mjs';
import { streams } from '../fake-provider/catalog.mjs';
import { encodedSuffix, titles } from '../fake-provider/xmltv.mjs';
import { webProcessPids } from '../../bench/web-processes.mjs';

/** Resident memory of a process in bytes, 0 once it is gone. */
function rssOf(pid) {
  try {
    return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
}

let provider;
let harness;

const channelCount = streams.length;
const withGuide = streams.filter((s) => s.epg_channel_id).length;
const partialWarning = /^The guide was read only in part \(([\d\u00a0]+) programmes?\): the compressed guide ends early, but every programme up to its end was read$/;

before(async () => {
  provider = await startFakeProvider({ name: 'guide-forms' });
  harness = await Harness.start({ name: 'guide-forms', env: { LUMETRA_CONSOLE: '1' } });
  await harness.newSession();
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

/** Through the wizard with an M3U playlist and a guide address, to the end of a load that got the channels. */
async function loadM3u(prefix, playlistPath, guidePath) {
  const loaded = await loadM3uWith(harness, prefix, `${provider.url}${playlistPath}`, `${provider.url}${guidePath}`);
  assert.ok(loaded.load.done, `the load ended with an error: ${loaded.load.error}`);
  return loaded;
}

const look = (label, css) => lookClear(harness, label, css);

/** The guide's rows once its programmes show. */
function waitForPrograms(session) {
  return waitFor(async () => {
    const grid = await guideSnapshot(session);
    return grid.shown && grid.programs.length > 0 ? grid : null;
  }, { timeoutMs: 20000, what: 'programmes in the guide' });
}

describe('guides as servers send them', () => {
  test('a gzip file of two members is read whole', async () => {
    const { wizard, load } = await loadM3u('forms-members', '/playlist.m3u', '/guide-forms/members.xml.gz');
    assert.equal(load.warning, null, 'both members are read');
    assert.equal(load.heading, "You're all set!");
    assert.equal(load.coverage, `${channelCount} channels, ${withGuide} with guide data`);
    await wizard.openGuide();
    await waitForPrograms(harness.session);
  });

  test('2 GiB of white space after one programme, sent as 2 MB of gzip, is read without holding it', async (t) => {
    await firstRun(harness);
    const rss = () => webProcessPids(harness.programPids()).reduce((sum, pid) => sum + rssOf(pid), 0);
    const idle = rss();
    let peak = idle;
    const sampler = setInterval(() => (peak = Math.max(peak, rss())), 100);
    let load;
    try {
      ({ load } = await loadM3u('forms-spaces', '/playlist.m3u', '/guide-forms/spaces.xml.gz'));
    } finally {
      clearInterval(sampler);
    }
    assert.equal(load.warning, null, 'the programmes after the white space are read too');
    assert.equal(load.heading, "You're all set!");
    assert.equal(load.coverage, `${channelCount} channels, ${withGuide} with guide data`);
    // Held whole (as before), 2 GiB of text took the web process past 7 GB.
    const grownMiB = (peak - idle) / 1024 ** 2;
    t.diagnostic(`web processes: ${(idle / 1024 ** 2).toFixed(0)} MiB before the load, at most ${(peak / 1024 ** 2).toFixed(0)} MiB during it`);
    assert.ok(grownMiB < 768, `the web processes grew by ${grownMiB.toFixed(0)} MiB reading it`);
  });

  test('a gzip file cut short keeps the programmes before the cut and says so', async () => {
    await firstRun(harness);
    const { wizard, load } = await loadM3u('forms-cut', '/playlist.m3u', '/guide-forms/cut.xml.gz');
    assert.equal(load.heading, 'Channels loaded with part of the guide', 'a partial guide is no success');
    assert.match(load.warning ?? '', partialWarning);
    const [, read] = partialWarning.exec(load.warning);
    assert.ok(Number(read.replaceAll('\u00a0', '')) > 0, 'programmes before the cut are kept');
    const covered = Number(/, ([\d\u00a0]+) with guide data$/.exec(load.coverage)?.[1].replaceAll('\u00a0', ''));
    assert.ok(covered > 0 && covered < withGuide, `the cut guide covers some channels, not all: ${load.coverage}`);
    const shown = await harness.session.evaluate(() => ({
      amber: getComputedStyle(document.querySelector('.wizard-done-warn')).color,
      check: document.querySelector('.wizard-done-check') !== null,
    }));
    assert.equal(shown.amber, 'rgb(245, 158, 11)', 'the amber badge of the other warnings');
    assert.equal(shown.check, false);
    await look('forms-cut-done', '.wizard-card');

    await wizard.openGuide();
    await waitForPrograms(harness.session);
    const bar = await topBar(harness.session);
    assert.equal(bar.status, `${load.coverage} — ${load.warning}`, 'the status line keeps what the done step said');
    await look('forms-cut-guide', '.epg-top-bar');

    // At the next start the cached guide says it at once: the refresh is held until it has been seen.
    const guidePath = '/guide-forms/cut.xml.gz';
    await provider.addFault({ path: guidePath, gate: 'forms-cut-refresh', times: 1 });
    await harness.restart();
    await waitForPrograms(harness.session);
    const held = await waitFor(async () => {
      const refresh = (await provider.requests(guidePath)).at(-1);
      const s = (await topBar(harness.session))?.status;
      return refresh?.ended === undefined && s?.endsWith(' — ' + load.warning) ? s : null;
    }, { timeoutMs: 20000, what: 'the note of the cached guide while its refresh is held' });
    assert.match(held, /^[^—]+\.\.\. — /, 'a line of the refresh, then the note');
    await look('forms-cut-restart', '.epg-top-bar');

    // Then the refresh reads the cut guide again and says it for itself; it stands. Its count of the
    // programmes kept may differ: the fake builds the guide around the clock at each request, so once
    // the clock has passed a half hour the cut falls after another programme.
    await provider.openGate('forms-cut-refresh');
    await waitFor(async () => {
      const s = (await topBar(harness.session))?.status;
      return s && /^\d+ channels, \d+ with guide data — /.test(s);
    }, { timeoutMs: 30000, what: 'the guide load to settle' });
    const anyCount = (s) => s.replace(/\([\d\u00a0]+ programmes?\)/, '(N programmes)');
    assert.equal(anyCount((await topBar(harness.session)).status), anyCount(`${load.coverage} — ${load.warning}`));
  });

  test('declared entities that would make a title of 10 000 000 characters end the guide there, and it says so', async () => {
    await firstRun(harness);
    const { load } = await loadM3u('forms-entities', '/playlist.m3u', '/guide-forms/entities.xml');
    assert.equal(load.heading, 'Channels loaded with part of the guide');
    assert.match(load.warning ?? '', /^The guide was read only in part \([\d\u00a0]+ programmes\): its entities expand beyond the limit$/);
  });

  // Titles the grid may show for each form, and whether the accented guide id matched its channel.
  const suffixed = new Set(titles.map((t) => t.text + encodedSuffix));
  const plain = new Set(titles.map((t) => t.text));
  for (const [form, playlist, shownTitles] of [
    ['windows-1252.xml', '/playlist-accent.m3u', suffixed],
    ['iso-8859-1.xml', '/playlist-accent.m3u', suffixed],
    ['iso-8859-15.xml', '/playlist-accent.m3u', suffixed],
    ['utf-16.xml', '/playlist.m3u', plain],
  ]) {
    test(`a guide in ${form.replace(/\.xml$/, '')} is read in the encoding it declares`, async () => {
      await firstRun(harness);
      const { wizard, load } = await loadM3u(`forms-${form}`, playlist, `/guide-forms/${form}`);
      assert.equal(load.warning, null, 'every guide id matches, the accented one too');
      assert.equal(load.heading, "You're all set!");
      assert.equal(load.coverage, `${channelCount} channels, ${withGuide} with guide data`);
      await wizard.openGuide();
      const grid = await waitForPrograms(harness.session);
      const strange = grid.programs.filter((title) => !shownTitles.has(title));
      assert.deepEqual(strange, [], 'every title reads as written, no character replaced');
      if (form === 'windows-1252.xml') await look('forms-windows-1252-guide', '.epg-top-bar');
    });
  }

  test('a guide without stop and with times to the minute is read whole but for the last programme of each channel', async () => {
    await firstRun(harness);
    const { wizard, load } = await loadM3u('forms-no-stop', '/playlist.m3u', '/guide-forms/no-stop.xml');
    // Nothing follows the last programme of a channel to end it: those, one a channel, cannot be read.
    const guideIds = new Set(streams.map((s) => s.epg_channel_id).filter((id) => typeof id === 'string' && id !== ''));
    assert.equal(load.warning, null);
    assert.equal(load.heading, "You're all set!");
    assert.equal(load.coverage, `${channelCount} channels, ${withGuide} with guide data, ${guideIds.size} programmes could not be read`);
    await look('forms-no-stop-done', '.wizard-card');
    await wizard.openGuide();
    const grid = await waitForPrograms(harness.session);
    const known = new Set(titles.map((t) => t.text));
    assert.deepEqual(grid.programs.filter((title) => !known.has(title)), []);
    // Each programme runs to the next one's start: the rows are full, as with the guide that has stops.
    const blocks = await harness.session.evaluate(() => document.querySelectorAll('.epg-program-block').length);
    assert.ok(blocks >= withGuide, `programme blocks in the rows: ${blocks}`);
    await look('forms-no-stop-guide', '.epg-grid-body');
  });

  test('an xz guide says it is compressed in a form that cannot be read', async () => {
    await firstRun(harness);
    const { load } = await loadM3u('forms-xz', '/playlist.m3u', '/guide-forms/guide.xml.xz');
    assert.equal(load.heading, 'Channels loaded without guide data');
    assert.equal(load.coverage, `${channelCount} channels, 0 with guide data`);
    assert.equal(load.warning, 'The guide is compressed with xz, which Lumetra cannot read');
    await look('forms-xz-done', '.wizard-card');
  });

  test('a gzip guide whose data does not match its checksum says it is damaged', async () => {
    await firstRun(harness);
    const { load } = await loadM3u('forms-damaged', '/playlist.m3u', '/guide-forms/damaged.xml.gz');
    assert.equal(load.heading, 'Channels loaded with part of the guide');
    assert.match(load.warning ?? '', /^The guide was read only in part \([\d\u00a0]+ programmes\): the compressed guide is damaged \(its data does not match its checksum\)$/);
    await look('forms-damaged-done', '.wizard-card');
  });

  test('a guide in ISO-8859-16, whose decoder gives nothing, says its encoding cannot be read', async () => {
    await firstRun(harness);
    const { load } = await loadM3u('forms-latin10', '/playlist.m3u', '/guide-forms/iso-8859-16.xml');
    assert.equal(load.heading, 'Channels loaded without guide data');
    assert.equal(load.warning, 'The guide could not be read: its encoding "ISO-8859-16" cannot be read');
  });

  test('a guide in an encoding that cannot be read fails with a text naming it', async () => {
    await firstRun(harness);
    const { load } = await loadM3u('forms-ebcdic', '/playlist.m3u', '/guide-forms/ebcdic.xml');
    assert.equal(load.heading, 'Channels loaded without guide data');
    assert.equal(load.warning, 'The guide could not be read: its encoding "EBCDIC-CP-US" cannot be read');
  });
});

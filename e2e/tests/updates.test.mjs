// Updates and full screen in the real window: the session's one update
// check against the fake update server on the program's fixed endpoint, the
// shell's check by version, installs that fail and one that hands a signed
// Debian package to the launcher seam and ends the program, full screen
// switched by the page and seen by the window manager, and a hostile update
// server (silent, a deep manifest) that neither holds the guide nor the
// About tab.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Harness, Wizard, invoke, invokeOutcome, outDir, programVersion, sleep, startFakeProvider, waitFor, waitForGuide } from '../lib/index.mjs';
import { openSettings } from '../lib/app.mjs';
import {
  deepManifest,
  downloadAndInstall,
  launchLog,
  debArch,
  makeDebianPackage,
  minisignSignature,
  otherDebArch,
  platformKeys,
  releaseManifest,
  signingKeys,
  startDownloadAndInstall,
  updaterFixtures,
} from '../lib/updates.mjs';
import { programWindow, screenSize, windowSnapshot } from '../lib/x11.mjs';
import { startUpdateServer, updatePath } from '../fake-provider/updates.mjs';

/** Whether a failed check's text is the shell's, followed by why the endpoint gave no manifest and its address. */
function noManifest(reason) {
  return typeof reason === 'string' && /^Could not fetch a valid release JSON from the remote: .+ \(https:\/\/[^ ]+\)$/.test(reason);
}

const runningVersion = programVersion;
const updateCheckDelayMs = 5000;
const updaterAgent = 'lumetra-updater/1.0';

let server;
let harness;
let scratch;
let launchLogPath;
let release; // the 0.6.0 package and its signatures

before(async () => {
  server = await startUpdateServer({ logPath: join(outDir, 'logs', `updates-server-${process.pid}-${Date.now()}.log`) });
  scratch = mkdtempSync(join(tmpdir(), 'lumetra-e2e-updates-'));
  launchLogPath = join(scratch, 'launch.log');
  const deb = await makeDebianPackage('0.6.0');
  release = {
    deb,
    good: await minisignSignature(deb, signingKeys.good),
    other: await minisignSignature(deb, signingKeys.other),
  };
  // A window manager, so that full screen takes effect.
  harness = await Harness.start({
    name: 'updates',
    windowManager: true,
    env: { LUMETRA_CONSOLE: '1', LUMETRA_TEST_LAUNCH_LOG: launchLogPath },
  });
});

after(async () => {
  await harness?.stop();
  await server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** A running program (started if none is); resolves with its session. */
async function session() {
  if (harness.session && !harness.session.closed && harness.programPids().length > 0) return harness.session;
  if (harness.session) await harness.quit().catch(() => {});
  return harness.newSession();
}

/**
 * A fresh program start; resolves with { session, logStart, pids }: where its
 * output begins in the log, and its processes (the update server also hears
 * programs of other test files that run meanwhile).
 */
async function freshStart() {
  if (harness.session) await harness.quit().catch(() => {});
  const logStart = harness.programLog().length;
  const s = await harness.newSession();
  return { session: s, logStart, pids: harness.programPids() };
}

const consoleSince = (start) => harness.programLog().slice(start);

function keyIdOf(pubFile) {
  return /public key ([0-9A-F]{16})/.exec(readFileSync(join(updaterFixtures, pubFile), 'utf8'))[1];
}

/** Serves `bytes` as the 0.6.0 installer with `signature` and offers it; returns the installer's URL. */
function offer({ bytes, signature, version = '0.6.0', name = `lumetra_${version}.deb`, status }) {
  const url = server.putFile(`/files/${name}`, bytes, { status });
  server.setUpdateReply({ manifest: releaseManifest({ version, url, signature }) });
  return url;
}

describe('plugin:window|set_fullscreen switches the real window', () => {
  const label = 'main';
  let id;
  let normal;

  test('into full screen: the window manager covers the screen and the page fills it', async () => {
    const s = await session();
    id = await programWindow(harness);
    normal = await windowSnapshot(harness, id);
    assert.equal(normal.fullscreen, false);
    assert.equal(await invoke(s, 'plugin:window|is_fullscreen', { label }), false);
    await harness.screenshot('window-normal');
    await harness.displayScreenshot('window-normal');

    assert.equal(await invoke(s, 'plugin:window|set_fullscreen', { label, value: true }), null);
    const screen = await screenSize(harness);
    const full = await waitFor(
      async () => {
        const w = await windowSnapshot(harness, id);
        return w.fullscreen && w.width === screen.width ? w : null;
      },
      { what: 'the window manager to show the window full screen' },
    );
    assert.deepEqual({ x: full.x, y: full.y, width: full.width, height: full.height }, { x: 0, y: 0, ...screen });
    assert.equal(await invoke(s, 'plugin:window|is_fullscreen', { label }), true);
    await s.waitForPage((w, h) => innerWidth === w && innerHeight === h, { what: 'the page to fill the screen' }, screen.width, screen.height);

    const png = readFileSync(await harness.screenshot('window-fullscreen'));
    assert.deepEqual({ width: png.readUInt32BE(16), height: png.readUInt32BE(20) }, screen, 'the page screenshot is the whole screen');
    await harness.displayScreenshot('window-fullscreen');
  });

  test('and back: the window returns to its place and size', async (t) => {
    if (!id) return t.skip('needs the full-screen window of the test before');
    const s = await session();
    assert.equal(await invoke(s, 'plugin:window|set_fullscreen', { label, value: false }), null);
    const back = await waitFor(
      async () => {
        const w = await windowSnapshot(harness, id);
        return !w.fullscreen && w.height === normal.height ? w : null;
      },
      { what: 'the window to leave full screen' },
    );
    assert.deepEqual(back, normal);
    assert.equal(await invoke(s, 'plugin:window|is_fullscreen', { label }), false);
    await harness.screenshot('window-normal-again');
    await harness.displayScreenshot('window-normal-again');
  });

  describe('refused calls leave the window as it is', () => {
    const cases = [
      { cmd: 'plugin:window|set_fullscreen', args: { label, value: 'yes' }, reason: 'invalid args `value` for command `set_fullscreen`: expected a boolean' },
      { cmd: 'plugin:window|set_fullscreen', args: { label }, reason: 'invalid args `value` for command `set_fullscreen`: expected a boolean' },
      { cmd: 'plugin:window|set_fullscreen', args: { label: 'other', value: true }, reason: 'window not found' },
      { cmd: 'plugin:window|is_fullscreen', args: { label: 'other' }, reason: 'window not found' },
    ];
    for (const { cmd, args, reason } of cases) {
      test(`${cmd} ${JSON.stringify(args)}`, async () => {
        const s = await session();
        assert.deepEqual(await invokeOutcome(s, cmd, args), { ok: false, reason, type: 'string' });
        const w = await windowSnapshot(harness, await programWindow(harness));
        assert.equal(w.fullscreen, false, JSON.stringify(w.states));
      });
    }
  });
});

describe('the update check 5 s after start reaches the fake update endpoint', () => {
  const cases = [
    {
      name: 'a newer release: the page hears of it (event and console line)',
      reply: () => ({ manifest: releaseManifest({ version: '0.6.0', url: `${server.url}/files/lumetra_0.6.0.deb`, signature: release.good }) }),
      event: { version: '0.6.0' },
      line: '[Updater] Update available: v0.6.0',
    },
    { name: 'no update (204): the page hears nothing', reply: () => ({ status: 204 }), event: null },
    {
      name: 'an endpoint failing with 500: a warning, no update',
      reply: () => ({ status: 500, body: 'internal error\n' }),
      event: null,
      line: '[Updater] Check failed: Could not fetch a valid release JSON from the remote',
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      server.setUpdateReply(c.reply());
      const { session: s, logStart, pids } = await freshStart();
      const checks = () => server.requests(updatePath, { pids });
      const origin = await s.evaluate((eventName) => {
        window.__e2eUpdateEvents = [];
        document.addEventListener(eventName, (e) => window.__e2eUpdateEvents.push(e.detail));
        return performance.timeOrigin;
      }, 'lumetra-update-available');
      assert.deepEqual(checks(), [], 'the listener is in place before the check goes out');

      const [request] = await waitFor(() => (checks().length > 0 ? checks() : null), {
        timeoutMs: 30000,
        what: 'the update check to reach the endpoint',
      });
      assert.equal(request.method, 'GET');
      assert.equal(request.headers.accept, 'application/json');
      assert.equal(request.headers['user-agent'], updaterAgent);
      // Not at start: the check waits for its delay (counted from the page's start; 200 ms of
      // slack for the two clocks' rounding).
      assert.ok(request.at - origin >= updateCheckDelayMs - 200, `the check went out ${request.at - origin} ms after the page started`);

      if (c.line) {
        await waitFor(() => consoleSince(logStart).includes(c.line), { what: `the console line "${c.line}"` });
      }
      if (c.event) {
        const events = await s.waitForPage(() => (window.__e2eUpdateEvents.length > 0 ? window.__e2eUpdateEvents : null), {
          what: 'the lumetra-update-available event',
        });
        assert.deepEqual(events, [c.event]);
      } else {
        // Nothing is to come; give the answer time to reach the page before saying so.
        await sleep(1500);
        assert.deepEqual(await s.evaluate(() => window.__e2eUpdateEvents), []);
        assert.doesNotMatch(consoleSince(logStart), /\[Updater\] Update available/);
      }
      await harness.screenshot(`start-check-${c.event ? 'update' : 'none'}`);
      assert.equal(checks().length, 1, 'one check per start');
    });
  }
});

describe('plugin:updater|check offers only a newer release for this platform', () => {
  const versions = [
    { version: '0.6.0', update: true },
    { version: '0.5.10', update: true }, // numeric, not text, order
    { version: '1.0.0-beta.1', update: true },
    { version: runningVersion, update: false },
    { version: '0.5.8', update: false },
    { version: '0.5.9-rc.1', update: false }, // a pre-release of the running version is older
  ];
  for (const { version, update } of versions) {
    test(`manifest version ${version}: ${update ? 'an update' : 'null'}`, async () => {
      const s = await session();
      const url = offer({ bytes: release.deb, signature: release.good, version });
      const manifest = releaseManifest({ version, url, signature: release.good });
      const reply = await invoke(s, 'plugin:updater|check', {});
      if (!update) return assert.equal(reply, null);
      assert.equal(typeof reply.rid, 'number');
      const { rid: _rid, ...rest } = reply;
      assert.deepEqual(rest, {
        currentVersion: runningVersion,
        version,
        date: manifest.pub_date,
        body: manifest.notes,
        rawJson: manifest,
      });
    });
  }

  test('a manifest for other platforms only fails the check, naming the keys looked for', async () => {
    const s = await session();
    const url = server.putFile('/files/setup.exe', Buffer.from('MZ not for this system'));
    server.setUpdateReply({ manifest: releaseManifest({ version: '0.6.0', url, signature: release.good, keys: ['windows-x86_64-nsis', 'windows-x86_64'] }) });
    const outcome = await invokeOutcome(s, 'plugin:updater|check', {});
    assert.equal(outcome.ok, false);
    for (const key of platformKeys()) assert.ok(outcome.reason.includes(key), `${key} in "${outcome.reason}"`);
  });

  test('204 from the endpoint is no update', async () => {
    const s = await session();
    server.setUpdateReply({ status: 204 });
    assert.equal(await invoke(s, 'plugin:updater|check', {}), null);
  });
});

describe('plugin:updater|download_and_install', () => {
  const failures = [
    {
      name: 'a download signed by another key fails verification',
      offer: () => ({ bytes: release.deb, signature: release.other }),
      reason: () => `Signature verification failed: the signature was made with key ${keyIdOf('other.pub')}, not with the update key ${keyIdOf('test.pub')}`,
      downloaded: true,
    },
    {
      name: 'a download that is not the signed file fails verification',
      offer: async () => ({ bytes: release.deb, signature: await minisignSignature(Buffer.from('some other file'), signingKeys.good) }),
      reason: () => 'Signature verification failed: the download does not match its signature',
      downloaded: true,
    },
    {
      name: 'a signed file that is no installer is refused',
      offer: async () => {
        const bytes = Buffer.from('just text, signed\n');
        return { bytes, signature: await minisignSignature(bytes, signingKeys.good), name: 'notes.txt' };
      },
      reason: () => 'invalid updater binary format',
      downloaded: true,
    },
    {
      name: 'a download answered with 404 fails with the status',
      offer: () => ({ bytes: Buffer.from('Not Found\n'), signature: release.good, status: 404 }),
      reason: () => 'Download request failed with status: 404',
      downloaded: false,
    },
  ];
  for (const f of failures) {
    test(`${f.name}; nothing is started and the program goes on`, async () => {
      const s = await session();
      const offered = await f.offer();
      offer(offered);
      const update = await invoke(s, 'plugin:updater|check', {});
      assert.equal(update?.version, '0.6.0');
      const outcome = await downloadAndInstall(s, update.rid);
      assert.equal(outcome.ok, false, JSON.stringify(outcome));
      assert.equal(outcome.reason, f.reason());
      assert.equal(outcome.ended, true, 'the channel ends');
      if (f.downloaded) {
        const [started, ...rest] = outcome.events;
        const finished = rest.pop();
        assert.deepEqual(started, { event: 'Started', data: { contentLength: offered.bytes.length } });
        assert.deepEqual(finished, { event: 'Finished' });
        assert.ok(rest.every((e) => e.event === 'Progress'), JSON.stringify(rest));
        assert.equal(rest.reduce((sum, e) => sum + e.data.chunkLength, 0), offered.bytes.length, 'the pieces add up to the file');
      } else {
        assert.ok(!outcome.events.some((e) => e.event === 'Finished'), JSON.stringify(outcome.events));
      }
      assert.deepEqual(launchLog(launchLogPath), [], 'no installer was started');
      assert.equal(await invoke(s, 'plugin:app|version'), runningVersion, 'the program goes on');
    });
  }

  test('a good signed .deb is handed to the launcher in a private folder, and the program ends', async () => {
    const s = await session();
    const url = offer({ bytes: release.deb, signature: release.good });
    const update = await invoke(s, 'plugin:updater|check', {});
    assert.equal(update?.version, '0.6.0');
    const pids = harness.programPids();
    await harness.screenshot('before-install');
    const started = Date.now();
    await startDownloadAndInstall(s, update.rid);

    await harness.waitForProgramExit({ timeoutMs: 30000 });
    const lines = launchLog(launchLogPath);
    assert.equal(lines.length, 1, JSON.stringify(lines));
    const [{ file, program, args }] = lines;
    try {
      assert.equal(program, '', 'the package itself goes to the desktop');
      assert.deepEqual(args, []);
      assert.match(basename(file), /\.deb$/);
      assert.equal(dirname(dirname(file)), tmpdir(), `${file} is in a folder of its own under ${tmpdir()}`);
      const folder = statSync(dirname(file));
      assert.equal(folder.mode & 0o777, 0o700, 'only this user may enter the folder');
      assert.equal(folder.uid, process.getuid());
      assert.ok(readFileSync(file).equals(release.deb), 'the file is the downloaded package');
    } finally {
      if (dirname(dirname(file)) === tmpdir()) rmSync(dirname(file), { recursive: true, force: true });
    }

    const downloads = server.requests(new URL(url).pathname, { pids }).filter((r) => r.at >= started);
    assert.equal(downloads.length, 1);
    const [download] = downloads;
    assert.equal(download.headers.accept, 'application/octet-stream');
    assert.equal(download.headers['user-agent'], updaterAgent);
    await harness.quit().catch(() => {});
  });
});

describe('a hostile update server holds neither the guide nor the About tab', () => {
  let provider;
  const aboutUpdate = (s) =>
    s.evaluate(() => ({
      text: document.querySelector('.about-update')?.textContent.trim() ?? null,
      failure: document.querySelector('.about-update-error')?.textContent ?? null,
      retry: [...document.querySelectorAll('.about-update button')].some((b) => b.textContent.trim() === 'Try Again'),
    }));

  before(async () => {
    provider = await startFakeProvider({ name: 'updates' });
  });

  after(async () => {
    server.reset();
    await provider?.stop();
  });

  test('checks against an endpoint that accepts and never answers: the guide loads, About ends on "Update check failed"', async () => {
    server.reset();
    server.setSilent(true);
    const { session: s } = await freshStart();
    const wizard = new Wizard(harness, { prefix: 'updates-silent' });
    await wizard.toDetails('m3u');
    await wizard.fill('wiz-playlist', `${provider.url}/playlist.m3u`);
    // Two more checks besides the start-up one; they stay unanswered while the guide loads.
    const silentBefore = server.silentConnections();
    await s.evaluate(() => {
      for (let i = 0; i < 2; i++) window.ShellBridge.invoke('plugin:updater|check', {}).catch(() => undefined);
    });
    await waitFor(() => server.silentConnections() >= silentBefore + 2, { what: 'the checks to reach the silent endpoint' });
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    await wizard.openGuide();
    await waitForGuide(s, { minPrograms: 1 });
    await harness.screenshot('silent-update-guide');

    await openSettings(s, 'About');
    await s.waitForPage(() => [...document.querySelectorAll('.about-update button')].some((b) => b.textContent.trim() === 'Check for Updates'), {
      what: 'the About tab',
    });
    await s.evaluate(() => [...document.querySelectorAll('.about-update button')].find((b) => b.textContent.trim() === 'Check for Updates').click());
    assert.equal((await aboutUpdate(s)).text, 'Checking for updates...');
    // The check gives up on the silent endpoint by its connect limit (15 s); a spinner never stays.
    await s.waitForPage(() => document.querySelector('.about-update-error') !== null, { timeoutMs: 90000, what: 'the check to end on a visible outcome' });
    const about = await aboutUpdate(s);
    const why = await s.evaluate(() => document.querySelector('.about-update-reason')?.textContent ?? null);
    // The line stays as it is; the reason below it says what the check met.
    assert.ok(noManifest(why) && /timeout|timed out/i.test(why), `the reason below the line: ${why}`);
    assert.deepEqual(about, { text: 'Update check failed' + why + 'Try Again', failure: 'Update check failed', retry: true });
    await harness.screenshot('silent-update-about');
    assert.equal(await invoke(s, 'plugin:app|version'), runningVersion, 'the program goes on');
  });

  test('a manifest nested 20000 deep is refused and the program stays up', async () => {
    server.reset();
    const body = deepManifest(20000);
    assert.ok(body.length > 39000 && body.length < 41000, `${body.length} bytes`);
    server.setUpdateReply({ status: 200, headers: { 'Content-Type': 'application/json' }, body });
    const s = await session();
    const pids = harness.programPids();
    const outcome = await invokeOutcome(s, 'plugin:updater|check', {});
    assert.deepEqual({ ...outcome, reason: noManifest(outcome.reason) }, { ok: false, reason: true, type: 'string' }, outcome.reason);
    assert.ok(server.requests(updatePath, { pids }).length >= 1, 'the deep manifest was served to this program');
    assert.deepEqual(harness.programPids(), pids, 'the program is the same process');
    assert.equal(await invoke(s, 'plugin:app|version'), runningVersion);
    await openSettings(s, 'About');
    await s.evaluate(() => [...document.querySelectorAll('.about-update button')].find((b) => /Check for Updates|Try Again/.test(b.textContent))?.click());
    await s.waitForPage(() => document.querySelector('.about-update-error')?.textContent === 'Update check failed', { what: 'the failed check' });
    // The line stays the same; why it failed is written below it.
    const why = await s.evaluate(() => document.querySelector('.about-update-reason')?.textContent ?? null);
    assert.ok(noManifest(why), `the reason below the line: ${why}`);
    await harness.screenshot('deep-manifest-about');
  });

  /** Offers `deb` as release `version` and installs it from the About tab; resolves with the error shown. */
  async function installFromAbout(deb, version, label) {
    server.reset();
    const url = server.putFile(`/files/lumetra_${version}.deb`, deb);
    server.setUpdateReply({ manifest: releaseManifest({ version, url, signature: await minisignSignature(deb, signingKeys.good) }) });
    const s = await session();
    await openSettings(s, 'About');
    await s.evaluate(() => [...document.querySelectorAll('.about-update button')].find((b) => /Check for Updates|Try Again/.test(b.textContent))?.click());
    await s.waitForPage(() => [...document.querySelectorAll('.about-update button')].some((b) => /Download/.test(b.textContent)), {
      what: `the announced ${version} to be offered`,
    });
    await s.evaluate(() => [...document.querySelectorAll('.about-update button')].find((b) => /Download/.test(b.textContent)).click());
    const failure = await s.waitForPage(() => document.querySelector('.about-update-error')?.textContent ?? null, {
      timeoutMs: 60000,
      what: 'the install to end on a visible outcome',
    });
    await harness.screenshot(label);
    return { s, failure };
  }

  for (const { name, make, version, label, reason } of [
    {
      name: 'a validly signed older package announced as a newer release',
      make: () => makeDebianPackage('0.1.0'),
      version: '9.9.9',
      label: 'older-package-about',
      reason: 'The update package is version 0.1.0, not the announced 9.9.9; it was not installed',
    },
    {
      name: 'a validly signed package of the announced release for another machine',
      make: () => makeDebianPackage('9.9.9', { architecture: otherDebArch }),
      version: '9.9.9',
      label: 'other-architecture-about',
      reason: `The update package is for ${otherDebArch}, not for this machine (${debArch}); it was not installed`,
    },
  ]) {
    test(`${name} is refused in the About tab, and nothing is started`, async () => {
      const launchesBefore = launchLog(launchLogPath).length;
      const { s, failure } = await installFromAbout(await make(), version, label);
      assert.equal(failure, reason);
      assert.equal(launchLog(launchLogPath).length, launchesBefore, 'no installer was started');
      assert.equal(await invoke(s, 'plugin:app|version'), runningVersion, 'the program goes on');
    });
  }

  test('slow, dropped and stalled answers end too: the fake faults reach the update endpoint', async () => {
    server.reset();
    const url = server.putFile('/files/lumetra_0.6.0.deb', release.deb);
    server.setUpdateReply({ manifest: releaseManifest({ version: '0.6.0', url, signature: release.good }) });
    const s = await session();
    server.addFault({ path: updatePath, body: 'slow', chunkBytes: 64, intervalMs: 20, times: 1 });
    const slow = await invoke(s, 'plugin:updater|check', {});
    assert.equal(slow?.version, '0.6.0', 'a slow answer is still read whole');
    server.addFault({ path: updatePath, drop: true, times: 1 });
    const dropped = await invokeOutcome(s, 'plugin:updater|check', {});
    assert.deepEqual({ ...dropped, reason: noManifest(dropped.reason) }, { ok: false, reason: true, type: 'string' }, dropped.reason);
    assert.equal(server.requests(updatePath).at(-1).fault?.drop, true);
    // Head and half the body, then nothing: the check's own limit (30 s) ends it.
    server.addFault({ path: updatePath, body: 'stall', times: 1 });
    await s.evaluate(() => {
      window.__e2eStalled = null;
      window.ShellBridge.invoke('plugin:updater|check', {}).then(
        (value) => (window.__e2eStalled = { ok: true, value }),
        (reason) => (window.__e2eStalled = { ok: false, reason }),
      );
    });
    const stalled = await s.waitForPage(() => window.__e2eStalled, { timeoutMs: 90000, what: 'the stalled check to end' });
    assert.deepEqual({ ...stalled, reason: noManifest(stalled.reason) }, { ok: false, reason: true }, stalled.reason);
    assert.equal(await invoke(s, 'plugin:app|version'), runningVersion);
  });
});

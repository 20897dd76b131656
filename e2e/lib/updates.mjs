// Releases for the fake update server: a small real Debian package, its
// minisign signature by a fixture key, the manifest that names them, and the
// launcher seam's log, through which the test program reports the installer
// it would have started.
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { arch, tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { e2eDir } from './paths.mjs';

const run = promisify(execFile);

export const updaterFixtures = join(e2eDir, '..', 'tests', 'fixtures', 'updater');
/** The key the test program trusts, and one it does not. */
export const signingKeys = { good: join(updaterFixtures, 'test.key'), other: join(updaterFixtures, 'other.key') };

const archNames = { x64: 'x86_64', arm64: 'aarch64', ia32: 'i686', arm: 'armv7', riscv64: 'riscv64' };

/**
 * The manifest's platform keys for this machine's program, most specific first. A build from source
 * carries the NSIS installer code as compiled; only the Debian package's copy says "deb".
 */
export function platformKeys() {
  const name = archNames[arch()] ?? arch();
  return [`linux-${name}-nsis`, `linux-${name}`];
}

async function inScratch(fn) {
  const dir = mkdtempSync(join(tmpdir(), 'lumetra-e2e-release-'));
  try {
    return await fn(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** This machine's architecture as dpkg names it, and one that is not. */
export const debArch = { x64: 'amd64', arm64: 'arm64', ia32: 'i386', arm: 'armhf', riscv64: 'riscv64' }[arch()] ?? 'all';
export const otherDebArch = debArch === 'arm64' ? 'amd64' : 'arm64';

/** Bytes of a minimal Debian package "lumetra" of `version`, made by dpkg-deb; for this machine unless told. */
export function makeDebianPackage(version, { architecture = debArch } = {}) {
  return inScratch(async (dir) => {
    const root = join(dir, 'pkg');
    mkdirSync(join(root, 'DEBIAN'), { recursive: true });
    writeFileSync(
      join(root, 'DEBIAN', 'control'),
      `Package: lumetra\nVersion: ${version}\nArchitecture: ${architecture}\nMaintainer: e2e <e2e@localhost>\nDescription: e2e test package\n`,
    );
    mkdirSync(join(root, 'usr', 'share', 'doc', 'lumetra'), { recursive: true });
    writeFileSync(join(root, 'usr', 'share', 'doc', 'lumetra', 'README'), `test release ${version}\n`);
    const out = join(dir, 'lumetra.deb');
    await run('dpkg-deb', ['--root-owner-group', '-Zgzip', '--build', root, out], { timeout: 30000 });
    return readFileSync(out);
  });
}

/**
 * The Base64 text of a minisign signature file over `bytes`, made with the
 * secret key file `keyFile` (no password). `legacy` signs the bytes
 * themselves instead of their BLAKE2b digest.
 */
export function minisignSignature(bytes, keyFile, { legacy = false } = {}) {
  return inScratch(async (dir) => {
    const file = join(dir, 'payload');
    writeFileSync(file, bytes);
    const args = ['-S', '-s', keyFile, '-m', file, '-x', `${file}.minisig`, '-t', 'e2e release'];
    if (legacy) args.push('-l');
    try {
      await run('minisign', args, { timeout: 30000 });
    } catch (error) {
      throw new Error(`minisign could not sign (is Debian's minisign installed?): ${error.stderr || error.message}`);
    }
    return readFileSync(`${file}.minisig`).toString('base64');
  });
}

/** A release manifest with one entry, under every key in `keys`. */
export function releaseManifest({ version, url, signature, notes = `Release ${version}`, pubDate = '2026-01-15T12:00:00Z', keys = platformKeys() }) {
  return {
    version,
    notes,
    pub_date: pubDate,
    platforms: Object.fromEntries(keys.map((key) => [key, { url, signature }])),
  };
}

/** The launcher seam's lines so far, parsed ([] while the file does not exist). */
export function launchLog(path) {
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));
}

// Page function: download_and_install with a channel of its own that keeps
// every event; settles with the outcome once the call has answered and the
// channel has ended (or `endWaitMs` after the answer, for a channel that
// never ends).
async function pageDownloadAndInstall(rid, endWaitMs) {
  const events = [];
  let ended = false;
  let onEnd;
  const endSeen = new Promise((resolve) => {
    onEnd = resolve;
  });
  const id = window.ShellBridge.transformCallback((payload) => {
    if (payload.end) {
      ended = true;
      onEnd();
    } else {
      events.push(payload);
    }
  }, false);
  const onEvent = { __shellForm: () => `__CHANNEL__:${id}` };
  let outcome;
  try {
    outcome = { ok: true, value: (await window.ShellBridge.invoke('plugin:updater|download_and_install', { onEvent, rid })) ?? null };
  } catch (error) {
    outcome = { ok: false, reason: error instanceof Error ? error.message : error };
  }
  await Promise.race([endSeen, new Promise((resolve) => setTimeout(resolve, endWaitMs))]);
  window.ShellBridge.unregisterCallback(id);
  events.sort((a, b) => a.index - b.index);
  return { ...outcome, ended, events: events.map((e) => e.message) };
}

/** Runs "plugin:updater|download_and_install" for `rid`; resolves with { ok, value | reason, ended, events }. */
export function downloadAndInstall(session, rid, { endWaitMs = 5000 } = {}) {
  return session.evaluateAsync(pageDownloadAndInstall, rid, endWaitMs);
}

/**
 * Starts "plugin:updater|download_and_install" for `rid` without waiting:
 * a successful install ends the program, so its answer may never come.
 */
export function startDownloadAndInstall(session, rid) {
  return session.evaluate((r) => {
    const id = window.ShellBridge.transformCallback(() => {}, false);
    window.ShellBridge.invoke('plugin:updater|download_and_install', { onEvent: { __shellForm: () => `__CHANNEL__:${id}` }, rid: r }).then(
      () => undefined,
      () => undefined,
    );
  }, rid);
}

/**
 * A hostile release manifest: sound fields, then one value nested `depth`
 * arrays deep (depth 20000 is about 40 KB).
 */
export function deepManifest(depth) {
  return `{"version":"0.6.0","notes":"deep","platforms":{},"x":${'['.repeat(depth)}${']'.repeat(depth)}}`;
}

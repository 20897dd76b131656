// The Debian package that `make package` builds, checked as a user gets it:
// its files and control fields, the checkers Debian and the desktops use, the
// installer kind inside the packaged program, and the program started from
// its menu entry out of a temporary root, in a real window. The release
// program takes no WebDriver session, so its window is judged by what the X
// server shows: its class and title, and its pixels against the test
// build's, driven to the same first screen in the same run.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { Harness, appIdentifier, invoke, programVersion, waitFor, waitForText, withTimeout } from '../lib/index.mjs';
import { settle } from '../lib/look.mjs';
import {
  buildId,
  builtPackage,
  captureWindow,
  closeWindow,
  controlFields,
  debianArch,
  desktopEntry,
  differingPixels,
  execArguments,
  markerCodes,
  neededLibraries,
  packagesOfLibraries,
  processesMapping,
  processesRunningFrom,
  releaseBinary,
  repoDir,
  setInstallerKind,
  tree,
  unpack,
  windowClass,
} from '../lib/package.mjs';
import { ownDir, releaseDir, startProcess } from '../lib/processes.mjs';
import { clientWindows, windowProperties } from '../lib/x11.mjs';

const run = promisify(execFile);

let deb;
let root; // the package unpacked
let fields;
const lib = () => join(root, 'usr/lib/lumetra');
const packagedProgram = () => join(lib(), 'lumetra');
const packagedExtension = () => join(lib(), 'lumetra-web-extensions/liblumetra-bridge-extension.so');
const desktopFile = () => join(root, 'usr/share/applications', `${appIdentifier}.desktop`);
const metainfoFile = () => join(root, 'usr/share/metainfo', `${appIdentifier}.metainfo.xml`);

before(async () => {
  deb = await builtPackage();
  root = mkdtempSync(join(tmpdir(), 'lumetra-package-'));
  ownDir(root);
  await unpack(deb, root);
  fields = await controlFields(deb);
});

after(() => {
  if (root) releaseDir(root);
});

test('the package is made of this tree’s release build', async () => {
  assert.equal(await buildId(packagedProgram()), await buildId(releaseBinary), 'a stale package: run "make package"');
});

test('it holds the program beside its extension, the command, the menu entry, the icons and the metainfo', () => {
  const doc = ['usr/share/doc/lumetra/changelog.gz', 'usr/share/doc/lumetra/copyright'];
  const icons = ['32x32', '128x128', '128x128@2', '256x256'].map((dir) => `usr/share/icons/hicolor/${dir}/apps/${appIdentifier}.png`);
  assert.deepEqual(
    Object.keys(tree(root)).sort(),
    [
      'usr/bin/lumetra',
      'usr/lib/lumetra/lumetra',
      'usr/lib/lumetra/lumetra-web-extensions/liblumetra-bridge-extension.so',
      `usr/share/applications/${appIdentifier}.desktop`,
      ...icons,
      'usr/share/man/man1/lumetra.1.gz',
      `usr/share/metainfo/${appIdentifier}.metainfo.xml`,
      ...doc,
    ].sort(),
  );
  assert.ok(lstatSync(join(root, 'usr/bin/lumetra')).isSymbolicLink());
  assert.equal(readlinkSync(join(root, 'usr/bin/lumetra')), '../lib/lumetra/lumetra', 'a relative link, so it holds in any root');
  // Each hicolor size is the bundle's picture of that size, unchanged.
  const sources = { '32x32': '32x32.png', '128x128': '128x128.png', '128x128@2': '128x128@2x.png', '256x256': '128x128@2x.png' };
  for (const [dir, file] of Object.entries(sources)) {
    const installed = readFileSync(join(root, `usr/share/icons/hicolor/${dir}/apps/${appIdentifier}.png`));
    assert.ok(installed.equals(readFileSync(join(repoDir, 'icons', file))), `${dir} is icons/${file}`);
  }
  // The front end's libraries travel inside the program, so their notices travel in the copyright file.
  const copyright = readFileSync(join(root, 'usr/share/doc/lumetra/copyright'), 'utf8');
  const { dependencies } = JSON.parse(readFileSync(join(repoDir, 'frontend/package.json'), 'utf8'));
  for (const name of Object.keys(dependencies)) assert.match(copyright, new RegExp(`^${name.replace(/[./]/g, '\\$&')} `, 'm'), name);
});

test('its version is the project version, its architecture this machine’s', async () => {
  assert.equal(fields.Package, 'lumetra');
  assert.equal(fields.Version, programVersion);
  assert.equal(fields.Architecture, await debianArch());
  assert.equal(deb.endsWith(`/lumetra_${programVersion}_${fields.Architecture}.deb`), true);
  const metainfo = readFileSync(metainfoFile(), 'utf8');
  assert.match(metainfo, new RegExp(`<release version="${programVersion.replace(/\./g, '\\.')}" date="\\d{4}-\\d{2}-\\d{2}"/>`));
});

test('Depends names the package of every library the program and its extension load', async () => {
  const depends = fields.Depends.split(',').map((d) => d.trim());
  const names = depends.map((d) => d.split(/[\s(]/)[0]);
  const libraries = [...new Set([...(await neededLibraries(packagedProgram())), ...(await neededLibraries(packagedExtension()))])];
  const owners = await packagesOfLibraries(libraries, fields.Architecture);
  for (const [soname, owner] of Object.entries(owners)) {
    assert.ok(names.includes(owner), `${soname} comes from ${owner}, which Depends lacks: ${fields.Depends}`);
  }
  // dpkg-shlibdeps writes the lowest version each library needs.
  assert.ok(depends.some((d) => /^libc6 \(>= [\d.]+\)$/.test(d)), fields.Depends);
});


// apt's own solver, asked without changing the machine: every Depends and Recommends resolves from the
// archive this machine uses, so `apt install ./lumetra_….deb` goes through.
test('apt can install it here, with what it depends on and recommends', async () => {
  const { stdout } = await run('apt-get', ['install', '--simulate', '-o', 'Debug::NoLocking=1', deb], {
    timeout: 120000,
    maxBuffer: 1 << 24,
  });
  assert.match(stdout, new RegExp(`^Inst lumetra \\(${programVersion.replace(/\./g, '\\.')} `, 'm'), stdout);
  assert.doesNotMatch(stdout, /unmet dependencies|Broken/i, stdout);
  const recommends = (fields.Recommends ?? '').split(',').map((d) => d.trim().split(/[\s(|]/)[0]).filter(Boolean);
  const installed = await run('dpkg-query', ['-W', '-f', '${Package}\\t${db:Status-Abbrev}\\n'], { maxBuffer: 1 << 26 });
  const present = new Set(installed.stdout.split('\n').filter((l) => /\tii/.test(l)).map((l) => l.split('\t')[0]));
  for (const name of recommends) {
    assert.ok(present.has(name) || new RegExp(`^Inst ${name.replace(/[.+]/g, '\\$&')}[ :]`, 'm').test(stdout), `${name} is neither here nor installed with it`);
  }
});
test('the packaged program carries the Debian installer kind; the build from source keeps its own', () => {
  assert.deepEqual(markerCodes(packagedProgram()), ['DEB']);
  assert.deepEqual(markerCodes(releaseBinary), ['NSS']);
});

test('the menu entry, the metainfo and the package pass their checkers', async () => {
  await run('desktop-file-validate', [desktopFile()]);
  const appstream = await run('appstreamcli', ['validate', '--no-net', '--pedantic', metainfoFile()]);
  assert.match(appstream.stdout, /Validation was successful/);
  // lintian: no error, and each warning it still gives is explained in the README.
  const { stdout } = await run('lintian', ['--fail-on', 'none', deb], { timeout: 300000, maxBuffer: 1 << 24 });
  const found = stdout
    .split('\n')
    .map((line) => /^([EW]): lumetra[^:]*: (\S+)/.exec(line))
    .filter(Boolean);
  assert.deepEqual(found.filter(([, level]) => level === 'E').map(([line]) => line), [], 'lintian errors');
  const readme = readFileSync(join(repoDir, 'README.md'), 'utf8');
  for (const [, , tag] of found) assert.ok(readme.includes(`\`${tag}\``), `lintian warning ${tag} is not named in the README`);
});

test('the menu entry names the identifier, its icon and the class of the window', () => {
  const entry = desktopEntry(desktopFile());
  assert.equal(entry.Type, 'Application');
  assert.equal(entry.Name, 'Lumetra');
  assert.ok(entry.Comment, 'a comment');
  assert.equal(entry.Icon, appIdentifier);
  const categories = entry.Categories.split(';');
  for (const category of ['AudioVideo', 'TV']) assert.ok(categories.includes(category), `${category} in ${entry.Categories}`);
  assert.ok(entry.StartupWMClass, 'StartupWMClass is set (checked against the real window below)');
});

describe('started from its menu entry out of the unpacked package', () => {
  let harness;
  let reference; // the test build's first screen, as the X server shows it
  let profile;
  let sourceKind; // the installer kind the test build reports

  before(async () => {
    harness = await Harness.start({ name: 'package', windowManager: true });
    // The test build is the same program with automation allowed: WebDriver says which screen it shows.
    const session = await harness.newSession();
    await waitForText(session, '.wizard-card .wizard-title', 'Welcome to Lumetra', { timeoutMs: 30000 });
    await settle(session);
    const [id] = await clientWindows(harness);
    reference = join(harness.screenshotDir, 'package-reference-welcome.png');
    mkdirSync(harness.screenshotDir, { recursive: true });
    // The last frame drawn: two captures in a row agree.
    const previous = join(harness.root, 'previous.png');
    await waitFor(
      async () => {
        await captureWindow(harness.env, id, reference);
        const same = (await differingPixels(reference, previous, { fuzz: '0%' }).catch(() => Infinity)) === 0;
        copyFileSync(reference, previous);
        return same;
      },
      { timeoutMs: 20000, intervalMs: 300, what: 'the reference window to stop changing' },
    );
    sourceKind = await invoke(session, 'plugin:app|bundle_type');
    await harness.quit();
  });

  after(async () => {
    await harness?.stop();
    if (profile) releaseDir(profile);
  });

  test('the window comes up with the welcome step, finds the extension, closes cleanly and leaves nothing', async () => {
    profile = mkdtempSync(join(tmpdir(), 'lumetra-package-profile-'));
    ownDir(profile);
    for (const sub of ['home', 'data', 'config', 'cache', 'runtime']) mkdirSync(join(profile, sub), { mode: 0o700 });
    const before = tree(root);
    const entry = desktopEntry(desktopFile());
    const path = `${join(root, 'usr/bin')}:${process.env.PATH}`;
    const { program, args } = execArguments(entry.Exec, path);
    assert.equal(program, join(root, 'usr/bin/lumetra'));
    const env = {
      ...harness.env,
      PATH: path,
      HOME: join(profile, 'home'),
      XDG_DATA_HOME: join(profile, 'data'),
      XDG_CONFIG_HOME: join(profile, 'config'),
      XDG_CACHE_HOME: join(profile, 'cache'),
      XDG_RUNTIME_DIR: join(profile, 'runtime'),
      // The release program asks the maker's update server 5 s after start: a proxy that refuses keeps
      // the test off the network, and a failed check shows the user nothing.
      https_proxy: 'http://127.0.0.1:9',
      http_proxy: 'http://127.0.0.1:9',
    };
    const proc = startProcess('packaged-lumetra', program, args, { env, logPath: join(harness.logDir, 'packaged-lumetra.log') });
    try {
      const id = await waitFor(
        async () => {
          for (const candidate of await clientWindows(harness)) {
            if ((await windowProperties(harness, candidate)).pid === proc.pid) return candidate;
          }
          return null;
        },
        { timeoutMs: 30000, what: "the packaged program's window" },
      );
      assert.equal(readlinkSync(`/proc/${proc.pid}/exe`), packagedProgram(), 'the program runs from the unpacked root');
      assert.equal((await windowProperties(harness, id)).name, 'Lumetra');
      const wmClass = await windowClass(harness.env, id);
      assert.ok(
        [wmClass?.instance, wmClass?.className].includes(entry.StartupWMClass),
        `the menu entry's StartupWMClass ${entry.StartupWMClass} matches the window's WM_CLASS ${JSON.stringify(wmClass)}`,
      );

      const shot = join(harness.screenshotDir, 'package-packaged-welcome.png');
      const pixels = (await run('identify', ['-format', '%w %h', reference])).stdout.split(' ').reduce((a, b) => a * b, 1);
      let diff = Infinity;
      await waitFor(
        async () => {
          await captureWindow(harness.env, id, shot);
          diff = await differingPixels(shot, reference);
          // The same program and page draw the same pixels; the margin is far below one line of text.
          return diff <= pixels * 0.0001;
        },
        { timeoutMs: 30000, intervalMs: 300, what: `the welcome step in the packaged window (see ${shot})` },
      ).catch((error) => {
        throw new Error(`${error.message}; ${diff} of ${pixels} pixels differ from ${reference}`);
      });

      // The web process loaded the bridge extension from beside the packaged program.
      await waitFor(() => processesMapping(packagedExtension()).length > 0, { timeoutMs: 10000, what: 'the extension to be loaded' });

      await closeWindow(harness.env, id);
      const { code, signal } = await withTimeout(proc.exited, 20000, 'the program’s exit after its window was closed');
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
      await waitFor(() => processesMapping(packagedExtension()).length === 0 && processesRunningFrom(root).length === 0, {
        timeoutMs: 10000,
        what: 'every process of the packaged program to end',
      });
    } finally {
      await proc.stop();
    }
    // It wrote its profile where the user's data goes and nothing into its own folders.
    assert.deepEqual(tree(root), before);
    assert.ok(Object.keys(tree(join(profile, 'data', appIdentifier))).length > 0, 'the profile lies in the data folder');
    releaseDir(root);
    releaseDir(profile);
    assert.deepEqual(processesRunningFrom(root), []);
    root = null;
    profile = null;
  });

  test('the marker the package rewrites is the one the program reads', async () => {
    // Shown with the test build, which answers over WebDriver: as built, and a copy rewritten the same way.
    assert.equal(sourceKind, 'nsis');
    const built = harness.binary;
    const copy = join(harness.root, 'lumetra-deb');
    copyFileSync(built, copy);
    await setInstallerKind(copy, 'DEB');
    assert.deepEqual(markerCodes(copy), ['DEB']);
    harness.binary = copy;
    try {
      const session = await harness.newSession();
      assert.equal(await invoke(session, 'plugin:app|bundle_type'), 'deb');
      await harness.quit();
    } finally {
      harness.binary = built;
    }
  });
});

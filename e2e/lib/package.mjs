// The Debian package as a user gets it: where `make package` put it, its
// fields and files unpacked into a temporary root, the menu entry's command,
// the installer-kind marker inside a program, and the program's window as
// the X server sees it (class, pixels), for a program started without
// WebDriver.
import { execFile } from 'node:child_process';
import { accessSync, constants, existsSync, readFileSync, readlinkSync, readdirSync } from 'node:fs';
import { delimiter, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { e2eDir, programVersion } from './paths.mjs';

const run = promisify(execFile);
export const repoDir = resolve(e2eDir, '..');
export const releaseBinary = join(repoDir, 'build', 'release', 'lumetra');

export async function debianArch() {
  return (await run('dpkg', ['--print-architecture'])).stdout.trim();
}

/** The package `make package` builds from this tree; fails with what to do when it is not there. */
export async function builtPackage() {
  const file = join(repoDir, `lumetra_${programVersion}_${await debianArch()}.deb`);
  if (!existsSync(file)) throw new Error(`${file} not found: run "make package" first`);
  return file;
}

/** The control fields as an object. */
export async function controlFields(deb) {
  const { stdout } = await run('dpkg-deb', ['--field', deb]);
  const fields = {};
  let last = null;
  for (const line of stdout.split('\n')) {
    if (/^\s/.test(line) && last) fields[last] += `\n${line.trim()}`;
    else if (line.includes(':')) {
      last = line.slice(0, line.indexOf(':'));
      fields[last] = line.slice(line.indexOf(':') + 1).trim();
    }
  }
  return fields;
}

/** Unpacks the package's files (not its control data) into `root`. */
export function unpack(deb, root) {
  return run('dpkg-deb', ['--extract', deb, root], { timeout: 60000 });
}

/** Paths below `root` with the kind of each: { 'usr/bin/lumetra': 'link', ... }. */
export function tree(root, dir = '') {
  const entries = {};
  for (const entry of readdirSync(join(root, dir), { withFileTypes: true })) {
    const path = dir ? `${dir}/${entry.name}` : entry.name;
    if (entry.isDirectory()) Object.assign(entries, tree(root, path));
    else entries[path] = entry.isSymbolicLink() ? 'link' : 'file';
  }
  return entries;
}

/** The "[Desktop Entry]" group of a desktop file as an object. */
export function desktopEntry(file) {
  const entry = {};
  let inGroup = false;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (/^\[.*\]$/.test(line)) inGroup = line === '[Desktop Entry]';
    else if (inGroup && line.includes('=') && !line.startsWith('#')) entry[line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
  }
  return entry;
}

/**
 * The argument vector a menu builds from an Exec line, with no files or URLs
 * to hand over; the program is looked up on `path` as a launcher does.
 */
export function execArguments(exec, path) {
  if (/["'\\`$]/.test(exec)) throw new Error(`Exec line needs quoting rules this reader does not have: ${exec}`);
  const words = exec
    .split(/\s+/)
    .filter(Boolean)
    .filter((word) => !/^%[fFuUdDnNickvm]$/.test(word));
  if (words.some((word) => word.includes('%'))) throw new Error(`Exec line with an unknown field code: ${exec}`);
  const [name, ...args] = words;
  const program = name.includes('/')
    ? name
    : path
        .split(delimiter)
        .map((dir) => join(dir, name))
        .find((candidate) => {
          try {
            accessSync(candidate, constants.X_OK);
            return true;
          } catch {
            return false;
          }
        });
  if (!program) throw new Error(`${name} is not on the path ${path}`);
  return { program, args, argv0: name };
}

const markerPattern = /__LUMETRA_INSTALLER_KIND([A-Z]{3})/g;

/** The kind codes of every installer-kind marker in a program file. */
export function markerCodes(file) {
  return [...readFileSync(file).toString('latin1').matchAll(markerPattern)].map((m) => m[1]);
}

/** Rewrites a program's marker as the package step does. */
export function setInstallerKind(file, code) {
  return run('perl', [join(repoDir, 'scripts', 'set-installer-kind.pl'), file, code]);
}

/** The GNU build id of an ELF file: the same for a program and its stripped, re-marked copy. */
export async function buildId(file) {
  const { stdout } = await run('readelf', ['--notes', file]);
  const id = /Build ID: ([0-9a-f]+)/.exec(stdout);
  if (!id) throw new Error(`${file} has no build id`);
  return id[1];
}

/** The shared libraries an ELF file names as needed. */
export async function neededLibraries(file) {
  const { stdout } = await run('readelf', ['--dynamic', file]);
  return [...stdout.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
}

/** The Debian package that holds each library of `sonames` on this machine, for its architecture. */
export async function packagesOfLibraries(sonames, arch) {
  const { stdout } = await run('dpkg-query', ['--search', ...sonames.map((soname) => `*/${soname}`)], { timeout: 60000 });
  const owners = {};
  for (const soname of sonames) {
    const candidates = stdout
      .split('\n')
      .filter((line) => line.endsWith(`/${soname}`))
      .flatMap((line) => line.slice(0, line.lastIndexOf(': ')).split(', '))
      .filter((owner) => !owner.includes(':') || owner.endsWith(`:${arch}`))
      // A library of the machine's own architecture first; one without a qualifier only after it.
      .sort((a, b) => Number(!a.includes(':')) - Number(!b.includes(':')));
    if (candidates.length === 0) throw new Error(`no package holds ${soname}`);
    owners[soname] = candidates[0].split(':')[0];
  }
  return owners;
}

// Pids of the processes for which `probe` (given the pid's /proc folder) is true.
function processesWhere(probe) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (probe(`/proc/${entry}`)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

/** Pids of processes whose memory maps `file` (the web process loading an extension, say). */
export const processesMapping = (file) => processesWhere((proc) => readFileSync(`${proc}/maps`, 'utf8').includes(file));

/** Pids of processes whose executable lies below `dir`. */
export const processesRunningFrom = (dir) => processesWhere((proc) => readlinkSync(`${proc}/exe`).startsWith(`${dir}/`));

/** WM_CLASS of a window: { instance, className }. */
export async function windowClass(env, id) {
  const { stdout } = await run('xprop', ['-id', id, 'WM_CLASS'], { env, timeout: 5000 });
  const m = /WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"/.exec(stdout);
  return m ? { instance: m[1], className: m[2] } : null;
}

/** Saves the window's own pixels (without the frame) as a PNG. */
export function captureWindow(env, id, file) {
  return run('import', ['-window', id, file], { env, timeout: 15000 });
}

/**
 * How many pixels of two pictures of equal size differ by more than `fuzz`;
 * Infinity when the sizes differ.
 */
export async function differingPixels(a, b, { fuzz = '6%' } = {}) {
  try {
    await run('compare', ['-metric', 'AE', '-fuzz', fuzz, a, b, 'null:'], { timeout: 30000 });
    return 0;
  } catch (error) {
    const count = Number(String(error.stderr).trim().split(/\s/)[0]);
    if (error.code === 1 && Number.isFinite(count)) return count;
    if (/image widths or heights differ/.test(String(error.stderr))) return Infinity;
    throw error;
  }
}

/** Closes a window as its close button does: the window manager asks the program to close it. */
export function closeWindow(env, id) {
  return run('wmctrl', ['-i', '-c', id], { env, timeout: 5000 });
}

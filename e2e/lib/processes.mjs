// Child processes of a test run: each in its own process group, logged to a
// file, stopped in reverse start order, and killed even when the test process
// is interrupted (signal handlers) or dies outright (the watchdog).
import { spawn } from 'node:child_process';
import { createWriteStream, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const live = new Set(); // ManagedProcess
const ownedDirs = new Set();
let watchdog = null;

function tellWatchdog(msg) {
  if (!watchdog) {
    watchdog = spawn(process.execPath, [join(here, 'watchdog.mjs')], {
      detached: true,
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    watchdog.unref();
    watchdog.stdin.unref?.();
    watchdog.stdin.on('error', () => {});
  }
  watchdog.stdin.write(JSON.stringify(msg) + '\n');
}

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

function killGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
  } catch {
    // gone already
  }
}

/** A temporary folder that is removed at exit even if the run is interrupted. */
export function ownDir(dir) {
  if (process.env.KEEP_E2E === '1') return;
  ownedDirs.add(dir);
  tellWatchdog({ own: { dir } });
}

export function releaseDir(dir, { remove = true } = {}) {
  if (remove) rmSync(dir, { recursive: true, force: true });
  ownedDirs.delete(dir);
  tellWatchdog({ forget: { dir } });
}

export class ManagedProcess {
  constructor(name, child, logPath) {
    this.name = name;
    this.child = child;
    this.pid = child.pid;
    this.logPath = logPath;
    this.exitCode = undefined;
    this.signal = undefined;
    this.exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => {
        this.exitCode = code;
        this.signal = signal;
        resolve({ code, signal });
      });
      child.once('error', (error) => {
        this.error = error;
        this.exitCode = this.exitCode ?? -1;
        resolve({ code: -1, error });
      });
    });
  }

  get running() {
    return this.exitCode === undefined;
  }

  /** SIGTERM to the whole group, SIGKILL after `graceMs`; waits until the group is gone. */
  async stop({ graceMs = 3000 } = {}) {
    if (this.pid) {
      killGroup(this.pid, 'SIGTERM');
      const deadline = Date.now() + graceMs;
      while (groupAlive(this.pid) && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 50));
      }
      if (groupAlive(this.pid)) killGroup(this.pid, 'SIGKILL');
      const hardDeadline = Date.now() + 2000;
      while (groupAlive(this.pid) && Date.now() < hardDeadline) {
        await new Promise((r) => setTimeout(r, 50));
      }
      tellWatchdog({ forget: { pgid: this.pid } });
    }
    live.delete(this);
    await Promise.race([this.exited, new Promise((r) => setTimeout(r, 1000))]);
  }
}

/**
 * Starts `command` in a new process group with its output appended to
 * `logPath`. `extraFds` adds pipes after stdin/stdout/stderr (fd 3, 4, ...),
 * readable from `child.stdio[3]` and so on.
 */
export function startProcess(name, command, args, { env, cwd, logPath, extraFds = 0, stdin = 'ignore', captureStdout = false } = {}) {
  mkdirSync(dirname(logPath), { recursive: true });
  const log = createWriteStream(logPath, { flags: 'a' });
  const stdio = [stdin, 'pipe', 'pipe', ...Array(extraFds).fill('pipe')];
  const child = spawn(command, args, { env, cwd, stdio, detached: true });
  const proc = new ManagedProcess(name, child, logPath);
  if (child.pid) {
    live.add(proc);
    tellWatchdog({ own: { pgid: child.pid } });
  }
  log.write(`--- ${new Date().toISOString()} ${command} ${args.join(' ')}\n`);
  if (!captureStdout) child.stdout.pipe(log, { end: false });
  child.stderr.pipe(log, { end: false });
  proc.exited.then(({ code, signal, error }) => {
    log.end(`--- exited code=${code} signal=${signal ?? ''} ${error ? error.message : ''}\n`);
  });
  // Neither the child nor its pipes keep the test process alive.
  child.unref();
  for (const stream of child.stdio) stream?.unref?.();
  return proc;
}

/** Stops every process still running, newest first. */
export async function stopAll() {
  for (const proc of [...live].reverse()) await proc.stop();
}

function emergencyCleanup() {
  for (const proc of live) if (proc.pid) killGroup(proc.pid, 'SIGKILL');
  live.clear();
  if (process.env.KEEP_E2E !== '1') {
    for (const dir of ownedDirs) {
      try {
        rmSync(dir, { recursive: true, force: true });
      } catch {
        // best effort
      }
    }
  }
}

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    emergencyCleanup();
    process.exit(128 + ({ SIGINT: 2, SIGTERM: 15, SIGHUP: 1 })[signal]);
  });
}
process.once('exit', emergencyCleanup);

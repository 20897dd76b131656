// The clock of a run, moved with libfaketime. A test that depends on where "now" falls picks the
// moment itself: `TestClock.before(halfHourMs, 30000)` reads 30 s before the next half hour, and
// the program, the fake provider (when given the clock) and the test's own `clock.now()` read the
// same time from then on. The moved clock keeps running at the real pace: timers, the HLS window
// and every deadline go on as usual, and the monotonic clock is not moved at all.
//
// The offset lives in a file that libfaketime reads again every second, so `clock.set(t)` moves
// the time of every process that reads it while they run (as a suspended laptop wakes to a later
// time): a test puts "now" a minute before a half hour right before it opens a panel, whatever the
// machine's speed made of the walk so far.
//
// WebDriver starts the program, and the program starts WebKit's web and network processes: each
// inherits LD_PRELOAD and the file's name through the environment, so the page's Date.now() and
// the shell's clock both move. `verifyProgramClock` checks that it took: the page's time, and the
// library with the file in every process of the program.
//
// `e2e/run --clock MM:SS` runs each test file under a fixed offset (FAKETIME) so that it starts at
// the next MM:SS of the hour; a TestClock made inside such a run counts from the real time.
import { existsSync, mkdtempSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ownDir } from './processes.mjs';
import { waitFor } from './wait.mjs';

export const minuteMs = 60_000;
export const halfHourMs = 30 * minuteMs;
export const hourMs = 60 * minuteMs;
/** How often a process reads the offset file again (FAKETIME_CACHE_DURATION, seconds). */
const rereadSeconds = 1;

/** The libfaketime build for threaded programs, or null when the package is missing. */
export function fakeTimeLibrary() {
  for (const dir of ['/usr/lib', '/usr/lib64', '/usr/local/lib']) {
    const direct = join(dir, 'faketime', 'libfaketimeMT.so.1');
    if (existsSync(direct)) return direct;
    let entries = [];
    try {
      entries = readdirSync(dir);
    } catch {
      continue;
    }
    for (const arch of entries) {
      const path = join(dir, arch, 'faketime', 'libfaketimeMT.so.1');
      if (existsSync(path)) return path;
    }
  }
  return null;
}

/** The offset (ms) this process itself runs under (a run with --clock), 0 without one. */
export function inheritedOffsetMs() {
  if (!/faketime/.test(process.env.LD_PRELOAD ?? '')) return 0;
  const m = /^([+-]\d+(?:\.\d+)?)$/.exec(process.env.FAKETIME ?? '');
  return m ? Math.round(Number(m[1]) * 1000) : 0;
}

/** The real time, whatever clock this process runs under. */
export function realNow() {
  return Date.now() - inheritedOffsetMs();
}

/** The next multiple of `stepMs` since the epoch after `t` (the half hours of the guide's marks). */
export function nextBoundary(t, stepMs) {
  return Math.floor(t / stepMs) * stepMs + stepMs;
}

/** A time in the page's form, local time: hour 1-12, two-digit minutes, AM or PM ("9:30 PM"). */
export function timeText(ms) {
  const d = new Date(ms);
  const h = d.getHours() % 12 === 0 ? 12 : d.getHours() % 12;
  return `${h}:${String(d.getMinutes()).padStart(2, '0')} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}

const offsetText = (offsetMs) => `${offsetMs < 0 ? '-' : '+'}${(Math.abs(offsetMs) / 1000).toFixed(3)}`;

function preload() {
  const library = fakeTimeLibrary();
  if (!library) throw new Error('libfaketime is not installed (scripts/install-deps.sh installs it)');
  const others = (process.env.LD_PRELOAD ?? '').split(/[: ]+/).filter((p) => p && !/faketime/.test(p));
  return [library, ...others].join(':');
}

/** Environment for a process whose clock runs a fixed `offsetMs` ahead of the real one. */
export function fakeTimeEnv(offsetMs) {
  return {
    LD_PRELOAD: preload(),
    FAKETIME: offsetText(offsetMs),
    // Timers, poll loops and the driver's deadlines keep the real monotonic clock.
    FAKETIME_DONT_FAKE_MONOTONIC: '1',
  };
}

export class TestClock {
  /** A clock `offsetMs` ahead of the real one (negative: behind); by default this process's own. */
  constructor(offsetMs = inheritedOffsetMs()) {
    this.dir = mkdtempSync(join(tmpdir(), 'lumetra-e2e-clock-'));
    ownDir(this.dir);
    this.file = join(this.dir, 'faketime');
    this.boundary = null;
    this.#write(offsetMs);
  }

  #write(offsetMs) {
    this.offsetMs = Math.round(offsetMs);
    // Whole or not at all: a reader never sees half a line.
    writeFileSync(`${this.file}.new`, `${offsetText(this.offsetMs)}\n`);
    renameSync(`${this.file}.new`, this.file);
  }

  /** A clock that reads `t` now. */
  static at(t) {
    return new TestClock(t - realNow());
  }

  /** A clock `leadMs` before the next boundary (a multiple of `stepMs` since the epoch), kept as `clock.boundary`. */
  static before(stepMs, leadMs) {
    const boundary = nextBoundary(realNow() + leadMs, stepMs);
    const clock = TestClock.at(boundary - leadMs);
    clock.boundary = boundary;
    return clock;
  }

  /** The time as the program reads it. */
  now() {
    return realNow() + this.offsetMs;
  }

  /**
   * Moves the clock to read `t` now, for every process that reads it, within a second. Resolves
   * once the page of `session` (when given) reads the new time.
   */
  async set(t, session = null) {
    this.#write(t - realNow());
    if (session) await this.waitForPage(session);
    return this;
  }

  /**
   * Moves the clock forward to `leadMs` before the next boundary that lies more than `leadMs` ahead
   * (never back: what the program has seen stays in its past); `clock.boundary` is that boundary.
   */
  async setBefore(stepMs, leadMs, session = null) {
    const boundary = nextBoundary(this.now() + leadMs, stepMs);
    this.boundary = boundary;
    return this.set(boundary - leadMs, session);
  }

  /** Waits until the page's Date.now() is this clock's time. */
  async waitForPage(session, { timeoutMs = 15000 } = {}) {
    await waitFor(
      async () => {
        const before = this.now();
        const page = await session.evaluate(() => Date.now());
        const after = this.now();
        if (page < before - 50 || page > after + 50) throw new Error(`the page reads ${new Date(page).toISOString()}, ${page - before} ms off`);
        return true;
      },
      { timeoutMs, intervalMs: 200, what: `the page to read the ${this}` },
    );
  }

  /** Environment for the program, the fake provider or any process that shall read this clock. */
  env() {
    return {
      LD_PRELOAD: preload(),
      // A FAKETIME of the run (--clock) would win over the file.
      FAKETIME: null,
      FAKETIME_TIMESTAMP_FILE: this.file,
      FAKETIME_CACHE_DURATION: String(rereadSeconds),
      FAKETIME_DONT_FAKE_MONOTONIC: '1',
    };
  }

  toString() {
    return `clock ${new Date(this.now()).toISOString()} (offset ${this.offsetMs} ms)`;
  }
}

/** The web process of the program `harness` runs (the engine's child that runs the page), or null. */
export function webProcessPid(harness) {
  const [program] = harness.programPids();
  if (program === undefined) return null;
  for (const pid of processTree(program)) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces')) return pid;
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

/** Pids of `root` and all of its descendants. */
export function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // raced with an exiting process
    }
  }
  const out = [];
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.shift();
    out.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return out;
}

/** { pid, name, faketime (library mapped), file (its FAKETIME_TIMESTAMP_FILE) } of each of `pids`. */
export function clockOfProcesses(pids) {
  const out = [];
  for (const pid of pids) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const faketime = readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libfaketime');
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      const file = env.find((e) => e.startsWith('FAKETIME_TIMESTAMP_FILE='))?.slice('FAKETIME_TIMESTAMP_FILE='.length) ?? null;
      out.push({ pid, name, faketime, file });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/**
 * Checks that the running program reads `clock`: the page's Date.now() against `clock.now()`, and
 * libfaketime with the clock's file in the program and every process it started (WebKit's web and
 * network processes). Throws naming what did not take; resolves with the processes.
 */
export async function verifyProgramClock(harness, clock) {
  await clock.waitForPage(harness.session, { timeoutMs: 5000 });
  const programs = harness.programPids();
  const processes = clockOfProcesses(programs.flatMap((pid) => processTree(pid)));
  const missed = processes.filter((p) => !p.faketime || p.file !== clock.file);
  if (processes.length === 0 || missed.length > 0) {
    throw new Error(`libfaketime (${clock.file}) did not take in ${JSON.stringify(missed.length ? missed : processes)}`);
  }
  return processes;
}

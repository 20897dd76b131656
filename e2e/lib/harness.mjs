// One program under test with everything around it: a fresh profile root,
// a private X display (optionally with a window manager and a session bus),
// and WebKitWebDriver, which starts the program with the same environment.
import { accessSync, constants, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';
import { join, resolve } from 'node:path';
import { defaultBinary, outDir } from './paths.mjs';
import { startSessionBus, startWindowManager, startXvfb } from './display.mjs';
import { secretTool, startSecretStore } from './keyring.mjs';
import { verifyProgramClock } from './clock.mjs';
import { freePort } from './ports.mjs';
import { ownDir, releaseDir, startProcess } from './processes.mjs';
import { waitFor } from './wait.mjs';
import { WebDriverClient } from './webdriver.mjs';

export const appIdentifier = 'com.lumetra.tv';

const run = promisify(execFile);
const keep = () => process.env.KEEP_E2E === '1';

function programBinary(binary) {
  const path = resolve(binary ?? process.env.LUMETRA_BIN ?? defaultBinary);
  try {
    accessSync(path, constants.X_OK);
  } catch {
    throw new Error(`program under test not found or not executable: ${path} (run "make build" first)`);
  }
  return path;
}

function slug(text) {
  return String(text).replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 60) || 'run';
}

/** Pids of processes in process group `pgid` running `binary`. */
function processesOf(pgid, binary) {
  const target = realpathSync(binary);
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== pgid) continue;
      const argv = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').slice(0, 2);
      // exe for a native program; argv for one run by an interpreter.
      if (readlinkSync(`/proc/${entry}/exe`) === target || argv.includes(binary) || argv.includes(target)) pids.push(Number(entry));
    } catch {
      // raced with an exiting process
    }
  }
  return pids;
}

function isolatedEnvironment(root, extra) {
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (/^(DISPLAY|WAYLAND_DISPLAY|XAUTHORITY|DBUS_SESSION_BUS_ADDRESS|XDG_.*|SESSION_MANAGER|GNOME_KEYRING_.*|SSH_AUTH_SOCK)$/.test(key)) continue;
    env[key] = value;
  }
  Object.assign(env, {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    // No bus unless the test asks for one; keeps GIO from autolaunching one
    // that would outlive the run.
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
  });
  // The run's one media registry (e2e/run), read and never rebuilt.
  Object.assign(env, sharedMediaRegistry());
  for (const [key, value] of Object.entries(extra ?? {})) {
    if (value === undefined || value === null) delete env[key];
    else env[key] = String(value);
  }
  return env;
}

/**
 * The environment that points a program at the run's shared media registry; empty when the run has
 * none. A test that wants the program to find its cache folder empty passes `noSharedMediaRegistry`
 * as (part of) its `env`.
 */
export function sharedMediaRegistry() {
  const path = process.env.LUMETRA_E2E_MEDIA_REGISTRY;
  return path ? { GST_REGISTRY: path, GST_REGISTRY_UPDATE: 'no' } : {};
}
export const noSharedMediaRegistry = { GST_REGISTRY: null, GST_REGISTRY_UPDATE: null };

export class Harness {
  /**
   * Options: name (for log and screenshot folders), windowManager (openbox),
   * sessionBus (a private dbus-daemon), secretStore (an unlocked
   * gnome-keyring on that bus; implies sessionBus), env (added to or, with
   * null values, removed from the program's environment), clock (a TestClock of lib/clock.mjs:
   * the program reads its time; each new session checks that it took), binary, args.
   */
  static async start(options = {}) {
    const harness = new Harness(options);
    try {
      await harness.#startAll();
    } catch (error) {
      await harness.stop();
      throw error;
    }
    return harness;
  }

  constructor({ name = 'e2e', windowManager = false, sessionBus = false, secretStore = false, env, clock = null, binary, args = ['--automation'] } = {}) {
    this.name = slug(name);
    this.options = { windowManager, sessionBus: sessionBus || secretStore, secretStore, env: clock ? { ...clock.env(), ...env } : env };
    this.clock = clock;
    this.binary = programBinary(binary);
    this.args = args;
    this.session = null;
    this.procs = [];
    this.runId = `${this.name}-${new Date().toISOString().replace(/[:.]/g, '-')}-${process.pid}`;
    this.logDir = join(outDir, 'logs', this.runId);
    this.screenshotDir = join(outDir, 'screenshots');
  }

  async #startAll() {
    this.root = mkdtempSync(join(tmpdir(), 'lumetra-e2e-'));
    ownDir(this.root);
    for (const sub of ['home', 'data', 'config', 'cache', 'runtime']) mkdirSync(join(this.root, sub), { recursive: true, mode: 0o700 });
    this.paths = {
      root: this.root,
      home: join(this.root, 'home'),
      data: join(this.root, 'data'),
      config: join(this.root, 'config'),
      cache: join(this.root, 'cache'),
      appData: join(this.root, 'data', appIdentifier),
    };
    this.env = isolatedEnvironment(this.root, this.options.env);

    const xvfb = await startXvfb({ logDir: this.logDir, env: this.env });
    this.procs.push(xvfb.proc);
    this.display = xvfb.display;
    this.env.DISPLAY = this.display;

    if (this.options.sessionBus) {
      const bus = await startSessionBus({ logDir: this.logDir, env: this.env });
      this.procs.push(bus.proc);
      this.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    }
    if (this.options.secretStore) {
      const keyring = await startSecretStore({ logDir: this.logDir, env: this.env });
      this.procs.push(keyring.proc);
    }
    if (this.options.windowManager) {
      const wm = await startWindowManager({ display: this.display, logDir: this.logDir, env: this.env });
      this.procs.push(wm.proc);
    }
    await this.#startDriver();
  }

  async #startDriver() {
    let lastError;
    for (let attempt = 0; attempt < 3; attempt++) {
      const port = await freePort();
      const proc = startProcess('webdriver', 'WebKitWebDriver', [`--port=${port}`, '--replace-on-new-session'], {
        env: this.env,
        logPath: join(this.logDir, 'webdriver.log'),
      });
      const client = new WebDriverClient(`http://127.0.0.1:${port}`);
      try {
        await waitFor(
          async () => {
            if (!proc.running) throw new Error(`WebKitWebDriver exited (code ${proc.exitCode})`);
            return client.ready();
          },
          { timeoutMs: 15000, what: 'WebKitWebDriver to listen' },
        );
        this.driver = proc;
        this.procs.push(proc);
        this.client = client;
        return;
      } catch (error) {
        lastError = error;
        await proc.stop();
      }
    }
    throw new Error(`could not start WebKitWebDriver: ${lastError?.message}; see ${join(this.logDir, 'webdriver.log')}`);
  }

  /** Capabilities that make the driver start our binary. */
  capabilities(args = this.args) {
    return { 'webkitgtk:browserOptions': { binary: this.binary, args } };
  }

  /**
   * Starts the program in a new session and waits until its page has loaded.
   * Returns the Session (also kept as `this.session`).
   */
  async newSession({ args, waitForLoad = true, timeoutMs = 60000 } = {}) {
    if (this.session && !this.session.closed) throw new Error('a session is already open; quit it or use restart()');
    this.session = await this.client.newSession(this.capabilities(args), { timeoutMs });
    await this.session.setTimeouts({ script: 30000, pageLoad: 30000, implicit: 0 });
    if (waitForLoad) {
      await this.session.waitForPage(() => document.readyState === 'complete', { timeoutMs: 30000, what: 'the page to load' });
      if (this.clock) await verifyProgramClock(this, this.clock);
    }
    return this.session;
  }

  /** Ends the session; the driver closes the program. Waits until it has exited. */
  async quit({ timeoutMs = 20000 } = {}) {
    const session = this.session;
    this.session = null;
    if (session && !session.closed) await session.quit({ timeoutMs });
    await this.waitForProgramExit({ timeoutMs });
  }

  /** Pids of the program under test that are still running. */
  programPids() {
    return this.driver ? processesOf(this.driver.pid, this.binary) : [];
  }

  async waitForProgramExit({ timeoutMs = 20000 } = {}) {
    await waitFor(() => this.programPids().length === 0, { timeoutMs, what: 'the program to exit' });
  }

  /** Quits and starts the program again with the same profile. */
  async restart(options) {
    await this.quit();
    return this.newSession(options);
  }

  /** Saves a PNG of the page under out/screenshots/; returns its path. */
  async screenshot(label) {
    if (!this.session) throw new Error('no session');
    const file = join(this.screenshotDir, `${this.name}-${slug(label)}.png`);
    // The driver returns the last frame drawn: without two frames in between,
    // a change made just before (a new wizard step, typed text) is missing.
    await this.session.evaluateAsync(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await this.session.screenshot(file);
    return file;
  }

  /** Saves a PNG of the whole X display (window decorations included); returns its path. */
  async displayScreenshot(label) {
    const file = join(this.screenshotDir, `${this.name}-${slug(label)}-display.png`);
    mkdirSync(this.screenshotDir, { recursive: true });
    await run('import', ['-display', this.display, '-window', 'root', file], { env: this.env, timeout: 15000 });
    return file;
  }

  /**
   * A screenshot of the display once it shows something new and has settled: two captures alike and
   * unlike `baseline` (the bytes of the display before). Resolves with its bytes.
   */
  settledDisplay(label, baseline) {
    let last = null;
    return waitFor(
      async () => {
        const shot = readFileSync(await this.displayScreenshot(label));
        const settled = last !== null && shot.equals(last) && !shot.equals(baseline);
        last = shot;
        return settled ? shot : null;
      },
      { timeoutMs: 30000, intervalMs: 300, what: `the display to settle for ${label}` },
    );
  }

  /** Waits for `line` in the program's output after `from`; resolves with where it ends. */
  async logLineAfter(line, from, what) {
    let at = -1;
    await waitFor(
      () => {
        at = this.programLog().indexOf(line, from);
        return at >= 0;
      },
      { timeoutMs: 30000, what },
    );
    return at + line.length;
  }

  /** Runs secret-tool against this run's keyring (secretStore: true); resolves with { code, stdout, stderr }. */
  secretTool(...args) {
    if (!this.options.secretStore) throw new Error('secretTool needs Harness.start({ secretStore: true })');
    return secretTool(this.env, args);
  }

  /**
   * What the driver and the program wrote so far (webdriver.log); with
   * LUMETRA_CONSOLE=1 in `env` the page's console is in it too.
   */
  programLog() {
    try {
      return readFileSync(join(this.logDir, 'webdriver.log'), 'utf8');
    } catch {
      return '';
    }
  }

  /** Stops everything started, newest first; removes the profile unless KEEP_E2E=1. */
  async stop() {
    if (this.session && !this.session.closed) {
      try {
        await this.session.quit({ timeoutMs: 10000 });
      } catch {
        // the driver goes down next anyway
      }
    }
    this.session = null;
    for (const proc of this.procs.reverse()) await proc.stop();
    this.procs = [];
    if (this.root) {
      releaseDir(this.root, { remove: !keep() });
      if (keep()) process.stderr.write(`KEEP_E2E: profile kept at ${this.root}, logs at ${this.logDir}\n`);
      this.root = null;
    }
  }
}

export const startHarness = (options) => Harness.start(options);

// Starts the fake provider as a child process and talks to its control API.
import { join } from 'node:path';
import { e2eDir, outDir } from './paths.mjs';
import { startProcess } from './processes.mjs';
import { withTimeout } from './wait.mjs';

const serverScript = join(e2eDir, 'fake-provider', 'server.mjs');

export class FakeProvider {
  constructor(proc, url) {
    this.proc = proc;
    this.url = url;
    this.port = Number(new URL(url).port);
  }

  async control(method, path, body) {
    const response = await fetch(`${this.url}/__control/${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(10000),
    });
    const value = await response.json();
    if (!response.ok) throw new Error(`fake provider ${method} ${path}: ${value?.error ?? response.status}`);
    return value;
  }

  reset() {
    return this.control('POST', 'reset');
  }

  /** Adds one fault or a list (see fake-provider/faults.mjs); resolves with their ids. */
  async addFault(fault) {
    return (await this.control('POST', 'faults', fault)).ids;
  }

  clearFaults() {
    return this.control('DELETE', 'faults');
  }

  /** Requests received so far (optionally only those for `path`). */
  requests(path) {
    return this.control('GET', path ? `requests?path=${encodeURIComponent(path)}` : 'requests');
  }

  clearRequests() {
    return this.control('DELETE', 'requests');
  }

  setAccounts(accounts) {
    return this.control('PUT', 'accounts', accounts);
  }

  addAccount(account) {
    return this.control('POST', 'accounts', account);
  }

  catalog() {
    return this.control('GET', 'catalog');
  }

  setCatalog({ categories, streams }) {
    return this.control('PUT', 'catalog', { categories, streams });
  }

  /** The provider's "now" (epoch ms). */
  async now() {
    return (await this.control('GET', 'clock')).nowMs;
  }

  /** Fixes the provider's "now" (epoch ms) for guides; null goes back to the real clock. */
  setClock(nowMs) {
    return this.control('PUT', 'clock', { nowMs });
  }

  /** Replaces country playlists: { code: playlist text }. */
  setCountries(overrides) {
    return this.control('PUT', 'countries', overrides);
  }

  /** A canned reply for one path: { path, status?, headers?, body, base64? }. */
  setStatic(entry) {
    return this.control('PUT', 'static', entry);
  }

  clearStatics() {
    return this.control('DELETE', 'static');
  }

  /** Base URL of the server named `name`: the same process under "/m/<name>", logged with that mount. */
  mountUrl(name) {
    return `${this.url}/m/${name}`;
  }

  /** Opens (or closes again) a gate that faults with `gate: name` hold their replies behind. */
  setGate(name, open) {
    return this.control('PUT', `gates/${encodeURIComponent(name)}`, { open });
  }

  openGate(name) {
    return this.setGate(name, true);
  }

  async stop() {
    this.proc.child.stdin?.end();
    await this.proc.stop();
  }
}

function readFirstLine(stream) {
  return new Promise((resolve, reject) => {
    let buffer = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      buffer += chunk;
      const nl = buffer.indexOf('\n');
      if (nl >= 0) resolve(buffer.slice(0, nl));
    });
    stream.once('end', () => reject(new Error('fake provider ended before it listened')));
  });
}

/** `base` with `extra` added; a null value removes the variable. */
function withEnv(base, extra) {
  const env = { ...base };
  for (const [key, value] of Object.entries(extra)) {
    if (value === null || value === undefined) delete env[key];
    else env[key] = value;
  }
  return env;
}

/** Starts the fake provider on a free loopback port; with `clock` (lib/clock.mjs) it reads that time. */
export async function startFakeProvider({ name = 'provider', clock = null } = {}) {
  const logPath = join(outDir, 'logs', `${name}-${process.pid}-${Date.now()}`, 'fake-provider.log');
  const proc = startProcess('fake-provider', process.execPath, [serverScript, '--exit-with-stdin'], {
    env: clock ? withEnv(process.env, clock.env()) : undefined,
    logPath,
    stdin: 'pipe',
    captureStdout: true,
  });
  proc.child.stdin.on('error', () => {});
  try {
    const line = await withTimeout(readFirstLine(proc.child.stdout), 10000, 'fake provider start');
    const { url } = JSON.parse(line);
    const provider = new FakeProvider(proc, url);
    if (clock) {
      const before = clock.now();
      const now = await provider.now();
      if (now < before - 50 || now > clock.now() + 50) throw new Error(`the fake provider reads ${new Date(now).toISOString()}, not the ${clock}`);
    }
    return provider;
  } catch (error) {
    await proc.stop();
    throw new Error(`${error.message}; see ${logPath}`);
  }
}

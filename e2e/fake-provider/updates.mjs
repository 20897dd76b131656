// The fake update server: HTTPS on 127.0.0.1:18443 with the updater test
// certificate (the test program's endpoint is compiled in, port included),
// answering GET /api/update with whatever the test set (a release manifest,
// 204, or any status and body) and serving the installer files the test put.
// It runs inside the test process; every request is recorded.
//
// Hostile modes: the fake provider's faults (delayMs, gate, stall, cut, slow,
// drop, status, silent; see faults.mjs) through addFault, and setSilent(true),
// under which the port accepts connections and never sends a byte, not even
// the TLS handshake.
import { createWriteStream, mkdirSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:https';
import { createServer as createTcpServer } from 'node:net';
import { dirname, join } from 'node:path';
import { e2eDir } from '../lib/paths.mjs';
import { sendReply, takeMatchingFault, validateFault } from './faults.mjs';

export const updatePort = 18443;
export const updateHost = '127.0.0.1';
export const updatePath = '/api/update';

const fixtures = join(e2eDir, '..', 'tests', 'fixtures', 'updater');

// Every test-build program on this machine checks the same fixed endpoint, so
// while this server runs it also hears the start-up checks of programs that
// other test files started. Each request is therefore tagged with the pid of
// the process at the other end of its connection (from /proc), and a test
// keeps only its own program's.
function connectionOwner(clientPort) {
  const local = `:${clientPort.toString(16).toUpperCase().padStart(4, '0')}`;
  const remote = `:${updatePort.toString(16).toUpperCase().padStart(4, '0')}`;
  let inode = null;
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text;
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length > 9 && fields[1].endsWith(local) && fields[2].endsWith(remote)) inode = fields[9];
    }
    if (inode) break;
  }
  if (!inode) return null;
  const target = `socket:[${inode}]`;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let fds;
    try {
      fds = readdirSync(`/proc/${entry}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        if (readlinkSync(`/proc/${entry}/fd/${fd}`) === target) return Number(entry);
      } catch {
        // closed meanwhile
      }
    }
  }
  return null;
}

/** What /api/update answers: { manifest } (200 JSON), { status: 204 }, or { status, body?, headers? }. */
function replyFor(setting) {
  if (setting.manifest !== undefined) {
    return { status: setting.status ?? 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(setting.manifest) };
  }
  return { status: setting.status ?? 204, headers: setting.headers ?? {}, body: setting.body ?? '' };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class UpdateServer {
  constructor(server, log) {
    this.server = server;
    this.logStream = log;
    this.url = `https://${updateHost}:${updatePort}`;
    this.endpoint = this.url + updatePath;
    this.held = new Set(); // connections taken in silence
    this.heldCount = 0;
    this.gateEpoch = {};
    this.reset();
  }

  /** Back to 204 for every check, no files, no faults, answering, no recorded requests; held replies go. */
  reset() {
    this.updateReply = { status: 204 };
    this.files = new Map();
    this.received = [];
    this.faults = [];
    this.gates = {};
    this.gateEpoch = {};
    this.setSilent(false);
  }

  /**
   * Silent: every new connection is accepted and never answered (no TLS
   * handshake); turning it off hangs up on the held ones.
   */
  setSilent(on) {
    this.silent = on;
    if (!on) {
      for (const socket of this.held) socket.destroy();
      this.held.clear();
    }
  }

  /** Connections accepted in silence so far. */
  silentConnections() {
    return this.heldCount;
  }

  /** Takes a connection from the port: held in silence or handed to the HTTPS server. */
  take(socket) {
    if (this.silent) {
      this.heldCount += 1;
      this.held.add(socket);
      socket.on('error', () => {});
      socket.on('close', () => this.held.delete(socket));
      socket.resume(); // read and drop what the client sends
      return;
    }
    this.server.emit('connection', socket);
  }

  /** Adds a fault (faults.mjs) for the matching requests; `times` limits it to the next N. */
  addFault(fault) {
    const problem = validateFault(fault);
    if (problem) throw new Error(problem);
    this.faults.push({ ...fault });
  }

  /** Opens (or closes) a gate that faults with `gate: name` wait for. */
  setGate(name, open = true) {
    this.gates[name] = open ? 'open' : 'closed';
  }

  takeFault(pathname, query) {
    return takeMatchingFault(this.faults, pathname, query);
  }

  async waitForGate(name, res) {
    const epoch = this.gateEpoch;
    this.gates[name] ??= 'closed';
    while (this.gates[name] !== 'open' && this.gateEpoch === epoch && !res.destroyed) await sleep(20);
  }

  /** Sets what the next checks get; see replyFor. */
  setUpdateReply(setting) {
    this.updateReply = setting;
  }

  /** Serves `bytes` at `path` (absolute, e.g. "/files/x.deb"); returns its URL. */
  putFile(path, bytes, { status = 200 } = {}) {
    this.files.set(path, { bytes: Buffer.from(bytes), status });
    return this.url + path;
  }

  /**
   * Requests so far, oldest first: { method, path, url, headers, at (epoch
   * ms), pid (the client process, null when unknown) }; only those for `path`
   * and, given `pids`, only those from these processes.
   */
  requests(path, { pids } = {}) {
    return this.received.filter((r) => (!path || r.path === path) && (!pids || pids.includes(r.pid)));
  }

  clearRequests() {
    this.received = [];
  }

  /** Answers one request (its body, if any, already read). */
  async handleRequest(req, res) {
    const url = new URL(req.url, this.url);
    const entry = {
      method: req.method,
      path: url.pathname,
      url: url.pathname + url.search,
      headers: req.headers,
      at: Date.now(),
      pid: connectionOwner(req.socket.remotePort),
    };
    this.received.push(entry);
    this.logStream?.write(`${new Date(entry.at).toISOString()} pid=${entry.pid} ${req.method} ${entry.url} accept=${req.headers.accept ?? ''} ua=${req.headers['user-agent'] ?? ''}\n`);
    let reply;
    if (req.method !== 'GET') {
      reply = { status: 405, headers: { Allow: 'GET' }, body: '' };
    } else if (url.pathname === updatePath) {
      reply = replyFor(this.updateReply);
    } else if (this.files.has(url.pathname)) {
      const file = this.files.get(url.pathname);
      reply = { status: file.status, headers: { 'Content-Type': 'application/octet-stream' }, body: file.bytes };
    } else {
      reply = { status: 404, headers: { 'Content-Type': 'text/plain' }, body: 'Not Found\n' };
    }
    entry.status = reply.status;
    const fault = this.takeFault(url.pathname, url.searchParams);
    if (fault) {
      entry.fault = fault;
      if (fault.gate) await this.waitForGate(String(fault.gate), res);
      await sendReply(req, res, { ...reply, body: reply.status === 204 ? undefined : reply.body }, fault);
      return;
    }
    const body = reply.status === 204 ? '' : reply.body;
    res.writeHead(reply.status, { ...reply.headers, ...(reply.status === 204 ? {} : { 'Content-Length': Buffer.byteLength(body) }) });
    res.end(body);
  }

  async close() {
    this.setSilent(false);
    this.gateEpoch = {};
    this.server.closeAllConnections();
    await new Promise((resolve) => this.listener.close(() => resolve()));
    this.logStream?.end();
  }
}

/**
 * Starts the server on the fixed port. Fails with a clear message when the
 * port is taken: the test program cannot be pointed anywhere else.
 */
export async function startUpdateServer({ logPath } = {}) {
  const server = createServer({
    cert: readFileSync(join(fixtures, 'server.pem')),
    key: readFileSync(join(fixtures, 'server.key')),
    keepAlive: true,
  });
  let log = null;
  if (logPath) {
    mkdirSync(dirname(logPath), { recursive: true });
    log = createWriteStream(logPath, { flags: 'a' });
  }
  const updates = new UpdateServer(server, log);
  server.on('request', (req, res) => {
    req.resume();
    req.once('end', () => {
      updates.handleRequest(req, res).catch(() => res.destroy());
    });
  });
  // The port itself: every connection passes here first, so that silence can begin before TLS.
  const listener = createTcpServer((socket) => updates.take(socket));
  updates.listener = listener;
  try {
    await new Promise((resolve, reject) => {
      listener.once('error', reject);
      listener.listen(updatePort, updateHost, () => {
        listener.off('error', reject);
        resolve();
      });
    });
  } catch (error) {
    log?.end();
    if (error.code === 'EADDRINUSE') {
      throw new Error(
        `the fake update server cannot listen on ${updateHost}:${updatePort}: the port is taken. ` +
          'The test program checks that fixed address, so the updates tests cannot run while something else holds it ' +
          `(another updates test run, or a leftover server: see "ss -ltnp 'sport = :${updatePort}'").`,
      );
    }
    throw new Error(`the fake update server cannot listen on ${updateHost}:${updatePort}: ${error.message}`);
  }
  listener.unref();
  return updates;
}

// The fake IPTV provider for end-to-end tests: one HTTP server on the
// loopback with the provider's routes (one module per area) and a control
// API under /__control/ through which tests set accounts, data and faults.
//
// As a program: `node server.mjs [--port N] [--exit-with-stdin]` prints one
// JSON line {"port", "url"} once it listens; with --exit-with-stdin it ends
// when its standard input closes (its parent went away).
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import * as catalog from './catalog.mjs';
import * as big from './big.mjs';
import * as direct from './direct.mjs';
import * as gates from './gates.mjs';
import * as hls from './hls.mjs';
import * as hostile from './hostile.mjs';
import * as logos from './logos.mjs';
import * as tracks from './tracks.mjs';
import * as m3u from './m3u.mjs';
import * as xmltv from './xmltv.mjs';
import * as xtream from './xtream.mjs';
import * as limits from './limits.mjs';
import { sendReply, takeMatchingFault, validateFault } from './faults.mjs';
import { json, text, withBase } from './reply.mjs';

// Each area exports `routes` ({ match(path), handle(req, url, ctx, body) → reply })
// and may export `controlRoutes` (same shape, paths under /__control/) and
// `initialState()` (merged into the state at start and at every reset).
const areas = [xtream, xmltv, m3u, logos, big, gates, hls, tracks, direct, hostile, limits];

// "/m/<name>/<path>" is "/<path>" on a server of that name: one process plays a primary and its
// fallbacks, and one request log says which of them was asked, in order. Faults may name a mount.
const mountPattern = /^\/m\/([A-Za-z0-9_-]+)(\/.*)$/;

const maxRequestLog = 10000;
const maxBodyBytes = 16 * 1024 * 1024;
const clone = (value) => structuredClone(value);

function initialState() {
  const state = {
    accounts: clone(catalog.accounts),
    categories: clone(catalog.categories),
    streams: clone(catalog.streams),
    countryOverrides: {},
    statics: {},
    faults: [],
    requests: [],
    nowMs: null,
    nextFaultId: 1,
  };
  for (const area of areas) if (area.initialState) Object.assign(state, area.initialState());
  return state;
}

async function readBody(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > maxBodyBytes) throw new Error('request body too large');
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

function parseJson(body) {
  if (body.length === 0) return undefined;
  return JSON.parse(body.toString('utf8'));
}

const controlRoutes = [
  ['GET', '/__control/health', () => json({ ok: true })],
  ['POST', '/__control/reset', (ctx) => {
    Object.assign(ctx.state, initialState());
    return json({ ok: true });
  }],
  ['GET', '/__control/faults', (ctx) => json(ctx.state.faults)],
  ['POST', '/__control/faults', (ctx, body) => {
    const list = Array.isArray(body) ? body : [body];
    for (const fault of list) {
      const problem = validateFault(fault);
      if (problem) return json({ error: problem }, 400);
    }
    const ids = list.map((fault) => {
      const id = ctx.state.nextFaultId++;
      ctx.state.faults.push({ ...fault, id });
      return id;
    });
    return json({ ids });
  }],
  ['DELETE', '/__control/faults', (ctx) => {
    ctx.state.faults = [];
    return json({ ok: true });
  }],
  ['GET', '/__control/requests', (ctx, _body, url) => {
    const path = url.searchParams.get('path');
    return json(path ? ctx.state.requests.filter((r) => r.path === path) : ctx.state.requests);
  }],
  ['DELETE', '/__control/requests', (ctx) => {
    ctx.state.requests = [];
    return json({ ok: true });
  }],
  ['GET', '/__control/accounts', (ctx) => json(ctx.state.accounts)],
  ['PUT', '/__control/accounts', (ctx, body) => {
    if (!Array.isArray(body)) return json({ error: 'a list of accounts' }, 400);
    ctx.state.accounts = body;
    return json({ ok: true });
  }],
  ['POST', '/__control/accounts', (ctx, body) => {
    if (!body?.username && body?.username !== '') return json({ error: 'an account with username and password' }, 400);
    ctx.state.accounts = ctx.state.accounts.filter((a) => !(a.username === body.username && a.password === body.password));
    ctx.state.accounts.push(body);
    return json({ ok: true });
  }],
  ['GET', '/__control/catalog', (ctx) => json({ categories: ctx.state.categories, streams: ctx.state.streams })],
  ['PUT', '/__control/catalog', (ctx, body) => {
    if (Number.isSafeInteger(body?.generate) && body.generate >= 0) Object.assign(ctx.state, catalog.generatedCatalog(body.generate));
    if (body?.categories !== undefined) ctx.state.categories = body.categories;
    if (body?.streams !== undefined) ctx.state.streams = body.streams;
    return json({ ok: true });
  }],
  ['GET', '/__control/clock', (ctx) => json({ nowMs: ctx.now() })],
  ['PUT', '/__control/clock', (ctx, body) => {
    ctx.state.nowMs = body?.nowMs ?? null;
    return json({ ok: true });
  }],
  ['PUT', '/__control/countries', (ctx, body) => {
    Object.assign(ctx.state.countryOverrides, body ?? {});
    return json({ ok: true });
  }],
  // A canned reply for one path: { path, status?, headers?, body (text), base64? }.
  ['PUT', '/__control/static', (ctx, body) => {
    if (typeof body?.path !== 'string' || !body.path.startsWith('/')) return json({ error: 'a path beginning with "/"' }, 400);
    ctx.state.statics[body.path] = body;
    return json({ ok: true });
  }],
  ['DELETE', '/__control/static', (ctx) => {
    ctx.state.statics = {};
    return json({ ok: true });
  }],
];

function staticReply(entry) {
  return {
    status: entry.status ?? 200,
    headers: entry.headers ?? { 'Content-Type': 'text/plain; charset=utf-8' },
    body: entry.base64 ? Buffer.from(entry.body ?? '', 'base64') : entry.body ?? '',
  };
}

function takeFault(state, pathname, query, mount) {
  return takeMatchingFault(state.faults, pathname, query, (f) => f.mount === undefined || f.mount === mount);
}

async function handleControl(req, res, url, ctx) {
  let body;
  try {
    body = parseJson(await readBody(req));
  } catch (error) {
    return sendReply(req, res, json({ error: `bad JSON: ${error.message}` }, 400), null);
  }
  const entry = controlRoutes.find(([method, path]) => method === req.method && path === url.pathname);
  if (entry) return sendReply(req, res, entry[2](ctx, body, url), null);
  for (const area of areas) {
    const route = area.controlRoutes?.find((r) => r.match(url.pathname, req.method));
    if (route) return sendReply(req, res, await route.handle(req, url, ctx, body), null);
  }
  return sendReply(req, res, json({ error: `no control route ${req.method} ${url.pathname}` }, 404), null);
}

async function handleProvider(req, res, url, ctx) {
  const body = await readBody(req);
  const { state } = ctx;
  const entry = {
    method: req.method,
    mount: ctx.mount,
    hostile: ctx.hostile?.modes.join(','),
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    url: url.pathname + url.search,
    headers: req.headers,
    bodyBytes: body.length,
    at: Date.now(),
  };
  state.requests.push(entry);
  // How the answer ended: "complete", or "aborted" when the client (or a fault) closed it first.
  res.once('close', () => {
    entry.ended = res.writableFinished ? 'complete' : 'aborted';
    entry.endedAt = Date.now();
  });
  if (state.requests.length > maxRequestLog) state.requests.splice(0, state.requests.length - maxRequestLog);

  const fault = takeFault(state, url.pathname, url.searchParams, ctx.mount);
  if (fault?.gate) await gates.waitForGate(state, String(fault.gate), res);
  let reply;
  if (req.method === 'OPTIONS') {
    reply = {
      status: 204,
      headers: { 'Access-Control-Allow-Methods': 'GET, HEAD, POST, OPTIONS', 'Access-Control-Allow-Headers': '*' },
    };
  } else if (state.statics[url.pathname]) {
    reply = staticReply(state.statics[url.pathname]);
  } else {
    reply = null;
    for (const area of areas) {
      const route = area.routes.find((r) => r.match(url.pathname, req.method));
      if (route) {
        reply = await route.handle(req, url, ctx, body);
        break;
      }
    }
    reply ??= text('Not Found\n', 404);
  }
  if (typeof reply.body === 'string') reply.body = withBase(reply.body, ctx.base);
  if (ctx.hostile && !fault) {
    const guideIds = [...new Set(state.streams.map((s) => s?.epg_channel_id).filter((id) => typeof id === 'string' && id !== ''))];
    return hostile.sendRaw(req, reply, ctx.hostile, { path: url.pathname, search: url.search, guideIds });
  }
  return sendReply(req, res, reply, fault);
}

/** Creates the server (not yet listening). */
export function createFakeProvider() {
  const state = initialState();
  const server = createServer({ keepAlive: true });
  // An idle connection stays open far longer than a client keeps one (node's fetch: 4 s): a client
  // whose own timer runs late on a busy machine (or behind a blocking call) would otherwise send
  // its next request on a connection the server is just closing.
  server.keepAliveTimeout = 10 * 60_000;
  const provider = {
    server,
    state,
    port: null,
    url: null,
    async listen(port = 0, host = '127.0.0.1') {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, resolve);
      });
      provider.port = server.address().port;
      provider.url = `http://${host}:${provider.port}`;
      return provider;
    },
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
  server.on('request', async (req, res) => {
    const origin = `http://${req.headers.host ?? `127.0.0.1:${provider.port}`}`;
    const ctx = { state, base: origin, mount: null, now: () => state.nowMs ?? Date.now() };
    let url;
    try {
      url = new URL(req.url, origin);
    } catch {
      res.writeHead(400).end();
      return;
    }
    const mounted = mountPattern.exec(url.pathname);
    if (mounted) {
      ctx.mount = mounted[1];
      ctx.base = `${origin}/m/${mounted[1]}`;
      url.pathname = mounted[2];
    }
    // "/h/<modes>/<path>": the same routes, answered with raw bytes (hostile.mjs).
    const bent = hostile.hostileRequest(url.pathname, origin);
    if (bent) {
      ctx.hostile = bent;
      ctx.base = bent.base;
      url.pathname = bent.path;
    } else {
      url.pathname = hostile.shortStreamPath(url.pathname);
    }
    try {
      if (url.pathname.startsWith('/__control/')) await handleControl(req, res, url, ctx);
      else await handleProvider(req, res, url, ctx);
    } catch (error) {
      if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end(`internal error: ${error.message}\n`);
    }
  });
  return provider;
}

async function main(argv) {
  const portIndex = argv.indexOf('--port');
  const port = portIndex >= 0 ? Number(argv[portIndex + 1]) : 0;
  const provider = createFakeProvider();
  await provider.listen(port);
  process.stdout.write(JSON.stringify({ port: provider.port, url: provider.url }) + '\n');
  const shutdown = () => provider.close().finally(() => process.exit(0));
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
  if (argv.includes('--exit-with-stdin')) {
    process.stdin.on('end', shutdown);
    process.stdin.on('close', shutdown);
    process.stdin.resume();
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  main(process.argv.slice(2));
}

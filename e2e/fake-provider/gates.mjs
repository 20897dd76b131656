// Gates: a fault with `gate: "<name>"` holds its reply until the test opens
// that gate, so a test can keep one request unanswered for exactly as long as
// it needs (no guessed delays). A gate is closed until opened; a reset closes
// all of them and lets every held reply go.
//
// Control: PUT /__control/gates/<name> {"open": true|false}
//          GET /__control/gates  → { name: "open" | "closed" }
import { json } from './reply.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const prefix = '/__control/gates/';

export function initialState() {
  // A new epoch object at every reset ends the waits of the one before.
  return { gates: {}, gateEpoch: {} };
}

/** Resolves once gate `name` is open, the state was reset, or `res` has gone. */
export async function waitForGate(state, name, res) {
  const epoch = state.gateEpoch;
  state.gates[name] ??= 'closed';
  while (state.gates[name] !== 'open' && state.gateEpoch === epoch && !res.destroyed) await sleep(20);
}

export const routes = [];

export const controlRoutes = [
  {
    match: (path, method) => method === 'GET' && path === '/__control/gates',
    handle: (_req, _url, ctx) => json(ctx.state.gates),
  },
  {
    match: (path, method) => method === 'PUT' && path.startsWith(prefix) && path.length > prefix.length,
    handle: (_req, url, ctx, body) => {
      if (typeof body?.open !== 'boolean') return json({ error: 'a body {"open": true|false}' }, 400);
      ctx.state.gates[decodeURIComponent(url.pathname.slice(prefix.length))] = body.open ? 'open' : 'closed';
      return json({ ok: true });
    },
  },
];

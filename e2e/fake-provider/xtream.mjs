// The Xtream Codes player interface: account check and live lists.
//
// Accounts are { username, password, kind } with kind "good" (auth 1, Active),
// "banned" (auth "1", status Banned), "expired" (auth 1, status Expired since
// `expiredAt`, with the provider's own words) or a verbatim `reply` object. Any other
// pair gets auth 0 with a message.
import { json } from './reply.mjs';

/** When the expired account ended: noon UTC, the same day in every time zone a test runs in. */
export const expiredAt = Date.UTC(2025, 0, 15, 12) / 1000;
export const expiredMessage = 'Your subscription has ended. Renew it in your account.';

export function findAccount(state, username, password) {
  return state.accounts.find((a) => a.username === username && a.password === password) ?? null;
}

export function isGood(account) {
  return account?.kind === 'good';
}

function accountReply(account, username, password, ctx) {
  if (account?.reply !== undefined) return account.reply;
  const nowSec = Math.floor(ctx.now() / 1000);
  if (!account) {
    return { user_info: { auth: 0, message: 'Invalid username or password.' } };
  }
  if (account.kind === 'banned') {
    return { user_info: { username, password, auth: '1', status: 'Banned', message: '' } };
  }
  if (account.kind === 'expired') {
    return { user_info: { username, password, auth: 1, status: 'Expired', exp_date: String(expiredAt), message: expiredMessage } };
  }
  const { hostname, port } = new URL(ctx.base);
  return {
    user_info: {
      username,
      password,
      message: 'Welcome to the e2e provider',
      auth: 1,
      status: 'Active',
      exp_date: String(nowSec + 30 * 86400),
      is_trial: '0',
      active_cons: '0',
      created_at: String(nowSec - 86400),
      max_connections: '1',
      allowed_output_formats: ['m3u8', 'ts'],
    },
    server_info: {
      url: hostname,
      port: String(port),
      https_port: '',
      server_protocol: 'http',
      rtmp_port: '',
      timezone: 'UTC',
      timestamp_now: nowSec,
      time_now: new Date(nowSec * 1000).toISOString().replace('T', ' ').slice(0, 19),
    },
  };
}

function playerApi(_req, url, ctx) {
  const username = url.searchParams.get('username') ?? '';
  const password = url.searchParams.get('password') ?? '';
  const account = findAccount(ctx.state, username, password);
  const action = url.searchParams.get('action');
  if (!action || !isGood(account)) return json(accountReply(account, username, password, ctx));
  switch (action) {
    case 'get_live_categories':
      return json(ctx.state.categories);
    case 'get_live_streams': {
      const category = url.searchParams.get('category_id');
      const list = category === null ? ctx.state.streams : ctx.state.streams.filter((s) => String(s.category_id) === category);
      return json(list);
    }
    default:
      return json([]);
  }
}

export const routes = [{ match: (path) => path === '/player_api.php', handle: playerApi }];

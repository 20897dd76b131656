// The hostile provider: the same routes, answered the way servers of the real internet answer, with
// bytes that Node's own HTTP writer refuses to send. "/h/<modes>/<path>" is "/<path>" answered on the
// raw socket with the response head (and body) bent by each mode of the comma-separated list:
//
//   latin1-header   Content-Disposition: attachment; filename="chaînes.m3u", in Latin-1
//   latin1-reason   the status line's reason phrase "Très bien", in Latin-1
//   utf8-header     X-Name: チャンネル, in UTF-8
//   nul-header      a header value holding a NUL byte
//   latin1-redirect 302 to the same request below a Latin-1 path segment ("/h/redirected/café/...")
//   cr-playlist     M3U playlists (not HLS ones) with CR-only line ends
//   entity-bomb     guides replaced by a ~1 KB document of nested entities
//   none            nothing bent (still the raw writer)
//
// The Xtream short stream form "/<user>/<pass>/<id>.m3u8" plays like "/live/...", and
// "/short.m3u?username&password" is a playlist of the catalogue in that form.
import { STATUS_CODES } from 'node:http';
import { findAccount, isGood } from './xtream.mjs';
import { renderM3u } from './m3u.mjs';
import { text } from './reply.mjs';

export const modeNames = ['latin1-header', 'latin1-reason', 'utf8-header', 'nul-header', 'latin1-redirect', 'cr-playlist', 'entity-bomb', 'none', 'redirected'];

const prefix = /^\/h\/([a-z0-9,-]+)(\/.*)$/;
// Words that start the provider's own paths; anything else with three pieces and a number is the short form.
const ownFolders = new Set(['live', 'streams', 'countries', 'logos', 'm', 'h', '__control']);
const shortForm = /^\/([^/]+)\/([^/]+)\/(\d+)(\.m3u8|\/.*)$/;

/** Every character outside letters, digits and - _ . ~ percent-encoded. */
export function encodeAll(text) {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

/**
 * For "/h/<modes>/<rest>": { modes, base, path } with the path the provider's routes know; else null.
 * `origin` is the server's own origin.
 */
export function hostileRequest(pathname, origin) {
  const m = prefix.exec(pathname);
  if (!m) return null;
  const modes = m[1].split(',').filter(Boolean);
  let path = m[2];
  // After a Latin-1 redirect, the bent segment is dropped again.
  if (modes.includes('redirected')) path = path.replace(/^\/[^/]*/, '') || '/';
  return { modes, base: `${origin}/h/${m[1]}`, path: shortStreamPath(path), rest: m[2] };
}

/** The Xtream short stream form "/<user>/<pass>/<id>..." as the "/live/..." path that serves it. */
export function shortStreamPath(path) {
  const short = shortForm.exec(path);
  return short && !ownFolders.has(short[1]) ? `/live/${short[1]}/${short[2]}/${short[3]}${short[4]}` : path;
}

function shortPlaylist(_req, url, ctx) {
  const username = url.searchParams.get('username') ?? '';
  const password = url.searchParams.get('password') ?? '';
  if (!isGood(findAccount(ctx.state, username, password))) return text('Unauthorized\n', 401);
  const names = new Map(ctx.state.categories.map((c) => [c.category_id, c.category_name]));
  const entries = ctx.state.streams.map((s) => ({
    tvgId: s.epg_channel_id,
    name: s.name,
    logo: s.stream_icon,
    group: names.get(s.category_id),
    // Right after the authority, as panels write it: the streams themselves are answered plainly.
    url: `${new URL(ctx.base).origin}/${encodeAll(username)}/${encodeAll(password)}/${s.stream_id}.m3u8`,
  }));
  return text(renderM3u(entries, { tvgUrl: '{base}/guide.xml' }), 200, 'audio/x-mpegurl; charset=utf-8');
}

export const routes = [{ match: (path) => path === '/short.m3u', handle: shortPlaylist }];

/** Nine levels of ten: a billion characters from about a kilobyte, around the given channels. */
export function entityBomb(channelIds) {
  const letters = 'abcdefghi';
  const entities = [`<!ENTITY a "${'lol'.repeat(4)}">`];
  for (let i = 1; i < letters.length; i++) entities.push(`<!ENTITY ${letters[i]} "${`&${letters[i - 1]};`.repeat(10)}">`);
  const channels = channelIds.map((id) => `<channel id="${id}"><display-name>&i;</display-name></channel>`).join('');
  return `<?xml version="1.0"?>\n<!DOCTYPE tv [\n${entities.join('\n')}\n]>\n<tv>${channels}<programme channel="${channelIds[0]}" start="20240101000000 +0000" stop="20240101010000 +0000"><title>&i;</title></programme></tv>\n`;
}

async function bodyBytes(body) {
  if (body === undefined || body === null) return Buffer.alloc(0);
  if (typeof body === 'string' || Buffer.isBuffer(body)) return Buffer.from(body);
  const chunks = [];
  for await (const chunk of body) chunks.push(Buffer.from(chunk));
  return Buffer.concat(chunks);
}

const latin1 = (s) => Buffer.from(s, 'latin1');
const utf8 = (s) => Buffer.from(s, 'utf8');

/**
 * Writes `reply` for the request on its raw socket, bent by `hostile.modes`, then closes the
 * connection. `guideIds` name the channels of an entity-bomb guide.
 */
export async function sendRaw(req, reply, hostile, { path, search, guideIds }) {
  // The redirect asks for the same resource again, as the client named it.
  const asked = hostile.rest ?? path;
  const { modes } = hostile;
  let status = reply.status ?? 200;
  const headers = [];
  let body = await bodyBytes(reply.body);
  const type = String(Object.entries(reply.headers ?? {}).find(([n]) => n.toLowerCase() === 'content-type')?.[1] ?? '');
  if (modes.includes('latin1-redirect')) {
    status = 302;
    body = Buffer.alloc(0);
    const rest = hostile.modes.filter((m) => m !== 'latin1-redirect').concat('redirected').join(',');
    headers.push(Buffer.concat([latin1('Location: '), latin1(`/h/${rest}/caf\u00e9${asked}${search}`)]));
  } else {
    if (modes.includes('cr-playlist') && /mpegurl/i.test(type) && path.endsWith('.m3u')) body = Buffer.from(body.toString('utf8').replace(/\r?\n/g, '\r'), 'utf8');
    if (modes.includes('entity-bomb') && (path === '/guide.xml' || path === '/xmltv.php')) body = utf8(entityBomb(guideIds));
    for (const [name, value] of Object.entries(reply.headers ?? {})) headers.push(utf8(`${name}: ${value}`));
  }
  if (modes.includes('latin1-header')) headers.push(latin1('Content-Disposition: attachment; filename="cha\u00eenes.m3u"'));
  if (modes.includes('utf8-header')) headers.push(utf8('X-Name: チャンネル'));
  if (modes.includes('nul-header')) headers.push(Buffer.from('X-Nul: a\0b', 'latin1'));
  headers.push(utf8('Access-Control-Allow-Origin: *'), utf8(`Content-Length: ${body.length}`), utf8('Connection: close'));
  const reason = modes.includes('latin1-reason') ? latin1('Tr\u00e8s bien') : utf8(STATUS_CODES[status] ?? 'Unknown');
  const crlf = utf8('\r\n');
  const head = [utf8(`HTTP/1.1 ${status} `), reason, crlf];
  for (const line of headers) head.push(line, crlf);
  head.push(crlf);
  const socket = req.socket;
  if (socket.destroyed) return;
  socket.write(Buffer.concat(head));
  if (req.method !== 'HEAD' && body.length > 0) socket.write(body);
  socket.end();
}

// M3U playlists: the provider's own (plain and Xtream-style get.php) and the
// free-channel index "/countries/<cc>.m3u".
import { countryChannels } from './catalog.mjs';
import { text } from './reply.mjs';
import { findAccount, isGood } from './xtream.mjs';
import { accentedChannel } from './xmltv.mjs';

const M3U_TYPE = 'audio/x-mpegurl; charset=utf-8';

function attr(name, value) {
  return value ? ` ${name}="${value}"` : '';
}

/** Playlist text; entries are { tvgId?, name, logo?, group?, url }. */
export function renderM3u(entries, { tvgUrl } = {}) {
  const lines = [`#EXTM3U${attr('x-tvg-url', tvgUrl)}`];
  for (const e of entries) {
    lines.push(`#EXTINF:-1${attr('tvg-id', e.tvgId)}${attr('tvg-name', e.name)}${attr('tvg-logo', e.logo)}${attr('group-title', e.group)},${e.name}`);
    lines.push(e.url);
  }
  lines.push('');
  return lines.join('\n');
}

function catalogEntries(state, urlOf) {
  const names = new Map(state.categories.map((c) => [c.category_id, c.category_name]));
  return state.streams.map((s) => ({
    tvgId: s.epg_channel_id,
    name: s.name,
    logo: s.stream_icon,
    group: names.get(s.category_id),
    url: urlOf(s),
  }));
}

function playlist(_req, _url, ctx) {
  const entries = catalogEntries(ctx.state, (s) => `{base}/streams/${s.stream_id}.m3u8`);
  return text(renderM3u(entries, { tvgUrl: '{base}/guide.xml' }), 200, M3U_TYPE);
}

function xtreamPlaylist(_req, url, ctx) {
  const username = url.searchParams.get('username') ?? '';
  const password = url.searchParams.get('password') ?? '';
  if (!isGood(findAccount(ctx.state, username, password))) return text('Unauthorized\n', 401);
  const ext = url.searchParams.get('output') === 'ts' ? 'ts' : 'm3u8';
  const u = encodeURIComponent(username);
  const p = encodeURIComponent(password);
  const entries = catalogEntries(ctx.state, (s) => `{base}/live/${u}/${p}/${s.stream_id}.${ext}`);
  return text(renderM3u(entries, { tvgUrl: `{base}/xmltv.php?username=${u}&password=${p}` }), 200, M3U_TYPE);
}

// The public index files the United Kingdom under "uk" as well.
const countryAliases = { uk: 'gb' };

function countryPlaylist(_req, url, ctx) {
  const code = url.pathname.slice('/countries/'.length, -'.m3u'.length);
  if (ctx.state.countryOverrides[code] !== undefined) return text(ctx.state.countryOverrides[code], 200, M3U_TYPE);
  const channels = countryChannels(countryAliases[code] ?? code);
  if (!channels) return text('Not Found\n', 404);
  return text(renderM3u(channels), 200, M3U_TYPE);
}

// The provider's playlist with one guide id holding an accent (UTF-8, as playlists are written).
function accentPlaylist(_req, _url, ctx) {
  const entries = catalogEntries(ctx.state, (s) => `{base}/streams/${s.stream_id}.m3u8`);
  for (const e of entries) if (e.tvgId === 'erstes.e2e') e.tvgId = accentedChannel;
  return text(renderM3u(entries), 200, M3U_TYPE);
}

export const routes = [
  { match: (path) => path === '/playlist.m3u', handle: playlist },
  { match: (path) => path === '/playlist-accent.m3u', handle: accentPlaylist },
  { match: (path) => path === '/get.php', handle: xtreamPlaylist },
  { match: (path) => /^\/countries\/[^/]+\.m3u$/.test(path), handle: countryPlaylist },
  // A playlist with a header and nothing else.
  { match: (path) => path === '/empty.m3u', handle: () => text('#EXTM3U\n', 200, M3U_TYPE) },
];

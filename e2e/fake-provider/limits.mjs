// Providers that would exhaust the player's memory or hold a load for ever, under "/limits/...":
//
//   /limits/drip.m3u                       a playlist head, then 8 bytes every 5 s, never ending
//   /limits/huge.m3u                       a playlist of channel lines that never ends, as fast as it is read
//   /limits/gzip-bomb.m3u                  about 1 MB of gzip that inflates to 1 GiB of channel lines
//   /limits/huge-streams/player_api.php    an Xtream account whose get_live_streams never ends
//   /limits/endless/index.m3u8             a live playlist whose one segment never ends
//   /limits/many/index.m3u8                a live media playlist of 1 000 000 segments (about 30 MB)
//   /limits/big-init/index.m3u8            an fMP4 playlist whose EXT-X-MAP names a 2 GiB init segment
//   /limits/endless.m3u                    a playlist of three channels that play them: "Endless",
//                                          "Many Segments", "Big Init"
//   /limits/variants.m3u8?count=N          an HLS master playlist of N variants (100 000 by default: about
//                                          9 MB), each naming a media playlist that is never asked for
import { createGzip } from 'node:zlib';
import { json, text } from './reply.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const line = Buffer.from('#EXTINF:-1 tvg-id="x",Channel\nhttp://127.0.0.1/x.m3u8\n');
const lines = Buffer.concat(Array.from({ length: 4096 }, () => line)); // about 200 KB

// The client gone, a generator's next write fails and it ends.
async function* endless(head, block) {
  yield head;
  for (;;) yield block;
}

async function* drip() {
  yield Buffer.from('#EXTM3U\n');
  for (;;) {
    await sleep(5000);
    yield Buffer.from('#EXTM3U\n');
  }
}

let bomb = null;
// Made once on first use: 1 GiB of channel lines as one gzip member, compressed a block at a time.
function gzipBomb() {
  bomb ??= new Promise((resolve, reject) => {
    const mib = Buffer.concat(Array.from({ length: Math.ceil((1 << 20) / lines.length) }, () => lines)).subarray(0, 1 << 20);
    const gzip = createGzip({ level: 9 });
    const out = [];
    gzip.on('data', (chunk) => out.push(chunk));
    gzip.on('end', () => resolve(Buffer.concat(out)));
    gzip.on('error', reject);
    let left = 1024;
    const more = () => {
      while (left > 0) {
        left -= 1;
        if (!gzip.write(mib)) return void gzip.once('drain', more);
      }
      gzip.end();
    };
    more();
  });
  return bomb;
}

const stream = (body, type, extra = {}) => ({
  status: 200,
  headers: { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra },
  body,
  chunked: true,
});

const account = {
  user_info: { username: 'huge', password: 'huge', auth: 1, status: 'Active', exp_date: null, max_connections: '1' },
  server_info: { url: '127.0.0.1', port: '80', server_protocol: 'http', timestamp_now: 0 },
};

function hugeStreams(_req, url) {
  const action = url.searchParams.get('action');
  if (action === 'get_live_categories') return json([{ category_id: '1', category_name: 'News' }]);
  if (action === 'get_live_streams') {
    const entry = Buffer.from('{"num":1,"name":"Channel","stream_id":1,"stream_icon":"","epg_channel_id":"","category_id":"1"},');
    const block = Buffer.concat(Array.from({ length: 2048 }, () => entry));
    return stream(endless(Buffer.from('['), block), 'application/json');
  }
  return json(account);
}

function endlessHls(_req, url) {
  if (url.pathname.endsWith('.m3u8')) {
    return text('#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:4.0,\nseg1.ts\n', 200, 'application/vnd.apple.mpegurl');
  }
  const packet = Buffer.alloc(188 * 1024, 0xff);
  for (let at = 0; at < packet.length; at += 188) packet[at] = 0x47;
  return stream(endless(packet, packet), 'video/mp2t');
}

const maxVariants = 1_000_000;

function variants(_req, url) {
  const count = Number(url.searchParams.get('count') ?? '100000');
  if (!Number.isSafeInteger(count) || count < 1 || count > maxVariants) return text(`count must be 1..${maxVariants}\n`, 400);
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3'];
  for (let i = 0; i < count; i++) {
    lines.push(`#EXT-X-STREAM-INF:BANDWIDTH=${100000 + i},RESOLUTION=640x360,CODECS="avc1.42e01e,mp4a.40.2"`, `v${i}/index.m3u8`);
  }
  return { status: 200, headers: { 'Content-Type': 'application/vnd.apple.mpegurl', 'Cache-Control': 'no-store' }, body: lines.join('\n') + '\n' };
}

let many = null;
// Made once on first use; the segments themselves are never asked for.
function manySegments() {
  many ??= (() => {
    const lines = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-TARGETDURATION:2', '#EXT-X-MEDIA-SEQUENCE:1'];
    for (let n = 1; n <= 1_000_000; n++) lines.push('#EXTINF:2.000,', `seg/${n}.ts`);
    return Buffer.from(lines.join('\n') + '\n');
  })();
  return many;
}

const mib = Buffer.alloc(1 << 20);

async function* zeros(total) {
  for (let sent = 0; sent < total; sent += mib.length) yield total - sent >= mib.length ? mib : mib.subarray(0, total - sent);
}

function bigInitHls(_req, url) {
  if (url.pathname.endsWith('.m3u8')) {
    return text(
      '#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-MAP:URI="init.mp4"\n#EXTINF:2.000,\nseg1.m4s\n#EXTINF:2.000,\nseg2.m4s\n#EXT-X-ENDLIST\n',
      200,
      'application/vnd.apple.mpegurl',
    );
  }
  const bytes = 2 * 1024 ** 3;
  return { status: 200, headers: { 'Content-Type': 'video/mp4', 'Cache-Control': 'no-store' }, body: zeros(bytes), length: bytes };
}

export const routes = [
  { match: (path) => path === '/limits/variants.m3u8', handle: variants },
  { match: (path) => path === '/limits/drip.m3u', handle: () => stream(drip(), 'audio/x-mpegurl') },
  { match: (path) => path === '/limits/huge.m3u', handle: () => stream(endless(Buffer.from('#EXTM3U\n'), lines), 'audio/x-mpegurl') },
  {
    match: (path) => path === '/limits/gzip-bomb.m3u',
    handle: async () => ({ status: 200, headers: { 'Content-Type': 'audio/x-mpegurl', 'Content-Encoding': 'gzip' }, body: await gzipBomb() }),
  },
  { match: (path) => path === '/limits/huge-streams/player_api.php', handle: hugeStreams },
  { match: (path) => path.startsWith('/limits/endless/'), handle: endlessHls },
  {
    match: (path) => path === '/limits/many/index.m3u8',
    handle: () => ({ status: 200, headers: { 'Content-Type': 'application/vnd.apple.mpegurl' }, body: manySegments() }),
  },
  { match: (path) => path.startsWith('/limits/big-init/'), handle: bigInitHls },
  {
    match: (path) => path === '/limits/endless.m3u',
    handle: (_req, _url, ctx) =>
      text(
        `#EXTM3U\n#EXTINF:-1,Endless\n${ctx.base}/limits/endless/index.m3u8\n` +
          `#EXTINF:-1,Many Segments\n${ctx.base}/limits/many/index.m3u8\n` +
          `#EXTINF:-1,Big Init\n${ctx.base}/limits/big-init/index.m3u8\n`,
        200,
        'audio/x-mpegurl',
      ),
  },
];

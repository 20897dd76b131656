// The fake provider on its own, over plain HTTP: what later end-to-end
// tests rely on it to answer, and the failure modes they set.
import assert from 'node:assert/strict';
import { get } from 'node:http';
import { after, before, beforeEach, describe, test } from 'node:test';
import { inflateSync } from 'node:zlib';
import { startFakeProvider } from '../lib/index.mjs';
import { bigByte } from '../fake-provider/big.mjs';
import { countries, streams } from '../fake-provider/catalog.mjs';
import { guideAheadMs, guideBackMs, xmltvTime } from '../fake-provider/xmltv.mjs';

let provider;
const good = 'username=e2e-user&password=e2e-pass';

before(async () => {
  provider = await startFakeProvider({ name: 'fake-provider-test' });
});
after(async () => {
  await provider?.stop();
});
beforeEach(async () => {
  await provider.reset();
});

const fetchUrl = (path, init = {}) => fetch(provider.url + path, { signal: AbortSignal.timeout(10000), ...init });
const getJson = async (path) => (await fetchUrl(path)).json();

/** Raw GET that reports what arrived: head, bytes, and how the body ended. */
function rawGet(path, { quietMs = 400, timeoutMs = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const req = get(provider.url + path, (res) => {
      let bytes = 0;
      let chunks = 0;
      let quiet;
      const finish = (ending) => {
        clearTimeout(quiet);
        clearTimeout(overall);
        req.destroy();
        resolve({ status: res.statusCode, headers: res.headers, bytes, chunks, ending });
      };
      const arm = () => {
        clearTimeout(quiet);
        quiet = setTimeout(() => finish('stalled'), quietMs);
      };
      arm();
      res.on('data', (chunk) => {
        bytes += chunk.length;
        chunks += 1;
        arm();
      });
      res.on('end', () => finish(res.complete ? 'complete' : 'incomplete'));
      res.on('aborted', () => finish('aborted'));
      res.on('error', () => finish('aborted'));
    });
    const overall = setTimeout(() => {
      req.destroy();
      reject(new Error('raw GET timed out'));
    }, timeoutMs);
    req.on('error', (error) => {
      clearTimeout(overall);
      resolve({ status: null, error: error.code ?? error.message });
    });
  });
}

describe('player_api.php accounts', () => {
  const cases = [
    { what: 'good', query: good, auth: 1, status: 'Active' },
    { what: 'banned', query: 'username=banned-user&password=banned-pass', auth: '1', status: 'Banned' },
    { what: 'expired', query: 'username=expired-user&password=expired-pass', auth: 1, status: 'Expired', message: 'Your subscription has ended. Renew it in your account.', exp: '1736942400' },
    { what: 'wrong password', query: 'username=e2e-user&password=nope', auth: 0, message: 'Invalid username or password.' },
    { what: 'unknown user', query: 'username=x&password=y', auth: 0, message: 'Invalid username or password.' },
  ];
  for (const c of cases) {
    test(c.what, async () => {
      const reply = await getJson(`/player_api.php?${c.query}`);
      assert.equal(reply.user_info.auth, c.auth);
      if (c.status) assert.equal(reply.user_info.status, c.status);
      if (c.message) assert.equal(reply.user_info.message, c.message);
      if (c.exp) assert.equal(reply.user_info.exp_date, c.exp);
    });
  }

  test('an account with a verbatim reply, added at run time', async () => {
    await provider.addAccount({ username: 'raw', password: 'p w', reply: { hello: 'no user_info' } });
    assert.deepEqual(await getJson('/player_api.php?username=raw&password=p%20w'), { hello: 'no user_info' });
  });
});

describe('player_api.php live lists', () => {
  test('categories and streams carry the fields the client reads', async () => {
    const categories = await getJson(`/player_api.php?${good}&action=get_live_categories`);
    assert.ok(categories.length >= 3);
    for (const c of categories) assert.equal(typeof c.category_name, 'string');
    const list = await getJson(`/player_api.php?${good}&action=get_live_streams`);
    assert.equal(list.length, streams.length);
    for (const s of list) {
      for (const field of ['stream_id', 'name', 'stream_icon', 'epg_channel_id', 'category_id', 'num']) assert.ok(field in s, field);
      if (s.stream_icon) assert.ok(s.stream_icon.startsWith(`${provider.url}/logos/`), s.stream_icon);
    }
    assert.ok(list.some((s) => s.epg_channel_id === '' && s.stream_icon === ''), 'a stream without guide id and logo');
    assert.ok(list.some((s) => typeof s.category_id === 'number'), 'a numeric category id');
  });

  test('lists need a good account', async () => {
    for (const query of ['username=e2e-user&password=bad', 'username=banned-user&password=banned-pass']) {
      const reply = await getJson(`/player_api.php?${query}&action=get_live_streams`);
      assert.ok(reply.user_info, query);
    }
  });

  test('the catalogue can be replaced', async () => {
    await provider.setCatalog({ categories: [{ category_id: '9', category_name: 'Only' }], streams: [] });
    assert.deepEqual(await getJson(`/player_api.php?${good}&action=get_live_categories`), [{ category_id: '9', category_name: 'Only' }]);
    assert.deepEqual(await getJson(`/player_api.php?${good}&action=get_live_streams`), []);
  });
});

function programmes(xml) {
  return [...xml.matchAll(/<programme start="([^"]+)" stop="([^"]+)" channel="([^"]+)">([\s\S]*?)<\/programme>/g)].map((m) => ({
    start: m[1],
    stop: m[2],
    channel: m[3],
    body: m[4],
  }));
}

function parseTime(s) {
  const m = /^(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d) ([+-])(\d\d)(\d\d)$/.exec(s);
  const utc = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  const offset = (+m[8] * 60 + +m[9]) * 60000 * (m[7] === '-' ? -1 : 1);
  return utc - offset;
}

describe('xmltv', () => {
  const now = Date.UTC(2024, 0, 15, 12, 10, 0);

  test('guide covers 6 h back to 24 h ahead, gap-free, for every guide id', async () => {
    await provider.setClock(now);
    const response = await fetchUrl(`/xmltv.php?${good}`);
    assert.equal(response.status, 200);
    assert.match(response.headers.get('content-type'), /xml/);
    const xml = await response.text();
    assert.ok(xml.startsWith('<?xml'));
    const all = programmes(xml);
    const ids = [...new Set(streams.map((s) => s.epg_channel_id).filter(Boolean))];
    assert.deepEqual([...new Set(all.map((p) => p.channel))], ids);
    for (const id of ids) {
      const list = all.filter((p) => p.channel === id).map((p) => ({ start: parseTime(p.start), stop: parseTime(p.stop) }));
      assert.ok(list[0].start <= now - guideBackMs, `${id} starts early enough`);
      assert.ok(list.at(-1).stop >= now + guideAheadMs, `${id} reaches far enough`);
      for (let i = 1; i < list.length; i++) assert.equal(list[i].start, list[i - 1].stop, `${id} gap-free`);
    }
  });

  test('a programme keeps its times and title from one download to the next, across half hours', async () => {
    const seen = async (at) => {
      await provider.setClock(at);
      return programmes(await (await fetchUrl('/guide.xml')).text()).map((p) => ({ ...p, start: parseTime(p.start), stop: parseTime(p.stop) }));
    };
    const first = await seen(now);
    const later = await seen(now + 47 * 60000);
    const key = (p) => `${p.channel} ${p.start}`;
    const earlier = new Map(first.map((p) => [key(p), p]));
    const shared = later.filter((p) => earlier.has(key(p)));
    assert.ok(shared.length > first.length / 2, `most programmes in both (${shared.length} of ${first.length})`);
    for (const p of shared) assert.deepEqual(p, earlier.get(key(p)));
    // Only the window's ends differ: within both windows nothing is new.
    const lastStop = (channel) => Math.max(...first.filter((p) => p.channel === channel).map((p) => p.stop));
    assert.deepEqual(later.filter((p) => !earlier.has(key(p)) && p.start < lastStop(p.channel)), []);
  });

  test('titles carry character references and non-Latin text; offsets are real offsets', async () => {
    await provider.setClock(now);
    const xml = await (await fetchUrl('/guide.xml')).text();
    for (const needle of ['&#233;', '&amp;', '&#x1F3AC;', 'Новости', 'ニュース', 'أخبار']) assert.ok(xml.includes(needle), needle);
    assert.ok(/start="\d{14} \+0100"/.test(xml), 'a +0100 channel');
    assert.equal(parseTime(xmltvTime(now, 60)), now);
  });

  test('xmltv.php needs a good account', async () => {
    assert.equal((await fetchUrl('/xmltv.php?username=e2e-user&password=x')).status, 401);
  });
});

function extinf(m3u) {
  return m3u
    .split('\n')
    .map((line, i, lines) => (line.startsWith('#EXTINF:') ? { line, url: lines[i + 1] } : null))
    .filter(Boolean);
}

describe('m3u playlists', () => {
  test('the provider playlist names its own guide and carries the attributes', async () => {
    const text = await (await fetchUrl('/playlist.m3u')).text();
    const header = text.split('\n')[0];
    assert.equal(header, `#EXTM3U x-tvg-url="${provider.url}/guide.xml"`);
    const entries = extinf(text);
    assert.equal(entries.length, streams.length);
    for (const attr of ['tvg-id', 'tvg-name', 'tvg-logo', 'group-title']) assert.ok(entries.some((e) => e.line.includes(`${attr}="`)), attr);
    assert.ok(entries.every((e) => e.url.startsWith(`${provider.url}/streams/`)));
    assert.equal((await fetchUrl('/guide.xml')).status, 200);
  });

  test('get.php gives the Xtream form with credentials in guide and stream URLs', async () => {
    const text = await (await fetchUrl(`/get.php?${good}&type=m3u_plus&output=m3u8`)).text();
    assert.ok(text.startsWith(`#EXTM3U x-tvg-url="${provider.url}/xmltv.php?${good}"`));
    assert.ok(extinf(text).every((e) => /\/live\/e2e-user\/e2e-pass\/\d+\.m3u8$/.test(e.url)));
    assert.equal((await fetchUrl('/get.php?username=a&password=b')).status, 401);
  });

  test('every country of the free index is served; groups vary; unknown codes are 404', async () => {
    for (const code of Object.keys(countries)) {
      const response = await fetchUrl(`/countries/${code}.m3u`);
      assert.equal(response.status, 200, code);
      const entries = extinf(await response.text());
      assert.ok(entries.length >= 3, code);
      assert.ok(entries.some((e) => e.line.includes('group-title="News"')), `${code} has News`);
      assert.ok(entries.some((e) => !e.line.includes('group-title=')), `${code} has a channel without group`);
    }
    assert.equal((await fetchUrl('/countries/xx.m3u')).status, 404);
  });

  test('a country playlist can be replaced', async () => {
    await provider.setCountries({ de: '#EXTM3U\n' });
    assert.equal(await (await fetchUrl('/countries/de.m3u')).text(), '#EXTM3U\n');
  });
});

test('logos are valid 32x32 RGBA PNGs', async () => {
  const response = await fetchUrl('/logos/dailynews.png');
  assert.equal(response.headers.get('content-type'), 'image/png');
  const png = Buffer.from(await response.arrayBuffer());
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.readUInt32BE(16), 32);
  assert.equal(png.readUInt32BE(20), 32);
  const idatLength = png.readUInt32BE(33);
  assert.equal(png.toString('latin1', 37, 41), 'IDAT');
  assert.equal(inflateSync(png.subarray(41, 41 + idatLength)).length, 32 * (1 + 32 * 4));
});

describe('faults', () => {
  const playlistBytes = async () => (await (await fetchUrl('/playlist.m3u')).arrayBuffer()).byteLength;

  test('status replaces the reply', async () => {
    await provider.addFault({ path: '/player_api.php', status: 503 });
    assert.equal((await fetchUrl(`/player_api.php?${good}`)).status, 503);
  });

  test('times limits a fault to the next N requests; query narrows it', async () => {
    await provider.addFault({ path: '/player_api.php', query: { action: 'get_live_streams' }, status: 503, times: 1 });
    assert.equal((await fetchUrl(`/player_api.php?${good}&action=get_live_categories`)).status, 200);
    assert.equal((await fetchUrl(`/player_api.php?${good}&action=get_live_streams`)).status, 503);
    assert.equal((await fetchUrl(`/player_api.php?${good}&action=get_live_streams`)).status, 200);
  });

  test('a path ending in * is a prefix', async () => {
    await provider.addFault({ path: '/countries/*', status: 500 });
    assert.equal((await fetchUrl('/countries/us.m3u')).status, 500);
    assert.equal((await fetchUrl('/playlist.m3u')).status, 200);
  });

  test('stall sends the head and the first bytes, then nothing', async () => {
    const total = await playlistBytes();
    await provider.addFault({ path: '/playlist.m3u', body: 'stall', afterBytes: 10 });
    const got = await rawGet('/playlist.m3u');
    assert.equal(got.status, 200);
    assert.equal(Number(got.headers['content-length']), total);
    assert.equal(got.bytes, 10);
    assert.equal(got.ending, 'stalled');
  });

  test('cut closes the connection mid-body', async () => {
    const total = await playlistBytes();
    await provider.addFault({ path: '/playlist.m3u', body: 'cut' });
    const got = await rawGet('/playlist.m3u');
    assert.equal(got.status, 200);
    assert.equal(got.bytes, Math.floor(total / 2));
    assert.ok(['aborted', 'incomplete'].includes(got.ending), got.ending);
    await provider.addFault({ path: '/playlist.m3u', body: 'cut' });
    const response = await fetchUrl('/playlist.m3u');
    await assert.rejects(response.text(), 'fetch sees the body fail');
  });

  test('slow trickles the whole body in pieces', async () => {
    const expected = await (await fetchUrl('/countries/us.m3u')).text();
    await provider.addFault({ path: '/countries/us.m3u', body: 'slow', chunkBytes: 100, intervalMs: 20 });
    const got = await rawGet('/countries/us.m3u');
    assert.equal(got.ending, 'complete');
    assert.equal(got.bytes, Buffer.byteLength(expected));
    assert.ok(got.chunks > 1);
  });

  test('delay holds the head back', async () => {
    await provider.addFault({ path: '/guide.xml', delayMs: 3000, times: 1 });
    await assert.rejects(fetch(provider.url + '/guide.xml', { signal: AbortSignal.timeout(300) }), { name: 'TimeoutError' });
  });

  test('drop closes the connection without an answer', async () => {
    await provider.addFault({ path: '/guide.xml', drop: true });
    await assert.rejects(fetchUrl('/guide.xml'));
  });

  test('a malformed fault is refused', async () => {
    await assert.rejects(provider.addFault({ path: 'no-slash', status: 503 }), /path/);
    await assert.rejects(provider.addFault({ path: '/x', body: 'sideways' }), /body mode/);
  });
});

describe('big body', () => {
  test('streams exactly N bytes of the documented pattern', async () => {
    const n = 3 * 1024 * 1024 + 17;
    const response = await fetchUrl(`/big?bytes=${n}`);
    assert.equal(response.headers.get('content-length'), String(n));
    const body = Buffer.from(await response.arrayBuffer());
    assert.equal(body.length, n);
    for (const offset of [0, 1, 250, 251, 64255, 64256, n - 1]) assert.equal(body[offset], bigByte(offset), `byte ${offset}`);
  });

  test('chunked=1 omits the length; bad sizes are refused', async () => {
    const response = await fetchUrl('/big?bytes=1000&chunked=1');
    assert.equal(response.headers.get('content-length'), null);
    assert.equal((await response.arrayBuffer()).byteLength, 1000);
    for (const bad of ['-1', 'abc', '1e30']) assert.equal((await fetchUrl(`/big?bytes=${bad}`)).status, 400, bad);
  });
});

describe('control API', () => {
  test('requests are logged with their headers', async () => {
    await fetchUrl('/playlist.m3u', { headers: { 'User-Agent': 'Lumetra' } });
    const log = await provider.requests('/playlist.m3u');
    assert.equal(log.length, 1);
    assert.equal(log[0].headers['user-agent'], 'Lumetra');
    await provider.clearRequests();
    assert.deepEqual(await provider.requests(), []);
  });

  test('a static reply overrides a path until reset', async () => {
    await provider.setStatic({ path: '/playlist.m3u', status: 200, body: 'not a playlist at {base}' });
    assert.equal(await (await fetchUrl('/playlist.m3u')).text(), `not a playlist at ${provider.url}`);
    await provider.reset();
    assert.ok((await (await fetchUrl('/playlist.m3u')).text()).startsWith('#EXTM3U'));
  });

  test('unknown paths are 404', async () => {
    assert.equal((await fetchUrl('/nothing-here')).status, 404);
  });
});

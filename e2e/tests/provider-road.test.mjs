// The provider road in the real window: the setup wizard tests and loads an
// Xtream account whose primary server answers 503, through the shell's HTTP
// service, from the fake provider; the guide it cached is shown after a
// restart before any fresh download; and the five plugin:http commands,
// called from the page as its request adapter calls them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  Harness,
  Wizard,
  clientConfig,
  headerOf,
  invoke,
  invokeOutcome,
  localStorageEntries,
  pageIndexedDbGet,
  pageRequest,
  startFakeProvider,
  waitFor,
  waitForGuide,
} from '../lib/index.mjs';
import { streams } from '../fake-provider/catalog.mjs';
import { titles } from '../fake-provider/xmltv.mjs';

let provider;
let harness;

before(async () => {
  provider = await startFakeProvider({ name: 'provider-road' });
  // A keyring, so the Xtream password outlives the restart below.
  harness = await Harness.start({ name: 'provider-road', secretStore: true, env: { LUMETRA_CONSOLE: '1' } });
  await harness.newSession();
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

const guideIds = [...new Set(streams.map((s) => s.epg_channel_id).filter(Boolean))];
const titleTexts = new Set(titles.map((t) => t.text));
const isApi = (r) => r.path === '/player_api.php' || r.path === '/xmltv.php';
const describeRequest = (r) => `${r.mount ?? '-'} ${r.path}${r.query.action ? ` ${r.query.action}` : ''}`;

function readCacheRecord(connectionId) {
  return harness.session.evaluateAsync(pageIndexedDbGet, 'lumetra-epg-cache', 'epg', `programs-${connectionId}`);
}

// The cached guide as [key, programmes] pairs, unpacked in the page from the record's parts of
// 4 MiB, stored under [key, index] and joined in order (eight-byte arrays first, then four-byte ones,
// then the UTF-8 of every text).
function readCachedPairs(connectionId) {
  return harness.session.evaluateAsync(async (key) => {
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('lumetra-epg-cache');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(String(open.error));
    });
    const store = db.transaction('epg').objectStore('epg');
    const get = (id) =>
      new Promise((resolve) => {
        const request = store.get(id);
        request.onsuccess = () => resolve(request.result);
      });
    const record = await get(key);
    const { form, keys, lengths, bytes } = record.data;
    if (form !== 'compact-parts-1') {
      db.close();
      return { form };
    }
    const partBytes = 4 << 20;
    const buffer = new ArrayBuffer(bytes);
    for (let i = 0; i * partBytes < bytes; i++) {
      const part = await get([key, i]);
      new Uint8Array(buffer).set(new Uint8Array(part.data), i * partBytes);
    }
    db.close();
    const views = [Float64Array, Float64Array, Uint32Array, Uint32Array, Uint32Array, Uint32Array, Uint32Array, Uint32Array, Uint32Array, Uint8Array];
    let at = 0;
    const [starts, ends, counts, titles, , , textEnds, , , text] = views.map((View, i) => {
      const view = new View(buffer, at, lengths[i]);
      at += lengths[i] * View.BYTES_PER_ELEMENT;
      return view;
    });
    const all = new TextDecoder().decode(text);
    const texts = [''];
    let from = 0;
    for (const end of textEnds) {
      texts.push(all.slice(from, end));
      from = end;
    }
    let p = 0;
    const pairs = keys.map((channel, k) => {
      const list = [];
      for (let i = 0; i < counts[k]; i++, p++) {
        list.push({ channelId: channel, id: `${channel}-${starts[p]}`, startTime: starts[p], endTime: ends[p], title: texts[titles[p]] });
      }
      return [channel, list];
    });
    return { form, pairs };
  }, `programs-${connectionId}`);
}

describe('Xtream failover from the page through the real shell to the fake provider', () => {
  const primary = () => provider.mountUrl('primary');
  const fallback = () => provider.mountUrl('fallback');
  const userAgent = 'E2E-Agent/1.0';
  let connectionId = null;

  test('the server test rows and the load reach the guide; the primary is tried first', async () => {
    await provider.addFault({ path: '/player_api.php', mount: 'primary', status: 503 });
    const wizard = new Wizard(harness, { prefix: 'xtream' });
    await wizard.toDetails('xtream');
    await wizard.fill('wiz-server', primary());
    await wizard.addFallback(fallback());
    await wizard.fill('wiz-username', 'e2e-user');
    await wizard.fill('wiz-password', 'e2e-pass');
    await wizard.fill('wiz-user-agent', userAgent);
    assert.equal(await wizard.nextEnabled(), false, '"Next" waits for a server test');

    await provider.clearRequests();
    const test = await wizard.testConnection();
    await wizard.shot('3-test-rows');
    assert.equal(test.outcome, 'some-failed');
    assert.deepEqual(
      test.rows.map(({ label, online, error }) => ({ label, online, error })),
      [
        { label: 'Primary', online: false, error: 'HTTP 503' },
        { label: 'Fallback 1', online: true, error: null },
      ],
    );
    assert.match(test.rows[1].latency, /^\d+ms$/);
    assert.equal(test.summary, null);
    assert.equal(await wizard.nextEnabled(), true, 'one server online lets the user go on');
    const tested = (await provider.requests()).filter(isApi);
    assert.deepEqual(tested.map(describeRequest), ['primary /player_api.php', 'fallback /player_api.php'], 'probed one after another, primary first');

    await provider.clearRequests();
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.equal(load.doneText, `${streams.length} channels loaded from Xtream Codes`);

    const seen = (await provider.requests()).filter(isApi);
    assert.deepEqual(seen.slice(0, 2).map(describeRequest), ['primary /player_api.php', 'fallback /player_api.php'], `requests: ${seen.map(describeRequest)}`);
    assert.deepEqual(
      seen.slice(2).map(describeRequest).sort(),
      ['fallback /player_api.php get_live_categories', 'fallback /player_api.php get_live_streams', 'fallback /xmltv.php'],
      'lists and guide come from the server that answered; the primary is asked once',
    );
    for (const r of [...tested, ...seen]) {
      assert.equal(r.headers['user-agent'], userAgent, `the connection's User-Agent on ${describeRequest(r)}`);
      assert.equal(r.headers.origin, 'lumetra://localhost', `the page's origin on ${describeRequest(r)}`);
    }

    await wizard.openGuide();
    const guide = await waitForGuide(harness.session, { minPrograms: 3 });
    await harness.screenshot('xtream-6-guide');
    assert.ok(guide.channels.length > 0 && guide.channels.length <= guideIds.length, `channels with guide data: ${guide.channels}`);
    const unknown = guide.programs.filter((t) => !titleTexts.has(t));
    assert.deepEqual(unknown, [], 'every programme title reads as the guide means it (references decoded)');

    // The stored record names the server that answered and keeps the primary among the fallbacks; the
    // password is kept apart.
    const storage = await localStorageEntries(harness.session);
    const records = JSON.parse(storage['lumetra-connections']);
    assert.equal(records.length, 1);
    const [record] = records;
    assert.equal(storage['lumetra-active-connection'], record.id);
    assert.equal(record.server, fallback());
    assert.deepEqual(record.fallbackServers, [primary()], JSON.stringify(record));
    assert.equal(record.userAgent, userAgent);
    assert.equal('password' in record, false);
    assert.doesNotMatch(harness.programLog(), /Web Worker parsing failed/, 'the guide was parsed in the worker');
    connectionId = record.id;
  });

  test('a guide downloaded, parsed in the worker and read back from the cache after a restart', async (t) => {
    if (!connectionId) return t.skip('needs the connection of the test before');
    const before = await readCacheRecord(connectionId);
    assert.ok(before.exists, 'the database lumetra-epg-cache exists');
    assert.equal(before.version, 1);
    assert.deepEqual(before.stores, ['epg']);
    const record = before.record;
    assert.ok(record, 'a record programs-<connection id>');
    assert.equal(typeof record.timestamp, 'number');
    const cached = await readCachedPairs(connectionId);
    assert.equal(cached.form, 'compact-parts-1', 'the guide is cached in its compact form, in parts');
    assert.deepEqual(cached.pairs.map(([key]) => key).sort(), [...guideIds].sort(), 'one entry per guide id');
    for (const [key, list] of cached.pairs) {
      assert.ok(list.length > 0, key);
      assert.ok(list.every((p) => p.channelId === key && p.id === `${key}-${p.startTime}` && p.endTime > p.startTime && titleTexts.has(p.title)), key);
    }

    // Hold the fresh guide: whatever the grid shows until the gate opens came from the cache.
    await provider.addFault({ path: '/xmltv.php', gate: 'guide-refresh', times: 1 });
    await provider.clearRequests();
    await harness.restart();
    let wizardSeen = false;
    const guide = await waitForGuide(harness.session, {
      minPrograms: 3,
      onPoll: (s) => {
        wizardSeen ||= s.wizard;
      },
    });
    const whenShown = await provider.requests();
    await harness.screenshot('xtream-7-guide-from-cache');
    assert.equal(wizardSeen, false, 'the stored connection opened without the wizard');
    assert.deepEqual(guide.programs.filter((t) => !titleTexts.has(t)), []);
    const guideFetches = whenShown.filter((r) => r.path === '/xmltv.php');
    assert.ok(guideFetches.every((r) => r.ended === undefined), `no guide download had been answered when the guide showed: ${JSON.stringify(guideFetches)}`);

    // The fresh guide is asked for only after the channels, in the background.
    const requests = await waitFor(
      async () => {
        const list = await provider.requests();
        return list.some((r) => r.path === '/xmltv.php') && list;
      },
      { timeoutMs: 15000, what: 'the background guide download' },
    );
    const order = requests.filter(isApi).map(describeRequest);
    assert.deepEqual(order.slice(0, 1), ['fallback /player_api.php'], `the server that answered is tried first now: ${order}`);
    assert.ok(!order.some((r) => r.startsWith('primary')), `the primary is no longer asked: ${order}`);
    assert.ok(order.indexOf('fallback /xmltv.php') > order.indexOf('fallback /player_api.php get_live_streams'), `the guide after the channels: ${order}`);
    const password = requests.find((r) => r.path === '/player_api.php')?.query.password;
    assert.equal(password, 'e2e-pass', 'the password came back from the keyring');

    await provider.openGate('guide-refresh');
    await waitFor(async () => (await provider.requests('/xmltv.php')).every((r) => r.ended === 'complete'), {
      timeoutMs: 15000,
      what: 'the held guide download to be answered',
    });
    const refreshed = await waitFor(
      async () => {
        const now = await readCacheRecord(connectionId);
        return now.record?.timestamp > record.timestamp && now.record;
      },
      { timeoutMs: 20000, what: 'the refreshed guide to replace the cache record' },
    );
    assert.deepEqual([...refreshed.data.keys].sort(), [...guideIds].sort());
    await harness.screenshot('xtream-8-guide-refreshed');
  });
});

describe('plugin:http commands from the page against the fake provider', () => {
  const big = (bytes, extra = '') => `${provider.url}/big?bytes=${bytes}${extra}`;

  test('a chunked body is read chunk by chunk up to the end marker', async () => {
    const size = 3 * 1024 * 1024 + 17;
    await provider.clearRequests();
    const result = await harness.session.evaluateAsync(pageRequest, clientConfig(big(size, '&chunked=1')), { pattern: 'full' });
    assert.equal(result.head.status, 200);
    assert.equal(result.head.url, big(size, '&chunked=1'));
    assert.equal(headerOf(result.head.headers, 'content-length'), null, 'sent without a length');
    assert.deepEqual(result.problems, []);
    assert.equal(result.ended, true, 'the lone byte 1 ended the body');
    assert.equal(result.bytes, size);
    const [seen] = await provider.requests('/big');
    assert.equal(seen.headers.origin, 'lumetra://localhost');
    assert.equal(seen.headers['user-agent'], 'Lumetra');
    // The shell released the body with its end: the id answers nothing more.
    const again = await invokeOutcome(harness.session, 'plugin:http|fetch_read_body', { rid: result.bodyRid });
    assert.equal(again.ok, false, `a read after the end finds no body: ${JSON.stringify(again)}`);
  });

  test('a body cancelled mid-way stops the transfer', async () => {
    const size = 1024 ** 3;
    await provider.clearRequests();
    const result = await harness.session.evaluateAsync(
      async (config) => {
        const bridge = window.ShellBridge;
        const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: config });
        const head = await bridge.invoke('plugin:http|fetch_send', { rid });
        let bytes = 0;
        for (let i = 0; i < 3; i++) {
          const reply = new Uint8Array(await bridge.invoke('plugin:http|fetch_read_body', { rid: head.rid }));
          if (reply[reply.length - 1] !== 0) throw new Error('the body ended early');
          bytes += reply.length - 1;
        }
        const cancelled = await bridge.invoke('plugin:http|fetch_cancel_body', { rid: head.rid });
        let later;
        try {
          const reply = await bridge.invoke('plugin:http|fetch_read_body', { rid: head.rid });
          later = { ok: true, length: reply.byteLength };
        } catch (reason) {
          later = { ok: false, reason: String(reason) };
        }
        return { status: head.status, bytes, cancelled, later };
      },
      clientConfig(big(size)),
    );
    assert.equal(result.status, 200);
    assert.ok(result.bytes > 0 && result.bytes < size, `read ${result.bytes} bytes before cancelling`);
    assert.equal(result.cancelled, null);
    assert.equal(result.later.ok, false, `a read after the cancel gives nothing: ${JSON.stringify(result.later)}`);
    const entry = await waitFor(async () => (await provider.requests('/big')).find((r) => r.ended), { timeoutMs: 15000, what: 'the shell to hang up' });
    assert.equal(entry.ended, 'aborted', 'the shell closed the connection before the body was through');
  });

  test('a send still waiting for its head is cancelled with "Request canceled"', async () => {
    await provider.addFault({ path: '/held', gate: 'held-send', times: 1 });
    await provider.clearRequests();
    const rid = await harness.session.evaluateAsync(async (config) => {
      const bridge = window.ShellBridge;
      const id = await bridge.invoke('plugin:http|fetch', { clientConfig: config });
      window.__e2eSend = bridge.invoke('plugin:http|fetch_send', { rid: id }).then(
        (head) => ({ ok: true, status: head.status }),
        (reason) => ({ ok: false, reason: String(reason) }),
      );
      return id;
    }, clientConfig(`${provider.url}/held`));
    await waitFor(async () => (await provider.requests('/held')).length === 1, { timeoutMs: 15000, what: 'the held request to arrive' });
    assert.equal(await invoke(harness.session, 'plugin:http|fetch_cancel', { rid }), null);
    const outcome = await harness.session.evaluateAsync(() => window.__e2eSend);
    assert.deepEqual(outcome, { ok: false, reason: 'Request canceled' });
    const entry = await waitFor(async () => (await provider.requests('/held')).find((r) => r.ended), { timeoutMs: 15000, what: 'the shell to hang up' });
    assert.equal(entry.ended, 'aborted');
    await provider.openGate('held-send');
  });

  describe('http and https lie within the scope', () => {
    const cases = [
      { what: 'http', url: () => `${provider.url}/guide.xml`, status: 200 },
      { what: 'http with the scheme in capitals', url: () => `${provider.url.replace('http:', 'HTTP:')}/guide.xml`, status: 200 },
      { what: 'http redirected to http', url: () => `${provider.url}/hop`, status: 200, finalUrl: () => `${provider.url}/guide.xml` },
      // Plain HTTP behind an https URL: the request is accepted and fails in the TLS handshake.
      { what: 'https', url: () => `https://127.0.0.1:${provider.port}/guide.xml`, status: null },
    ];
    before(async () => {
      await provider.setStatic({ path: '/hop', status: 302, headers: { Location: `${provider.url}/guide.xml` }, body: '' });
    });
    for (const c of cases) {
      test(c.what, async () => {
        const outcome = await harness.session
          .evaluateAsync(pageRequest, clientConfig(c.url()), null)
          .then((value) => ({ ok: true, value }), (error) => ({ ok: false, reason: error.reason ?? error.message }));
        if (c.status === null) {
          assert.equal(outcome.ok, false, 'no answer from a plain server over TLS');
          assert.doesNotMatch(outcome.reason, /url not allowed on the configured scope/);
          assert.doesNotMatch(outcome.reason, /not supported/);
          return;
        }
        assert.ok(outcome.ok, `refused: ${outcome.reason}`);
        assert.equal(outcome.value.head.status, c.status);
        assert.equal(outcome.value.ended, true);
        if (c.finalUrl) assert.equal(outcome.value.head.url, c.finalUrl());
      });
    }
  });

  describe('other schemes are refused by name', () => {
    for (const scheme of ['ftp', 'file']) {
      test(scheme, async () => {
        const url = scheme === 'file' ? 'file:///etc/hostname' : `ftp://127.0.0.1:${provider.port}/guide.xml`;
        const outcome = await invokeOutcome(harness.session, 'plugin:http|fetch', { clientConfig: clientConfig(url) });
        assert.deepEqual(outcome, { ok: false, reason: `scheme ${scheme} not supported`, type: 'string' });
      });
    }
  });
});

// Channel sources in the real window, each set up through the wizard in a
// profile of its own: an M3U playlist whose guide comes from its header, the
// free-channel index (one country failing), and an Xtream account whose
// password goes to the credential service and nowhere else.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  Harness,
  Wizard,
  invoke,
  localStorageEntries,
  pageIndexedDbGet,
  startFakeProvider,
  waitFor,
  waitForGuide,
} from '../lib/index.mjs';
import { countries, countryChannels, streams } from '../fake-provider/catalog.mjs';
import { titles } from '../fake-provider/xmltv.mjs';

let provider;

before(async () => {
  provider = await startFakeProvider({ name: 'sources' });
});

after(async () => {
  await provider?.stop();
});

const titleTexts = new Set(titles.map((t) => t.text));

/**
 * A harness for one describe block, started before its tests and stopped
 * after them; `options` is a function, called once the provider runs.
 */
function harnessFor(options) {
  const holder = {};
  before(async () => {
    const given = options();
    holder.harness = await Harness.start({ ...given, env: { LUMETRA_CONSOLE: '1', ...given.env } });
    await holder.harness.newSession();
  });
  after(async () => {
    await holder.harness?.stop();
  });
  return holder;
}

async function storedConnections(session) {
  const storage = await localStorageEntries(session);
  return { storage, records: JSON.parse(storage['lumetra-connections'] ?? '[]'), active: storage['lumetra-active-connection'] ?? null };
}

describe('an M3U connection with a guide', () => {
  const run = harnessFor(() => ({ name: 'sources-m3u' }));

  test('loads through the real shell; the guide address comes from the playlist header', async () => {
    const { harness } = run;
    await provider.clearRequests();
    const wizard = new Wizard(harness, { prefix: 'm3u' });
    await wizard.toDetails('m3u');
    await wizard.fill('wiz-playlist', `${provider.url}/playlist.m3u`);
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.equal(load.doneText, `${streams.length} channels loaded from M3U Playlist`);

    const requests = (await provider.requests()).filter((r) => !r.path.startsWith('/logos/'));
    assert.deepEqual(requests.map((r) => r.path), ['/playlist.m3u', '/guide.xml'], 'the playlist, then the guide it names');
    for (const r of requests) {
      assert.equal(r.headers['user-agent'], 'Lumetra', `the default User-Agent on ${r.path}`);
      assert.equal(r.headers.origin, 'lumetra://localhost');
    }

    await wizard.openGuide();
    const guide = await waitForGuide(harness.session, { minPrograms: 3 });
    await harness.screenshot('m3u-6-guide');
    assert.deepEqual(guide.programs.filter((t) => !titleTexts.has(t)), []);

    const { records, active } = await storedConnections(harness.session);
    assert.equal(records.length, 1);
    const [record] = records;
    assert.equal(active, record.id);
    assert.equal(record.type, 'm3u');
    assert.equal(record.name, 'M3U Playlist');
    assert.equal(record.playlistUrl, `${provider.url}/playlist.m3u`);
    assert.equal(record.epgUrl, `${provider.url}/guide.xml`, 'filled from x-tvg-url');
    const cache = await harness.session.evaluateAsync(pageIndexedDbGet, 'lumetra-epg-cache', 'epg', `programs-${record.id}`);
    const guideIds = [...new Set(streams.map((s) => s.epg_channel_id).filter(Boolean))];
    assert.deepEqual([...(cache.record?.data.keys ?? [])].sort(), guideIds.sort(), 'the parsed guide is cached under the connection');
  });
});


describe('a free connection', () => {
  const run = harnessFor(() => ({
    name: 'sources-free',
    env: { LUMETRA_TEST_SETTINGS: JSON.stringify({ freeIndexBaseUrl: provider.url }) },
  }));

  test('loads the picked countries one after another from the index; a failing country is skipped', async () => {
    const { harness } = run;
    await provider.addFault({ path: '/countries/se.m3u', status: 500 });
    await provider.clearRequests();
    const wizard = new Wizard(harness, { prefix: 'free' });
    await wizard.toDetails('free');
    await wizard.pickCountries([countries.de, countries.us, countries.se]);
    assert.equal(await harness.session.evaluate(() => document.querySelector('.wizard-hint')?.textContent), '3 countries selected');
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    const expected = [...countryChannels('de'), ...countryChannels('us')];
    assert.equal(load.doneText, `${expected.length} channels loaded from Free Channels`);

    const requests = (await provider.requests()).filter((r) => r.path.startsWith('/countries/'));
    assert.deepEqual(requests.map((r) => r.path), ['/countries/de.m3u', '/countries/us.m3u', '/countries/se.m3u'], 'in the order picked');
    for (let i = 1; i < requests.length; i++) {
      assert.ok(requests[i].at >= requests[i - 1].endedAt, `${requests[i].path} only after ${requests[i - 1].path} was answered`);
    }
    for (const r of requests) assert.equal(r.headers['user-agent'], 'Lumetra');

    await wizard.openGuide();
    const guide = await waitForGuide(harness.session, { minPrograms: 0 });
    await harness.screenshot('free-6-guide');
    assert.deepEqual(guide.channels, expected.map((c) => c.name), 'the channels of the countries that answered, numbered on');
    const countryOf = (c) => countries[c.tvgId.slice(0, 2)];
    assert.deepEqual(guide.groups, expected.map((c) => (c.group ? `${countryOf(c)}: ${c.group}` : countryOf(c))), 'groups carry the country');
    assert.equal(guide.noData, expected.length, 'no guide: every row offers the channel itself');
    assert.deepEqual(guide.programs, []);

    const { records } = await storedConnections(harness.session);
    assert.equal(records.length, 1);
    assert.equal(records[0].type, 'free');
    assert.deepEqual(records[0].countries, ['de', 'us', 'se']);
  });
});

/** Files under `dir` whose bytes hold `text` in UTF-8 or UTF-16 (as web storage keeps strings). */
function filesHolding(dir, text) {
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  const found = [];
  const walk = (path) => {
    for (const name of readdirSync(path)) {
      const full = join(path, name);
      const info = statSync(full, { throwIfNoEntry: false });
      if (!info) continue;
      if (info.isDirectory()) walk(full);
      else if (info.isFile() && needles.some((n) => readFileSync(full).includes(n))) found.push(relative(dir, full));
    }
  };
  walk(dir);
  return found;
}

describe('an Xtream password in the credential service', () => {
  const run = harnessFor(() => ({ name: 'sources-xtream', secretStore: true }));
  const username = 'keyring-user';
  const password = `pw-${randomUUID()}`;

  async function assertNotInStorage(harness, when) {
    const { storage, records } = await storedConnections(harness.session);
    const holding = Object.entries(storage).filter(([, value]) => value.includes(password)).map(([key]) => key);
    assert.deepEqual(holding, [], `${when}: no localStorage value holds the password`);
    assert.ok(records.every((r) => !('password' in r)), `${when}: no connection record has a password field`);
    return records;
  }

  test('is stored through the credential service, read back after a restart and never kept in local storage', async () => {
    const { harness } = run;
    await provider.addAccount({ username, password, kind: 'good' });
    const wizard = new Wizard(harness, { prefix: 'keyring' });
    await wizard.toDetails('xtream');
    await wizard.fill('wiz-server', provider.url);
    await wizard.fill('wiz-username', username);
    await wizard.fill('wiz-password', password);
    const tested = await wizard.testConnection();
    assert.deepEqual(tested.rows.map((r) => [r.label, r.online]), [['Primary', true]]);
    const load = await wizard.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    await wizard.openGuide();
    await waitForGuide(harness.session, { minPrograms: 1 });

    const [record] = await assertNotInStorage(harness, 'after the wizard');
    assert.equal(record.username, username);
    // The keyring holds it, under the program's identifier and the connection's id.
    const lookup = await waitFor(
      async () => {
        const out = await harness.secretTool('lookup', 'app', 'com.lumetra.tv', 'connection', record.id);
        return out.code === 0 && out.stdout !== '' && out;
      },
      { timeoutMs: 15000, what: 'the keyring to hold the password' },
    );
    assert.equal(lookup.stdout.replace(/\n$/, ''), password);
    assert.equal(await invoke(harness.session, 'plugin:credentials|get', { connectionId: record.id }), password);

    await provider.clearRequests();
    await harness.restart();
    let wizardSeen = false;
    await waitForGuide(harness.session, {
      minPrograms: 1,
      onPoll: (s) => {
        wizardSeen ||= s.wizard;
      },
    });
    await harness.screenshot('keyring-guide-after-restart');
    assert.equal(wizardSeen, false, 'the connection opened again without the wizard');
    const asked = (await provider.requests('/player_api.php')).map((r) => r.query);
    assert.ok(asked.length > 0 && asked.every((q) => q.username === username && q.password === password), 'the provider was asked with the password read back');
    await assertNotInStorage(harness, 'after the restart');
    // The scan does see web storage: the active id is kept there.
    assert.ok(filesHolding(harness.paths.appData, record.id).some((f) => f.startsWith('localstorage')), 'the scan reads web storage');
    assert.deepEqual(filesHolding(harness.paths.appData, password), [], 'no file of the program holds the password');
  });
});

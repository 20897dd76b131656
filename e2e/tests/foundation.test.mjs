// The program's foundation, driven through WebDriver: the embedded page,
// the command bridge's answers and refusals, storage that survives a
// restart, and a screenshot of the window.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { Harness, Keys, invoke, invokeOutcome, programVersion } from '../lib/index.mjs';

let harness;

before(async () => {
  harness = await Harness.start({ name: 'foundation' });
  await harness.newSession();
});

after(async () => {
  await harness?.stop();
});

test('the page comes from the embedded table, titled Lumetra', async () => {
  const page = await harness.session.evaluate(() => ({
    title: document.title,
    origin: location.origin,
    href: location.href,
    hasRoot: document.getElementById('root') !== null,
    scripts: [...document.querySelectorAll('script[type="module"]')].map((s) => s.src),
  }));
  assert.equal(page.title, 'Lumetra');
  assert.equal(await harness.session.title(), 'Lumetra');
  assert.equal(page.origin, 'lumetra://localhost');
  assert.ok(page.hasRoot, 'the page has its #root element');
  assert.ok(
    page.scripts.some((src) => /^lumetra:\/\/localhost\/assets\/index-[A-Za-z0-9_-]+\.js$/.test(src)),
    `main bundle served from the page origin: ${JSON.stringify(page.scripts)}`,
  );
});

test('plugin:app|version answers the program version', async () => {
  assert.equal(await invoke(harness.session, 'plugin:app|version'), programVersion);
});

describe('refused and unroutable commands reject with the shell text', () => {
  const cases = [
    // Not granted: refused before any service is asked.
    { key: 'plugin:window|set_title', reason: 'Command plugin:window|set_title not allowed by ACL' },
    { key: 'plugin:app|nonexistent', reason: 'Command plugin:app|nonexistent not allowed by ACL' },
    // Granted, but no tray service is registered.
    { key: 'plugin:tray|new', reason: 'plugin tray not found' },
    // Granted for a registered service that has no command of that name.
    { key: 'plugin:fs|scope-app-index', reason: 'Command scope-app-index not found' },
    // No "plugin:" prefix: the application's own (empty) command table.
    { key: 'foo', reason: 'Command foo not found' },
  ];
  for (const { key, reason } of cases) {
    test(key, async () => {
      const outcome = await invokeOutcome(harness.session, key);
      assert.deepEqual(outcome, { ok: false, reason, type: 'string' });
    });
  }
});

test('localStorage and IndexedDB survive a restart with the same profile', async () => {
  const token = randomUUID();
  const written = await harness.session.evaluateAsync(async (value) => {
    localStorage.setItem('e2e-probe', value);
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('e2e-probe', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('kv');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(String(open.error));
    });
    await new Promise((resolve, reject) => {
      const tx = db.transaction('kv', 'readwrite');
      tx.objectStore('kv').put({ value }, 'probe');
      tx.oncomplete = resolve;
      tx.onerror = () => reject(String(tx.error));
      tx.onabort = () => reject(String(tx.error));
    });
    db.close();
    return localStorage.getItem('e2e-probe');
  }, token);
  assert.equal(written, token);

  const earlier = harness.programPids();
  await harness.restart();
  const afterPids = harness.programPids();
  assert.ok(afterPids.length > 0 && !afterPids.some((pid) => earlier.includes(pid)), 'a new program process');

  const read = await harness.session.evaluateAsync(async () => {
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('e2e-probe', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('kv');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(String(open.error));
    });
    const record = await new Promise((resolve, reject) => {
      const get = db.transaction('kv', 'readonly').objectStore('kv').get('probe');
      get.onsuccess = () => resolve(get.result ?? null);
      get.onerror = () => reject(String(get.error));
    });
    db.close();
    return { local: localStorage.getItem('e2e-probe'), indexed: record };
  });
  assert.deepEqual(read, { local: token, indexed: { value: token } });
  assert.ok(existsSync(join(harness.paths.appData, 'localstorage')), 'web storage lives in the per-user data folder');
});

test('WebDriver finds, clicks and types into the page', async () => {
  const { session } = harness;
  assert.equal(await (await session.find('#root')).property('id'), 'root');
  // A probe form of our own, so the check does not depend on what the front end shows.
  await session.evaluate(() => {
    const form = document.createElement('div');
    form.id = 'e2e-probe';
    form.style.cssText = 'position:fixed;top:10px;left:10px;z-index:2147483647;background:#fff';
    form.innerHTML = '<input id="e2e-probe-input"><button id="e2e-probe-button">probe</button>';
    form.querySelector('button').addEventListener('click', () => {
      form.dataset.clicked = form.querySelector('input').value;
    });
    form.querySelector('input').addEventListener('keydown', (e) => {
      if (e.key === 'Enter') form.dataset.entered = `${e.ctrlKey ? 'Ctrl+' : ''}${e.key}`;
    });
    document.body.appendChild(form);
  });
  try {
    await session.type('#e2e-probe-input', 'héllo 1');
    await session.click('//button[@id="e2e-probe-button"]', { using: 'xpath' });
    assert.equal(await session.evaluate(() => document.getElementById('e2e-probe').dataset.clicked), 'héllo 1');
    await (await session.find('#e2e-probe-input')).click();
    await session.pressKeys(Keys.Control, Keys.Enter);
    assert.equal(await session.evaluate(() => document.getElementById('e2e-probe').dataset.entered), 'Ctrl+Enter');
  } finally {
    await session.evaluate(() => document.getElementById('e2e-probe')?.remove());
  }
});

test('a screenshot of the window is saved as a PNG', async () => {
  const file = await harness.screenshot('window');
  const png = readFileSync(file);
  assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47]);
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  assert.ok(width >= 200 && height >= 200, `screenshot is ${width}x${height}`);
});

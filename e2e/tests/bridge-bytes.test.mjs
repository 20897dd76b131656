// Large byte replies in the real window: a body of several MiB read through the shell's HTTP service
// arrives intact, handed over by the shell's web-process extension, and, with the extension missing
// from beside the program, over the bridge scheme itself; never over a loopback connection.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Harness, clientConfig, startFakeProvider } from '../lib/index.mjs';
import { defaultBinary } from '../lib/paths.mjs';

const size = 12 * 1024 * 1024 + 5;
const bigReply = 1024 * 1024; // the smallest reply that leaves the bridge scheme

// Reads the body as the page's request adapter does, checking every byte (byte i is i % 251), and
// counts the large chunks and any page fetch of a loopback address meanwhile.
async function readBig(config, bigReply) {
  performance.clearResourceTimings();
  const bridge = window.ShellBridge;
  const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: config });
  const head = await bridge.invoke('plugin:http|fetch_send', { rid });
  let bytes = 0;
  let bigChunks = 0;
  let ended = false;
  const problems = [];
  while (!ended && problems.length === 0) {
    const reply = await bridge.invoke('plugin:http|fetch_read_body', { rid: head.rid });
    const view = new Uint8Array(reply);
    if (view.length === 1 && view[0] === 1) {
      ended = true;
      break;
    }
    if (view.length === 0 || view[view.length - 1] !== 0) problems.push(`reply of ${view.length} bytes without trailer 0`);
    const n = view.length - 1;
    for (let i = 0; i < n; i++) {
      if (view[i] !== (bytes + i) % 251) {
        problems.push(`byte ${bytes + i} is ${view[i]}`);
        break;
      }
    }
    if (view.length >= bigReply) bigChunks++;
    bytes += n;
  }
  const loopbackFetches = performance
    .getEntriesByType('resource')
    .filter((e) => e.name.startsWith('http://127.0.0.1:')).length;
  return { status: head.status, bytes, ended, bigChunks, loopbackFetches, problems };
}

let provider;
before(async () => {
  provider = await startFakeProvider({ name: 'bridge-bytes' });
});
after(async () => {
  await provider?.stop();
});

async function readThrough(harness) {
  const session = await harness.newSession();
  return session.evaluateAsync(readBig, clientConfig(`${provider.url}/big?bytes=${size}`), bigReply);
}

describe('large byte replies', () => {
  test('arrive intact through the web-process extension, never over the loopback', async () => {
    const harness = await Harness.start({ name: 'bridge-bytes-extension' });
    try {
      const result = await readThrough(harness);
      assert.deepEqual(result.problems, []);
      assert.equal(result.status, 200);
      assert.equal(result.ended, true);
      assert.equal(result.bytes, size);
      assert.ok(result.bigChunks > 0, `some chunks were large: ${JSON.stringify(result)}`);
      assert.equal(result.loopbackFetches, 0, 'no reply was collected over the loopback');
    } finally {
      await harness.stop();
    }
  });

  test('arrive intact over the bridge scheme when the extension is missing', async () => {
    // The same program in a folder without the extension beside it.
    const dir = mkdtempSync(join(tmpdir(), 'lumetra-no-extension-'));
    const binary = join(dir, 'lumetra');
    copyFileSync(process.env.LUMETRA_BIN ?? defaultBinary, binary);
    const harness = await Harness.start({ name: 'bridge-bytes-fallback', binary });
    try {
      const result = await readThrough(harness);
      assert.deepEqual(result.problems, []);
      assert.equal(result.ended, true);
      assert.equal(result.bytes, size);
      assert.ok(result.bigChunks > 0, `some chunks were large: ${JSON.stringify(result)}`);
      assert.equal(result.loopbackFetches, 0, 'no reply was collected over the loopback');
    } finally {
      await harness.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

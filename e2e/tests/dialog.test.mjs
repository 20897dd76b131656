// The dialog and fs services through the real program and bridge, dialogs answered by the test seam.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { Harness, invoke, invokeOutcome } from '../lib/index.mjs';

const dir = mkdtempSync(join(tmpdir(), 'dlg-e2e-'));
const answers = join(dir, 'answers.jsonl');
writeFileSync(answers, '');
const h = await Harness.start({ name: 'dialog', env: { LUMETRA_TEST_DIALOG_ANSWERS: answers } });
after(async () => {
  await h.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('save, write, read, open through the bridge', async () => {
  const session = await h.newSession();
  const file = join(dir, 'lumetra favorites é.json');
  appendFileSync(answers, JSON.stringify(file) + '\n');
  const chosen = await invoke(session, 'plugin:dialog|save', { options: { defaultPath: 'lumetra-favorites-2025-01-02.json', filters: [{ name: 'JSON', extensions: ['json'] }] } });
  assert.equal(chosen, file);
  const text = '{\n  "version": 1,\n  "favorites": []\n}';
  const written = await session.evaluateAsync(
    (p, t) => window.ShellBridge.invoke('plugin:fs|write_text_file', new TextEncoder().encode(t), { headers: { path: encodeURIComponent(p), options: JSON.stringify({}) } }),
    file, text);
  assert.equal(written, null);
  assert.equal(readFileSync(file, 'utf8'), text);
  const back = await session.evaluateAsync(
    (p) => window.ShellBridge.invoke('plugin:fs|read_text_file', { path: p }).then((b) => new TextDecoder().decode(b)), file);
  assert.equal(back, text);
  const refused = await invokeOutcome(session, 'plugin:fs|read_text_file', { path: '/etc/passwd' });
  assert.deepEqual([refused.ok, refused.reason], [false, 'forbidden path: /etc/passwd']);
  appendFileSync(answers, 'null\n');
  assert.equal(await invoke(session, 'plugin:dialog|open', { options: { filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false } }), null);
  const other = await invokeOutcome(session, 'plugin:fs|exists', { path: file });
  assert.deepEqual([other.ok, other.reason], [false, 'Command exists not found']);
  assert.equal(await invoke(session, 'plugin:notification|is_permission_granted'), true);
  appendFileSync(answers, 'true\n');
  assert.equal(await invoke(session, 'plugin:dialog|confirm', { message: 'Sure?' }), true);
});

// The developer tools in the real window: Ctrl+Shift+I opens them and every press after that toggles them.
// They open docked in the program's window, so the page's own height tells whether they are there.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Harness, Keys, waitFor } from '../lib/index.mjs';

let harness;

before(async () => {
  harness = await Harness.start({ name: 'devtools', windowManager: true });
  await harness.newSession();
});

after(async () => {
  await harness?.stop();
});

const pageHeight = () => harness.session.evaluate(() => window.innerHeight);

test('Ctrl+Shift+I opens the developer tools, and every press after that toggles them', async () => {
  const s = harness.session;
  const full = await pageHeight();
  for (const [press, open] of [[1, true], [2, false], [3, true], [4, false]]) {
    await s.evaluate(() => document.body.focus());
    await s.pressKeys(Keys.Control, Keys.Shift, 'I');
    const height = await waitFor(
      async () => {
        const now = await pageHeight();
        return (open ? now < full : now === full) ? now : null;
      },
      { timeoutMs: 20000, what: `press ${press}: the developer tools ${open ? 'open' : 'closed'}` },
    );
    if (open) assert.ok(height < full * 0.9, `the docked tools take room: ${height} of ${full}`);
  }
  assert.equal(await pageHeight(), full);
});

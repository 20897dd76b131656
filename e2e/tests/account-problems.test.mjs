// An Xtream account the provider refuses, in the real window: the wizard's server test says what the
// provider said (an expired account with the day it ended, a wrong password in the provider's own
// words, a banned account), never only "Invalid credentials". The wizard's card holds the focus.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Harness, Keys, Wizard, startFakeProvider } from '../lib/index.mjs';
import { firstRun } from '../lib/wizard.mjs';
import { lookClear } from '../lib/look.mjs';
import { expiredAt, expiredMessage } from '../fake-provider/xtream.mjs';

let provider;
let harness;

before(async () => {
  provider = await startFakeProvider({ name: 'account-problems' });
  harness = await Harness.start({ name: 'account-problems', env: { LUMETRA_CONSOLE: '1' } });
  await harness.newSession();
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

/** The day as the page writes it, in the web view's own locale. */
function pageDay(seconds) {
  return harness.session.evaluate(
    (ms) => new Date(ms).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' }),
    seconds * 1000,
  );
}

describe('an account the provider refuses says why', () => {
  const accounts = [
    { name: 'expired', user: 'expired-user', pass: 'expired-pass', text: async () => `Account Expired on ${await pageDay(expiredAt)}: ${expiredMessage}` },
    { name: 'wrong-password', user: 'e2e-user', pass: 'not-the-password', text: async () => 'Invalid username or password.' },
    { name: 'banned', user: 'banned-user', pass: 'banned-pass', text: async () => 'Account Banned' },
  ];
  for (const account of accounts) {
    test(`${account.name}: the server test shows the provider's reason`, async () => {
      await firstRun(harness);
      const wizard = new Wizard(harness, { prefix: `account-${account.name}` });
      await wizard.toDetails('xtream');
      await wizard.fill('wiz-server', provider.url);
      await wizard.fill('wiz-username', account.user);
      await wizard.fill('wiz-password', account.pass);
      const expected = await account.text();
      const tested = await wizard.testConnection();
      assert.equal(tested.outcome, 'all-failed', JSON.stringify(tested));
      assert.equal(tested.rows[0].error, expected);
      assert.ok(!tested.rows[0].error.includes(account.pass), 'no password in the text');
      // A failed test holds the wizard on its details: Next waits for a server that accepts the account.
      assert.equal(await wizard.nextEnabled(), false);
      await lookClear(harness, `account-${account.name}-test`, '.wizard-card');
      if (account.name === 'expired') {
        // The card is the whole screen: Tab and Shift+Tab go round its fields and buttons.
        const inCard = () => harness.session.evaluate(() => document.querySelector('.wizard-card')?.contains(document.activeElement) ?? false);
        const seen = [];
        for (let i = 0; i < 14; i++) {
          await harness.session.pressKeys(Keys.Tab);
          seen.push(await inCard());
        }
        for (let i = 0; i < 4; i++) {
          await harness.session.pressKeys(Keys.Shift, Keys.Tab);
          seen.push(await inCard());
        }
        assert.deepEqual(seen.filter((inside) => !inside), [], 'the focus stays in the wizard card');
      }
    });
  }
});

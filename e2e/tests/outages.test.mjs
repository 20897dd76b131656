// Outages in the real window: a provider whose primary server accepts and never answers, a provider that
// is down at start-up and comes back, and a keyring that answers slowly. Every wait ends with something
// the user can see, and nothing the user set up is lost: the wizard reaches the fallback within the answer
// limit and the stored record keeps both servers; a restart with the provider down shows what failed (not
// the first-setup wizard) and "Try Again" opens the guide once it is back; a keyring that answers after
// some seconds opens the guide, not the wizard; a keyring that does not answer at all is said so, and the password
// typed for the run opens the guide.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { Harness, Wizard, clickButton, localStorageEntries, startFakeProvider, waitFor, waitForGuide } from '../lib/index.mjs';
import { lookAt } from '../lib/player.mjs';
import { stagedWalk } from '../lib/stages.mjs';

// The front end's answer limit for one server (sources/XtreamClient.ts).
const answerLimitMs = 15000;

let provider;
let harness;
const stage = stagedWalk(() => harness);

before(async () => {
  provider = await startFakeProvider({ name: 'outages' });
  harness = await Harness.start({ name: 'outages', secretStore: true, env: { LUMETRA_CONSOLE: '1' } });
  await harness.newSession();
});

after(async () => {
  await harness?.stop();
  await provider?.stop();
});

// One provider process plays the primary ("/m/primary/...") and the fallback ("/m/fallback/...").
const primaryUrl = () => `${provider.url}/m/primary`;
const fallbackUrl = () => `${provider.url}/m/fallback`;
const connectionName = 'Outage Provider';

async function storedConnections() {
  const entries = await localStorageEntries(harness.session);
  return { records: JSON.parse(entries['lumetra-connections'] ?? '[]'), active: entries['lumetra-active-connection'] ?? null };
}

/** What the page shows now, in the terms of these stages. */
function screenState() {
  return harness.session.evaluate(() => ({
    splash: document.querySelector('.splash-screen') !== null,
    keyringLine: document.querySelector('.splash-wait')?.textContent ?? null,
    wizard: document.querySelector('.wizard-screen') !== null,
    problem: document.querySelector('.open-problem-screen') !== null,
    title: document.querySelector('.open-problem-title')?.textContent ?? null,
    reason: document.querySelector('.open-problem-reason')?.textContent ?? null,
    buttons: [...document.querySelectorAll('.open-problem-card button')].map((b) => b.textContent.trim()),
    grid: document.querySelector('.epg-scroll-container') !== null,
  }));
}

/** Polls the page until `done(state)`, noting every state seen on the way. */
async function watchScreen(done, { timeoutMs = 60000, what }) {
  const seen = [];
  const last = await waitFor(
    async () => {
      const state = await screenState();
      seen.push(state);
      return done(state) ? state : null;
    },
    { timeoutMs, intervalMs: 100, what },
  );
  return { last, seen };
}

describe('outages', () => {
  stage('the provider holds a silent server open without ever answering', async () => {
    await provider.addFault({ mount: 'probe', path: '/player_api.php', silent: true });
    const controller = new AbortController();
    const asked = fetch(`${provider.url}/m/probe/player_api.php?username=e2e-user&password=e2e-pass`, { signal: controller.signal });
    const outcome = await Promise.race([asked.then(() => 'answered', () => 'failed'), new Promise((r) => setTimeout(() => r('silent'), 1500))]);
    assert.equal(outcome, 'silent', 'no head within 1.5 s');
    controller.abort();
    await waitFor(async () => (await provider.requests('/player_api.php')).find((r) => r.mount === 'probe')?.ended === 'aborted', {
      what: 'the held request to end when the client gives up',
    });
    await provider.clearFaults();
    await provider.clearRequests();
  });

  stage('the wizard with a silent primary reaches the fallback within the limit, and the record keeps both servers', async () => {
    await provider.addFault({ mount: 'primary', path: '/player_api.php', silent: true });
    const wizard = new Wizard(harness, { prefix: 'outages-wizard' });
    await wizard.toDetails('xtream');
    await wizard.fill('wiz-name', connectionName);
    await wizard.fill('wiz-server', primaryUrl());
    await wizard.addFallback(fallbackUrl());
    await wizard.fill('wiz-username', 'e2e-user');
    await wizard.fill('wiz-password', 'e2e-pass');

    const testStarted = Date.now();
    const tested = await wizard.testConnection({ timeoutMs: answerLimitMs + 20000 });
    const testMs = Date.now() - testStarted;
    await wizard.shot('3-tested');
    assert.deepEqual(
      tested.rows.map((r) => [r.label, r.online, r.error]),
      [
        ['Primary', false, 'No answer in 15 s'],
        ['Fallback 1', true, null],
      ],
    );
    assert.equal(tested.outcome, 'some-failed');
    assert.ok(testMs >= answerLimitMs - 500, `the test took ${testMs} ms, no less than the limit`);
    // The limit itself, as the silent server saw it: from the request's arrival to the hang-up.
    const held = await waitFor(
      async () => {
        const list = (await provider.requests('/player_api.php')).filter((r) => r.mount === 'primary' && r.ended === 'aborted');
        return list.length > 0 && list;
      },
      { what: 'the shell to hang up on the silent primary' },
    );
    for (const r of held) assert.ok(r.endedAt - r.at >= answerLimitMs - 500 && r.endedAt - r.at < answerLimitMs + 5000, `held for ${r.endedAt - r.at} ms`);
    assert.equal(await wizard.nextEnabled(), true);

    const loadStarted = Date.now();
    const load = await wizard.load({ timeoutMs: answerLimitMs + 45000 });
    const loadMs = Date.now() - loadStarted;
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    assert.ok(
      load.progress.includes('Primary server did not answer in 15 s. Trying fallback 1 server...'),
      `the silent primary is named while the fallback is tried: ${JSON.stringify(load.progress)}`,
    );
    assert.ok(loadMs >= answerLimitMs - 500, `the load took ${loadMs} ms, no less than the limit`);

    await wizard.openGuide();
    await waitForGuide(harness.session, { minPrograms: 1 });
    await harness.screenshot('1-guide-via-fallback');

    const { records, active } = await storedConnections();
    assert.equal(records.length, 1);
    const [record] = records;
    assert.equal(active, record.id);
    assert.equal(record.server, fallbackUrl(), 'the server that answered leads, so the next start tries it first');
    assert.deepEqual(record.fallbackServers, [primaryUrl()], 'the silent primary is kept, not erased');
    // The silent primary's requests were given up by the program, not answered.
    const primaryAsks = (await provider.requests('/player_api.php')).filter((r) => r.mount === 'primary');
    assert.ok(primaryAsks.length >= 2, 'the test and the load each asked the primary');
  });

  stage('a restart with the provider down shows what failed, and "Try Again" opens the guide once it is back', async () => {
    await provider.clearFaults();
    for (const mount of ['primary', 'fallback']) await provider.addFault({ mount, path: '/player_api.php', drop: true });
    const before = await storedConnections();
    await harness.restart();
    const { last, seen } = await watchScreen((s) => s.problem, { what: 'the failed-open screen' });
    assert.equal(seen.some((s) => s.wizard), false, 'the first-setup wizard never showed');
    assert.equal(last.title, `Couldn't open ${connectionName}`);
    assert.match(last.reason, /^All 2 servers failed\. Last error: /);
    assert.doesNotMatch(last.reason, /e2e-pass/, 'the reason is redacted');
    assert.ok(last.buttons.includes('Try Again') && last.buttons.includes('Open Settings'), JSON.stringify(last.buttons));
    const look = await lookAt(harness, '2-failed-open', '.open-problem-screen');
    assert.deepEqual(look.overlaps, [], `text drawn over text in ${look.file}`);
    assert.deepEqual(look.faint, [], `faint text in ${look.file}`);
    assert.deepEqual(await storedConnections(), before, 'the connection stays stored and active, both servers kept');

    await provider.clearFaults();
    await clickButton(harness.session, 'Try Again');
    const guide = await waitForGuide(harness.session, { minPrograms: 1, timeoutMs: 30000 });
    assert.ok(guide.channels.length > 0);
    await harness.screenshot('3-guide-after-try-again');
    const { records } = await storedConnections();
    assert.deepEqual([records[0].server, records[0].fallbackServers], [fallbackUrl(), [primaryUrl()]]);
  });

  stage('a keyring that answers after some seconds: start-up waits, visibly, and opens the guide, not the wizard', async () => {
    const keyring = harness.procs.find((p) => p.name === 'gnome-keyring');
    assert.ok(keyring?.running, 'the run has its own keyring');
    await harness.quit();
    process.kill(keyring.pid, 'SIGSTOP');
    let resumed = false;
    const resume = () => {
      if (resumed) return;
      resumed = true;
      process.kill(keyring.pid, 'SIGCONT');
    };
    try {
      await harness.newSession();
      // The line shows once the page has waited 1 s for the keyring; the shell gives up on it
      // 10 s after asking. Answered 3 s after the line is seen, the keyring is slow, but in time
      // by a margin that does not hang on how fast this machine reached the line.
      const waiting = await watchScreen((s) => s.keyringLine !== null, { timeoutMs: 30000, what: 'the keyring line on the splash screen' });
      const answered = new Promise((r) => setTimeout(r, 3000)).then(resume);
      assert.equal(waiting.last.keyringLine, 'Waiting for the keyring…');
      await lookAt(harness, '4-keyring-wait', '.splash-screen');
      await answered;
      let wizardSeen = false;
      let problemSeen = false;
      await waitForGuide(harness.session, {
        minPrograms: 1,
        timeoutMs: 30000,
        onPoll: (s) => {
          wizardSeen ||= s.wizard;
        },
      });
      problemSeen = waiting.seen.some((s) => s.problem || s.wizard);
      assert.equal(wizardSeen || problemSeen, false, 'neither the wizard nor a password prompt showed');
      await harness.screenshot('5-guide-after-keyring');
      const asked = (await provider.requests('/player_api.php')).slice(-1)[0];
      assert.equal(asked?.query.password, 'e2e-pass', 'the stored password was used, not an empty one');
    } finally {
      resume();
    }
  });

  stage('a keyring that does not answer: the user is told and asked for the password for this run', async () => {
    const keyring = harness.procs.find((p) => p.name === 'gnome-keyring');
    await harness.quit();
    process.kill(keyring.pid, 'SIGSTOP');
    try {
      await harness.newSession();
      // The shell gives up on the keyring after 10 s; the page then asks, never the wizard.
      const { last, seen } = await watchScreen((s) => s.problem, { timeoutMs: 30000, what: 'the password screen' });
      assert.equal(seen.some((s) => s.wizard), false, 'the first-setup wizard never showed');
      assert.equal(last.title, `Password needed for ${connectionName}`);
      assert.match(last.reason, /could not be read from the keyring/);
      const look = await lookAt(harness, '6-keyring-failed', '.open-problem-screen');
      assert.deepEqual(look.overlaps, [], `text drawn over text in ${look.file}`);
      await harness.session.type('#open-problem-password', 'e2e-pass');
      await clickButton(harness.session, 'Continue');
      await waitForGuide(harness.session, { minPrograms: 1, timeoutMs: 30000 });
      await harness.screenshot('7-guide-with-typed-password');
    } finally {
      process.kill(keyring.pid, 'SIGCONT');
    }
  });
});

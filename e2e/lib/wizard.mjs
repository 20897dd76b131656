// The setup wizard, step by step, through its real fields and buttons, with
// a screenshot of every step it passes. Texts are the wizard's own.
import assert from 'node:assert/strict';
import { overlappingText } from './look.mjs';
import { buttonEnabled, clickButton, clickXPath, textsOf, waitForText, xpathLiteral } from './ui.mjs';

const typeNames = { xtream: 'Xtream Codes', m3u: 'M3U Playlist', free: 'Free Channels' };

export class Wizard {
  /** `harness` supplies the session and the screenshots; `prefix` names them. */
  constructor(harness, { prefix = 'wizard' } = {}) {
    this.harness = harness;
    this.prefix = prefix;
    this.shots = [];
  }

  get session() {
    return this.harness.session;
  }

  async shot(label) {
    // Two frames, so what was just rendered has also been painted.
    await this.session.evaluateAsync(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const file = await this.harness.screenshot(`${this.prefix}-${label}`);
    this.shots.push(file);
    return file;
  }

  /** Waits until the step heading (welcome title or step title) reads `title`. */
  waitForStep(title, { timeoutMs = 20000 } = {}) {
    return waitForText(this.session, '.wizard-card .wizard-title, .wizard-card .wizard-step-title', title, { timeoutMs });
  }

  isShown() {
    return this.session.evaluate(() => document.querySelector('.wizard-screen') !== null);
  }

  /** From the welcome step of a first run to the details step of `type` ("xtream", "m3u", "free"). */
  async toDetails(type) {
    await this.waitForStep('Welcome to Lumetra');
    await this.shot('1-welcome');
    await clickButton(this.session, 'Get Started');
    await this.waitForStep('Choose your source');
    const card = `//button[contains(@class,'wizard-type-card')][.//span[contains(@class,'wizard-type-name') and normalize-space(.)=${xpathLiteral(typeNames[type])}]]`;
    await clickXPath(this.session, card, { what: `the ${typeNames[type]} card` });
    await this.session.waitForPage(() => document.querySelector('.wizard-type-card.selected') !== null, { what: 'a selected card' });
    await this.shot(`2-type-${type}`);
    await clickButton(this.session, 'Next');
    const headings = { xtream: 'Server Details', m3u: 'Playlist URL', free: 'Choose Countries' };
    await this.waitForStep(headings[type]);
  }

  /** Types into the field with this id (wiz-server, wiz-username, ...). */
  async fill(id, text) {
    await this.session.type(`#${id}`, text);
  }

  async addFallback(text) {
    const index = await this.session.evaluate(() => document.querySelectorAll('input[id^="wiz-fallback-"]').length);
    await clickButton(this.session, '+ Add fallback URL');
    await this.session.waitForElement(`#wiz-fallback-${index}`);
    await this.fill(`wiz-fallback-${index}`, text);
  }

  async pickCountries(names) {
    for (const name of names) {
      const chip = `//button[contains(@class,'wizard-country-chip')][.//span[normalize-space(.)=${xpathLiteral(name)}]]`;
      await clickXPath(this.session, chip, { what: `the ${name} chip` });
    }
  }

  /** Presses "Test Connection" and resolves with the rows once the test has ended. */
  async testConnection({ timeoutMs = 30000 } = {}) {
    await clickButton(this.session, 'Test Connection');
    await this.session.waitForPage(
      () => document.querySelector('.wizard-test-results') !== null && ![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Testing...'),
      { timeoutMs, what: 'the server test to end' },
    );
    return this.testRows();
  }

  testRows() {
    return this.session.evaluate(() => {
      const box = document.querySelector('.wizard-test-results');
      if (!box) return null;
      return {
        outcome: ['all-ok', 'some-failed', 'all-failed'].find((c) => box.classList.contains(c)) ?? null,
        rows: [...box.querySelectorAll('.wizard-test-row')].map((row) => ({
          label: row.querySelector('.wizard-test-label')?.textContent ?? null,
          online: row.querySelector('.wizard-test-dot')?.classList.contains('online') ?? false,
          latency: row.querySelector('.wizard-test-latency')?.textContent ?? null,
          error: row.querySelector('.wizard-test-error-text')?.textContent ?? null,
        })),
        summary: box.querySelector('.wizard-test-summary')?.textContent ?? null,
      };
    });
  }

  nextEnabled() {
    return buttonEnabled(this.session, 'Next');
  }

  /**
   * From the details step of a first run through "Personalize" to the end of
   * the load. Records every progress line the page shows on the way (an
   * observer in the page; lines the page replaces within one frame are never
   * shown and so not seen). Resolves with { done, error, progress, doneText }.
   * `personalize(wizard)`, when given, runs on the "Personalize" step before
   * its screenshot (to pick a theme and a density, say).
   */
  async load({ timeoutMs = 60000, personalize } = {}) {
    await this.shot('3-details');
    await clickButton(this.session, 'Next');
    await this.waitForStep('Personalize');
    await personalize?.(this);
    await this.shot('4-personalize');
    await this.session.evaluate(() => {
      const seen = [];
      window.__e2eProgressLines = seen;
      const note = () => {
        const line = document.querySelector('.wizard-progress-text')?.textContent;
        if (line && seen[seen.length - 1] !== line) seen.push(line);
      };
      window.__e2eProgressObserver?.disconnect();
      window.__e2eProgressObserver = new MutationObserver(note);
      window.__e2eProgressObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await clickButton(this.session, 'Next');
    const outcome = await this.session.waitForPage(
      () => {
        // The done step, whatever its heading says of the guide.
        if (document.querySelector('.wizard-card .wizard-done')) return 'done';
        const title = document.querySelector('.wizard-card .wizard-step-title')?.textContent;
        if (title === 'Something went wrong') return 'error';
        return null;
      },
      { timeoutMs, what: 'the load to end' },
    );
    const progress = await this.session.evaluate(() => {
      window.__e2eProgressObserver?.disconnect();
      return window.__e2eProgressLines ?? [];
    });
    await this.shot(outcome === 'done' ? '5-done' : '5-error');
    if (outcome === 'error') {
      const [error] = await textsOf(this.session, '.wizard-error-text');
      return { done: false, error, progress };
    }
    const [doneText] = await textsOf(this.session, '.wizard-done .wizard-step-subtitle');
    const [heading] = await textsOf(this.session, '.wizard-done .wizard-step-title');
    const [coverage = null] = await textsOf(this.session, '.wizard-done .wizard-done-coverage');
    const [warning = null] = await textsOf(this.session, '.wizard-done .wizard-done-warning');
    return { done: true, doneText, heading, coverage, warning, progress };
  }

  /** Presses "Open Guide" and waits until the wizard has gone. */
  async openGuide() {
    await clickButton(this.session, 'Open Guide');
    await this.session.waitForPage(() => document.querySelector('.wizard-screen') === null, { what: 'the wizard to close' });
  }

  /** A first run to the guide with one Xtream server that answers: its test all good, its load done. */
  async connectXtream(server, { user, pass }) {
    await this.toDetails('xtream');
    await this.fill('wiz-server', server);
    await this.fill('wiz-username', user);
    await this.fill('wiz-password', pass);
    const tested = await this.testConnection();
    assert.equal(tested.outcome, 'all-ok', `the server test: ${JSON.stringify(tested)}`);
    const load = await this.load();
    assert.ok(load.done, `the load ended with an error: ${load.error}`);
    await this.openGuide();
  }
}


/**
 * A first run again: no stored connection, a new window on the same profile. The old page writes
 * nothing more once cleared: a load still in flight there (a guide retry) would store its connection
 * again before the window closes.
 */
export async function firstRun(harness) {
  await harness.session.evaluate(() => {
    localStorage.clear();
    Storage.prototype.setItem = () => {};
  });
  await harness.restart();
}

/**
 * A first run's wizard with an M3U playlist and an optional guide address, to the end of the
 * load, with the done step's text clear of other text. Resolves with { wizard, load }.
 */
export async function loadM3u(harness, prefix, playlistUrl, guideUrl) {
  const wizard = new Wizard(harness, { prefix });
  await wizard.toDetails('m3u');
  await wizard.fill('wiz-playlist', playlistUrl);
  if (guideUrl) await wizard.fill('wiz-epg', guideUrl);
  const load = await wizard.load();
  assert.deepEqual(await overlappingText(harness.session, '.wizard-card'), [], `text drawn over text on the ${prefix} done step`);
  return { wizard, load };
}

// A small W3C WebDriver client over fetch: just the commands the tests use,
// every request bounded in time.
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { waitFor } from './wait.mjs';

export const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(command, status, error, message) {
    super(`${command}: ${error}: ${message}`);
    this.name = 'WebDriverError';
    this.status = status;
    this.error = error;
    this.detail = message;
  }
}

// Painted without GL compositing, the engine answers a snapshot only after its next paint, and a
// page at rest never paints: a one-pixel mark changes for a moment so one comes.
const paintSoon = `const mark = document.createElement('div');
  mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01';
  document.documentElement.appendChild(mark);
  let n = 0;
  const tick = () => { mark.style.left = (n % 2) + 'px'; if (++n < 60) requestAnimationFrame(tick); else mark.remove(); };
  requestAnimationFrame(tick);`;

export class WebDriverClient {
  constructor(baseUrl, { requestTimeoutMs = 30000 } = {}) {
    this.baseUrl = baseUrl.replace(/\/$/, '');
    this.requestTimeoutMs = requestTimeoutMs;
  }

  async request(method, path, body, { timeoutMs = this.requestTimeoutMs } = {}) {
    const what = `${method} ${path}`;
    let response;
    try {
      response = await fetch(this.baseUrl + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (error) {
      const reason = error?.name === 'TimeoutError' ? `no answer within ${timeoutMs} ms` : error?.cause?.message ?? error.message;
      throw new WebDriverError(what, 0, 'transport', reason);
    }
    const text = await response.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new WebDriverError(what, response.status, 'bad reply', text.slice(0, 300));
    }
    if (!response.ok || json?.value?.error) {
      throw new WebDriverError(what, response.status, json?.value?.error ?? 'unknown error', json?.value?.message ?? text.slice(0, 300));
    }
    return json.value;
  }

  async ready() {
    const value = await this.request('GET', '/status', undefined, { timeoutMs: 2000 });
    return value?.ready !== false;
  }

  /** Creates a session; `timeoutMs` bounds the program's start. */
  async newSession(alwaysMatch, { timeoutMs = 60000 } = {}) {
    const value = await this.request('POST', '/session', { capabilities: { alwaysMatch } }, { timeoutMs });
    return new Session(this, value.sessionId, value.capabilities);
  }
}

export class Session {
  constructor(client, id, capabilities) {
    this.client = client;
    this.id = id;
    this.capabilities = capabilities;
    this.closed = false;
  }

  cmd(method, path, body, options) {
    return this.client.request(method, `/session/${this.id}${path}`, body, options);
  }

  async quit({ timeoutMs = 20000 } = {}) {
    if (this.closed) return;
    this.closed = true;
    await this.client.request('DELETE', `/session/${this.id}`, undefined, { timeoutMs });
  }

  setTimeouts(timeouts) {
    return this.cmd('POST', '/timeouts', timeouts);
  }

  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }

  url() {
    return this.cmd('GET', '/url');
  }

  title() {
    return this.cmd('GET', '/title');
  }

  refresh() {
    return this.cmd('POST', '/refresh', {});
  }

  /** Runs `script` (a function body using `arguments`) synchronously in the page. */
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  /** Runs `script`; it ends by calling `arguments[arguments.length - 1](value)`. */
  executeAsync(script, args = [], { timeoutMs = 30000 } = {}) {
    return this.cmd('POST', '/execute/async', { script, args }, { timeoutMs: timeoutMs + 5000 });
  }

  /** Calls the function `fn` in the page with `args` and returns its (JSON) result. */
  evaluate(fn, ...args) {
    return this.execute(`return (${fn}).apply(null, arguments);`, args);
  }

  /**
   * Awaits the async function `fn` in the page. Resolves with its value, or
   * rejects with a PageRejection carrying what the page's promise rejected with.
   */
  async evaluateAsync(fn, ...args) {
    const script = `
      const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (${fn}).apply(null, args)).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (reason) => done({
          ok: false,
          type: reason instanceof Error ? 'Error' : typeof reason,
          reason: reason instanceof Error ? reason.message : reason,
        }),
      );`;
    const outcome = await this.executeAsync(script, args);
    if (!outcome?.ok) throw new PageRejection(outcome?.reason, outcome?.type);
    return outcome.value;
  }

  /** Polls `fn` in the page until it returns something truthy. */
  waitForPage(fn, { timeoutMs = 15000, intervalMs = 100, what = 'page condition' } = {}, ...args) {
    return waitFor(() => this.evaluate(fn, ...args), { timeoutMs, intervalMs, what });
  }

  async find(selector, { using = 'css selector' } = {}) {
    const value = await this.cmd('POST', '/element', { using, value: selector });
    return new Element(this, elementId(value, selector));
  }

  async findAll(selector, { using = 'css selector' } = {}) {
    const values = await this.cmd('POST', '/elements', { using, value: selector });
    return values.map((v) => new Element(this, elementId(v, selector)));
  }

  /** Waits until `selector` matches, then returns the element. */
  waitForElement(selector, { timeoutMs = 15000, using } = {}) {
    return waitFor(() => this.find(selector, { using }), { timeoutMs, what: `element ${selector}` });
  }

  async click(selector, { using } = {}) {
    await (await this.waitForElement(selector, { using })).click();
  }

  async type(selector, text, { using } = {}) {
    await (await this.waitForElement(selector, { using })).sendKeys(text);
  }

  /** Sends keys to the focused element through the actions API. */
  async pressKeys(...keys) {
    const actions = [];
    for (const key of keys) actions.push({ type: 'keyDown', value: key });
    for (const key of [...keys].reverse()) actions.push({ type: 'keyUp', value: key });
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  /** Saves a PNG of the current view to `file`; returns the bytes. */
  async screenshot(file) {
    await this.cmd('POST', '/execute/sync', { script: paintSoon, args: [] }).catch(() => undefined);
    const data = Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
    if (file) {
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, data);
    }
    return data;
  }

  windowRect() {
    return this.cmd('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }

  maximize() {
    return this.cmd('POST', '/window/maximize', {});
  }

  fullscreen() {
    return this.cmd('POST', '/window/fullscreen', {});
  }
}

function elementId(reference, selector) {
  const id = reference?.[ELEMENT_KEY];
  if (typeof id !== 'string') throw new WebDriverError(`find ${selector}`, 0, 'bad reply', `no element reference in ${JSON.stringify(reference)}`);
  return id;
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  cmd(method, path, body) {
    return this.session.cmd(method, `/element/${this.id}${path}`, body);
  }

  click() {
    return this.cmd('POST', '/click', {});
  }

  clear() {
    return this.cmd('POST', '/clear', {});
  }

  sendKeys(text) {
    return this.cmd('POST', '/value', { text });
  }

  text() {
    return this.cmd('GET', '/text');
  }

  attribute(name) {
    return this.cmd('GET', `/attribute/${encodeURIComponent(name)}`);
  }

  property(name) {
    return this.cmd('GET', `/property/${encodeURIComponent(name)}`);
  }

  displayed() {
    return this.cmd('GET', '/displayed');
  }

  async screenshot(file) {
    await this.session.cmd('POST', '/execute/sync', { script: paintSoon, args: [] }).catch(() => undefined);
    const data = Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
    if (file) {
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, data);
    }
    return data;
  }

  toJSON() {
    return { [ELEMENT_KEY]: this.id };
  }
}

/** What a page-side promise rejected with. */
export class PageRejection extends Error {
  constructor(reason, type) {
    super(typeof reason === 'string' ? reason : JSON.stringify(reason));
    this.name = 'PageRejection';
    this.reason = reason;
    this.type = type;
  }
}

/** WebDriver key codes for pressKeys. */
export const Keys = {
  Enter: '\uE007',
  Escape: '\uE00C',
  Tab: '\uE004',
  Backspace: '\uE003',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  Home: '\uE011',
  End: '\uE010',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  F11: '\uE03B',
};

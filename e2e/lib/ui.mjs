// Driving the real interface: buttons found by their text, waited for until
// they can be pressed, and clicked through WebDriver (real pointer events).

/** An XPath string literal for any text (quotes included). */
export function xpathLiteral(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat(${text.split("'").map((part) => `'${part}'`).join(`, "'", `)})`;
}

/** XPath of a button whose normalised text is `text`, optionally only among buttons with class `cls`. */
export function buttonXPath(text, cls) {
  const classTest = cls ? `[contains(concat(' ', normalize-space(@class), ' '), ' ${cls} ')]` : '';
  return `//button${classTest}[normalize-space(.)=${xpathLiteral(text)}]`;
}

/** Waits until a shown, enabled button matches the XPath, then clicks it. */
export async function clickXPath(session, xpath, { timeoutMs = 15000, what = xpath } = {}) {
  await session.waitForPage(
    (x) => {
      const node = document.evaluate(x, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      if (node === null || node.disabled || node.getClientRects().length === 0) return false;
      // A button still sliding in moves between the press and the release, and the click lands on
      // what holds it: wait until no animation with an end moves it or what holds it.
      const moving = document.getAnimations().some((animation) => {
        const target = animation.effect?.target;
        return (
          animation.playState === 'running' &&
          target instanceof Element &&
          target.contains(node) &&
          Number.isFinite(animation.effect.getComputedTiming().endTime)
        );
      });
      if (moving) return false;
      // The driver scrolls only the page, not a scrolling card, into view.
      node.scrollIntoView({ block: 'center', inline: 'nearest' });
      return true;
    },
    { timeoutMs, what: `${what} to be enabled` },
    xpath,
  );
  await (await session.find(xpath, { using: 'xpath' })).click();
}

/** Clicks the enabled button that reads `text`. */
export function clickButton(session, text, options = {}) {
  return clickXPath(session, buttonXPath(text, options.cls), { what: `button "${text}"`, ...options });
}

/** Whether a button reading `text` is present and enabled (null when there is none). */
export function buttonEnabled(session, text) {
  return session.evaluate((x) => {
    const node = document.evaluate(x, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return node === null ? null : !node.disabled;
  }, buttonXPath(text));
}

/** Text content of every element matching `css`, trimmed. */
export function textsOf(session, css) {
  return session.evaluate((c) => [...document.querySelectorAll(c)].map((e) => e.textContent.trim()), css);
}

/** Waits until an element matching `css` reads `text` (or matches it, for a RegExp source with `regex`). */
export function waitForText(session, css, text, { timeoutMs = 15000, regex = false } = {}) {
  return session.waitForPage(
    (c, t, r) => [...document.querySelectorAll(c)].some((e) => (r ? new RegExp(t).test(e.textContent) : e.textContent.trim() === t)),
    { timeoutMs, what: `${css} to read ${JSON.stringify(text)}` },
    css,
    text,
    regex,
  );
}

/** Every localStorage entry of the page, as { key: value }. */
export function localStorageEntries(session) {
  return session.evaluate(() => {
    const out = {};
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      out[key] = localStorage.getItem(key);
    }
    return out;
  });
}

/** Page function: one record of an object store, or null (the database is never created here). */
export async function pageIndexedDbGet(dbName, storeName, key) {
  let created = false;
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open(dbName);
    // A database that does not exist yet must stay that way, or the program's own first open
    // would find it without its stores.
    open.onupgradeneeded = () => {
      created = true;
      open.transaction.abort();
    };
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => (created ? resolve(null) : reject(String(open.error)));
  });
  if (db === null) return { exists: false, record: null };
  try {
    if (!db.objectStoreNames.contains(storeName)) return { exists: true, version: db.version, stores: [...db.objectStoreNames], record: null };
    const record = await new Promise((resolve, reject) => {
      const get = db.transaction(storeName, 'readonly').objectStore(storeName).get(key);
      get.onsuccess = () => resolve(get.result ?? null);
      get.onerror = () => reject(String(get.error));
    });
    return { exists: true, version: db.version, stores: [...db.objectStoreNames], record };
  } finally {
    db.close();
  }
}

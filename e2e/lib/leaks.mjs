// Looking for a credential in what the program shows, logs and copies: the secret in every form a text
// may carry it (raw, percent-encoded in either hex case, "+" for space, JSON-escaped).

/** Every character outside letters, digits and - _ . ~ as %XX, in the given hex case. */
export function encodeAll(text, { lower = false } = {}) {
  const out = encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
  return lower ? out.replace(/%[0-9A-F]{2}/g, (e) => e.toLowerCase()) : out;
}

/** The forms of `secret` to search for, each with a name. */
export function secretForms(secret) {
  const forms = {
    raw: secret,
    'encodeURIComponent': encodeURIComponent(secret),
    'percent, upper hex': encodeAll(secret),
    'percent, lower hex': encodeAll(secret, { lower: true }),
    '+ for space': encodeAll(secret).replace(/%20/g, '+'),
    'form encoding': new URLSearchParams({ s: secret }).toString().slice(2),
    'JSON-escaped': JSON.stringify(secret).slice(1, -1),
  };
  const seen = new Set();
  return Object.entries(forms).filter(([, form]) => !seen.has(form) && seen.add(form));
}

/**
 * Where `secret` shows up in `texts` ({ place: text }): a list of "place: form name at …context…".
 * `fragments` are pieces of the secret (its letter runs, say) that no encoding changes, so a cut
 * secret is found too.
 */
export function leaksOf(secret, texts, { fragments = [] } = {}) {
  const found = [];
  const needles = [...secretForms(secret), ...fragments.map((f) => [`fragment ${JSON.stringify(f)}`, f])];
  for (const [place, text] of Object.entries(texts)) {
    const body = String(text ?? '');
    for (const [name, needle] of needles) {
      const at = body.indexOf(needle);
      if (at >= 0) found.push(`${place}: ${name} at …${body.slice(Math.max(0, at - 60), at + needle.length + 20)}…`);
    }
  }
  return found;
}

/** Page function: every text the page shows (its rendered text and the tooltip-like attributes). */
export function shownTexts() {
  const parts = [document.title, document.body?.innerText ?? ''];
  for (const el of document.querySelectorAll('[title], [aria-label], [alt], [placeholder]')) {
    for (const name of ['title', 'aria-label', 'alt', 'placeholder']) {
      const value = el.getAttribute(name);
      if (value) parts.push(value);
    }
  }
  return parts.join('\n');
}

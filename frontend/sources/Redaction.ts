// Redaction: the one place that strips credentials from any text that is shown, logged or copied.

export interface KnownCredentials {
  username?: string;
  password?: string;
}

let activeKnown: KnownCredentials | undefined;

/** Remembers the active connection's user name and password so every later redaction hides them. */
export function setKnownCredentials(known: KnownCredentials | null | undefined): void {
  activeKnown = known ? { username: known.username, password: known.password } : undefined;
}

export function knownCredentials(): KnownCredentials | undefined {
  return activeKnown;
}

const REDACTED = '[redacted]';
const REDACTED_QUERY = encodeURIComponent(REDACTED); // "%5Bredacted%5D", as the URL writer puts it
const SECRET_QUERY_NAME = /user|pass|token|key|auth|session/i;
// Xtream puts user name and password as the two segments after these words.
const CREDENTIAL_PATHS = [/\/live\/[^/]+\/[^/]+\//, /\/movie\/[^/]+\/[^/]+\//, /\/series\/[^/]+\/[^/]+\//, /\/timeshift\/[^/]+\/[^/]+\//];
// A URL inside a text: from the scheme to the next white space or ")".
const URL_RUN = /https?:\/\/[^\s)]*/g;
// Generic URI split: scheme, authority, path, query, fragment.
const URI_PARTS = /^([A-Za-z][A-Za-z0-9+.-]*:)?(\/\/[^/?#]*)?([^?#]*)(\?[^#]*)?(#[\s\S]*)?$/;

function decoded(component: string, plusIsSpace = false): string {
  const text = plusIsSpace ? component.replace(/\+/g, ' ') : component;
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function matchesKnown(component: string, secret: string | undefined, plusIsSpace = false): boolean {
  if (!secret) return false;
  return component === secret || decoded(component, plusIsSpace) === secret;
}

function redactPath(path: string, known: KnownCredentials | undefined): string {
  let out = path;
  for (const form of CREDENTIAL_PATHS) {
    out = out.replace(form, (stretch) => '/' + stretch.split('/')[1] + '/[user]/[password]/');
  }
  if (!known?.username && !known?.password) return out;
  return out
    .split('/')
    .map((segment) => {
      if (matchesKnown(segment, known.username)) return '[user]';
      if (matchesKnown(segment, known.password)) return '[password]';
      return segment;
    })
    .join('/');
}

// Works on the query text (without "?"), leaving every parameter that is not secret as it was written.
function redactQuery(query: string, known: KnownCredentials | undefined, replacement: string): string {
  return query
    .split('&')
    .map((param) => {
      const eq = param.indexOf('=');
      const name = eq < 0 ? param : param.slice(0, eq);
      const value = eq < 0 ? '' : param.slice(eq + 1);
      if (name === '' && value === '') return param;
      const secretName = SECRET_QUERY_NAME.test(decoded(name, true));
      const secretValue = matchesKnown(value, known?.username, true) || matchesKnown(value, known?.password, true);
      return secretName || secretValue ? name + '=' + replacement : param;
    })
    .join('&');
}

function redactParsed(url: URL, known: KnownCredentials | undefined): string {
  if (url.username !== '') url.username = REDACTED;
  if (url.password !== '') url.password = REDACTED;
  const path = redactPath(url.pathname, known);
  if (path !== url.pathname) url.pathname = path;
  if (url.search.length > 1) url.search = redactQuery(url.search.slice(1), known, REDACTED_QUERY);
  return url.href;
}

// For text the URL parser refuses: same rules, applied to the raw pieces, nothing re-encoded.
function redactRaw(text: string, known: KnownCredentials | undefined): string {
  const parts = URI_PARTS.exec(text);
  if (!parts) return redactPath(text, known);
  const [, scheme = '', authorityPart = '', path = '', queryPart = '', fragment = ''] = parts;
  let authority = authorityPart;
  const at = authority.lastIndexOf('@');
  if (at >= 0) {
    const userinfo = authority.slice(2, at);
    const colon = userinfo.indexOf(':');
    const user = colon < 0 ? userinfo : userinfo.slice(0, colon);
    const pass = colon < 0 ? undefined : userinfo.slice(colon + 1);
    const userOut = user === '' ? '' : REDACTED;
    const passOut = pass === undefined ? '' : ':' + (pass === '' ? '' : REDACTED);
    authority = '//' + userOut + passOut + authority.slice(at);
  }
  const query = queryPart === '' ? '' : '?' + redactQuery(queryPart.slice(1), known, REDACTED);
  return scheme + authority + redactPath(path, known) + query + fragment;
}

/**
 * The URL with its credentials hidden: user information, the two segments after "/live/" (and the other
 * Xtream stream paths), credential-like query values, and the known user name and password wherever they
 * form a whole path segment or query value. Never throws.
 */
export function streamUrlRedacted(url: string, known: KnownCredentials | undefined = activeKnown): string {
  const text = String(url);
  let parsed: URL | undefined;
  try {
    parsed = new URL(text);
  } catch {
    parsed = undefined;
  }
  try {
    return parsed ? redactParsed(parsed, known) : redactRaw(text, known);
  } catch {
    return redactRaw(text, known);
  }
}

/** Replaces every URL in the text by its redacted form; the rest of the text is left as it is. */
export function redactText(text: string, known: KnownCredentials | undefined = activeKnown): string {
  return String(text).replace(URL_RUN, (run) => streamUrlRedacted(run, known));
}

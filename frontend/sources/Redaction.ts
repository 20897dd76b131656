// Redaction: the one place that strips credentials from any text that is shown, logged or copied.
// Only credential characters change; everything else of the text stays as it was written.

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
const REDACTED_ENCODED = '%5Bredacted%5D'; // as the URL writer puts it, so a URL stays a URL
// Stands for the known password between finding it and writing the text out, so a URL's parts still
// see where it was (a path segment becomes "[password]", a query value the query's form).
const PASSWORD_MARK = '\uE000';
const SECRET_NAME_PART = /user|pass|token|key|auth|session|secret|signature/i;
// Short names that are secret only as a whole name (not inside "url", "type" or "signal").
const SECRET_WHOLE_NAME = /^(?:u|p|pw|pwd|sig)$/i;
// Xtream puts user name and password as the two segments after these words.
const CREDENTIAL_PATH = /\/(live|movie|series|timeshift)\/[^/]+\/[^/]+\//i;
// Xtream panels' short stream form: /USER/PASS/ID[.ext] right after the authority (and what lies below it).
const SHORT_STREAM_PATH = /^\/[^/]+\/[^/]+(\/\d+(?:\.[A-Za-z0-9]+)?(?:\/.*)?)$/;
// A scheme with "//" (any scheme), or http(s) without it, which URL parsers read the same way.
const URL_START = /(?:[A-Za-z][A-Za-z0-9+.-]*:[/\\]{2}|\bhttps?:)/gi;
const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const SPECIAL_SCHEME = /^(?:https?|wss?|ftp)$/i;
// Characters that end a URL inside a text: white space and what a URL never holds unencoded.
const URL_STOP = /[\s"<>`{}|^]/;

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
  if (secret === activePassword && component === PASSWORD_MARK) return true;
  return component === secret || decoded(component, plusIsSpace) === secret;
}

// ---- the known password, in whatever form a text may carry it ----

function hexDigitPattern(digit: number): string {
  const upper = digit.toString(16).toUpperCase();
  return digit < 10 ? upper : '[' + upper + upper.toLowerCase() + ']';
}

function hexPattern(value: number, digits: number): string {
  let out = '';
  for (let shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hexDigitPattern((value >> shift) & 0xf);
  return out;
}

function escapeRegExp(text: string): string {
  return text.replace(/[\\^$.*+?()[\]{}|/-]/g, '\\$&');
}

// One character: raw, percent-encoded per UTF-8 byte (either hex case, "%" itself encoded again
// too), "+" for a space, or as JSON writes it.
function characterPattern(char: string): string {
  const forms: string[] = [];
  // JSON's two-character escapes first, so a backslash is not taken for the raw one alone.
  if (char === '"' || char === '\\' || char === '/') forms.push('\\\\' + escapeRegExp(char));
  forms.push(escapeRegExp(char));
  const bytes = new TextEncoder().encode(char);
  forms.push(Array.from(bytes, (byte) => '%(?:25)?' + hexPattern(byte, 2)).join(''));
  if (char === ' ') forms.push('\\+');
  let units = '';
  for (let i = 0; i < char.length; i++) units += '\\\\u' + hexPattern(char.charCodeAt(i), 4);
  forms.push(units);
  return '(?:' + forms.join('|') + ')';
}

let passwordPatternFor: string | undefined;
let passwordPattern: RegExp | undefined;

function passwordForms(password: string): RegExp {
  if (passwordPatternFor !== password || passwordPattern === undefined) {
    passwordPattern = new RegExp(Array.from(password, characterPattern).join(''), 'g');
    passwordPatternFor = password;
  }
  passwordPattern.lastIndex = 0;
  return passwordPattern;
}

let activePassword: string | undefined;

// Characters that split a URL into its parts or end it inside a text. A password written raw with one of
// them would take a URL apart wrongly, so such a password is hidden before the URL is read.
const URL_STRUCTURE = /[\s/\\?#&;=@:()"'<>`{}|^[\]]/;
// What this module writes in place of a secret: never taken for the password again.
const PLACEHOLDER = /\[(?:redacted|user|password)\]|%5Bredacted%5D/gi;

interface Range {
  start: number;
  end: number;
}

function placeholders(text: string): Range[] {
  const ranges: Range[] = [];
  PLACEHOLDER.lastIndex = 0;
  for (let match = PLACEHOLDER.exec(text); match !== null; match = PLACEHOLDER.exec(text)) {
    ranges.push({ start: match.index, end: match.index + match[0].length });
  }
  return ranges;
}

function within(ranges: readonly Range[], start: number, end: number): boolean {
  return ranges.some((range) => start >= range.start && end <= range.end && end > start);
}

/**
 * Hides the known password, before any URL of the text is read, where it is written raw with a
 * character that would take the URL apart, and only where it stands as a whole token (and is not the
 * scheme a URL begins with).
 */
function markStructuralPassword(text: string, known: KnownCredentials | undefined): string {
  activePassword = known?.password || undefined;
  const password = activePassword;
  if (password === undefined) return text;
  const kept = placeholders(text);
  return text.replace(passwordForms(password), (found: string, offset: number) => {
    const end = offset + found.length;
    if (!URL_STRUCTURE.test(found) || within(kept, offset, end) || !standsAlone(text, offset, end, password)) return found;
    URL_START.lastIndex = offset;
    const scheme = URL_START.exec(text);
    if (scheme !== null && scheme.index === offset) return found;
    return PASSWORD_MARK;
  });
}

/**
 * The text of [from, to) with the known password hidden where it stands as a whole token, in any form;
 * the ranges given (placeholders, the hosts of the text's URLs) keep their text.
 */
function hideStandalone(text: string, from = 0, to = text.length, keep: readonly Range[] = placeholders(text)): string {
  const password = activePassword;
  if (password === undefined || from >= to) return text.slice(from, to);
  const forms = passwordForms(password);
  let out = '';
  let done = from;
  forms.lastIndex = from;
  for (let match = forms.exec(text); match !== null && match.index < to; match = forms.exec(text)) {
    const start = match.index;
    const end = start + match[0].length;
    if (match[0] === '') {
      forms.lastIndex++;
      continue;
    }
    if (end > to || within(keep, start, end) || !standsAlone(text, start, end, password)) continue;
    out += text.slice(done, start) + PASSWORD_MARK;
    done = end;
  }
  return out + text.slice(done, to);
}

// ---- whole tokens ----

// "_" joins words too: "get_live_streams" holds no password "live".
const LETTER_OR_DIGIT = /[\p{L}\p{N}_]/u;
// An escape that ends (or starts) next to the password stands for one character: a percent escape
// (encoded twice too), a JSON \u escape, or one of JSON's two-character escapes.
const ESCAPE_BEFORE = /(?:%(?:25)?([0-9A-Fa-f]{2})|\\u([0-9A-Fa-f]{4})|\\([\\"/bfnrt]))$/;
const ESCAPE_AFTER = /^(?:%(?:25)?([0-9A-Fa-f]{2})|\\u([0-9A-Fa-f]{4})|\\([\\"/bfnrt]))/;

// Whether the escape (or plain character) beside the password is a letter or a digit.
function escapedIsLetterOrDigit(match: RegExpExecArray): boolean {
  if (match[3] !== undefined) return false;
  const code = parseInt(match[1] ?? match[2], 16);
  // A byte of a multi-byte UTF-8 character: a letter of some script, most likely.
  if (match[1] !== undefined && code >= 0x80) return true;
  return LETTER_OR_DIGIT.test(String.fromCharCode(code));
}

function letterOrDigitBefore(text: string, at: number): boolean {
  const before = text.slice(Math.max(0, at - 6), at);
  const escape = ESCAPE_BEFORE.exec(before);
  if (escape) return escapedIsLetterOrDigit(escape);
  const last = Array.from(before).at(-1);
  return last !== undefined && LETTER_OR_DIGIT.test(last);
}

function letterOrDigitAfter(text: string, at: number): boolean {
  const after = text.slice(at, at + 6);
  const escape = ESCAPE_AFTER.exec(after);
  if (escape) return escapedIsLetterOrDigit(escape);
  const first = Array.from(after)[0];
  return first !== undefined && LETTER_OR_DIGIT.test(first);
}

/**
 * Whether the password found at [start, end) of the text stands alone: it does not continue a word
 * with its first or last character ("p" inside "response", "pass" inside "password" do).
 */
function standsAlone(text: string, start: number, end: number, password: string): boolean {
  const chars = Array.from(password);
  if (LETTER_OR_DIGIT.test(chars[0]) && letterOrDigitBefore(text, start)) return false;
  if (LETTER_OR_DIGIT.test(chars[chars.length - 1]) && letterOrDigitAfter(text, end)) return false;
  return true;
}

function unmark(text: string): string {
  return text.indexOf(PASSWORD_MARK) < 0 ? text : text.split(PASSWORD_MARK).join(REDACTED);
}

// ---- the parts of a URL ----

function redactPath(path: string, known: KnownCredentials | undefined, shortForm: boolean): string {
  let out = path.replace(CREDENTIAL_PATH, (_stretch, word: string) => '/' + word + '/[user]/[password]/');
  const short = out === path && shortForm ? SHORT_STREAM_PATH.exec(path) : null;
  if (short) out = '/[user]/[password]' + short[1];
  if (!known?.username && !known?.password) return out;
  return out
    .split('/')
    .map((segment, index, segments) => {
      // The path word before the stream form's pieces is no credential, whatever the password is.
      if (segments[index + 1] === '[user]' && /^(?:live|movie|series|timeshift)$/i.test(segment)) return segment;
      if (matchesKnown(segment, known.username)) return '[user]';
      if (matchesKnown(segment, known.password)) return '[password]';
      return segment;
    })
    .join('/');
}

function isSecretName(name: string): boolean {
  const plain = decoded(name, true);
  return SECRET_NAME_PART.test(plain) || SECRET_WHOLE_NAME.test(plain);
}

// Query or fragment text (without "?" or "#"): only the values of secret parameters change.
function redactParams(params: string, known: KnownCredentials | undefined, replacement: string): string {
  return params.replace(/[^&;]+/g, (param) => {
    const eq = param.indexOf('=');
    if (eq < 0) return hideStandalone(param);
    const name = param.slice(0, eq);
    const value = param.slice(eq + 1);
    if (value === '' || value === replacement) return param;
    const secret =
      isSecretName(name) || matchesKnown(value, known?.username, true) || matchesKnown(value, known?.password, true);
    // A value may carry a whole URL of its own, encoded: the password stays hidden inside it.
    return secret ? name + '=' + replacement : name + '=' + hideStandalone(value);
  });
}

function parses(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

function redactUserinfo(userinfo: string, replacement: string): string {
  const colon = userinfo.indexOf(':');
  const user = colon < 0 ? userinfo : userinfo.slice(0, colon);
  const userOut = user === '' ? '' : replacement;
  if (colon < 0) return userOut;
  return userOut + ':' + (colon === userinfo.length - 1 ? '' : replacement);
}

// Path, query and fragment of a text without scheme and authority.
function redactRest(rest: string, known: KnownCredentials | undefined, replacement: string, shortForm: boolean): string {
  const query = rest.indexOf('?');
  const hash = rest.indexOf('#');
  const pathEnd = Math.min(query < 0 ? rest.length : query, hash < 0 ? rest.length : hash);
  let out = redactPath(rest.slice(0, pathEnd), known, shortForm);
  if (query >= 0 && (hash < 0 || query < hash)) {
    const queryEnd = hash < 0 ? rest.length : hash;
    out += '?' + redactParams(rest.slice(query + 1, queryEnd), known, replacement);
  }
  if (hash >= 0) out += '#' + redactParams(rest.slice(hash + 1), known, replacement);
  return out;
}

function redactUrl(text: string, known: KnownCredentials | undefined): string {
  const replacement = parses(text) ? REDACTED_ENCODED : REDACTED;
  const scheme = SCHEME.exec(text);
  if (!scheme) return redactRest(text, known, replacement, false);
  let at = scheme[0].length;
  const slashes = /^[/\\]*/.exec(text.slice(at))![0];
  // Only http(s) and their kind take an authority without "//".
  if (slashes.length < 2 && !SPECIAL_SCHEME.test(scheme[1])) {
    return text.slice(0, at) + redactRest(text.slice(at), known, replacement, false);
  }
  at += slashes.length;
  const authorityEnd = text.slice(at).search(/[/\\?#]/);
  const end = authorityEnd < 0 ? text.length : at + authorityEnd;
  let authority = text.slice(at, end);
  const userinfoEnd = authority.lastIndexOf('@');
  if (userinfoEnd >= 0) authority = redactUserinfo(authority.slice(0, userinfoEnd), replacement) + authority.slice(userinfoEnd);
  return text.slice(0, at) + authority + redactRest(text.slice(end), known, replacement, true);
}

/**
 * The URL with its credentials hidden: user information, the two segments after "/live/" (and the other
 * Xtream stream paths) or before a numeric stream id, secret query and fragment values, the known user
 * name and password wherever they form a whole path segment or parameter value, and the known password
 * wherever it stands as a whole token in the query or the fragment, in any encoding. Scheme, host, path
 * words and parameter names stay as written. Never throws.
 */
export function streamUrlRedacted(url: string, known: KnownCredentials | undefined = activeKnown): string {
  const text = markStructuralPassword(String(url), known);
  try {
    return unmark(redactUrl(text, known));
  } catch {
    return unmark(hideStandalone(text.replace(CREDENTIAL_PATH, (_stretch, word: string) => '/' + word + '/[user]/[password]/')));
  }
}

// Whether the text from `at` on is only closing punctuation up to its end or a stop character.
function onlyClosingPunctuation(text: string, at: number): boolean {
  for (let i = at; i < text.length; i++) {
    const char = text[i];
    if (URL_STOP.test(char)) return true;
    if (!/[.,;:!?)\]']/.test(char)) return false;
  }
  return true;
}

// The URL that starts at `start`: up to a stop character, or a ")" that closes no "(" of the URL and
// ends the run ("(http://h/x): refused"); a ")" with more URL after it stays in ("/a)%26b/").
function urlEnd(text: string, start: number): number {
  let depth = 0;
  for (let i = start; i < text.length; i++) {
    const char = text[i];
    if (URL_STOP.test(char)) return i;
    if (char === '(') depth++;
    else if (char === ')') {
      if (depth > 0) depth--;
      else if (onlyClosingPunctuation(text, i + 1)) return i;
    }
  }
  return text.length;
}

// The host of the URL that starts the text, as written ("" when it has none).
function hostOf(url: string): string {
  const authority = /^[A-Za-z][A-Za-z0-9+.-]*:[/\\]*([^/\\?#]*)/.exec(url);
  if (!authority) return '';
  const host = authority[1].slice(authority[1].lastIndexOf('@') + 1);
  return host.replace(/:\d*$/, '');
}

// Where the given hosts occur in the text as whole words: a network error names the host again.
function hostRanges(text: string, hosts: ReadonlySet<string>): Range[] {
  const ranges: Range[] = [];
  for (const host of hosts) {
    if (host === '') continue;
    for (let at = text.indexOf(host); at >= 0; at = text.indexOf(host, at + 1)) {
      const end = at + host.length;
      if (!/[A-Za-z0-9-]/.test(text[at - 1] ?? '') && !/[A-Za-z0-9-]/.test(text[end] ?? '')) ranges.push({ start: at, end });
    }
  }
  return ranges;
}

/**
 * Redacts every URL in the text by its parts, then hides the known password elsewhere where it stands
 * as a whole token; the rest stays as it is. The scheme, host and parameter names of a URL stay readable
 * whatever the password is.
 */
export function redactText(text: string, known: KnownCredentials | undefined = activeKnown): string {
  const source = markStructuralPassword(String(text), known);
  const urls: Range[] = [];
  const hosts = new Set<string>();
  URL_START.lastIndex = 0;
  for (let match = URL_START.exec(source); match !== null; match = URL_START.exec(source)) {
    const start = match.index;
    // A scheme is a whole word: "xhttp:" is not one.
    if (start > 0 && /[A-Za-z0-9+.-]/.test(source[start - 1])) continue;
    const end = urlEnd(source, start);
    urls.push({ start, end });
    hosts.add(hostOf(source.slice(start, end)));
    URL_START.lastIndex = Math.max(end, start + 1);
  }
  const keep = [...placeholders(source), ...hostRanges(source, hosts)];
  let out = '';
  let done = 0;
  for (const { start, end } of urls) {
    const url = source.slice(start, end);
    let redacted: string;
    try {
      redacted = redactUrl(url, known);
    } catch {
      // A URL that could not be taken apart keeps the password hidden wherever it stands alone.
      redacted = hideStandalone(url);
    }
    out += hideStandalone(source, done, start, keep) + redacted;
    done = end;
  }
  return unmark(out + hideStandalone(source, done, source.length, keep));
}

/**
 * A failure as an Error whose message is redacted: failure texts name the request URL (the shell's do, and
 * so do the URL and Request parsers), so they are redacted before they leave.
 */
export function redactedError(failure: unknown, known: KnownCredentials | undefined = activeKnown): Error {
  const text = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : String(failure);
  return new Error(redactText(text, known));
}

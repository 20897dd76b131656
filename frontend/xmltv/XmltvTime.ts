// Reads XMLTV time stamps ("YYYYMMDDhhmmss [+-]hhmm", or the same cut after any whole field)
// into epoch milliseconds.
//
// Every field is checked and the instant is computed arithmetically: engines disagree on what
// their lenient date parsers accept (day 30 of February, hour 24, a 60th second), so none is used.

import { decodeUtf8 } from './Utf8Text';

const msPerMinute = 60_000;
const msPerDay = 86_400_000;

// The time is read from text through this; NaN past the end is no digit.
let fromText = '';
const textCode = (at: number): number => fromText.charCodeAt(at);
// Or from ASCII bytes; undefined past the end is no digit either.
let fromBytes: Uint8Array = new Uint8Array(0);
const byteCode = (at: number): number => fromBytes[at];

function digit(code: (at: number) => number, at: number): number {
  const d = code(at) - 48;
  return d >= 0 && d <= 9 ? d : -1;
}

/** Reads `count` decimal digits at `at`, or -1 when any of them is missing. */
function digits(code: (at: number) => number, at: number, count: number): number {
  let value = 0;
  for (let i = 0; i < count; i++) {
    const d = digit(code, at + i);
    if (d < 0) return -1;
    value = value * 10 + d;
  }
  return value;
}

const otherSpace = /\s/;

function isSpace(code: number): boolean {
  if (code === 32 || (code >= 9 && code <= 13)) return true;
  return code > 127 && otherSpace.test(String.fromCharCode(code));
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) {
    const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
    return leap ? 29 : 28;
  }
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

/** Days from 1970-01-01 to the given proleptic Gregorian date. */
function daysFromCivil(year: number, month: number, day: number): number {
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yearOfEra = y - era * 400;
  const dayOfYear = Math.floor((153 * (month > 2 ? month - 3 : month + 9) + 2) / 5) + day - 1;
  const dayOfEra = yearOfEra * 365 + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100) + dayOfYear;
  return era * 146_097 + dayOfEra - 719_468;
}

/** Epoch milliseconds of an XMLTV time stamp, or 0 when the text is unreadable. */
export function parseXmltvTime(text: string): number {
  return parseXmltvTimeAt(text, 0, text.length);
}

/** parseXmltvTime of text.slice(start, end), read in place. */
export function parseXmltvTimeAt(text: string, start: number, end: number): number {
  fromText = text;
  return timeOf(textCode, start, end);
}

/** parseXmltvTime of the UTF-8 bytes bytes[start, end), read in place while they are ASCII. */
export function parseXmltvTimeBytes(bytes: Uint8Array, start: number, end: number): number {
  for (let i = start + 14; i < end; i++) {
    // Past the digits a non-ASCII character may be a space to skip: read the text itself.
    if (bytes[i] >= 0x80) return parseXmltvTime(decodeUtf8(bytes.subarray(start, end)));
  }
  // Nearly every guide writes all fourteen digits: that road stays as short as it can be.
  const time = timeOfBytes(bytes, start, end);
  return time !== 0 ? time : shortTimeOfBytes(bytes, start, end);
}

/** A time of fewer than fourteen digits in ASCII bytes, or 0: rare, so read through the code function. */
function shortTimeOfBytes(bytes: Uint8Array, start: number, end: number): number {
  for (let i = start; i < end; i++) {
    if (bytes[i] >= 0x80) return parseXmltvTime(decodeUtf8(bytes.subarray(start, end)));
  }
  fromBytes = bytes;
  return timeOf(byteCode, start, end);
}

/** digits() over bytes: a call through `code` per digit costs the scan dearly in JSC. */
function byteDigits(bytes: Uint8Array, at: number, count: number): number {
  let value = 0;
  for (let i = 0; i < count; i++) {
    const d = bytes[at + i] - 48;
    if (!(d >= 0 && d <= 9)) return -1;
    value = value * 10 + d;
  }
  return value;
}

// A time may stop after any whole field ("some initial substring" of YYYYMMDDhhmmss): after the
// year, month, day, hour or minute. Fields left out are the first month or day, hour, minute or
// second 0. Past fourteen digits the rest is ignored, as it always was.
function isShortForm(digits: number): boolean {
  return digits === 4 || digits === 6 || digits === 8 || digits === 10 || digits === 12;
}

/** timeOf over ASCII bytes of fourteen digits, read without the code function. */
function timeOfBytes(bytes: Uint8Array, start: number, end: number): number {
  if (end - start < 14) return 0;
  let at = start + 14;
  while (at < end && isSpace(bytes[at])) at++;
  const sign = at < end ? bytes[at] : -1;
  const offset = sign === 43 || sign === 45 ? at + 5 <= end : false;
  return instantOf(
    byteDigits(bytes, start, 4),
    byteDigits(bytes, start + 4, 2),
    byteDigits(bytes, start + 6, 2),
    byteDigits(bytes, start + 8, 2),
    byteDigits(bytes, start + 10, 2),
    byteDigits(bytes, start + 12, 2),
    sign,
    offset ? byteDigits(bytes, at + 1, 2) : -1,
    offset ? byteDigits(bytes, at + 3, 2) : -1,
  );
}

function timeOf(code: (at: number) => number, start: number, end: number): number {
  let n = 0;
  while (start + n < end && n < 14 && digit(code, start + n) >= 0) n++;
  if (n < 14 && !isShortForm(n)) return 0;
  let at = start + n;
  while (at < end && isSpace(code(at))) at++;
  const sign = at < end ? code(at) : -1;
  const offset = sign === 43 || sign === 45 ? at + 5 <= end : false;
  const offsetHours = offset ? digits(code, at + 1, 2) : -1;
  const offsetMins = offset ? digits(code, at + 3, 2) : -1;
  if (n < 14 && at === start + n && at < end && !(offsetHours >= 0 && offsetMins >= 0)) return 0;
  return instantOf(
    digits(code, start, 4),
    n > 4 ? digits(code, start + 4, 2) : 1,
    n > 6 ? digits(code, start + 6, 2) : 1,
    n > 8 ? digits(code, start + 8, 2) : 0,
    n > 10 ? digits(code, start + 10, 2) : 0,
    n > 12 ? digits(code, start + 12, 2) : 0,
    sign,
    offsetHours,
    offsetMins,
  );
}

/** The instant of the fields read (-1: a field's digits are missing), or 0 when any is out of range. */
function instantOf(
  year: number,
  month: number,
  day: number,
  hour: number,
  minute: number,
  second: number,
  sign: number,
  offsetHours: number,
  offsetMins: number,
): number {
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
  let offsetMinutes = 0;
  // Only a full four-digit offset is read; anything shorter leaves the time in UTC.
  if (offsetHours >= 0 && offsetMins >= 0) {
    if (offsetHours > 23 || offsetMins > 59) return 0;
    offsetMinutes = (sign === 45 ? -1 : 1) * (offsetHours * 60 + offsetMins);
  }
  const local =
    daysFromCivil(year, month, day) * msPerDay + ((hour * 60 + minute) * 60 + second) * 1000;
  return local - offsetMinutes * msPerMinute;
}

// Readers for the fields of a provider's JSON replies. Each yields the type it names, or undefined: a
// value of any other shape (an object such as {"toString":1}, a list, a boolean) never reaches a record
// that later code turns into text or compares as a number.

const NUMBER_TEXT = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/** Text as written; a finite number as its text (providers mix the two). */
export function textField(value: unknown): string | undefined {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return undefined;
}

/** Text that is not empty once trimmed, else undefined. */
export function nonEmptyTextField(value: unknown): string | undefined {
  const text = textField(value);
  return text === undefined || text.trim() === '' ? undefined : text;
}

/** A finite number, or a text that reads as one (real servers send numbers as texts too). */
export function numberField(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value !== 'string') return undefined;
  const text = value.trim();
  if (!NUMBER_TEXT.test(text)) return undefined;
  const number = Number(text);
  return Number.isFinite(number) ? number : undefined;
}

/**
 * An identifier kept as the provider wrote it (a number and its text do not match each other): a whole
 * number that survives JSON exactly, or a text that is not blank.
 */
export function idField(value: unknown): number | string | undefined {
  if (typeof value === 'number') return Number.isSafeInteger(value) ? value : undefined;
  if (typeof value === 'string') return value.trim() === '' ? undefined : value;
  return undefined;
}

/** A channel number as written when it reads as a number; null stays null. */
export function channelNumberField(value: unknown): number | string | null | undefined {
  if (value === null) return null;
  return numberField(value) === undefined ? undefined : (value as number | string);
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

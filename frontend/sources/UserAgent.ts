// The one cleaning of a user-typed User-Agent, shared by the setup wizard and the settings.

// C0 controls, DEL and C1 controls. A single one of them (a pasted line break, a tab) makes the
// header value invalid, and then every request to the provider fails.
const CONTROL_CHARACTERS = /\p{Cc}/gu;

/** The text without control characters and without surrounding white space; "" means none. */
export function cleanUserAgent(text: string | null | undefined): string {
  if (typeof text !== 'string') return '';
  return text.replace(CONTROL_CHARACTERS, '').trim();
}

// The guide's texts are decoded one piece at a time, so a leading U+FEFF belongs to the text: the
// document's own byte order mark is stepped over by the scanner, never by a decoder.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

/** The text of UTF-8 bytes, bad sequences as U+FFFD, a leading U+FEFF kept. */
export function decodeUtf8(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}

/** The bytes of the parts one after another, in new memory. */
export function joinBytes(...parts: Uint8Array[]): Uint8Array {
  return joinByteList(parts);
}

/** The same for a list of any length (a body's chunks). */
export function joinByteList(parts: readonly Uint8Array[]): Uint8Array {
  let size = 0;
  for (const part of parts) size += part.length;
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

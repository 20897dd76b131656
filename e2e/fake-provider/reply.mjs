// Reply builders shared by the provider's areas.

export function json(value, status = 200) {
  return { status, headers: { 'Content-Type': 'application/json; charset=utf-8' }, body: JSON.stringify(value) };
}

export function text(body, status = 200, type = 'text/plain; charset=utf-8') {
  return { status, headers: { 'Content-Type': type }, body };
}

/** Replaces every "{base}" in `body` with the server's base URL. */
export function withBase(body, base) {
  return body.replaceAll('{base}', base);
}

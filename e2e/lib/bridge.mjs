// Calls into the page's command bridge from a test.
import { PageRejection } from './webdriver.mjs';

/** Invokes `cmd` through window.ShellBridge; resolves with the reply, rejects with a PageRejection. */
export function invoke(session, cmd, args, options) {
  return session.evaluateAsync(
    (c, a, o) => window.ShellBridge.invoke(c, a === null ? undefined : a, o === null ? undefined : o),
    cmd,
    args ?? null,
    options ?? null,
  );
}

/** Like invoke, but never throws: { ok: true, value } or { ok: false, reason, type }. */
export async function invokeOutcome(session, cmd, args, options) {
  try {
    return { ok: true, value: await invoke(session, cmd, args, options) };
  } catch (error) {
    if (error instanceof PageRejection) return { ok: false, reason: error.reason, type: error.type };
    throw error;
  }
}

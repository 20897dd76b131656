// Update check and install through the shell's update service.

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string;
}

type Bridge = typeof import('./updaterBridge');
let bridgeLoad: Promise<Bridge> | null = null;
function loadBridge(): Promise<Bridge> {
  bridgeLoad ??= import('./updaterBridge').catch((e) => {
    bridgeLoad = null;
    throw e;
  });
  return bridgeLoad;
}

function toInfo(reply: { version: string; body?: string; date?: string } | null): UpdateInfo | null {
  return reply ? { version: reply.version, notes: reply.body ?? '', date: reply.date ?? '' } : null;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

let pending: Promise<UpdateInfo | null> | null = null;

/** Like checkForUpdate, but a failed check rejects with its failure (the About tab shows it). */
export async function checkForUpdateOrFail(): Promise<UpdateInfo | null> {
  const bridge = await loadBridge();
  return toInfo(await bridge.checkUpdate());
}

/** Never fails: a failed check is logged and counts as no update. Concurrent callers share one check. */
export function checkForUpdate(): Promise<UpdateInfo | null> {
  if (pending) return pending;
  const check = checkForUpdateOrFail()
    .catch((e) => {
      console.warn('[Updater] Check failed:', message(e));
      return null;
    })
    .finally(() => {
      if (pending === check) pending = null;
    });
  pending = check;
  return check;
}

let installing: Promise<void> | null = null;

/** The install under way, if any: the About tab shows it again when it is reopened. */
export function runningInstall(): Promise<void> | null {
  return installing;
}

/** One install at a time: a call while one runs gets the running one. */
export function installUpdate(): Promise<void> {
  if (installing) return installing;
  const run = install().finally(() => {
    if (installing === run) installing = null;
  });
  installing = run;
  return run;
}

async function install(): Promise<void> {
  try {
    const bridge = await loadBridge();
    const reply = await bridge.checkUpdate();
    if (!reply) return;
    console.log('[Updater] Downloading and installing update...');
    await bridge.downloadAndInstall(reply.rid);
  } catch (e) {
    console.error('[Updater] Install failed:', message(e));
    throw e;
  }
}

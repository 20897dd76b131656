// Last line of defence against leftovers: a detached process that reads
// "own"/"forget" lines from its parent over stdin. When the pipe closes
// without the parent having forgotten everything (the parent was killed or
// crashed), it kills the process groups and removes the folders still owned.
// Run by processes.mjs; not meant to be started by hand.
import { rmSync } from 'node:fs';
import { createInterface } from 'node:readline';

const groups = new Set();
const folders = new Set();

function alive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

function signalAll(signal) {
  for (const pgid of groups) {
    try {
      process.kill(-pgid, signal);
    } catch {
      // already gone
    }
  }
}

async function reap() {
  signalAll('SIGTERM');
  const deadline = Date.now() + 3000;
  while ([...groups].some(alive) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
  }
  signalAll('SIGKILL');
  for (const dir of folders) {
    try {
      rmSync(dir, { recursive: true, force: true });
    } catch {
      // best effort
    }
  }
  process.exit(0);
}

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  let msg;
  try {
    msg = JSON.parse(line);
  } catch {
    return;
  }
  if (msg.own?.pgid) groups.add(msg.own.pgid);
  if (msg.own?.dir) folders.add(msg.own.dir);
  if (msg.forget?.pgid) groups.delete(msg.forget.pgid);
  if (msg.forget?.dir) folders.delete(msg.forget.dir);
});
lines.on('close', () => {
  reap();
});
process.on('SIGINT', () => {});
process.on('SIGHUP', () => {});

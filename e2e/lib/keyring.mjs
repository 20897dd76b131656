// A throwaway Secret Service for one run: gnome-keyring, unlocked with a
// password on its standard input, on the run's private session bus, keeping
// its files in the run's profile. Never the user's own bus or keyring.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startProcess } from './processes.mjs';
import { waitFor } from './wait.mjs';

const run = promisify(execFile);

async function secretsNameOwned(env) {
  const { stdout } = await run(
    'dbus-send',
    ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
    { env, timeout: 2000 },
  );
  return /boolean true/.test(stdout);
}

/** Starts the keyring on the bus named in env.DBUS_SESSION_BUS_ADDRESS; resolves with { proc }. */
export async function startSecretStore({ logDir, env, password = 'lumetra-e2e', timeoutMs = 10000 }) {
  const proc = startProcess('gnome-keyring', 'gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    logPath: join(logDir, 'gnome-keyring.log'),
    stdin: 'pipe',
  });
  proc.child.stdin.on('error', () => {});
  proc.child.stdin.end(password);
  try {
    await waitFor(
      async () => {
        if (!proc.running) throw new Error(`gnome-keyring-daemon exited (code ${proc.exitCode}); see ${proc.logPath}`);
        return secretsNameOwned(env);
      },
      { timeoutMs, what: 'the keyring to own org.freedesktop.secrets' },
    );
    return { proc };
  } catch (error) {
    await proc.stop();
    throw error;
  }
}

/** Runs `secret-tool` with `args` against the run's keyring; resolves with { code, stdout, stderr }. */
export async function secretTool(env, args, { timeoutMs = 10000 } = {}) {
  try {
    const { stdout, stderr } = await run('secret-tool', args, { env, timeout: timeoutMs });
    return { code: 0, stdout, stderr };
  } catch (error) {
    if (error.code === 'ENOENT') throw new Error('secret-tool not found (package libsecret-tools; run scripts/install-deps.sh)');
    return { code: typeof error.code === 'number' ? error.code : 1, stdout: error.stdout ?? '', stderr: error.stderr ?? '' };
  }
}

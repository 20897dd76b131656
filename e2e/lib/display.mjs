// The X side of a run: a private Xvfb display (the server picks a free
// number itself through -displayfd), an optional openbox for maximise and
// full screen, and an optional private session bus.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startProcess } from './processes.mjs';
import { waitFor, withTimeout } from './wait.mjs';

const run = promisify(execFile);

function firstLine(stream, what, timeoutMs) {
  return withTimeout(
    new Promise((resolve, reject) => {
      let buffer = '';
      const onData = (chunk) => {
        buffer += chunk.toString();
        const nl = buffer.indexOf('\n');
        if (nl >= 0) {
          stream.off('data', onData);
          resolve(buffer.slice(0, nl).trim());
        }
      };
      stream.on('data', onData);
      stream.once('end', () => reject(new Error(`${what} closed its output before it was ready`)));
    }),
    timeoutMs,
    what,
  );
}

/** Starts Xvfb on a free display; resolves with { display: ":N", proc }. */
export async function startXvfb({ logDir, env = process.env, size = '1920x1080x24', timeoutMs = 15000 }) {
  const proc = startProcess('xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp', '-noreset'], {
    env,
    logPath: join(logDir, 'xvfb.log'),
    extraFds: 1,
  });
  try {
    const number = await Promise.race([
      firstLine(proc.child.stdio[3], 'Xvfb', timeoutMs),
      proc.exited.then(({ code }) => {
        throw new Error(`Xvfb exited (code ${code}) before it was ready; see ${proc.logPath}`);
      }),
    ]);
    if (!/^\d+$/.test(number)) throw new Error(`Xvfb reported display "${number}"`);
    return { display: `:${number}`, proc };
  } catch (error) {
    await proc.stop();
    throw error;
  }
}

/** Starts openbox on `display` and waits until it has taken the screen. */
export async function startWindowManager({ display, logDir, env, timeoutMs = 10000 }) {
  const wmEnv = { ...env, DISPLAY: display };
  const proc = startProcess('openbox', 'openbox', ['--sm-disable'], { env: wmEnv, logPath: join(logDir, 'openbox.log') });
  try {
    await waitFor(
      async () => {
        if (!proc.running) throw new Error(`openbox exited (code ${proc.exitCode}); see ${proc.logPath}`);
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: wmEnv, timeout: 2000 });
        return /window id # 0x[0-9a-f]+/i.test(stdout);
      },
      { timeoutMs, what: 'openbox to manage the display' },
    );
    return { proc };
  } catch (error) {
    await proc.stop();
    throw error;
  }
}

/** Starts a private session bus; resolves with { address, proc }. */
export async function startSessionBus({ logDir, env, timeoutMs = 10000 }) {
  const proc = startProcess('dbus', 'dbus-daemon', ['--session', '--nofork', '--nopidfile', '--nosyslog', '--print-address=1'], {
    env,
    logPath: join(logDir, 'dbus.log'),
    captureStdout: true,
  });
  try {
    const address = await Promise.race([
      firstLine(proc.child.stdout, 'dbus-daemon', timeoutMs),
      proc.exited.then(({ code }) => {
        throw new Error(`dbus-daemon exited (code ${code}); see ${proc.logPath}`);
      }),
    ]);
    if (!address) throw new Error('dbus-daemon printed no address');
    return { address, proc };
  } catch (error) {
    await proc.stop();
    throw error;
  }
}

// The program's window as the X server and the window manager see it,
// read with xprop and xwininfo (x11-utils): the window manager's state atoms
// and the window's place and size on the screen.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { waitFor } from './wait.mjs';

const run = promisify(execFile);

async function tool(harness, command, args) {
  const { stdout } = await run(command, args, { env: harness.env, timeout: 5000 });
  return stdout;
}

function windowIds(text) {
  return [...text.matchAll(/0x[0-9a-f]+/gi)].map((m) => m[0]);
}

/** Managed top-level windows (the window manager's client list). */
export async function clientWindows(harness) {
  const out = await tool(harness, 'xprop', ['-root', '_NET_CLIENT_LIST']);
  return /window id #/.test(out) ? windowIds(out.slice(out.indexOf('#'))) : [];
}

/** { pid, name, states } of one window; states are the _NET_WM_STATE atoms. */
export async function windowProperties(harness, id) {
  const out = await tool(harness, 'xprop', ['-id', id, '_NET_WM_PID', '_NET_WM_NAME', '_NET_WM_STATE']);
  const pid = /_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(out);
  const name = /_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/.exec(out);
  const state = /_NET_WM_STATE\(ATOM\) = (.*)/.exec(out);
  return {
    pid: pid ? Number(pid[1]) : null,
    name: name ? name[1] : null,
    states: state ? state[1].split(',').map((s) => s.trim()).filter(Boolean) : [],
  };
}

/** The window's place and size on the screen: { x, y, width, height }. */
export async function windowGeometry(harness, id) {
  const out = await tool(harness, 'xwininfo', ['-id', id]);
  const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

/** The root window's size: { width, height }. */
export async function screenSize(harness) {
  const out = await tool(harness, 'xwininfo', ['-root']);
  return { width: Number(/Width:\s+(\d+)/.exec(out)[1]), height: Number(/Height:\s+(\d+)/.exec(out)[1]) };
}

/** Waits for the managed window of the program under test and returns its id. */
export function programWindow(harness, { timeoutMs = 15000 } = {}) {
  return waitFor(
    async () => {
      const pids = harness.programPids();
      for (const id of await clientWindows(harness)) {
        const { pid } = await windowProperties(harness, id);
        if (pid !== null && pids.includes(pid)) return id;
      }
      return null;
    },
    { timeoutMs, what: "the program's managed window" },
  );
}

/** Everything about the window at once: { id, name, states, fullscreen, x, y, width, height }. */
export async function windowSnapshot(harness, id) {
  const props = await windowProperties(harness, id);
  const geometry = await windowGeometry(harness, id);
  return { id, name: props.name, states: props.states, fullscreen: props.states.includes('_NET_WM_STATE_FULLSCREEN'), ...geometry };
}

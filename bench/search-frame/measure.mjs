// Loads each channel count through the wizard in a fresh profile and times search keystrokes in the
// real window; see run.
import { loadavg } from 'node:os';
import { Harness, Keys, Wizard, startFakeProvider } from '../../e2e/lib/index.mjs';

const counts = process.argv.slice(2).map(Number);
const keys = Number(process.env.KEYS ?? 12);
const load = () => loadavg().map((n) => n.toFixed(1)).join(' ');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const account = { user: 'e2e-user', pass: 'e2e-pass' };

// Page function: frame gaps from now on, kept until read.
function watchFrames() {
  const state = { longest: 0, over100: 0, last: performance.now(), on: true };
  window.__frames = state;
  const frame = (now) => {
    const gap = now - state.last;
    if (gap > state.longest) state.longest = gap;
    if (gap > 100) state.over100 += 1;
    state.last = now;
    if (state.on) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// Page function: arms the timing of the next keystroke into the search field: keydown → the frame
// painted after it (a message posted from the next animation frame runs once that frame is painted).
function armKeystroke() {
  const input = document.querySelector('.epg-search-input');
  window.__keystroke = null;
  const count = () => document.querySelector('.epg-channel-count')?.textContent;
  const before = count();
  input.addEventListener(
    'keydown',
    (event) => {
      const t0 = event.timeStamp;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          window.__keystroke = { ms: performance.now() - t0, changed: count() !== before, count: count() };
        };
        channel.port2.postMessage(0);
      });
    },
    { once: true, capture: true },
  );
}

console.log(`load average ${load()} at the start`);
const provider = await startFakeProvider({ name: 'bench-search-frame' });
const results = [];
try {
  for (const count of counts) {
    await provider.control('PUT', 'catalog', { generate: count });
    const harness = await Harness.start({ name: `bench-search-frame-${count}`, secretStore: true });
    try {
      const session = await harness.newSession();
      const wizard = new Wizard(harness, { prefix: `search-frame-${count}` });
      await wizard.toDetails('xtream');
      await wizard.fill('wiz-server', provider.url);
      await wizard.fill('wiz-username', account.user);
      await wizard.fill('wiz-password', account.pass);
      await wizard.testConnection();
      await session.evaluate(watchFrames);
      const loaded = await wizard.load({ timeoutMs: 600000 });
      const frames = await session.evaluate(() => {
        window.__frames.on = false;
        return window.__frames;
      });
      if (!loaded.done) throw new Error(`the load of ${count} channels failed: ${loaded.error}`);
      await wizard.openGuide();
      await session.click('[title="Search channels (Ctrl+F)"]');
      await session.waitForElement('.epg-search-input');
      // Let the guide settle: the first frames after the load are not the keystroke's.
      await session.evaluateAsync(() => new Promise((resolve) => setTimeout(resolve, 2000)));
      const typed = [];
      const idle = [];
      const text = 'sports 1';
      for (let i = 0; i < keys; i++) {
        // In turn: a keystroke that narrows or widens the list, then one that changes nothing.
        const char = i % (2 * text.length) < text.length ? text[i % text.length] : Keys.Backspace;
        for (const [press, into] of [
          [char, typed],
          [Keys.End, idle],
        ]) {
          await session.evaluate(armKeystroke);
          await session.type('.epg-search-input', press);
          const timing = await session.waitForPage(() => window.__keystroke, { timeoutMs: 30000, what: 'the keystroke frame' });
          into.push(timing.ms);
        }
      }
      const r = { count, typed: median(typed), idle: median(idle), worst: Math.max(...typed), gap: frames.longest, over100: frames.over100 };
      results.push(r);
      console.log(
        `${count} channels: keystroke → painted frame median ${r.typed.toFixed(1)} ms (worst ${r.worst.toFixed(1)}; all ${typed.map((v) => v.toFixed(0)).join(' ')}) ` +
          `vs idle frame ${r.idle.toFixed(1)} ms; load through the wizard: longest frame gap ${r.gap.toFixed(0)} ms, ${r.over100} gaps over 100 ms (load ${load()})`,
      );
    } finally {
      await harness.stop();
    }
  }
} finally {
  await provider.stop();
}
console.log(`load average ${load()} at the end`);
for (const r of results.slice(0, -1)) console.log(`search-frame ${r.count}: ${r.typed.toFixed(1)} ms vs idle ${r.idle.toFixed(1)} ms`);
const last = results.at(-1);
console.log(`search-frame: ${last.typed.toFixed(1)} ms at ${last.count} channels vs idle ${last.idle.toFixed(1)} ms`);

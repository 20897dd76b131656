// The player's tracks, quality and failures as the user meets them, and the playback engine's own
// order of events recorded in the real window.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitForGuide } from './guide.mjs';
import { e2eDir } from './paths.mjs';
import { Keys, closeStreamSettings, copyDiagnostics, openStreamSettings, playFromGrid, playerKey, playerState, reportEvents, watchPlayer } from './playback.mjs';
import { sleep } from './wait.mjs';
import { Wizard } from './wizard.mjs';

/** The recording of the engine's order the unit tests' fake engine is held to. */
export const engineOrderFile = join(e2eDir, '..', 'frontend', 'player', 'engine-order.json');

/** Sets up an M3U connection to `playlistUrl` through the wizard and waits for its guide. */
export async function openPlaylistGuide(harness, session, playlistUrl, prefix) {
  const wizard = new Wizard(harness, { prefix });
  await wizard.toDetails('m3u');
  await wizard.fill('wiz-playlist', playlistUrl);
  const load = await wizard.load();
  if (!load.done) throw new Error(`the playlist load ended with an error: ${load.error}`);
  await wizard.openGuide();
  await waitForGuide(session, { minPrograms: 0 });
}

/** Closes the player if it is open, then plays `name` from the grid; resolves with the click's time. */
export async function playChannel(session, name) {
  if ((await playerState(session)).open) {
    await closeStreamSettings(session);
    await playerKey(session, Keys.Escape);
    await session.waitForPage(() => document.querySelector('.player-overlay') === null, { what: 'the player to close' });
  }
  await revealRow(session, name);
  await session.evaluate(watchPlayer);
  const clickedAt = Date.now();
  await playFromGrid(session, name);
  await session.waitForPage((n) => document.querySelector('.player-channel-name')?.textContent === n, { what: `the player for ${name}` }, name);
  return clickedAt;
}

/** Scrolls the guide (its rows are drawn only near the view) until the row of channel `name` is drawn. */
export async function revealRow(session, name) {
  const shown = () =>
    session.evaluate((wanted) => [...document.querySelectorAll('.epg-channel-name')].some((e) => e.textContent.trim() === wanted), name);
  if (await shown()) return;
  await session.evaluate(() => {
    document.querySelector('.epg-scroll-container').scrollTop = 0;
  });
  for (let step = 0; step < 200; step++) {
    await session.evaluateAsync(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    if (await shown()) return;
    const moved = await session.evaluate(() => {
      const box = document.querySelector('.epg-scroll-container');
      const before = box.scrollTop;
      box.scrollTop += Math.max(40, box.clientHeight / 2);
      return box.scrollTop !== before;
    });
    if (!moved && (await shown())) return;
    if (!moved) break;
  }
  throw new Error(`no row of channel ${name} in the guide`);
}

/** The options of one section of the stream settings panel ("Quality", "Audio", "Subtitles"): [{ label, note, active }]. */
export function settingsOptions(session, section) {
  return session.evaluate((title) => {
    const head = [...document.querySelectorAll('.player-settings-section-title')].find((h) => h.textContent === title);
    if (!head) return null;
    return [...head.parentElement.querySelectorAll('.player-settings-option')].map((b) => ({
      label: b.querySelector('.player-settings-option-label')?.textContent ?? '',
      note: b.querySelector('.player-settings-option-meta')?.textContent ?? null,
      active: b.classList.contains('active'),
    }));
  }, section);
}

/** Waits until the panel's `section` lists options; resolves with them. */
export async function waitForOptions(session, section, { count = 1, timeoutMs = 20000 } = {}) {
  await openStreamSettings(session);
  return session.waitForPage(
    (title, n) => {
      const head = [...document.querySelectorAll('.player-settings-section-title')].find((h) => h.textContent === title);
      const options = head ? head.parentElement.querySelectorAll('.player-settings-option') : [];
      return options.length >= n ? options.length : null;
    },
    { what: `${count} options under "${section}"`, timeoutMs },
    section,
    count,
  ).then(() => settingsOptions(session, section));
}

/** A real click on the option `label` of `section`. */
export async function pickOption(session, section, label) {
  await openStreamSettings(session);
  const found = await session.evaluate(
    (title, wanted) => {
      const head = [...document.querySelectorAll('.player-settings-section-title')].find((h) => h.textContent === title);
      const button = head && [...head.parentElement.querySelectorAll('.player-settings-option')].find((b) => b.querySelector('.player-settings-option-label')?.textContent === wanted);
      if (!button) return false;
      document.querySelectorAll('[data-e2e-option]').forEach((e) => e.removeAttribute('data-e2e-option'));
      button.setAttribute('data-e2e-option', '1');
      return true;
    },
    section,
    label,
  );
  if (!found) throw new Error(`no option "${label}" under "${section}"`);
  await session.click('[data-e2e-option]');
}

/**
 * Waits until the video's time has moved on by `seconds` with no card over it: the player plays
 * on (the picture itself is the playback walk's; a starved machine may hold frames back).
 */
export async function waitForTimeToAdvance(session, { seconds = 1, timeoutMs = 30000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let first = null;
  for (;;) {
    const state = await playerState(session);
    if (state.errorText) throw new Error(`the player shows an error: ${state.errorText}`);
    if (state.loading === null && state.time !== null && !state.paused) {
      first ??= state;
      if (state.time >= first.time + seconds) return state;
    }
    if (Date.now() >= deadline) throw new Error(`the video time did not move on ${seconds} s within ${timeoutMs} ms (last: ${JSON.stringify(state)})`);
    await sleep(250);
  }
}

/**
 * Copies the diagnostics until an event `message` appears after the first `skip` of its kind;
 * resolves with the report's events. Waits on the player's own log, not on the clock.
 */
export async function waitForLogged(session, message, { skip = 0, timeoutMs = 60000, intervalMs = 500 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const events = reportEvents(await copyDiagnostics(session));
    if (events.filter((e) => e.message === message).length > skip) return events;
    if (Date.now() >= deadline) throw new Error(`"${message}" not logged within ${timeoutMs} ms: ${JSON.stringify(events.slice(-12))}`);
    await sleep(intervalMs);
  }
}

// ---- the engine's own order -------------------------------------------------------------------

/** The installed engine, the very file the front end bundles, put into the page as window.Hls. */
export async function loadEngineIntoPage(session) {
  const source = readFileSync(join(e2eDir, '..', 'frontend', 'node_modules', 'hls.js', 'dist', 'hls.js'), 'utf8');
  const version = JSON.parse(readFileSync(join(e2eDir, '..', 'frontend', 'node_modules', 'hls.js', 'package.json'), 'utf8')).version;
  const loaded = await session.execute(`${source}\n;return typeof Hls === 'function' ? Hls.version : null;`, []);
  if (loaded !== version) throw new Error(`the engine did not load into the page (${loaded})`);
  return version;
}

/**
 * Page function: plays `url` with the engine (the player's start-up settings, its own loader) in a
 * video element of its own and notes, in delivery order, the first time each `watched` event reaches
 * a listener added after construction, as the player's are, with the engine's audio and subtitle
 * track counts at that moment: up to the first buffered segment. Then each pick of `picks`
 * ({ what: "level" | "audio" | "subtitles", value }) is made after `settleMs` of playback, and what
 * follows from it alone (`pickWatched` and the video element's waiting and playing; segments in
 * flight come and go as the network has it) is noted up to the next playing, or for `settleMs`.
 */
export async function recordEngine(url, watched, pickWatched, picks, settleMs) {
  const hls = new Hls({ enableWorker: true, lowLatencyMode: false, startLevel: 0, capLevelToPlayerSize: true, testBandwidth: false, progressive: false, startFragPrefetch: true });
  const video = document.createElement('video');
  video.muted = true;
  video.style.cssText = 'position:fixed;left:0;top:0;width:384px;height:216px;opacity:0.01;pointer-events:none';
  document.body.append(video);
  // The phase being noted: { names, notes, stopAt, done }; null between phases.
  let phase = null;
  const note = (name) => {
    if (!phase || !phase.names.includes(name) || phase.notes.some((n) => n[0] === name)) return;
    phase.notes.push([name, hls.audioTracks.length, hls.subtitleTracks.length]);
    if (name === phase.stopAt) phase.done();
  };
  const notePhase = (names, stopAt, ms, start) =>
    new Promise((resolve) => {
      const current = { names, notes: [], stopAt, done: () => undefined };
      const timer = setTimeout(() => current.done(), ms);
      current.done = () => {
        clearTimeout(timer);
        if (phase === current) phase = null;
        resolve(current.notes);
      };
      phase = current;
      start();
    });
  for (const name of watched) hls.on(name, () => note(name));
  for (const type of ['waiting', 'playing']) video.addEventListener(type, () => note(type));
  const result = { startUp: null, picks: {} };
  try {
    result.startUp = await notePhase(watched, 'hlsFragBuffered', 20000, () => {
      hls.loadSource(url);
      hls.attachMedia(video);
      video.play().catch(() => undefined);
    });
    for (const pick of picks) {
      await new Promise((resolve) => setTimeout(resolve, settleMs));
      // A pick is made while the element plays on, not while it waits for data of its own.
      for (let tries = 0; tries < 40; tries++) {
        const before = video.currentTime;
        await new Promise((resolve) => setTimeout(resolve, 500));
        if (!video.paused && video.readyState >= 3 && video.currentTime >= before + 0.25) break;
      }
      const subtitles = pick.what === 'subtitles';
      result.picks[pick.what] = await notePhase([...pickWatched, 'waiting', 'playing'], subtitles ? null : 'playing', subtitles ? settleMs : 20000, () => {
        if (pick.what === 'level') hls.currentLevel = pick.value;
        else if (pick.what === 'audio') hls.audioTrack = pick.value;
        else hls.subtitleTrack = pick.value;
      });
    }
  } finally {
    hls.destroy();
    video.remove();
  }
  return result;
}

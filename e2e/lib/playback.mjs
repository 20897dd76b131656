// The player as the user meets it: a channel picked in the grid, the
// loading card on the way, the playing video, the stream settings panel and
// the diagnostics report it copies. Plus a look at the picture itself: the
// screenshot's video area against a frame of the fake provider's material.
import { execFileSync } from 'node:child_process';
import { inflateSync } from 'node:zlib';
import { join } from 'node:path';
import { clickButton } from './ui.mjs';
import { sleep } from './wait.mjs';
import { Keys } from './webdriver.mjs';

/** Stream variants of the fake provider: `{ "<stream id>": "<variant>" }` (see fake-provider/hls.mjs). */
export function setStreamVariants(provider, variants) {
  return provider.control('PUT', 'hls/variants', variants);
}

/**
 * Playlist faults of the fake provider: `{ "<stream id>": "404" | "ending" | "frozen" | null }`
 * (see fake-provider/hls.mjs); resolves with `{ atMs }`, the provider's time of the change.
 */
export function setPlaylistFaults(provider, faults) {
  return provider.control('PUT', 'hls/playlists', faults);
}

/** The provider's closed loopback port: `{ port, url, open }`. */
export function closedPort(provider) {
  return provider.control('GET', 'hls/closed-port');
}

/** Serves the provider on its closed port (`open` true) or closes that port again. */
export function setClosedPortOpen(provider, open) {
  return provider.control('PUT', 'hls/closed-port', { open });
}

/**
 * Waits for the player's error card; resolves with its text and the milliseconds since `sinceMs`
 * (a Date.now() of the test process) at which it was first seen.
 */
export async function waitForErrorCard(session, { sinceMs = Date.now(), timeoutMs = 60000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last = null;
  for (;;) {
    last = await playerState(session);
    if (last.errorText !== null) {
      const retry = await session.evaluate(() => document.querySelector('.player-error-retry')?.textContent ?? null);
      return { text: last.errorText, retry, ms: Date.now() - sinceMs, state: last };
    }
    if (Date.now() >= deadline) throw new Error(`no error card within ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
    await sleep(intervalMs);
  }
}

/** Waits until the provider's stream material exists (made once, in the background). */
export function streamsReady(provider) {
  return provider.control('GET', 'hls/ready');
}

/** An M3U playlist text; entries are { name, url, group? } ("{base}" is the provider). */
export function playlistText(entries) {
  const lines = ['#EXTM3U'];
  for (const e of entries) {
    lines.push(`#EXTINF:-1 tvg-name="${e.name}"${e.group ? ` group-title="${e.group}"` : ''},${e.name}`, e.url);
  }
  return lines.join('\n') + '\n';
}

/**
 * Clicks the "Watch Channel" cell of the grid row of channel `name` (a row
 * without guide data) with a real pointer click.
 */
export async function playFromGrid(session, name) {
  const found = await session.evaluate((wanted) => {
    const item = [...document.querySelectorAll('.epg-channel-name')].find((e) => e.textContent.trim() === wanted);
    if (!item) return 'no channel row';
    const r = item.getBoundingClientRect();
    const middle = r.top + r.height / 2;
    const cell = [...document.querySelectorAll('.epg-no-data-block')].find((b) => {
      const c = b.getBoundingClientRect();
      return c.top <= middle && middle <= c.bottom;
    });
    if (!cell) return 'no watch cell in the row';
    document.querySelectorAll('[data-e2e-watch]').forEach((e) => e.removeAttribute('data-e2e-watch'));
    cell.setAttribute('data-e2e-watch', wanted);
    return 'ok';
  }, name);
  if (found !== 'ok') throw new Error(`cannot play ${name} from the grid: ${found}`);
  await session.click('[data-e2e-watch]');
}

/**
 * Page function: from now on, records every state the loading card shows
 * ({ label, percent, text, detail, aria }) and every event of the player's
 * video element, in window.__e2ePlayer.
 */
export function watchPlayer() {
  const rec = { cards: [], videoEvents: [], copied: [] };
  window.__e2ePlayer = rec;
  const note = () => {
    const card = document.querySelector('.player-loading-card');
    if (!card) return;
    const entry = {
      label: card.querySelector('.player-loading-label')?.textContent ?? null,
      detail: card.querySelector('.player-loading-detail')?.textContent ?? null,
      aria: Number(card.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')),
      width: card.querySelector('.player-loading-progress-fill')?.style.width ?? null,
    };
    entry.percent = Number(/^(\d+)%/.exec(entry.detail ?? '')?.[1]);
    const last = rec.cards[rec.cards.length - 1];
    if (!last || last.label !== entry.label || last.detail !== entry.detail) rec.cards.push(entry);
  };
  const hooked = new WeakSet();
  const hookVideo = () => {
    const video = document.querySelector('video.player-video-full');
    if (!video || hooked.has(video)) return;
    hooked.add(video);
    for (const type of ['loadstart', 'playing', 'waiting', 'stalled', 'error', 'emptied']) {
      video.addEventListener(type, () => rec.videoEvents.push({ type, at: Date.now(), t: video.currentTime }));
    }
  };
  rec.observer?.disconnect();
  const observer = new MutationObserver(() => {
    note();
    hookVideo();
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['style', 'aria-valuenow'] });
  // The clipboard write of "Copy Diagnostics", as handed over (the real write still happens).
  const clipboard = navigator.clipboard;
  if (clipboard && !clipboard.__e2eSpy) {
    const write = clipboard.writeText.bind(clipboard);
    clipboard.writeText = (text) => {
      window.__e2ePlayer?.copied.push(text);
      return write(text);
    };
    clipboard.__e2eSpy = true;
  }
  hookVideo();
  note();
  return true;
}

export function playerRecord(session) {
  return session.evaluate(() => {
    const rec = window.__e2ePlayer;
    return rec ? { cards: rec.cards, videoEvents: rec.videoEvents, copied: rec.copied } : null;
  });
}

/** What the player shows right now. */
export function playerState(session) {
  return session.evaluate(() => {
    const video = document.querySelector('video.player-video-full');
    const quality = video?.getVideoPlaybackQuality?.();
    return {
      open: document.querySelector('.player-overlay') !== null,
      channel: document.querySelector('.player-channel-name')?.textContent ?? null,
      time: video ? video.currentTime : null,
      paused: video ? video.paused : null,
      readyState: video ? video.readyState : null,
      width: video ? video.videoWidth : 0,
      height: video ? video.videoHeight : 0,
      frames: quality ? quality.totalVideoFrames : null,
      loading: document.querySelector('.player-loading-card .player-loading-label')?.textContent ?? null,
      buffering: document.querySelector('.player-buffering') !== null,
      // Not "error": the driver client takes a reply value with that key for a failure.
      errorText: document.querySelector('.player-error-text')?.textContent ?? null,
    };
  });
}

/**
 * Waits until the video has played `seconds` more of media than when the wait
 * began (the card gone, no error); resolves with the last state. An error card
 * ends the wait at once.
 */
export async function waitForPlayback(session, { seconds = 4, timeoutMs = 45000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let first = null;
  let last;
  for (;;) {
    last = await playerState(session);
    if (last.errorText) throw new Error(`the player shows an error: ${last.errorText}`);
    if (last.loading === null && last.time !== null && !last.paused) {
      first ??= last;
      if (last.time >= first.time + seconds && last.frames > first.frames) return last;
    }
    if (Date.now() >= deadline) throw new Error(`the video did not play ${seconds} s within ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
    await sleep(250);
  }
}

/** Opens the stream settings panel with its key (q) unless it is open. */
export async function openStreamSettings(session) {
  const open = await session.evaluate(() => document.querySelector('.player-settings-panel') !== null);
  if (open) return;
  await session.evaluate(() => document.querySelector('.player-overlay')?.focus());
  await session.pressKeys('q');
  await session.waitForElement('.player-settings-panel');
}

export async function closeStreamSettings(session) {
  const open = await session.evaluate(() => document.querySelector('.player-settings-panel') !== null);
  if (!open) return;
  await session.click('.player-settings-close');
  await session.waitForPage(() => document.querySelector('.player-settings-panel') === null, { what: 'the settings panel to close' });
}

/**
 * The diagnostics report through the panel's "Copy Diagnostics" button: the
 * text handed to the clipboard (watchPlayer must be installed).
 */
export async function copyDiagnostics(session) {
  await openStreamSettings(session);
  const before = (await playerRecord(session))?.copied.length ?? 0;
  await clickButton(session, 'Copy Diagnostics');
  const copied = await session.waitForPage(
    (n) => {
      const list = window.__e2ePlayer?.copied ?? [];
      return list.length > n ? list[list.length - 1] : null;
    },
    { what: 'the diagnostics to be copied' },
    before,
  );
  return copied;
}

/**
 * The events of a diagnostics report, oldest first: [{ at, level, message, detail }], `at` the
 * page's epoch milliseconds (compare with a page time, such as `pageNow`).
 */
export function reportEvents(report) {
  const at = report.indexOf('\nRecent events:\n');
  if (at < 0) return [];
  return report
    .slice(at + '\nRecent events:\n'.length)
    .split('\n')
    .map((line) => /^- (\S+) \[(\w+)\] (.*?)(?: \((.*)\))?$/.exec(line))
    .filter(Boolean)
    .map(([, time, level, message, detail]) => ({ at: Date.parse(time), level, message, detail: detail ?? null }))
    .reverse();
}

/** The page's clock (epoch ms): what the program stamps its events with. */
export function pageNow(session) {
  return session.evaluate(() => Date.now());
}

/** The "Name: value" lines of a diagnostics report. */
export function reportFields(report) {
  const fields = {};
  for (const line of report.split('\n\nRecent events:')[0].split('\n')) {
    const m = /^([^:]+): (.*)$/.exec(line);
    if (m) fields[m[1]] = m[2];
  }
  return fields;
}

/** Sends a key to the player (its root holds the focus while nothing else is open). */
export async function playerKey(session, key) {
  await session.evaluate(() => {
    const root = document.querySelector('.player-overlay');
    if (root && !root.contains(document.activeElement)) root.focus();
  });
  await session.pressKeys(key);
}

export { Keys };

// ---- the picture ----------------------------------------------------------------------------

/** Decodes an 8-bit RGB or RGBA PNG: { width, height, channels, pixels }. */
export function decodePng(bytes) {
  let at = 8;
  let width;
  let height;
  let channels;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('only 8-bit, non-interlaced PNGs');
      channels = { 2: 3, 6: 4 }[body[9]];
      if (!channels) throw new Error(`PNG colour type ${body[9]} not handled`);
    } else if (type === 'IDAT') data.push(body);
    else if (type === 'IEND') break;
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[x - channels] : 0;
      const b = up[x];
      const c = x >= channels ? up[x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[x] = v & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

/** One frame of a material segment as RGB at `width` × `height` (ffmpeg). */
export function materialFrame(segmentPath, width, height) {
  const rgb = execFileSync('ffmpeg', ['-v', 'error', '-i', segmentPath, '-frames:v', '1', '-vf', `scale=${width}:${height}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 64 * 1024 * 1024 });
  return { width, height, channels: 3, pixels: rgb };
}

/** Where the picture sits inside the video element (contained, letterboxed), in CSS pixels of the page. */
export function pictureRect(session) {
  return session.evaluate(() => {
    const video = document.querySelector('video.player-video-full');
    const r = video.getBoundingClientRect();
    const scale = Math.min(r.width / video.videoWidth, r.height / video.videoHeight);
    const w = video.videoWidth * scale;
    const h = video.videoHeight * scale;
    return { x: r.left + (r.width - w) / 2, y: r.top + (r.height - h) / 2, width: w, height: h, dpr: window.devicePixelRatio, viewport: innerWidth };
  });
}

/**
 * Compares a grid of points of the screenshot's picture area with the same
 * points of a reference frame: the share of points within `tolerance` per
 * channel. The test pattern's bars stand still; its moving parts (a band, a
 * clock, squares) cover a small share of the points.
 */
export function pictureMatch(screenshot, rect, reference, { columns = 16, rows = 9, tolerance = 60 } = {}) {
  const scale = screenshot.width / rect.viewport;
  let matched = 0;
  let total = 0;
  const misses = [];
  for (let j = 0; j < rows; j++) {
    for (let i = 0; i < columns; i++) {
      const u = (i + 0.5) / columns;
      const v = (j + 0.5) / rows;
      const sx = Math.floor((rect.x + u * rect.width) * scale);
      const sy = Math.floor((rect.y + v * rect.height) * scale);
      const rx = Math.floor(u * reference.width);
      const ry = Math.floor(v * reference.height);
      const s = (sy * screenshot.width + sx) * screenshot.channels;
      const r = (ry * reference.width + rx) * reference.channels;
      const got = [0, 1, 2].map((k) => screenshot.pixels[s + k]);
      const want = [0, 1, 2].map((k) => reference.pixels[r + k]);
      total++;
      if (got.every((g, k) => Math.abs(g - want[k]) <= tolerance)) matched++;
      else if (misses.length < 8) misses.push({ u: +u.toFixed(2), v: +v.toFixed(2), got, want });
    }
  }
  return { share: matched / total, matched, total, misses };
}

export function materialSegment(cacheDir, level, container, index) {
  return join(cacheDir, level, container, `${index}.${container === 'ts' ? 'ts' : 'm4s'}`);
}

// The full-window player's panels as the user meets them: what is open,
// where the keyboard focus is, the mini guide's rows, the quick tune's
// results, and typing with real key presses. Playing and the diagnostics
// report are lib/playback.mjs's.
import { faintText, overlappingText, settle } from './look.mjs';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { waitFor } from './wait.mjs';

/** Types `text` one key at a time (key down, key up) into whatever has the focus. */
export async function typeText(session, text) {
  const actions = [];
  for (const ch of text) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
  await session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await session.cmd('DELETE', '/actions');
}

/** Moves the real pointer to (x, y) of the page's viewport. */
export async function movePointer(session, x, y) {
  const actions = [{ type: 'pointerMove', duration: 0, origin: 'viewport', x, y }];
  await session.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
}

/**
 * Gives the program's desktop a double-click time of `ms` (GTK's settings.ini in the profile; call
 * before the session starts). GTK joins two clicks into a double-click only within its 400 ms; on a
 * busy machine the two clicks of one WebDriver action can arrive further apart than that.
 */
export function setDoubleClickTime(harness, ms) {
  const dir = join(harness.paths.config, 'gtk-3.0');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'settings.ini'), `[Settings]\ngtk-double-click-time=${ms}\n`);
}

/** A real double-click in the middle of `element` (a lib/webdriver.mjs Element). */
export async function doubleClick(session, element) {
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': element.id };
  const press = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  const actions = [{ type: 'pointerMove', duration: 0, origin, x: 0, y: 0 }, ...press, ...press];
  await session.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await session.cmd('DELETE', '/actions');
}

/** What of the player shows right now, and where the keyboard focus sits. */
export function playerView(session) {
  return session.evaluate(() => {
    const root = document.querySelector('.player-overlay');
    const active = document.activeElement;
    const bar = document.querySelector('.now-next-bar');
    return {
      open: root !== null,
      channel: document.querySelector('.player-channel-name')?.textContent ?? null,
      headerHidden: document.querySelector('.player-header-hidden') !== null,
      cursorHidden: root?.classList.contains('player-cursor-hidden') ?? false,
      bar: bar ? (bar.classList.contains('now-next-bar-visible') ? 'visible' : 'hidden') : null,
      miniGuide: document.querySelector('.mini-guide-overlay.mini-guide-visible') !== null,
      quickTune: document.querySelector('.channel-search-overlay') !== null,
      settings: document.querySelector('.player-settings-panel') !== null,
      info: document.querySelector('.channel-info-panel') !== null,
      details: document.querySelector('.epg-detail-panel') !== null,
      fullscreenButton: (() => {
        const b = document.querySelector('.player-fullscreen-btn');
        return b ? { active: b.classList.contains('active'), title: b.getAttribute('title') } : null;
      })(),
      // Where a key press goes: the player's root, or one of its panels.
      focus: !active || active === document.body
        ? 'body'
        : active === root
          ? 'player'
          : active.closest('.mini-guide-overlay')
            ? 'mini-guide'
            : active.closest('.channel-search-overlay')
              ? 'quick-tune'
              : active.closest('.player-settings-panel')
                ? 'settings'
                : active.closest('.epg-detail-overlay')
                  ? 'modal'
                  : active.closest('.player-overlay')
                    ? 'inside-player'
                    : `${active.tagName.toLowerCase()}.${[...active.classList].join('.')}`,
    };
  });
}

/** Waits until `playerView` shows every field of `want` as given; resolves with the view. */
export async function waitForPlayerView(session, want, { timeoutMs = 15000, what } = {}) {
  let last = null;
  try {
    return await waitFor(
      async () => {
        last = await playerView(session);
        return Object.entries(want).every(([k, v]) => isDeepStrictEqual(last[k], v)) ? last : null;
      },
      { timeoutMs, intervalMs: 100, what: what ?? `the player to show ${JSON.stringify(want)}` },
    );
  } catch (error) {
    throw new Error(`${error.message}; last: ${JSON.stringify(last)}`);
  }
}

/** The mini guide as drawn: rows with their flags, the detail pane and the time marks. */
export function miniGuideView(session) {
  return session.evaluate(() => {
    const root = document.querySelector('.mini-guide-overlay');
    if (!root) return null;
    const text = (e, css) => e.querySelector(css)?.textContent.trim() ?? null;
    const r = root.getBoundingClientRect();
    return {
      visible: root.classList.contains('mini-guide-visible'),
      box: { top: r.top, bottom: r.bottom, height: r.height },
      rows: [...root.querySelectorAll('.mini-guide-row')].map((row) => ({
        name: text(row, '.mini-guide-name'),
        focused: row.classList.contains('focused'),
        current: row.classList.contains('current'),
        programs: row.querySelectorAll('.mini-guide-program').length,
        focusedProgram: text(row, '.mini-guide-program.focused-program .mini-guide-program-title'),
      })),
      detail: root.querySelector('.mini-guide-detail')
        ? {
            name: text(root, '.mini-guide-detail-name'),
            label: text(root, '.mini-guide-detail-now .mini-guide-detail-label'),
            title: text(root, '.mini-guide-detail-now .mini-guide-detail-title'),
            next: text(root, '.mini-guide-detail-next .mini-guide-detail-title'),
            action: text(root, '.mini-guide-detail-action') ?? text(root, '.mini-guide-detail-watching'),
          }
        : null,
      marks: [...root.querySelectorAll('.mini-guide-time-mark')].map((m) => ({ label: m.textContent, now: m.classList.contains('now') })),
      hints: [...root.querySelectorAll('.mini-guide-hints span')].map((s) => s.textContent),
    };
  });
}

/**
 * Where the mini guide draws its parts, in page pixels: the time track, each mark's label (and the
 * box its glyphs take), the header's now line, each row's channel cell, programme strip and blocks
 * (with whether a title is drawn), the detail pane and the window's width.
 */
export function miniGuideLayout(session) {
  return session.evaluate(() => {
    const root = document.querySelector('.mini-guide-overlay');
    if (!root) return null;
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right };
    };
    const detail = root.querySelector('.mini-guide-detail');
    const whole = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
    const glyphs = (e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      return whole(range.getBoundingClientRect());
    };
    const nowLine = root.querySelector('.mini-guide-now-line');
    return {
      windowWidth: innerWidth,
      track: box(root.querySelector('.mini-guide-time-track')),
      nowLine: nowLine ? whole(nowLine.getBoundingClientRect()) : null,
      marks: [...root.querySelectorAll('.mini-guide-time-mark')].map((m) => ({ label: m.textContent, now: m.classList.contains('now'), ...box(m), text: glyphs(m) })),
      rows: [...root.querySelectorAll('.mini-guide-row')].map((row) => ({
        name: row.querySelector('.mini-guide-name')?.textContent.trim() ?? null,
        current: row.classList.contains('current'),
        channel: box(row.querySelector('.mini-guide-channel')),
        programs: box(row.querySelector('.mini-guide-programs')),
        blocks: [...row.querySelectorAll('.mini-guide-program')].map((b) => ({
          title: b.getAttribute('title')?.split('\n')[0] ?? null,
          titleShown: b.querySelector('.mini-guide-program-title') !== null,
          nowPlaying: b.classList.contains('now-playing'),
          ...box(b),
        })),
      })),
      detail: detail ? box(detail) : null,
    };
  });
}

/** The quick tune's input and results as drawn. */
export function quickTuneView(session) {
  return session.evaluate(() => {
    const panel = document.querySelector('.channel-search-overlay');
    if (!panel) return null;
    return {
      query: panel.querySelector('.channel-search-input')?.value ?? null,
      inputFocused: document.activeElement === panel.querySelector('.channel-search-input'),
      label: panel.querySelector('.channel-search-section-label')?.textContent ?? null,
      empty: panel.querySelector('.channel-search-empty')?.textContent ?? null,
      results: [...panel.querySelectorAll('.channel-search-item')].map((item) => ({
        name: item.querySelector('.channel-search-item-name')?.textContent.trim() ?? null,
        now: item.querySelector('.channel-search-item-now')?.textContent ?? null,
        selected: item.classList.contains('selected'),
      })),
    };
  });
}

/**
 * A screenshot of the page once it has stopped moving, with the look checks
 * of lib/look.mjs run on `css`: { file, overlaps, faint }.
 */
export async function lookAt(harness, label, css, { covers, ignore } = {}) {
  const { session } = harness;
  await settle(session);
  // Two frames, so what was just rendered has also been painted.
  await session.evaluateAsync(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const file = await harness.screenshot(label);
  return {
    file,
    overlaps: await overlappingText(session, css, { covers }),
    faint: await faintText(session, css, { ignore }),
  };
}

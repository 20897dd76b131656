// What the user sees of the page's look: the theme and density on the root
// element, the drawn guide rows with their geometry, and two checks a
// screenshot reviewer would make by eye — text boxes drawn over one another,
// and text too faint against what is behind it.
import { clickXPath, xpathLiteral } from './ui.mjs';

/**
 * Waits until no transition or finite animation runs in the page (a button
 * still fading in after it was enabled, say), so a screenshot and the checks
 * below see the settled look. Endless ones (a spinner) do not count.
 */
export function settle(session, { timeoutMs = 5000 } = {}) {
  return session.waitForPage(
    () =>
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity),
    { timeoutMs, intervalMs: 50, what: 'the page to stop moving' },
  );
}

/** The root element's inline theme colour and density class. */
export function rootLook(session) {
  return session.evaluate(() => {
    const root = document.documentElement;
    const density = [...root.classList].find((c) => c.startsWith('density-')) ?? null;
    return {
      bg: root.style.getPropertyValue('--epg-bg').trim(),
      text: root.style.getPropertyValue('--epg-text').trim(),
      density: density && density.slice('density-'.length),
      densityClasses: [...root.classList].filter((c) => c.startsWith('density-')),
    };
  });
}

/** Clicks the theme swatch named `name` on the "Personalize" step. */
export function pickTheme(session, name) {
  const xpath = `//button[contains(@class,'wizard-theme-swatch')][.//span[contains(@class,'wizard-theme-label') and normalize-space(.)=${xpathLiteral(name)}]]`;
  return clickXPath(session, xpath, { what: `the ${name} swatch` });
}

/** Clicks the density button labelled `label` on the "Personalize" step. */
export function pickDensity(session, label) {
  const xpath = `//button[contains(@class,'wizard-density-option')][.//span[contains(@class,'wizard-density-label') and normalize-space(.)=${xpathLiteral(label)}]]`;
  return clickXPath(session, xpath, { what: `the ${label} density` });
}

/** Labels of the selected swatch and density button. */
export function personalizeSelection(session) {
  return session.evaluate(() => ({
    themes: [...document.querySelectorAll('.wizard-theme-swatch.selected .wizard-theme-label')].map((e) => e.textContent.trim()),
    densities: [...document.querySelectorAll('.wizard-density-option.selected .wizard-density-label')].map((e) => e.textContent.trim()),
  }));
}

/**
 * The drawn guide rows in screen order, each with its channel name and its
 * programme blocks (viewport rectangles), plus the now line, the visible grid
 * area (right of the channel column, below the time header) and the time
 * labels that start inside it (with the day mark of a slot that begins a day).
 */
export function gridLayout(session) {
  return session.evaluate(() => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
    };
    const container = document.querySelector('.epg-scroll-container');
    if (!container) return null;
    const items = [...document.querySelectorAll('.epg-channel-item')].sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
    const rows = [...document.querySelectorAll('.epg-grid-row')].sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
    const area = box(container);
    const visibleGrid = { left: area.left + 200, right: area.left + container.clientWidth, top: area.top + 40, bottom: area.top + container.clientHeight };
    const now = document.querySelector('.epg-now-indicator');
    return {
      visibleGrid,
      nowLine: now ? { ...box(now), color: getComputedStyle(now).backgroundColor } : null,
      timeLabels: [...document.querySelectorAll('.epg-time-slot')]
        .map((slot) => ({
          text: slot.querySelector('.epg-time-label')?.textContent.trim() ?? slot.textContent.trim(),
          day: slot.querySelector('.epg-time-day')?.textContent.trim() ?? null,
          ...box(slot),
        }))
        .filter((s) => s.left >= visibleGrid.left - 1 && s.left < visibleGrid.right),
      rows: rows.map((row, i) => ({
        channel: items[i]?.querySelector('.epg-channel-name')?.textContent.trim() ?? null,
        ...box(row),
        blocks: [...row.querySelectorAll('.epg-program-block')].map((b) => ({
          title: b.getAttribute('title'),
          ...box(b),
          nowPlaying: b.classList.contains('now-playing'),
          focused: b.classList.contains('focused'),
          reminder: b.querySelector('.epg-program-reminder')?.textContent ?? null,
          followed: b.querySelector('.epg-program-followed')?.textContent ?? null,
        })),
        noData: [...row.querySelectorAll('.epg-no-data-block')].map((b) => ({ text: b.textContent.trim(), ...box(b) })),
      })),
    };
  });
}

/**
 * Pairs of visible text boxes under `rootCss` that are drawn over one another
 * (by more than `tolerancePx` both ways). A text box is an element with text
 * of its own; a box and its own ancestors never count as a pair. Only the
 * parts inside the viewport and inside every clipping ancestor count, and
 * not the parts under `covers`: opaque strips (a sticky header or column)
 * that hide what scrolls beneath them along one whole side.
 */
export function overlappingText(session, rootCss, { tolerancePx = 2, covers = [] } = {}) {
  return session.evaluate(
    (css, tolerance, coverCss) => {
      const coverBoxes = coverCss.flatMap((c) => [...document.querySelectorAll(c)]).map((e) => ({ e, r: e.getBoundingClientRect() }));
      const uncovered = (e, box) => {
        for (const { e: cover, r } of coverBoxes) {
          if (cover.contains(e)) continue;
          const spansRows = r.top <= box.top && r.bottom >= box.bottom;
          const spansColumns = r.left <= box.left && r.right >= box.right;
          if (spansRows && r.left <= box.left && r.right > box.left) box = { ...box, left: r.right };
          else if (spansColumns && r.top <= box.top && r.bottom > box.top) box = { ...box, top: r.bottom };
        }
        return box;
      };
      const root = document.querySelector(css);
      if (!root) return [`no element ${css}`];
      const visibleBox = (e) => {
        let r = e.getBoundingClientRect();
        let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        const clip = (c) => {
          box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top), right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
        };
        clip({ left: 0, top: 0, right: innerWidth, bottom: innerHeight });
        for (let a = e.parentElement; a; a = a.parentElement) {
          const style = getComputedStyle(a);
          if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
            r = a.getBoundingClientRect();
            clip({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
          }
        }
        return box.right > box.left && box.bottom > box.top ? box : null;
      };
      const texts = [];
      for (const e of root.querySelectorAll('*')) {
        const own = [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
        if (!own) continue;
        const style = getComputedStyle(e);
        if (style.visibility === 'hidden' || Number(style.opacity) === 0) continue;
        // The box of the text itself, not of a wide button around it.
        const range = document.createRange();
        range.selectNodeContents(e);
        const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
        if (rects.length === 0) continue;
        let box = visibleBox(e);
        if (!box) continue;
        box = uncovered(e, box);
        if (box.right <= box.left || box.bottom <= box.top) continue;
        const text = {
          left: Math.max(box.left, Math.min(...rects.map((r) => r.left))),
          top: Math.max(box.top, Math.min(...rects.map((r) => r.top))),
          right: Math.min(box.right, Math.max(...rects.map((r) => r.right))),
          bottom: Math.min(box.bottom, Math.max(...rects.map((r) => r.bottom))),
        };
        if (text.right <= text.left || text.bottom <= text.top) continue;
        texts.push({ e, box: text, label: `${e.tagName.toLowerCase()}.${[...e.classList].join('.')} "${e.textContent.trim().slice(0, 30)}"` });
      }
      const found = [];
      for (let i = 0; i < texts.length; i++) {
        for (let j = i + 1; j < texts.length; j++) {
          const a = texts[i];
          const b = texts[j];
          if (a.e.contains(b.e) || b.e.contains(a.e)) continue;
          const w = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
          const h = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
          if (w > tolerance && h > tolerance) found.push(`${a.label} over ${b.label} (${Math.round(w)}x${Math.round(h)} px)`);
        }
      }
      return found;
    },
    rootCss,
    tolerancePx,
    covers,
  );
}

/**
 * Text boxes under `rootCss` whose colour stands out from the background
 * behind them by less than `minRatio` (WCAG contrast ratio, 4.5:1 unless
 * told; see-through backgrounds are blended over what lies under them), or
 * `largeRatio` (3:1) for large text (24 px, or 18.66 px bold). Disabled controls, decorations hidden
 * from assistive technology, colour emoji (their colours are their own), text
 * not drawn (opacity 0) or fading right now, and whatever matches (or lies
 * inside) an `ignore` selector are left out.
 * Resolves with [{ text, cls, color, background, ratio, size }], the faintest
 * first.
 */
export function faintText(session, rootCss, { minRatio = 4.5, largeRatio = 3, ignore = [] } = {}) {
  return session.evaluate(
    (css, min, large, skip) => {
      const parse = (c) => {
        const m = c.match(/rgba?\(([^)]+)\)/);
        if (!m) return null;
        const [r, g, b, a = 1] = m[1].split(/[,\s/]+/).filter(Boolean).map(Number);
        return { r, g, b, a };
      };
      const over = (top, under) => ({
        r: top.r * top.a + under.r * (1 - top.a),
        g: top.g * top.a + under.g * (1 - top.a),
        b: top.b * top.a + under.b * (1 - top.a),
        a: 1,
      });
      const background = (e) => {
        const layers = [];
        for (let a = e; a; a = a.parentElement) {
          const c = parse(getComputedStyle(a).backgroundColor);
          if (c && c.a > 0) {
            layers.push(c);
            if (c.a >= 1) break;
          }
        }
        let colour = { r: 255, g: 255, b: 255, a: 1 };
        for (const layer of layers.reverse()) colour = over(layer, colour);
        return colour;
      };
      const luminance = ({ r, g, b }) => {
        const f = (v) => {
          const s = v / 255;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const hex = ({ r, g, b }) => '#' + [r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
      const root = document.querySelector(css);
      if (!root) return [{ text: `no element ${css}`, ratio: 0 }];
      // What is fading in or out right now has no settled look to judge.
      const moving = document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.effect?.target).filter(Boolean);
      const found = [];
      for (const e of root.querySelectorAll('*')) {
        const own = [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
        if (!own || e.getClientRects().length === 0) continue;
        if (moving.some((m) => m.contains(e))) continue;
        const style = getComputedStyle(e);
        if (style.visibility === 'hidden') continue;
        // Disabled controls are faint on purpose.
        if (e.closest('button:disabled, input:disabled, [aria-hidden="true"]')) continue;
        if (skip.some((c) => e.closest(c))) continue;
        const ownText = [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('');
        if (/^[\p{Emoji_Presentation}\p{Extended_Pictographic}\uFE0F\u200D\s]+$/u.test(ownText) && /\p{Emoji_Presentation}|\uFE0F/u.test(ownText)) continue;
        const size = parseFloat(style.fontSize);
        const bold = Number(style.fontWeight) >= 700;
        const needed = size >= 24 || (bold && size >= 18.66) ? Math.min(min, large) : min;
        let opacity = 1;
        for (let a = e; a; a = a.parentElement) opacity *= Number(getComputedStyle(a).opacity);
        // Not drawn at all (a hidden bar or header).
        if (opacity === 0) continue;
        const back = background(e);
        const fore = over({ ...parse(style.color), a: parse(style.color).a * opacity }, back);
        const [hi, lo] = [luminance(fore), luminance(back)].sort((x, y) => y - x);
        const ratio = (hi + 0.05) / (lo + 0.05);
        if (ratio < needed) found.push({ text: e.textContent.trim().slice(0, 40), cls: e.className, color: hex(fore), background: hex(back), ratio: Math.round(ratio * 100) / 100, size });
      }
      return found.sort((a, b) => a.ratio - b.ratio);
    },
    rootCss,
    minRatio,
    largeRatio,
    ignore,
  );
}

/** A screenshot of the settled window whose text must be clear of other text under `css`; its file. */
export async function lookClear(harness, label, css) {
  await settle(harness.session);
  const file = await harness.screenshot(label);
  const overlaps = await overlappingText(harness.session, css);
  if (overlaps.length > 0) throw new Error(`text drawn over text in ${file}: ${overlaps.join('; ')}`);
  return file;
}

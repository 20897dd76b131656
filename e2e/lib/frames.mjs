// The page's frames as requestAnimationFrame sees them: a page whose thread stops paints nothing, and
// the gap shows when it paints again. Run `recordFrames` in the page, then read the gaps with
// `frameRecord` and `longestGap`.

/** In the page: records every frame's time from now on, and when a video first plays. */
export function recordFrames() {
  const rec = { times: [], playingAt: null, cards: [] };
  window.__e2eFrames = rec;
  // The player's card as it changes, to tell what the page showed when a gap began.
  new MutationObserver(() => {
    const card = document.querySelector('.player-loading-card');
    const text = card ? `${card.querySelector('.player-loading-label')?.textContent ?? ''} ${card.querySelector('.player-loading-detail')?.textContent ?? ''}`.trim() : null;
    if (text !== (rec.cards[rec.cards.length - 1]?.[1] ?? null)) rec.cards.push([performance.now(), text]);
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  const tick = () => {
    rec.times.push(performance.now());
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  // Media events do not bubble; a listener on the document's capture phase still sees each one.
  document.addEventListener('playing', () => (rec.playingAt ??= performance.now()), true);
  return performance.now();
}

/**
 * The frames recorded so far (times in the page's performance clock), the first playing, and the card's
 * texts as [time, text or null when no card shows].
 */
export async function frameRecord(session) {
  return session.evaluate(() => {
    const rec = window.__e2eFrames;
    return { times: rec.times, playingAt: rec.playingAt, cards: rec.cards, now: performance.now() };
  });
}

/**
 * The longest time without a frame that overlaps [from, to] of the record: between two frames, or from
 * the last frame to `to` when none came after it.
 */
export function longestGap(times, from, to) {
  let longest = 0;
  let previous = null;
  for (const t of times) {
    if (previous !== null && t >= from && previous <= to) longest = Math.max(longest, t - previous);
    previous = t;
    if (t > to) break;
  }
  if (previous !== null && previous < to) longest = Math.max(longest, to - Math.max(previous, from));
  return longest;
}

/** Frames recorded in [from, to]. */
export function framesIn(times, from, to) {
  return times.filter((t) => t >= from && t <= to).length;
}

/** The `count` longest gaps overlapping [from, to], each as [its start - from, its length], longest first. */
export function longestGaps(times, from, to, count = 3) {
  const gaps = [];
  for (let i = 1; i < times.length; i++) {
    if (times[i] >= from && times[i - 1] <= to) gaps.push([times[i - 1] - from, times[i] - times[i - 1]]);
  }
  return gaps.sort((a, b) => b[1] - a[1]).slice(0, count);
}

/** The card's text at time `t` of a record's `cards`, or null. */
export function cardAt(cards, t) {
  let text = null;
  for (const [at, shown] of cards) {
    if (at > t) break;
    text = shown;
  }
  return text;
}

// The guide grid as the user sees it: channel rows and programme blocks.

/** What the grid shows now: channel names and groups, programme titles, no-data rows. */
export function guideSnapshot(session) {
  return session.evaluate(() => ({
    shown: document.querySelector('.epg-scroll-container') !== null,
    wizard: document.querySelector('.wizard-screen') !== null,
    channels: [...document.querySelectorAll('.epg-channel-name')].map((e) => e.textContent.trim()),
    groups: [...document.querySelectorAll('.epg-channel-item')].map((e) => e.querySelector('.epg-channel-group')?.textContent.trim() ?? null),
    programs: [...document.querySelectorAll('.epg-program-block .epg-program-title')].map((e) => e.textContent.trim()),
    noData: document.querySelectorAll('.epg-no-data-block').length,
  }));
}

/**
 * Waits until the grid shows channels and at least `minPrograms` programme
 * blocks. `onPoll` sees every snapshot on the way (to notice a wizard that
 * shows up meanwhile, for instance).
 */
export async function waitForGuide(session, { minPrograms = 1, timeoutMs = 30000, onPoll } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await guideSnapshot(session);
      onPoll?.(last);
      if (last.shown && last.channels.length > 0 && last.programs.length >= minPrograms) return last;
    } catch (error) {
      last = { error: error.message };
    }
    if (Date.now() >= deadline) throw new Error(`the guide did not show within ${timeoutMs} ms (last: ${JSON.stringify(last).slice(0, 500)})`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

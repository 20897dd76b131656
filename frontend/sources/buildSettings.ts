// Settings fixed when the program is built, each with its release default. The release and test
// programs embed the same page, so the test program hands its loopback values to the page at start
// (window.__LUMETRA_TEST_SETTINGS__, injected only by test builds); a Vite variable serves development.

declare global {
  interface Window {
    __LUMETRA_TEST_SETTINGS__?: { freeIndexBaseUrl?: string };
  }
}

function urlSetting(value: unknown, fallback: string): string {
  const text = typeof value === 'string' ? value.trim().replace(/\/+$/, '') : '';
  return text === '' ? fallback : text;
}

function injected(): Window['__LUMETRA_TEST_SETTINGS__'] {
  return typeof window === 'undefined' ? undefined : window.__LUMETRA_TEST_SETTINGS__;
}

/** Base URL of the public index of free channel playlists ("/countries/<code>.m3u" under it). */
export const freeIndexBaseUrl: string = urlSetting(
  injected()?.freeIndexBaseUrl ?? import.meta.env.VITE_FREE_INDEX_BASE_URL,
  'https://iptv-org.github.io/iptv',
);

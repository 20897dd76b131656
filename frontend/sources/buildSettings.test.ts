import { afterEach, describe, expect, it, vi } from 'vitest';

async function freshSettings() {
  vi.resetModules();
  return import('./buildSettings');
}

afterEach(() => vi.unstubAllEnvs());

describe('freeIndexBaseUrl', () => {
  it.each([
    [undefined, 'https://iptv-org.github.io/iptv'],
    ['   ', 'https://iptv-org.github.io/iptv'],
    ['http://127.0.0.1:18080/free/', 'http://127.0.0.1:18080/free'],
    [' http://127.0.0.1:18080 ', 'http://127.0.0.1:18080'],
  ])('VITE_FREE_INDEX_BASE_URL %j gives %s', async (value, expected) => {
    vi.stubEnv('VITE_FREE_INDEX_BASE_URL', value);
    expect((await freshSettings()).freeIndexBaseUrl).toBe(expected);
  });
});

describe('test program settings', () => {
  afterEach(() => {
    delete (window as { __LUMETRA_TEST_SETTINGS__?: unknown }).__LUMETRA_TEST_SETTINGS__;
  });
  it('prefers the value the test program injects', async () => {
    vi.stubEnv('VITE_FREE_INDEX_BASE_URL', 'http://elsewhere');
    window.__LUMETRA_TEST_SETTINGS__ = { freeIndexBaseUrl: 'http://127.0.0.1:4567/' };
    expect((await freshSettings()).freeIndexBaseUrl).toBe('http://127.0.0.1:4567');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultUserAgent, httpGet, inShell, normalizeHeaders, shellFetch } from './ShellHttp';

// A shell that answers every request with an empty 200 and records what it was asked.
function installShell(failWith?: string) {
  const configs: any[] = [];
  window.ShellBridge = {
    invoke: (async (cmd: string, args: any) => {
      if (cmd === 'plugin:http|fetch') {
        if (failWith) throw failWith;
        configs.push(args.clientConfig);
        return 1;
      }
      if (cmd === 'plugin:http|fetch_send') return { status: 200, statusText: 'OK', url: configs.at(-1).url, headers: [], rid: 2 };
      if (cmd === 'plugin:http|fetch_read_body') return Uint8Array.of(1).buffer;
      return null;
    }) as any,
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
  };
  return configs;
}

afterEach(() => {
  delete window.ShellBridge;
  vi.unstubAllGlobals();
});

describe('normalizeHeaders', () => {
  it.each([
    ['nothing', undefined, { 'User-Agent': defaultUserAgent }],
    ['record', { Accept: '*/*' }, { Accept: '*/*', 'User-Agent': 'Lumetra' }],
    ['pair list', [['X-A', '1']], { 'X-A': '1', 'User-Agent': 'Lumetra' }],
    ['header map gives lower-case names', new Headers({ 'X-A': '1' }), { 'x-a': '1', 'User-Agent': 'Lumetra' }],
    ['caller’s agent in any case is kept', { 'USER-agent': 'VLC/3' }, { 'USER-agent': 'VLC/3' }],
    ['caller’s agent in a header map', new Headers({ 'User-Agent': 'VLC/3' }), { 'user-agent': 'VLC/3' }],
  ])('%s', (_name, headers, expected) => {
    expect(normalizeHeaders(headers as any)).toEqual(expected);
  });
});

describe('shellFetch', () => {
  it('sends our limits and User-Agent unless the caller gives its own', async () => {
    const configs = installShell();
    await shellFetch('http://h/a');
    await shellFetch('http://h/b', { maxRedirections: 0, connectTimeout: 500, headers: { 'user-agent': 'Custom' } });
    expect(configs[0]).toMatchObject({ maxRedirections: 10, connectTimeout: 15000, headers: [['user-agent', 'Lumetra']] });
    expect(configs[1]).toMatchObject({ maxRedirections: 0, connectTimeout: 500, headers: [['user-agent', 'Custom']] });
  });

  it('fails with the shell’s text, credentials redacted', async () => {
    installShell('error sending request for url (http://h/live/bob/pw/1.ts)');
    await expect(shellFetch('http://h/live/bob/pw/1.ts')).rejects.toThrow(
      'error sending request for url (http://h/live/[user]/[password]/1.ts)',
    );
  });
});

describe('shellFetch with a hostile head', () => {
  it('a head the page cannot take fails with a text, credentials redacted, and its body is dropped', async () => {
    const calls: string[] = [];
    window.ShellBridge = {
      invoke: (async (cmd: string, args: any) => {
        calls.push(cmd);
        if (cmd === 'plugin:http|fetch') return 1;
        if (cmd === 'plugin:http|fetch_send') {
          return { status: 200, statusText: 'Tr\u00e8s bien', url: 'http://h/get.php?username=bob&password=pw', headers: [['x-nul', 'a\u0000b']], rid: 2 };
        }
        void args;
        return null;
      }) as any,
      transformCallback: () => 0,
      unregisterCallback: () => undefined,
      metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
    };
    const failure = await shellFetch('http://h/get.php?username=bob&password=pw').catch((e: Error) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toMatch(/^invalid response headers for url \(/);
    expect((failure as Error).message).not.toContain('pw');
    expect(calls).toContain('plugin:http|fetch_cancel_body');
  });
});

describe('httpGet', () => {
  it('asks the shell anew at every call, and outside it goes to the page’s proxy without options', async () => {
    const pageFetch = vi.fn(async () => new Response('dev'));
    vi.stubGlobal('fetch', pageFetch);
    const url = 'http://h/get.php?username=a b&password=ü';

    expect(inShell()).toBe(false);
    const outside = await httpGet(url, { headers: { 'User-Agent': 'X' } });
    expect(await outside.text()).toBe('dev');
    expect(pageFetch).toHaveBeenCalledWith('/api/proxy?url=' + encodeURIComponent(url));
    expect(pageFetch.mock.calls[0]).toHaveLength(1);

    const configs = installShell();
    expect(inShell()).toBe(true);
    const inside = await httpGet(url, { headers: { 'User-Agent': 'X' } });
    expect(inside.ok).toBe(true);
    expect(configs[0].headers).toEqual([['user-agent', 'X']]);
    expect(pageFetch).toHaveBeenCalledTimes(1);
  });
});

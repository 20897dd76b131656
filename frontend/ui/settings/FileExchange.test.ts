import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellBridgeApi } from '../../bridge/ShellBridge';
import { FileTooLargeError, askOpenPath, askSavePath, jsonFileFilters, readFileText, writeFileText } from './FileExchange';

const invoke = vi.fn();

beforeEach(() => {
  invoke.mockReset();
  window.ShellBridge = {
    invoke,
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
  } as unknown as ShellBridgeApi;
});

afterEach(() => {
  delete window.ShellBridge;
});

const bytes = (...values: number[]) => new Uint8Array(values).buffer;

describe('dialogs', () => {
  it('ask the shell with the file type and hand back the path, or null on cancel', async () => {
    invoke.mockResolvedValueOnce('/home/me/fav.json').mockResolvedValueOnce(null);
    expect(await askSavePath('lumetra-favorites-2025-06-14.json')).toBe('/home/me/fav.json');
    expect(await askOpenPath()).toBeNull();
    expect(invoke.mock.calls.map((call) => call.slice(0, 2))).toEqual([
      ['plugin:dialog|save', { options: { defaultPath: 'lumetra-favorites-2025-06-14.json', filters: jsonFileFilters } }],
      ['plugin:dialog|open', { options: { filters: jsonFileFilters, multiple: false } }],
    ]);
    expect(jsonFileFilters).toEqual([{ name: 'JSON', extensions: ['json'] }]);
  });

  it('reject an answer that is not a path rather than treating it as a cancel', async () => {
    invoke.mockResolvedValueOnce(['/a', '/b']);
    await expect(askOpenPath()).rejects.toThrow(/unexpected answer/);
  });

  it('fail outside the shell', async () => {
    delete window.ShellBridge;
    await expect(askSavePath('x.json')).rejects.toThrow('not running inside the shell');
  });
});

describe('writeFileText', () => {
  it('sends the UTF-8 bytes as the body, the path percent-encoded and no write options', async () => {
    invoke.mockResolvedValue(null);
    await writeFileText('/home/me/Mes favoris/é#1.json', '{"name": "Télé"}');
    const [command, body, options] = invoke.mock.calls[0];
    expect(command).toBe('plugin:fs|write_text_file');
    expect(new TextDecoder().decode(body as Uint8Array)).toBe('{"name": "Télé"}');
    expect((body as Uint8Array).length).toBe(18);
    expect(options).toEqual({
      headers: { path: '%2Fhome%2Fme%2FMes%20favoris%2F%C3%A9%231.json', options: '{}' },
    });
  });

  it('passes a refusal on', async () => {
    invoke.mockRejectedValue(new Error('forbidden path: /etc/passwd'));
    await expect(writeFileText('/etc/passwd', 'x')).rejects.toThrow('forbidden path: ');
  });
});

describe('readFileText', () => {
  it.each([
    ['plain UTF-8', bytes(0x7b, 0xc3, 0xa9, 0x7d), '{é}'],
    ['a leading byte-order mark skipped', bytes(0xef, 0xbb, 0xbf, 0x5b, 0x5d), '[]'],
    ['an invalid sequence replaced', bytes(0x61, 0xff, 0x62), 'a\uFFFDb'],
    ['a text answer, mark skipped', '\uFEFFhi', 'hi'],
  ])('decodes %s', async (_name, answer, text) => {
    invoke.mockResolvedValue(answer);
    expect(await readFileText('/p.json')).toBe(text);
    expect(invoke.mock.calls[0].slice(0, 2)).toEqual(['plugin:fs|read_text_file', { path: '/p.json' }]);
  });

  it('asks the shell to refuse a file over the limit, and says so apart from other failures', async () => {
    invoke.mockRejectedValueOnce('file too large: /big.json (over 100 bytes)').mockRejectedValueOnce('forbidden path: /big.json');
    const tooLarge = readFileText('/big.json', 100);
    await expect(tooLarge).rejects.toBeInstanceOf(FileTooLargeError);
    await expect(tooLarge).rejects.toThrow('file too large: /big.json (over 100 bytes)');
    await expect(readFileText('/big.json', 100)).rejects.toBe('forbidden path: /big.json');
    expect(invoke.mock.calls.map((call) => call.slice(0, 2))).toEqual([
      ['plugin:fs|read_text_file', { path: '/big.json', maxBytes: 100 }],
      ['plugin:fs|read_text_file', { path: '/big.json', maxBytes: 100 }],
    ]);
  });
});

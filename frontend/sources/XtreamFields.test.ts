// Provider replies whose fields are not of the types they claim: each record kind loads what it can and
// never carries a value of another shape on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { XtreamCredentials } from './types';

const { httpGet } = vi.hoisted(() => ({ httpGet: vi.fn() }));
vi.mock('./ShellHttp', () => ({ httpGet }));
vi.mock('../xmltv/GuideCache', () => ({ writeGuideCache: vi.fn() }));

import { authProblem, authenticate, loadXtreamChannels, readXtreamChannels, testServer } from './XtreamClient';

const creds: XtreamCredentials = { server: 'http://main.example', username: 'bob', password: 'pw' };

// Written as JSON text, the way a provider sends them: 1e400 reads as Infinity.
const hostileJson: Array<[string, string]> = [
  ['an object with toString', '{"toString":1}'],
  ['an object with valueOf', '{"valueOf":{}}'],
  ['a list', '["A","B"]'],
  ['a nested object', '{"a":{"b":{"c":1}}}'],
  ['null', 'null'],
  ['true', 'true'],
  ['false', 'false'],
  ['a huge number', '1e400'],
  ['a NaN text', '"NaN"'],
];

const parse = (text: string): unknown => JSON.parse(text);

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  httpGet.mockReset();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => warn.mockRestore());

/** Every value of a channel is text, a finite number or null: nothing that fails to become text. */
function plainValues(record: object): boolean {
  return Object.values(record).every(
    (v) => v === undefined || v === null || typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)),
  );
}

describe('live streams with hostile fields', () => {
  const good = { stream_id: 7, name: 'Seven', num: 7, epg_channel_id: 'seven.tv', stream_icon: 'http://i/7.png', category_id: '1' };
  const categories = [{ category_id: '1', category_name: 'News' }];

  describe.each(hostileJson)('%s', (_shape, json) => {
    const value = parse(json);

    it.each(['num', 'epg_channel_id', 'stream_icon', 'category_id'])('in %s: the channel loads, the field is left out', (field) => {
      const { channels, skipped } = readXtreamChannels([{ ...good, [field]: value }], categories, creds);
      expect(skipped).toBe(0);
      expect(channels).toHaveLength(1);
      const [channel] = channels;
      expect(channel.id).toBe('xtream-7');
      expect(channel.name).toBe('Seven');
      expect(plainValues(channel)).toBe(true);
      // null is a channel number of its own; every other shape is none.
      if (field === 'num') expect(channel.number).toBe(value === null ? null : undefined);
      if (field === 'category_id') expect(channel.group).toBeUndefined();
      expect(() => JSON.stringify(channel) + String(channel.number ?? '')).not.toThrow();
    });

    it.each(['stream_id', 'name'])('in %s: that stream is left out and counted, the rest load', (field) => {
      const { channels, skipped } = readXtreamChannels([{ ...good, [field]: value }, { ...good, stream_id: 8 }], categories, creds);
      // A NaN text is a usable name and id: only its channel number would be unreadable.
      if (typeof value === 'string') {
        expect(skipped).toBe(0);
        return;
      }
      expect(skipped).toBe(1);
      expect(channels.map((c) => c.id)).toEqual(['xtream-8']);
    });

    it('as a whole stream entry: left out and counted', () => {
      const { channels, skipped } = readXtreamChannels([value, good], categories, creds);
      expect(skipped).toBe(1);
      expect(channels.map((c) => c.id)).toEqual(['xtream-7']);
    });
  });

  it.each([
    ['an empty name', { stream_id: 1, name: '' }],
    ['a blank name', { stream_id: 1, name: '  ' }],
    ['no name', { stream_id: 1 }],
    ['an empty id', { stream_id: '', name: 'A' }],
    ['no id', { name: 'A' }],
    ['a fractional id', { stream_id: 1.5, name: 'A' }],
    // Its text would not be the provider's id any more.
    ['an id past exact integers', parse('{"stream_id":123456789012345678901234,"name":"A"}')],
  ])('%s: left out and counted', (_name, stream) => {
    expect(readXtreamChannels([stream], [], creds)).toEqual({ channels: [], skipped: 1 });
  });

  it('numbers written as texts load as written; a numeric name and guide id read as text', () => {
    const [channel] = readXtreamChannels([{ stream_id: '12', name: 2024, num: ' 4 ', epg_channel_id: 55 }], [], creds).channels;
    expect(channel).toMatchObject({ id: 'xtream-12', name: '2024', number: ' 4 ', epgId: '55' });
  });
});

describe('categories with hostile fields', () => {
  const stream = { stream_id: 1, name: 'A', category_id: '1' };
  const news = { category_id: '1', category_name: 'News' };

  it.each(hostileJson)('%s: the channels load; only a readable id and name make a group', (_shape, json) => {
    const value = parse(json);
    const readable = typeof value === 'string';
    const groupOf = (streams: object[], categories: unknown[]) => readXtreamChannels(streams, categories, creds).channels.map((c) => c.group);
    expect(groupOf([{ ...stream, category_id: value }], [{ category_id: value, category_name: 'News' }])).toEqual([readable ? 'News' : undefined]);
    expect(groupOf([stream], [{ category_id: '1', category_name: value }])).toEqual([readable ? value : undefined]);
    expect(groupOf([stream], [value, news])).toEqual(['News']);
  });
});

describe('user_info with hostile fields', () => {
  it.each(hostileJson)('%s as status or message: the check reads them as absent, never as their text', (_shape, json) => {
    const value = parse(json);
    // A NaN text is a status like "Banned": it refuses.
    expect(authProblem({ user_info: { auth: 1, status: value } })).toBe(typeof value === 'string' ? 'Account NaN' : undefined);
    expect(authProblem({ user_info: { auth: 0, message: value } })).toBe(typeof value === 'string' ? 'NaN' : 'Invalid credentials');
  });

  it.each(hostileJson.filter(([, json]) => json !== 'null'))('%s as auth: refused', (_shape, json) => {
    expect(authProblem({ user_info: { auth: parse(json) } })).toBe('Invalid credentials');
  });

  it.each([
    ['a list', '[]'],
    ['a text', '"yes"'],
    ['an object with toString', '{"toString":1}'],
  ])('user_info as %s: the reply passes authenticate; the server test wants an object', async (_shape, json) => {
    httpGet.mockImplementation(async () => new Response('{"user_info":' + json + '}'));
    await expect(authenticate(creds)).resolves.toBeDefined();
    const result = await testServer(creds.server, 'bob', 'pw');
    expect(result.online).toBe(typeof parse(json) === 'object');
  });
});

describe('a whole load with hostile streams', () => {
  it('loads the good channels, leaves out the rest and says so in the console', async () => {
    const streams = '[{"stream_id":1,"name":{"toString":1},"num":1},{"stream_id":2,"name":"Two","num":{"toString":1}},[],null]';
    httpGet.mockImplementation(async (url: string) => {
      if (url.endsWith('get_live_streams')) return new Response(streams);
      if (url.endsWith('get_live_categories')) return new Response('[{"category_id":{"toString":1},"category_name":"X"}]');
      return new Response('{"user_info":{"auth":1,"status":"Active"}}');
    });
    const progress = vi.fn();
    const { data } = await loadXtreamChannels(creds, progress);
    expect(data.channels.map((c) => [c.id, c.name, c.number])).toEqual([['xtream-2', 'Two', undefined]]);
    expect(progress).toHaveBeenCalledWith('1 channels loaded');
    expect(warn).toHaveBeenCalledWith('[Xtream] Left out 3 streams without a usable id or name');
  });
});

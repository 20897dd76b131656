import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { createLogoLoader, logoBounds, type LogoView } from './LogoLoader';
import type { HttpRequestOptions, HttpResponse } from './types';

const logos = join(dirname(fileURLToPath(import.meta.url)), 'testdata', 'logos');

const png = new Uint8Array(readFileSync(join(logos, 'still.png')));

/** A PNG whose header names `width` × `height` (the rest of the small real one left as it is). */
function pngOfSize(width: number, height: number): Uint8Array {
  const copy = png.slice();
  new DataView(copy.buffer).setUint32(16, width);
  new DataView(copy.buffer).setUint32(20, height);
  return copy;
}

const text = (s: string) => new TextEncoder().encode(s);

/** A body that never ends: 64 KiB chunks for as long as they are read. */
function endless(pulls: { count: number; cancelled: boolean }): ReadableStream<Uint8Array> {
  return new ReadableStream({
    pull(c) {
      pulls.count += 1;
      c.enqueue(new Uint8Array(64 * 1024));
    },
    cancel() {
      pulls.cancelled = true;
    },
  });
}

type Answer = Uint8Array | ReadableStream<Uint8Array> | number;

function setup(answers: Record<string, Answer> = {}) {
  const fetched: string[] = [];
  const options: (HttpRequestOptions | undefined)[] = [];
  const pending: (() => void)[] = [];
  let hold = false;
  const urls = new Map<string, Blob>();
  const revoked: string[] = [];
  let next = 0;
  const loader = createLogoLoader({
    async fetch(url, requestOptions) {
      fetched.push(url);
      options.push(requestOptions);
      if (hold) await new Promise<void>((resolve) => pending.push(resolve));
      const answer = answers[url] ?? png;
      if (typeof answer === 'number') return new Response('no', { status: answer }) as HttpResponse;
      return new Response(answer as BodyInit) as HttpResponse;
    },
    createObjectURL(blob) {
      const url = 'blob:logo-' + next++;
      urls.set(url, blob);
      return url;
    },
    revokeObjectURL(url) {
      revoked.push(url);
      urls.delete(url);
    },
  });
  async function view(src: string): Promise<{ view: LogoView; release: () => void }> {
    let seen: LogoView;
    const release = loader.want(src, (v) => (seen = v));
    await loader.idle();
    return { view: seen, release };
  }
  return {
    loader,
    fetched,
    options,
    urls,
    revoked,
    view,
    holdFetches: () => (hold = true),
    releaseFetches: () => pending.splice(0).forEach((resolve) => resolve()),
  };
}

describe('logo loader', () => {
  it('draws a small logo from an object URL of its bytes, and fetches it once for every viewer', async () => {
    const t = setup();
    const first = await t.view('http://l/a.png');
    expect(first.view).toMatch(/^blob:/);
    expect(t.urls.get(first.view!)?.type).toBe('image/png');
    first.release();
    const again = await t.view('http://l/a.png');
    expect(again.view).toBe(first.view);
    expect(t.fetched).toEqual(['http://l/a.png']);
  });

  it("asks the shell to hold little of a logo's body unread", async () => {
    const t = setup();
    await t.view('http://l/a.png');
    expect(t.options[0]).toMatchObject({ bufferBytes: logoBounds.bufferBytes });
  });

  it('draws a small data: logo without a request', async () => {
    const t = setup();
    const src = 'data:image/png;base64,' + btoa(String.fromCharCode(...png));
    expect((await t.view(src)).view).toMatch(/^blob:/);
    expect(t.fetched).toEqual([]);
  });

  const pulls = { count: 0, cancelled: false };
  const bigSvg = '<svg xmlns="http://www.w3.org/2000/svg">' + '<rect width="1" height="1"/>'.repeat(200_000) + '</svg>';
  it.each([
    ['a PNG of 16 000 × 16 000 pixels', pngOfSize(16000, 16000)],
    ['a PNG of 4 096 × 4 096 pixels (over the pixel bound, within each side)', pngOfSize(4096, 4096)],
    ['a PNG of 5 000 × 10 pixels (a side over its bound)', pngOfSize(5000, 10)],
    ['an SVG of 200 000 elements', text(bigSvg)],
    ['an SVG of 6 000 elements within the byte bound', text('<svg>' + '<g/>'.repeat(6000) + '</svg>')],
    ['an HTML page', text('<html><body>not found</body></html>')],
    ['a body that never ends', endless(pulls)],
    ['a 404', 404],
  ])('does not draw %s', async (_what, answer) => {
    const t = setup({ 'http://l/x': answer });
    expect((await t.view('http://l/x')).view).toBeNull();
    expect(t.urls.size).toBe(0);
  });

  it('stops reading a body that never ends just past the byte bound and tells the shell to drop it', () => {
    // Read by the case above.
    expect(pulls.count * 64 * 1024).toBeLessThanOrEqual(logoBounds.maxBytes + 128 * 1024);
    expect(pulls.cancelled).toBe(true);
  });

  it.each([
    'file:///etc/passwd',
    'javascript:alert(1)',
    'lumetra://localhost/index.html',
    'not an address',
    'data:image/png;base64,' + 'A'.repeat(2 * 1024 * 1024),
  ])('asks for nothing and draws nothing for %s', async (src) => {
    const t = setup();
    expect((await t.view(src)).view).toBeNull();
    expect(t.fetched).toEqual([]);
  });

  it('fetches a few at once, and never one scrolled past before its turn', async () => {
    const t = setup();
    t.holdFetches();
    const releases = Array.from({ length: 20 }, (_, i) => t.loader.want('http://l/' + i, () => {}));
    await Promise.resolve();
    expect(t.fetched).toHaveLength(logoBounds.inFlight);
    // Scrolled away from all but the last one.
    releases.slice(0, 19).forEach((release) => release());
    t.releaseFetches();
    await new Promise((resolve) => setTimeout(resolve, 0));
    t.releaseFetches();
    await t.loader.idle();
    expect(t.fetched).toEqual([...Array.from({ length: logoBounds.inFlight }, (_, i) => 'http://l/' + i), 'http://l/19']);
  });

  it('keeps the decoded pictures of the logos held under one budget, making room from the unused ones', async () => {
    // Each just within the pixel bound: the budget holds this many at once.
    const side = Math.floor(Math.sqrt(logoBounds.maxPixels));
    const room = Math.floor(logoBounds.budgetPixels / (side * side));
    const answers: Record<string, Answer> = {};
    for (let i = 0; i <= room; i++) answers['http://l/' + i] = pngOfSize(side, side);
    const t = setup(answers);
    const held = [];
    for (let i = 0; i < room; i++) held.push(await t.view('http://l/' + i));
    expect(held.every((h) => typeof h.view === 'string')).toBe(true);
    // Held all: one more does not fit...
    const over = await t.view('http://l/' + room);
    expect(over.view).toBeNull();
    over.release();
    // ...until one is let go; the unused one gives its room, its object URL revoked.
    held[0].release();
    expect((await t.view('http://l/' + room)).view).toMatch(/^blob:/);
    expect(t.revoked).toEqual([held[0].view]);
  });

  it('keeps the bytes of the logos held under one budget too', async () => {
    // Padding after the image's end: the bytes count, the pixels are few.
    const heavy = new Uint8Array(logoBounds.maxBytes);
    heavy.set(png);
    const room = Math.floor(logoBounds.budgetBytes / heavy.length);
    const answers: Record<string, Answer> = {};
    for (let i = 0; i <= room; i++) answers['http://l/' + i] = heavy;
    const t = setup(answers);
    for (let i = 0; i < room; i++) expect((await t.view('http://l/' + i)).view).toMatch(/^blob:/);
    expect((await t.view('http://l/' + room)).view).toBeNull();
  });

  it('forgets the longest unused logos past its cache size, revoking their object URLs', async () => {
    const t = setup();
    const first = await t.view('http://l/first');
    first.release();
    for (let i = 0; i < logoBounds.cachedEntries; i++) (await t.view('http://l/' + i)).release();
    expect(t.revoked).toEqual([first.view]);
    expect(t.urls.size).toBe(logoBounds.cachedEntries);
  });
});

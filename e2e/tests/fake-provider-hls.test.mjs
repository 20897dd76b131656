// The fake provider's live HLS streams on their own, over plain HTTP: what the
// playback tests rely on them to be.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeProvider } from '../lib/index.mjs';
import { setStreamVariants, streamsReady } from '../lib/playback.mjs';

let provider;
let work;

before(async () => {
  provider = await startFakeProvider({ name: 'fake-provider-hls' });
  await streamsReady(provider);
  work = mkdtempSync(join(tmpdir(), 'lumetra-hls-'));
});
after(async () => {
  await provider?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const get = (path) => fetch(provider.url + path, { signal: AbortSignal.timeout(10000) });
const text = async (path) => (await get(path)).text();
const bytes = async (path) => Buffer.from(await (await get(path)).arrayBuffer());

function mediaList(playlist) {
  const lines = playlist.split('\n');
  return {
    sequence: Number(/#EXT-X-MEDIA-SEQUENCE:(\d+)/.exec(playlist)?.[1]),
    map: /#EXT-X-MAP:URI="([^"]+)"/.exec(playlist)?.[1] ?? null,
    segments: lines.filter((l) => l && !l.startsWith('#')),
    durations: lines.filter((l) => l.startsWith('#EXTINF:')).map((l) => Number(/#EXTINF:([\d.]+)/.exec(l)[1])),
    discontinuities: lines.filter((l) => l === '#EXT-X-DISCONTINUITY').length,
  };
}

/** ffprobe's view of a file: streams, and the pts of every packet of one stream type. */
function probe(file, type) {
  const streams = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', file])).streams;
  const pts = execFileSync('ffprobe', ['-v', 'error', '-select_streams', type, '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', file], { encoding: 'utf8' })
    .split('\n')
    .map((l) => parseFloat(l))
    .filter((v) => Number.isFinite(v));
  return { streams, pts };
}

describe('live HLS', () => {
  test('a master playlist with two levels, their media playlists and segments; the window slides with the clock', async () => {
    await setStreamVariants(provider, { 700: 'ts' });
    const master = await text('/streams/700.m3u8');
    const levels = [...master.matchAll(/#EXT-X-STREAM-INF:([^\n]+)\n([^\n]+)/g)].map((m) => ({ attrs: m[1], uri: m[2] }));
    assert.deepEqual(levels.map((l) => /RESOLUTION=(\d+x\d+)/.exec(l.attrs)[1]), ['384x216', '768x432']);
    for (const l of levels) assert.match(l.attrs, /CODECS="avc1\.42c01e,mp4a\.40\.2"/);

    const now = Date.now();
    await provider.setClock(now);
    const first = mediaList(await text(`/streams/${levels[0].uri}`));
    await provider.setClock(now + 2000);
    const next = mediaList(await text(`/streams/${levels[0].uri}`));
    await provider.setClock(null);
    assert.equal(first.segments.length, 6);
    assert.deepEqual(first.durations, Array(6).fill(2));
    assert.equal(next.sequence, first.sequence + 1, 'one segment on after 2 s');
    assert.deepEqual(next.segments.slice(0, 5), first.segments.slice(1));
    assert.equal(first.discontinuities + next.discontinuities, 0);

    const response = await get(`/streams/700/${first.segments.at(-1)}`);
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-type'), 'video/mp2t');
    assert.ok((await response.arrayBuffer()).byteLength > 10000);
    const ahead = first.segments.at(-1).replace(/(\d+)\.ts$/, (_, n) => `${Number(n) + 10}.ts`);
    assert.equal((await get(`/streams/700/${ahead}`)).status, 404, 'a segment not made yet');
  });

  test('timestamps run on across the repetition of the material, without a discontinuity', async () => {
    await setStreamVariants(provider, { 701: 'ts-single', 702: 'fmp4-single' });
    const ready = await streamsReady(provider);
    const { segments } = mediaList(await text('/streams/701/lo.m3u8'));
    // The last segment of one repetition and the first of the next, within the kept history.
    const newest = Number(/(\d+)\.ts$/.exec(segments.at(-1))[1]);
    const seam = newest - (newest % ready.segments);
    for (const [id, ext, init] of [['701', 'ts', null], ['702', 'm4s', '/streams/702/init/lo.mp4']]) {
      const parts = [];
      if (init) parts.push(await bytes(init));
      for (const n of [seam - 1, seam]) parts.push(await bytes(`/streams/${id}/seg/lo/${n}.${ext}`));
      const file = join(work, `seam-${id}.${ext === 'ts' ? 'ts' : 'mp4'}`);
      writeFileSync(file, Buffer.concat(parts));
      const { pts } = probe(file, 'v');
      assert.equal(pts.length, 100, `${id}: two segments of 50 frames`);
      const steps = pts.slice(1).map((p, i) => +(p - pts[i]).toFixed(3));
      assert.deepEqual([...new Set(steps)], [0.04], `${id}: one frame apart all through the seam`);
    }
  });

  test('the "-disc" variants start their timestamps again at every loop and mark a discontinuity there', async () => {
    await setStreamVariants(provider, { 708: 'ts-disc', 709: 'fmp4-disc' });
    const loop = 10;
    const now = Date.now();
    await provider.setClock(now);
    const first = mediaList(await text('/streams/708/lo.m3u8'));
    // Moved on so that the window holds a seam (a segment that starts a loop) after its first segment.
    const ahead = (loop + 7 - (first.sequence % loop)) % loop;
    await provider.setClock(now + ahead * 2000);
    try {
      for (const [id, ext, init] of [['708', 'ts', null], ['709', 'm4s', '/streams/709/init/lo.mp4']]) {
        const playlist = await text(`/streams/${id}/lo.m3u8`);
        const list = mediaList(playlist);
        const seam = list.sequence + (loop - (list.sequence % loop));
        assert.ok(seam <= list.sequence + 5, `${id}: a seam inside the window (${list.sequence}..${list.sequence + 5})`);
        assert.equal(list.discontinuities, 1, `${id}: one discontinuity in the window:\n${playlist}`);
        assert.equal(Number(/#EXT-X-DISCONTINUITY-SEQUENCE:(\d+)/.exec(playlist)?.[1]), Math.floor(list.sequence / loop));
        const lines = playlist.split('\n');
        assert.equal(lines[lines.indexOf(`seg/lo/${seam}.${ext}`) - 2], '#EXT-X-DISCONTINUITY', `${id}: the mark stands before segment ${seam}`);
        const parts = [];
        if (init) parts.push(await bytes(init));
        const times = [];
        for (const n of [seam - 1, seam]) {
          const file = join(work, `disc-${id}-${n}.${ext === 'ts' ? 'ts' : 'mp4'}`);
          writeFileSync(file, Buffer.concat([...parts, await bytes(`/streams/${id}/seg/lo/${n}.${ext}`)]));
          times.push(probe(file, 'v').pts[0]);
        }
        assert.ok(times[1] < times[0], `${id}: the segment after the mark starts earlier than the one before it (${times})`);
      }
    } finally {
      await provider.setClock(null);
    }
  });

  test('the HE-AAC variant is fMP4 whose audio is signalled as HE-AAC; it decodes', async () => {
    await setStreamVariants(provider, { 703: 'heaac' });
    const master = await text('/streams/703.m3u8');
    assert.match(master, /CODECS="avc1\.42c01e,mp4a\.40\.5"/);
    const list = mediaList(await text('/streams/703/he.m3u8'));
    assert.equal(list.map, 'init/he.mp4');
    const file = join(work, 'he.mp4');
    writeFileSync(file, Buffer.concat([await bytes('/streams/703/init/he.mp4'), await bytes(`/streams/703/${list.segments[0]}`)]));
    const audio = probe(file, 'a').streams.find((s) => s.codec_type === 'audio');
    assert.equal(audio.codec_name, 'aac');
    assert.equal(Number(audio.sample_rate), 48000, 'an AAC core at 24 kHz with SBR doubling it');
    execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-']);
  });

  test('the media variant is a media playlist at the stream URL itself', async () => {
    await setStreamVariants(provider, { 704: 'media' });
    const list = mediaList(await text('/streams/704.m3u8'));
    assert.equal(list.segments.length, 6);
    assert.ok(list.segments.every((s) => s.startsWith('704/seg/lo/')));
    assert.equal((await get(`/streams/${list.segments[0]}`)).status, 200);
  });

  test('the Xtream form needs a good account, segments included', async () => {
    await setStreamVariants(provider, { 705: 'ts-single' });
    assert.equal((await get('/live/e2e-user/e2e-pass/705.m3u8')).status, 200);
    const { segments } = mediaList(await text('/live/e2e-user/e2e-pass/705/lo.m3u8'));
    assert.equal((await get(`/live/e2e-user/e2e-pass/705/${segments[0]}`)).status, 200);
    for (const path of ['/live/e2e-user/nope/705.m3u8', `/live/banned-user/banned-pass/705/${segments[0]}`]) {
      assert.equal((await get(path)).status, 403, path);
    }
  });

  test('a fault on "<stream>/seg/*" hits the segments and leaves the playlists alone; unknown variants are refused', async () => {
    await setStreamVariants(provider, { 706: 'ts-single' });
    await provider.addFault({ path: '/streams/706/seg/*', status: 503 });
    try {
      const { segments } = mediaList(await text('/streams/706/lo.m3u8'));
      assert.equal((await get(`/streams/706/${segments[0]}`)).status, 503);
    } finally {
      await provider.clearFaults();
    }
    await assert.rejects(setStreamVariants(provider, { 707: 'mkv' }), /unknown variant mkv/);
  });
});

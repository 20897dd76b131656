// Live streams with more than one track, on the live window of hls.mjs:
//   /tracks/<id>/languages.m3u8   a 384x216 video-only level and two audio renditions in one group,
//                                 English (a 440 Hz tone, the default) and French (660 Hz)
//   /tracks/<id>/subtitles.m3u8   hls.mjs's 384x216 TS level with one WebVTT subtitle rendition,
//                                 English, not selected by default; cue n reads "Subtitle <n>" over
//                                 segment n
// Below /tracks/<id>/: video.m3u8 and video/<n>.ts, audio/<lang>.m3u8 and audio/<lang>/<n>.ts,
// main.m3u8 and main/<n>.ts, subs/en.m3u8 and subs/en/<n>.vtt, n the media sequence number. The
// <id> is the test's own, so a fault on "/tracks/<id>/*" touches no other stream.
//
// The video and the two audio tracks are made by one ffmpeg run (one clock for all three) into
// out/tracks-cache/ and looped like hls.mjs's material, timestamps moved on at every repetition.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { outDir } from '../lib/paths.mjs';
import { json, text } from './reply.mjs';
import { liveWindow, material, runFfmpeg, segmentMs, shiftTs } from './hls.mjs';

const materialSeconds = 60;
const fps = 25;
const video = { width: 384, height: 216, kbps: 500 };
export const languages = [
  { lang: 'en', name: 'English', toneHz: 440, default: true },
  { lang: 'fr', name: 'French', toneHz: 660, default: false },
];
const VIDEO_CODEC = 'avc1.42c01e';
const AAC_LC = 'mp4a.40.2';
const keptSegments = 60;

const recipe = createHash('sha1')
  .update(JSON.stringify({ video, languages, materialSeconds, fps, segmentMs, v: 1 }))
  .digest('hex')
  .slice(0, 12);
const cacheDir = join(outDir, 'tracks-cache', recipe);

function hlsArgs(dir) {
  mkdirSync(dir, { recursive: true });
  return ['-f', 'hls', '-hls_time', String(segmentMs / 1000), '-hls_list_size', '0', '-hls_segment_filename', join(dir, '%d.ts'), join(dir, 'index.m3u8')];
}

async function makeMaterial(dir) {
  const work = `${dir}.tmp-${process.pid}-${Date.now()}`;
  const gop = String((fps * segmentMs) / 1000);
  try {
    await runFfmpeg([
      '-f', 'lavfi', '-i', `testsrc2=size=${video.width}x${video.height}:rate=${fps}`,
      ...languages.flatMap((l) => ['-f', 'lavfi', '-i', `sine=frequency=${l.toneHz}:sample_rate=48000`]),
      '-map', '0:v', '-t', String(materialSeconds), '-pix_fmt', 'yuv420p',
      '-c:v', 'libx264', '-profile:v', 'baseline', '-level:v', '3.0', '-preset', 'ultrafast',
      '-g', gop, '-keyint_min', gop, '-sc_threshold', '0', '-b:v', `${video.kbps}k`, '-an',
      ...hlsArgs(join(work, 'video')),
      ...languages.flatMap((l, i) => [
        '-map', `${i + 1}:a`, '-t', String(materialSeconds), '-c:a', 'aac', '-b:a', '96k', '-ac', '2', '-vn',
        ...hlsArgs(join(work, 'audio', l.lang)),
      ]),
    ]);
    mkdirSync(join(dir, '..'), { recursive: true });
    try {
      renameSync(work, dir);
    } catch (error) {
      // Another provider process finished first: use its material.
      if (!existsSync(join(dir, 'video', 'index.m3u8'))) throw error;
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

function readTrack(dir) {
  const lines = readFileSync(join(dir, 'index.m3u8'), 'utf8').split(/\r?\n/);
  const segments = [];
  for (let i = 0; i < lines.length; i++) {
    const m = /^#EXTINF:([\d.]+)/.exec(lines[i]);
    if (m) segments.push({ duration: Number(m[1]), file: readFileSync(join(dir, lines[i + 1].trim())) });
  }
  return segments;
}

let ready = null;

/** { video: [segment], audio: { <lang>: [segment] }, count }; made on first use. */
function trackMaterial() {
  ready ??= (async () => {
    if (!existsSync(join(cacheDir, 'video', 'index.m3u8'))) await makeMaterial(cacheDir);
    const videoTrack = readTrack(join(cacheDir, 'video'));
    const audio = Object.fromEntries(languages.map((l) => [l.lang, readTrack(join(cacheDir, 'audio', l.lang))]));
    // The audio segments end on whole AAC frames, so a track may hold one short extra segment.
    const count = Math.min(videoTrack.length, ...Object.values(audio).map((a) => a.length));
    if (count < materialSeconds / (segmentMs / 1000) - 1) throw new Error(`only ${count} track segments`);
    return { video: videoTrack, audio, count };
  })().catch((error) => {
    ready = null;
    throw error;
  });
  return ready;
}

// ---- playlists ------------------------------------------------------------------------------

/** A live media playlist; its URIs are `<folder>/<n>.<ext>`, relative to the playlist. */
function mediaPlaylist(segments, count, folder, ext, nowMs) {
  const { first, last } = liveWindow(nowMs);
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3', `#EXT-X-TARGETDURATION:${Math.ceil(Math.max(...segments.slice(0, count).map((s) => s.duration)))}`, `#EXT-X-MEDIA-SEQUENCE:${first}`];
  for (let n = first; n <= last; n++) lines.push(`#EXTINF:${segments[n % count].duration.toFixed(6)},`, `${folder}/${n}.${ext}`);
  return lines.join('\n') + '\n';
}

function peakBps(segments) {
  return Math.round(Math.max(...segments.map((s) => (s.file.length * 8) / s.duration)));
}

function languagesMaster(mat) {
  const audioBps = peakBps(mat.audio.en);
  return [
    '#EXTM3U',
    '#EXT-X-VERSION:3',
    ...languages.map(
      (l) => `#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",LANGUAGE="${l.lang}",NAME="${l.name}",DEFAULT=${l.default ? 'YES' : 'NO'},AUTOSELECT=YES,URI="audio/${l.lang}.m3u8"`,
    ),
    `#EXT-X-STREAM-INF:BANDWIDTH=${peakBps(mat.video) + audioBps},RESOLUTION=${video.width}x${video.height},FRAME-RATE=${fps}.000,CODECS="${VIDEO_CODEC},${AAC_LC}",AUDIO="aud"`,
    'video.m3u8',
    '',
  ].join('\n');
}

function subtitlesMaster(lo) {
  return [
    '#EXTM3U',
    '#EXT-X-VERSION:3',
    '#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",LANGUAGE="en",NAME="English",DEFAULT=NO,AUTOSELECT=NO,FORCED=NO,URI="subs/en.m3u8"',
    `#EXT-X-STREAM-INF:BANDWIDTH=${lo.peakBps},RESOLUTION=384x216,FRAME-RATE=${fps}.000,CODECS="${VIDEO_CODEC},${AAC_LC}",SUBTITLES="subs"`,
    'main.m3u8',
    '',
  ].join('\n');
}

// ---- WebVTT ---------------------------------------------------------------------------------

const TS_PACKET = 188;

/** The first PES presentation time of an MPEG-TS segment, in 90 kHz ticks. */
function firstPts(segment) {
  for (let p = 0; p + TS_PACKET <= segment.length; p += TS_PACKET) {
    if (!(segment[p + 1] & 0x40)) continue;
    const control = (segment[p + 3] >> 4) & 0x03;
    let at = p + 4;
    if (control & 0x02) at += 1 + segment[at];
    if (!(control & 0x01) || at + 14 > p + TS_PACKET) continue;
    if (segment[at] !== 0 || segment[at + 1] !== 0 || segment[at + 2] !== 1 || !(segment[at + 7] & 0x80)) continue;
    const b = at + 9;
    return ((segment[b] >> 1) & 0x07) * 2 ** 30 + segment[b + 1] * 2 ** 22 + (segment[b + 2] >> 1) * 2 ** 15 + segment[b + 3] * 2 ** 7 + (segment[b + 4] >> 1);
  }
  throw new Error('no PES timestamp in the segment');
}

function vttTime(ms) {
  const h = Math.floor(ms / 3600000);
  const m = Math.floor(ms / 60000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  const pad = (v, n = 2) => String(v).padStart(n, '0');
  return `${pad(h)}:${pad(m)}:${pad(s)}.${pad(ms % 1000, 3)}`;
}

/** Cue n over segment n of the TS level: its time map points at that segment's first frame. */
function vttSegment(lo, n, count) {
  const file = lo.files[n % count];
  const pts = (firstPts(file) + Math.floor(n / count) * materialSeconds * 90000) % 2 ** 33;
  const durationMs = Math.round(lo.durations[n % count] * 1000);
  return ['WEBVTT', `X-TIMESTAMP-MAP=MPEGTS:${pts},LOCAL:00:00:00.000`, '', `00:00:00.000 --> ${vttTime(durationMs)}`, `Subtitle ${n}`, ''].join('\n');
}

// ---- routes ---------------------------------------------------------------------------------

const PLAYLIST = 'application/vnd.apple.mpegurl';
const noCache = { 'Cache-Control': 'no-cache' };
const trackPath = /^\/tracks\/([A-Za-z0-9_-]+)\/(languages\.m3u8|subtitles\.m3u8|video\.m3u8|main\.m3u8|audio\/([a-z]+)\.m3u8|subs\/en\.m3u8|(video|main|audio\/[a-z]+|subs\/en)\/(\d+)\.(ts|vtt))$/;

function playlistReply(body) {
  return { status: 200, headers: { 'Content-Type': PLAYLIST, ...noCache }, body };
}

function inWindow(n, nowMs) {
  const { last } = liveWindow(nowMs);
  return n <= last && n >= last - keptSegments;
}

function shifted(segment, n, count) {
  return shiftTs(segment, Math.floor(n / count) * materialSeconds);
}

async function tracksReply(url, ctx) {
  const m = trackPath.exec(url.pathname);
  const [, , name, lang, folder, seq, ext] = m;
  let mat;
  let lo;
  try {
    mat = await trackMaterial();
    lo = (await material()).levels.lo.ts;
  } catch (error) {
    return text(`stream material unavailable: ${error.message}\n`, 500);
  }
  const now = ctx.now();
  const loCount = lo.files.length;
  if (name === 'languages.m3u8') return playlistReply(languagesMaster(mat));
  if (name === 'subtitles.m3u8') return playlistReply(subtitlesMaster(lo));
  if (name === 'video.m3u8') return playlistReply(mediaPlaylist(mat.video, mat.count, 'video', 'ts', now));
  if (name === 'main.m3u8') return playlistReply(mediaPlaylist(lo.durations.map((duration) => ({ duration })), loCount, 'main', 'ts', now));
  if (name === 'subs/en.m3u8') return playlistReply(mediaPlaylist(lo.durations.map((duration) => ({ duration })), loCount, 'en', 'vtt', now));
  if (lang !== undefined) {
    if (!mat.audio[lang]) return text('Not Found\n', 404);
    return playlistReply(mediaPlaylist(mat.audio[lang], mat.count, lang, 'ts', now));
  }
  const n = Number(seq);
  if (!inWindow(n, now)) return text('Not Found\n', 404);
  const ts = (body) => ({ status: 200, headers: { 'Content-Type': 'video/mp2t', ...noCache }, body });
  if (folder === 'video' && ext === 'ts') return ts(shifted(mat.video[n % mat.count].file, n, mat.count));
  if (folder === 'main' && ext === 'ts') return ts(shifted(lo.files[n % loCount], n, loCount));
  if (folder === 'subs/en' && ext === 'vtt') return text(vttSegment(lo, n, loCount), 200, 'text/vtt; charset=utf-8');
  const audioLang = /^audio\/([a-z]+)$/.exec(folder)?.[1];
  if (audioLang && mat.audio[audioLang] && ext === 'ts') return ts(shifted(mat.audio[audioLang][n % mat.count].file, n, mat.count));
  return text('Not Found\n', 404);
}

export const routes = [{ match: (path, method) => (method === 'GET' || method === 'HEAD') && trackPath.test(path), handle: (_req, url, ctx) => tracksReply(url, ctx) }];

export const controlRoutes = [
  {
    // Resolves once the track material is ready (made once with ffmpeg, a few seconds).
    match: (path, method) => method === 'GET' && path === '/__control/tracks/ready',
    handle: async () => {
      try {
        const mat = await trackMaterial();
        return json({ segments: mat.count, languages: languages.map((l) => l.lang), cacheDir });
      } catch (error) {
        return json({ error: error.message }, 500);
      }
    },
  },
];

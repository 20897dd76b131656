// Live HLS streams: a test pattern with a tone, H.264 (constrained baseline)
// and AAC, made once with ffmpeg into a cache under e2e/out/ and then served
// as live playlists whose window slides with the clock.
//
// Every stream has a variant (`PUT /__control/hls/variants {"<id>": "<variant>"}`,
// default "ts"):
//   ts     master playlist, two levels (384x216, 768x432), MPEG-TS segments
//   fmp4   the same two levels as fMP4 (an init segment and .m4s segments)
//   ts-single, fmp4-single   the master playlist with the 384x216 level alone
//   heaac  one level, fMP4, its audio signalled as HE-AAC (mp4a.40.5, explicit
//          SBR) over an AAC-LC core at 24 kHz: Debian's ffmpeg has no HE-AAC
//          encoder, and a decoder plays such a track as HE-AAC without SBR data
//   media  no master: the stream URL is the 384x216 TS media playlist itself
//   ts-disc, fmp4-disc   the 384x216 level alone, its first `loopSegments` segments of
//          material played over and over with their own timestamps, which therefore start
//          again at each repetition, and #EXT-X-DISCONTINUITY before it: a looped or
//          re-encoded live feed, an ad break spliced in
//
// Paths, below a stream URL "<base>/<id>.m3u8" (<base> is "/streams" or the
// Xtream form "/live/<user>/<pass>", which needs a good account):
//   <base>/<id>/<level>.m3u8          live media playlist of one level
//   <base>/<id>/init/<level>.mp4      fMP4 init segment
//   <base>/<id>/seg/<level>/<n>.<ext> media segment n (the media sequence number)
// so a fault on "<base>/<id>/seg/*" hits every segment of the stream and only those.
//
// Playlist faults of one stream (`PUT /__control/hls/playlists {"<id>": "<fault>"}`, null
// clears), on the stream's own playlists (master and media), its segments untouched:
//   404      every playlist of the stream answers 404
//   ending   the live window stops where it is now and the playlists gain #EXT-X-ENDLIST,
//            as a live event that is over
//   frozen   the live window stops where it is now, without an end marker: every reload
//            answers the same playlist, as from an encoder that died behind a live server
// A closed port (`GET /__control/hls/closed-port` → { port, url }): a loopback port nothing
// listens on, for stream URLs whose playlist cannot even be connected to (refused).
// `PUT /__control/hls/closed-port {"open": true}` serves this provider there too (a forwarder),
// `{"open": false}` closes it again.
//
// The live window: segment n covers [n, n + 1) × 2 s of the clock since the
// provider's epoch (an hour before it started) and is listed once it is complete;
// a playlist lists the newest `windowSegments`. The 60 s of material repeat,
// segment n being material n mod 30, with its timestamps moved on by 60 s at every
// repetition: one unbroken timeline, as from a live encoder, with no
// discontinuities (a player re-initialises its buffers at those, a different
// thing to test), except in the "-disc" variants, whose timestamps go back at
// every repetition of their shorter loop and whose playlists mark it so.
import { spawn } from 'node:child_process';
import { createServer, request as httpRequest } from 'node:http';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { outDir } from '../lib/paths.mjs';
import { json, text } from './reply.mjs';
import { findAccount, isGood } from './xtream.mjs';

export const segmentMs = 2000;
export const windowSegments = 6;
// Segments older than this many behind the live edge are gone (404), as on a real server.
const keptSegments = 60;
const materialSeconds = 60;
const fps = 25;

// What ffmpeg makes. Changing any of it makes a new cache folder.
const levelRecipes = {
  lo: { width: 384, height: 216, videoKbps: 500, audioRate: 48000, audioKbps: 96 },
  hi: { width: 768, height: 432, videoKbps: 1400, audioRate: 48000, audioKbps: 96 },
  he: { width: 384, height: 216, videoKbps: 500, audioRate: 24000, audioKbps: 48 },
};
const VIDEO_CODEC = 'avc1.42c01e'; // constrained baseline, level 3.0
const AAC_LC = 'mp4a.40.2';
const HE_AAC = 'mp4a.40.5';

export const variants = {
  ts: { container: 'ts', levels: ['lo', 'hi'], audioCodec: AAC_LC },
  fmp4: { container: 'fmp4', levels: ['lo', 'hi'], audioCodec: AAC_LC },
  'ts-single': { container: 'ts', levels: ['lo'], audioCodec: AAC_LC },
  'fmp4-single': { container: 'fmp4', levels: ['lo'], audioCodec: AAC_LC },
  heaac: { container: 'fmp4', levels: ['he'], audioCodec: HE_AAC },
  media: { container: 'ts', levels: ['lo'], audioCodec: AAC_LC, noMaster: true },
  'ts-disc': { container: 'ts', levels: ['lo'], audioCodec: AAC_LC, loopSegments: 10 },
  'fmp4-disc': { container: 'fmp4', levels: ['lo'], audioCodec: AAC_LC, loopSegments: 10 },
};

/** Segments of material before a variant's stream repeats it: the whole of it, or its shorter loop. */
function loopOf(mat, variant) {
  return Math.min(variants[variant].loopSegments ?? mat.count, mat.count);
}

/** Discontinuities before segment `n` of a variant whose timestamps restart at each loop. */
export function discontinuitiesBefore(n, loop) {
  return Math.floor(n / loop);
}

const recipeVersion = createHash('sha1')
  .update(JSON.stringify({ levelRecipes, materialSeconds, fps, segmentMs, v: 1 }))
  .digest('hex')
  .slice(0, 12);
export const cacheDir = join(outDir, 'hls-cache', recipeVersion);

// ---- making the material ------------------------------------------------------------------

export function runFfmpeg(args) {
  return new Promise((resolve, reject) => {
    let child;
    try {
      child = spawn('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    } catch (error) {
      reject(error);
      return;
    }
    let stderr = '';
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    child.once('error', (error) => reject(new Error(`ffmpeg could not run: ${error.message}`)));
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`ffmpeg exited ${code}: ${stderr.trim().slice(-800)}`))));
  });
}

function hlsOutput(dir, container) {
  const common = `f=hls:hls_time=${segmentMs / 1000}:hls_list_size=0`;
  if (container === 'ts') return `[${common}:hls_segment_filename=${dir}/ts/%d.ts]${dir}/ts/index.m3u8`;
  return `[${common}:hls_segment_type=fmp4:hls_fmp4_init_filename=init.mp4:hls_segment_filename=${dir}/fmp4/%d.m4s]${dir}/fmp4/index.m3u8`;
}

/** One level: the pattern and the tone, encoded once and written as TS and/or fMP4 HLS. */
function encodeLevel(root, name, containers) {
  const r = levelRecipes[name];
  const dir = join(root, name);
  for (const c of containers) mkdirSync(join(dir, c), { recursive: true });
  const gop = String((fps * segmentMs) / 1000);
  return runFfmpeg([
    // testsrc2 draws straight into YUV: the same kind of pattern as testsrc at a fraction of the time.
    '-f', 'lavfi', '-i', `testsrc2=size=${r.width}x${r.height}:rate=${fps}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=${r.audioRate}`,
    '-t', String(materialSeconds),
    '-map', '0:v', '-map', '1:a',
    '-pix_fmt', 'yuv420p',
    '-c:v', 'libx264', '-profile:v', 'baseline', '-level:v', '3.0', '-preset', 'ultrafast',
    '-g', gop, '-keyint_min', gop, '-sc_threshold', '0',
    '-b:v', `${r.videoKbps}k`, '-maxrate', `${r.videoKbps}k`, '-bufsize', `${r.videoKbps * 2}k`,
    '-c:a', 'aac', '-b:a', `${r.audioKbps}k`, '-ac', '2',
    '-f', 'tee', containers.map((c) => hlsOutput(dir, c)).join('|'),
  ]);
}

/** The segment list ffmpeg wrote: [{ file, duration }]. */
function readSegmentList(playlistPath) {
  const lines = readFileSync(playlistPath, 'utf8').split(/\r?\n/);
  const segments = [];
  for (let i = 0; i < lines.length; i++) {
    const m = /^#EXTINF:([\d.]+)/.exec(lines[i]);
    if (m) segments.push({ file: lines[i + 1].trim(), duration: Number(m[1]) });
  }
  return segments;
}

// ---- HE-AAC signalling in an fMP4 init segment ----------------------------------------------

const containerBoxes = new Set(['moov', 'trak', 'mdia', 'minf', 'stbl']);

function box(type, payload) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(8 + payload.length, 0);
  head.write(type, 4, 'latin1');
  return Buffer.concat([head, payload]);
}

function boxes(buf) {
  const list = [];
  for (let at = 0; at + 8 <= buf.length; ) {
    const size = buf.readUInt32BE(at);
    if (size < 8 || at + size > buf.length) throw new Error(`bad MP4 box at ${at}`);
    list.push({ type: buf.toString('latin1', at + 4, at + 8), payload: buf.subarray(at + 8, at + size) });
    at += size;
  }
  return list;
}

function descriptor(tag, content) {
  // Four-byte lengths, as ffmpeg writes them.
  const n = content.length;
  return Buffer.concat([Buffer.from([tag, 0x80 | ((n >> 21) & 0x7f), 0x80 | ((n >> 14) & 0x7f), 0x80 | ((n >> 7) & 0x7f), n & 0x7f]), content]);
}

function readDescriptor(buf, at) {
  const tag = buf[at++];
  let length = 0;
  for (let k = 0; k < 4; k++) {
    const b = buf[at++];
    length = (length << 7) | (b & 0x7f);
    if (!(b & 0x80)) break;
  }
  return { tag, content: buf.subarray(at, at + length), end: at + length };
}

/** The esds payload with its AudioSpecificConfig replaced by `asc`. */
function withAudioConfig(esds, asc) {
  const versionFlags = esds.subarray(0, 4);
  const es = readDescriptor(esds, 4);
  if (es.tag !== 0x03) throw new Error('esds without an ES descriptor');
  const flags = es.content[2];
  let at = 3;
  if (flags & 0x80) at += 2;
  if (flags & 0x40) at += 1 + es.content[at];
  if (flags & 0x20) at += 2;
  const esHead = es.content.subarray(0, at);
  const rest = [];
  let decoderConfig = null;
  while (at < es.content.length) {
    const d = readDescriptor(es.content, at);
    if (d.tag === 0x04) decoderConfig = d;
    else rest.push(descriptor(d.tag, d.content));
    at = d.end;
  }
  if (!decoderConfig) throw new Error('esds without a decoder configuration');
  const dcHead = decoderConfig.content.subarray(0, 13);
  const newDecoderConfig = descriptor(0x04, Buffer.concat([dcHead, descriptor(0x05, asc)]));
  return Buffer.concat([versionFlags, descriptor(0x03, Buffer.concat([esHead, newDecoderConfig, ...rest]))]);
}

function rewriteBoxes(buf, asc) {
  return Buffer.concat(
    boxes(buf).map(({ type, payload }) => {
      if (containerBoxes.has(type)) return box(type, rewriteBoxes(payload, asc));
      if (type === 'stsd') return box(type, Buffer.concat([payload.subarray(0, 8), rewriteBoxes(payload.subarray(8), asc)]));
      // An audio sample entry: 28 bytes of fields, then its boxes.
      if (type === 'mp4a') return box(type, Buffer.concat([payload.subarray(0, 28), rewriteBoxes(payload.subarray(28), asc)]));
      if (type === 'esds') return box(type, withAudioConfig(payload, asc));
      return box(type, payload);
    }),
  );
}

/**
 * Explicit HE-AAC: object type 5 (SBR) at the core rate, the doubled output
 * rate as its extension rate, then the core's object type 2 and an empty
 * GASpecificConfig.
 */
export function heAacConfig({ coreRate, channels }) {
  const rates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];
  const core = rates.indexOf(coreRate);
  const extension = rates.indexOf(coreRate * 2);
  if (core < 0 || extension < 0) throw new Error(`no HE-AAC rates for ${coreRate} Hz`);
  const bits = [
    [5, 5],
    [core, 4],
    [channels, 4],
    [extension, 4],
    [2, 5],
    [0, 3],
  ];
  let value = 0n;
  let count = 0;
  for (const [v, n] of bits) {
    value = (value << BigInt(n)) | BigInt(v);
    count += n;
  }
  const bytes = Math.ceil(count / 8);
  value <<= BigInt(bytes * 8 - count);
  return Buffer.from(value.toString(16).padStart(bytes * 2, '0'), 'hex');
}

// ---- moving a segment's timestamps on -------------------------------------------------------

const TS_PACKET = 188;
const PTS_WRAP = 2n ** 33n;

function readTimestamp(buf, at) {
  // 33 bits in five bytes: 3, 15 and 15 bits, each followed by a marker bit.
  return (
    (BigInt((buf[at] >> 1) & 0x07) << 30n) |
    (BigInt(buf[at + 1]) << 22n) |
    (BigInt(buf[at + 2] >> 1) << 15n) |
    (BigInt(buf[at + 3]) << 7n) |
    BigInt(buf[at + 4] >> 1)
  );
}

function writeTimestamp(buf, at, value) {
  const v = ((value % PTS_WRAP) + PTS_WRAP) % PTS_WRAP;
  buf[at] = (buf[at] & 0xf0) | (Number((v >> 30n) & 0x07n) << 1) | 1;
  buf[at + 1] = Number((v >> 22n) & 0xffn);
  buf[at + 2] = (Number((v >> 15n) & 0x7fn) << 1) | 1;
  buf[at + 3] = Number((v >> 7n) & 0xffn);
  buf[at + 4] = (Number(v & 0x7fn) << 1) | 1;
}

/** A copy of an MPEG-TS segment with every PTS, DTS and PCR `seconds` later. */
export function shiftTs(segment, seconds) {
  if (seconds === 0) return segment;
  const out = Buffer.from(segment);
  const ticks = BigInt(seconds) * 90000n;
  for (let p = 0; p + TS_PACKET <= out.length; p += TS_PACKET) {
    if (out[p] !== 0x47) throw new Error(`no TS sync byte at ${p}`);
    const unitStart = (out[p + 1] & 0x40) !== 0;
    const control = (out[p + 3] >> 4) & 0x03;
    let at = p + 4;
    if (control & 0x02) {
      const length = out[at];
      if (length > 0 && out[at + 1] & 0x10) {
        // PCR: a 33-bit base at 90 kHz, then six reserved bits and a 9-bit extension.
        const b = at + 2;
        const base = (BigInt(out[b]) << 25n) | (BigInt(out[b + 1]) << 17n) | (BigInt(out[b + 2]) << 9n) | (BigInt(out[b + 3]) << 1n) | BigInt(out[b + 4] >> 7);
        const moved = (base + ticks) % PTS_WRAP;
        out[b] = Number((moved >> 25n) & 0xffn);
        out[b + 1] = Number((moved >> 17n) & 0xffn);
        out[b + 2] = Number((moved >> 9n) & 0xffn);
        out[b + 3] = Number((moved >> 1n) & 0xffn);
        out[b + 4] = (out[b + 4] & 0x7f) | (Number(moved & 1n) << 7);
      }
      at += 1 + length;
    }
    if (!(control & 0x01) || !unitStart || at + 14 > p + TS_PACKET) continue;
    // A PES header (tables never start with 00 00 01).
    if (out[at] !== 0 || out[at + 1] !== 0 || out[at + 2] !== 1) continue;
    const flags = out[at + 7] >> 6;
    if (flags & 0x02) writeTimestamp(out, at + 9, readTimestamp(out, at + 9) + ticks);
    if (flags === 0x03) writeTimestamp(out, at + 14, readTimestamp(out, at + 14) + ticks);
  }
  return out;
}

function childBoxes(buf, start, end, visit) {
  for (let at = start; at + 8 <= end; ) {
    const size = buf.readUInt32BE(at);
    if (size < 8 || at + size > end) throw new Error(`bad MP4 box at ${at}`);
    visit(buf.toString('latin1', at + 4, at + 8), at + 8, at + size);
    at += size;
  }
}

/** Track id → timescale, from an init segment. */
function trackTimescales(init) {
  const scales = {};
  const walk = (start, end, trackId) =>
    childBoxes(init, start, end, (type, from, to) => {
      if (type === 'moov' || type === 'mdia') walk(from, to, trackId);
      else if (type === 'trak') {
        let id = null;
        childBoxes(init, from, to, (t, f) => {
          if (t === 'tkhd') id = init.readUInt32BE(f + (init[f] === 1 ? 20 : 12));
        });
        walk(from, to, id);
      } else if (type === 'mdhd') scales[trackId] = init.readUInt32BE(from + (init[from] === 1 ? 20 : 12));
    });
  walk(0, init.length, null);
  return scales;
}

function addToField(buf, at, wide, amount) {
  if (wide) buf.writeBigUInt64BE(buf.readBigUInt64BE(at) + BigInt(amount), at);
  else buf.writeUInt32BE(buf.readUInt32BE(at) + amount, at);
}

/** A copy of an fMP4 media segment with its decode and presentation times `seconds` later. */
export function shiftFmp4(segment, seconds, timescales) {
  if (seconds === 0) return segment;
  const out = Buffer.from(segment);
  childBoxes(out, 0, out.length, (type, from, to) => {
    if (type === 'sidx') {
      // version/flags, reference id, timescale, then the earliest presentation time.
      addToField(out, from + 12, out[from] === 1, seconds * out.readUInt32BE(from + 8));
    } else if (type === 'moof') {
      childBoxes(out, from, to, (t, f, e) => {
        if (t !== 'traf') return;
        let trackId = null;
        childBoxes(out, f, e, (tt, ff) => {
          if (tt === 'tfhd') trackId = out.readUInt32BE(ff + 4);
          else if (tt === 'tfdt') {
            const scale = timescales[trackId];
            if (!scale) throw new Error(`no timescale for track ${trackId}`);
            addToField(out, ff + 4, out[ff] === 1, seconds * scale);
          }
        });
      });
    }
  });
  return out;
}

// ---- the material, made once ----------------------------------------------------------------

async function makeMaterial(dir) {
  const work = `${dir}.tmp-${process.pid}-${Date.now()}`;
  mkdirSync(work, { recursive: true });
  try {
    await Promise.all([encodeLevel(work, 'lo', ['ts', 'fmp4']), encodeLevel(work, 'hi', ['ts', 'fmp4']), encodeLevel(work, 'he', ['fmp4'])]);
    const init = join(work, 'he', 'fmp4', 'init.mp4');
    writeFileSync(init, rewriteBoxes(readFileSync(init), heAacConfig({ coreRate: levelRecipes.he.audioRate, channels: 2 })));
    writeFileSync(join(work, 'done'), new Date().toISOString());
    try {
      renameSync(work, dir);
    } catch (error) {
      // Another provider process finished first: use its material.
      if (!existsSync(join(dir, 'done'))) throw error;
      rmSync(work, { recursive: true, force: true });
    }
  } catch (error) {
    rmSync(work, { recursive: true, force: true });
    throw error;
  }
}

function sweepLeftovers() {
  const parent = join(outDir, 'hls-cache');
  if (!existsSync(parent)) return;
  for (const name of readdirSync(parent)) {
    const path = join(parent, name);
    // Half-made folders of runs that died, and material of older recipes.
    const stale = name.includes('.tmp-') ? Date.now() - statSync(path).mtimeMs > 10 * 60 * 1000 : name !== recipeVersion;
    if (stale) rmSync(path, { recursive: true, force: true });
  }
}

function loadMaterial(dir) {
  const levels = {};
  for (const [name, recipe] of Object.entries(levelRecipes)) {
    levels[name] = { recipe };
    for (const container of ['ts', 'fmp4']) {
      const playlist = join(dir, name, container, 'index.m3u8');
      if (!existsSync(playlist)) continue;
      const segments = readSegmentList(playlist);
      if (segments.length === 0) throw new Error(`no segments in ${playlist}`);
      const files = segments.map((s) => readFileSync(join(dir, name, container, s.file)));
      const init = container === 'fmp4' ? readFileSync(join(dir, name, container, 'init.mp4')) : null;
      const peak = Math.max(...files.map((f, i) => (f.length * 8) / segments[i].duration));
      const timescales = init ? trackTimescales(init) : null;
      levels[name][container] = { durations: segments.map((s) => s.duration), files, init, timescales, peakBps: Math.round(peak) };
    }
  }
  const counts = new Set(Object.values(levels).flatMap((l) => ['ts', 'fmp4'].filter((c) => l[c]).map((c) => l[c].files.length)));
  if (counts.size !== 1) throw new Error(`levels differ in segment count: ${[...counts]}`);
  return { dir, levels, count: [...counts][0] };
}

let materialPromise = null;

/** The material, made on first use (about 60 s of it; a few seconds of ffmpeg) and kept in memory. */
export function material() {
  materialPromise ??= (async () => {
    mkdirSync(join(outDir, 'hls-cache'), { recursive: true });
    sweepLeftovers();
    if (!existsSync(join(cacheDir, 'done'))) await makeMaterial(cacheDir);
    return loadMaterial(cacheDir);
  })();
  return materialPromise;
}

// Start at once, in the background: by the time a test plays a channel it is ready.
material().catch(() => {
  // Reported to whoever asks for a stream.
  materialPromise = null;
});

// ---- the live window ------------------------------------------------------------------------

// Sequence numbers and timestamps count from here: small enough that MPEG-TS
// timestamps (33 bits of 90 kHz) and 32-bit fMP4 fields stay clear of wrapping
// for a day, early enough that the first window has a full history.
export const epochMs = Math.floor((Date.now() - 3600 * 1000) / 60000) * 60000;

/** Media sequence numbers listed at `nowMs`: { first, last }. */
export function liveWindow(nowMs) {
  const last = Math.floor((nowMs - epochMs) / segmentMs) - 1;
  return { first: last - windowSegments + 1, last };
}

/**
 * A level's live playlist; its URIs are relative, after `prefix` (for a playlist one folder up).
 * `fault` (an "ending" or "frozen" playlist fault) stops the window at its time.
 */
function mediaPlaylist(mat, variant, level, nowMs, prefix = '', fault = null) {
  const v = variants[variant];
  const track = mat.levels[level][v.container];
  const stopped = fault?.kind === 'ending' || fault?.kind === 'frozen';
  const { first, last } = liveWindow(stopped ? Math.min(nowMs, fault.atMs) : nowMs);
  const lines = [
    '#EXTM3U',
    `#EXT-X-VERSION:${v.container === 'fmp4' ? 7 : 3}`,
    `#EXT-X-TARGETDURATION:${Math.ceil(Math.max(...track.durations))}`,
    `#EXT-X-MEDIA-SEQUENCE:${first}`,
  ];
  const ext = v.container === 'ts' ? 'ts' : 'm4s';
  const loop = loopOf(mat, variant);
  const restarts = v.loopSegments !== undefined;
  if (restarts) lines.push(`#EXT-X-DISCONTINUITY-SEQUENCE:${discontinuitiesBefore(first, loop)}`);
  if (v.container === 'fmp4') lines.push(`#EXT-X-MAP:URI="${prefix}init/${level}.mp4"`);
  for (let n = first; n <= last; n++) {
    if (restarts && n > first && n % loop === 0) lines.push('#EXT-X-DISCONTINUITY');
    lines.push(`#EXTINF:${track.durations[n % loop].toFixed(6)},`, `${prefix}seg/${level}/${n}.${ext}`);
  }
  if (fault?.kind === 'ending') lines.push('#EXT-X-ENDLIST');
  lines.push('');
  return lines.join('\n');
}

function masterPlaylist(mat, variant, id) {
  const v = variants[variant];
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3'];
  for (const level of v.levels) {
    const { recipe } = mat.levels[level];
    const track = mat.levels[level][v.container];
    lines.push(
      `#EXT-X-STREAM-INF:BANDWIDTH=${track.peakBps},RESOLUTION=${recipe.width}x${recipe.height},FRAME-RATE=${fps}.000,CODECS="${VIDEO_CODEC},${v.audioCodec}"`,
      `${id}/${level}.m3u8`,
    );
  }
  lines.push('');
  return lines.join('\n');
}

// ---- routes ---------------------------------------------------------------------------------

const PLAYLIST = 'application/vnd.apple.mpegurl';
const noCache = { 'Cache-Control': 'no-cache' };

function variantOf(state, id) {
  return state.hlsVariants[id] ?? 'ts';
}

export const playlistFaults = ['404', 'ending', 'frozen'];

function playlistFaultOf(state, id) {
  return state.hlsPlaylistFaults[id] ?? null;
}

const NAME = '([A-Za-z0-9_-]+)';
const BASE = '(/streams|/live/[^/]+/[^/]+)';
const masterPath = new RegExp(`^${BASE}/${NAME}\\.m3u8$`);
const levelPath = new RegExp(`^${BASE}/${NAME}/([a-z]+)\\.m3u8$`);
const initPath = new RegExp(`^${BASE}/${NAME}/init/([a-z]+)\\.mp4$`);
const segmentPath = new RegExp(`^${BASE}/${NAME}/seg/([a-z]+)/(\\d+)\\.(ts|m4s)$`);

function credentialsOk(base, ctx) {
  if (base === '/streams') return true;
  const [, , user, pass] = base.split('/');
  return isGood(findAccount(ctx.state, decodeURIComponent(user), decodeURIComponent(pass)));
}

async function streamReply(url, ctx) {
  const path = url.pathname;
  let m;
  const base = (masterPath.exec(path) ?? levelPath.exec(path) ?? initPath.exec(path) ?? segmentPath.exec(path))[1];
  if (!credentialsOk(base, ctx)) return text('Forbidden\n', 403);
  let mat;
  try {
    mat = await material();
  } catch (error) {
    return text(`stream material unavailable: ${error.message}\n`, 500);
  }
  const now = ctx.now();
  if ((m = masterPath.exec(path))) {
    const [, , id] = m;
    const variant = variantOf(ctx.state, id);
    const v = variants[variant];
    const fault = playlistFaultOf(ctx.state, id);
    if (fault?.kind === '404') return text('Not Found\n', 404);
    if (v.noMaster) return { status: 200, headers: { 'Content-Type': PLAYLIST, ...noCache }, body: mediaPlaylist(mat, variant, v.levels[0], now, `${id}/`, fault) };
    return { status: 200, headers: { 'Content-Type': PLAYLIST, ...noCache }, body: masterPlaylist(mat, variant, id) };
  }
  if ((m = levelPath.exec(path))) {
    const [, , id, level] = m;
    const variant = variantOf(ctx.state, id);
    const fault = playlistFaultOf(ctx.state, id);
    if (!variants[variant].levels.includes(level) || fault?.kind === '404') return text('Not Found\n', 404);
    return { status: 200, headers: { 'Content-Type': PLAYLIST, ...noCache }, body: mediaPlaylist(mat, variant, level, now, '', fault) };
  }
  if ((m = initPath.exec(path))) {
    const [, , id, level] = m;
    const v = variants[variantOf(ctx.state, id)];
    if (v.container !== 'fmp4' || !v.levels.includes(level)) return text('Not Found\n', 404);
    return { status: 200, headers: { 'Content-Type': 'video/mp4', ...noCache }, body: mat.levels[level].fmp4.init };
  }
  m = segmentPath.exec(path);
  const [, , id, level, seq, ext] = m;
  const variant = variantOf(ctx.state, id);
  const v = variants[variant];
  const n = Number(seq);
  const { last } = liveWindow(now);
  if (!v.levels.includes(level) || ext !== (v.container === 'ts' ? 'ts' : 'm4s') || n > last || n < last - keptSegments) {
    return text('Not Found\n', 404);
  }
  const track = mat.levels[level][v.container];
  const loop = loopOf(mat, variant);
  // A stream that restarts its timestamps serves each repetition as it was made.
  const shiftSeconds = v.loopSegments !== undefined ? 0 : Math.floor(n / mat.count) * materialSeconds;
  const file = track.files[n % loop];
  return {
    status: 200,
    // Fetched afresh by every load, as by the shell's loader, which keeps no cache.
    headers: { 'Content-Type': v.container === 'ts' ? 'video/mp2t' : 'video/mp4', ...noCache },
    body: v.container === 'ts' ? shiftTs(file, shiftSeconds) : shiftFmp4(file, shiftSeconds, track.timescales),
  };
}

function isStreamPath(path) {
  return masterPath.test(path) || levelPath.test(path) || initPath.test(path) || segmentPath.test(path);
}

export function initialState() {
  return { hlsVariants: {}, hlsPlaylistFaults: {} };
}

// ---- the closed port ------------------------------------------------------------------------

let closedPort = null;
let forwarder = null;

/** A loopback port that was free a moment ago and that this process keeps for itself. */
async function reserveClosedPort() {
  if (closedPort !== null) return closedPort;
  const probe = createServer();
  await new Promise((resolve, reject) => {
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', resolve);
  });
  closedPort = probe.address().port;
  await new Promise((resolve) => probe.close(resolve));
  return closedPort;
}

/** Serves the provider on the closed port by forwarding every request to `targetPort`. */
async function openForwarder(targetPort) {
  if (forwarder) return;
  const server = createServer((req, res) => {
    const upstream = httpRequest({ host: '127.0.0.1', port: targetPort, path: req.url, method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    });
    upstream.once('error', () => res.destroy());
    res.once('close', () => upstream.destroy());
    req.pipe(upstream);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(closedPort, '127.0.0.1', resolve);
  });
  forwarder = server;
}

async function closeForwarder() {
  const server = forwarder;
  if (!server) return;
  forwarder = null;
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
}

export const routes = [{ match: (path, method) => (method === 'GET' || method === 'HEAD') && isStreamPath(path), handle: (_req, url, ctx) => streamReply(url, ctx) }];

export const controlRoutes = [
  {
    // Resolves once the material is ready: { segments, levels, cacheDir }.
    match: (path, method) => method === 'GET' && path === '/__control/hls/ready',
    handle: async () => {
      try {
        const mat = await material();
        return json({ segments: mat.count, segmentMs, levels: Object.keys(mat.levels), cacheDir: mat.dir });
      } catch (error) {
        return json({ error: error.message }, 500);
      }
    },
  },
  {
    match: (path, method) => method === 'GET' && path === '/__control/hls/playlists',
    handle: (_req, _url, ctx) => json(ctx.state.hlsPlaylistFaults),
  },
  {
    // { "<stream id>": "404" | "ending" | "frozen" | null }, merged; "ending" and "frozen" stop
    // the window at the provider's time of this call.
    match: (path, method) => method === 'PUT' && path === '/__control/hls/playlists',
    handle: (_req, _url, ctx, body) => {
      if (body === null || typeof body !== 'object' || Array.isArray(body)) return json({ error: 'an object of stream id → playlist fault' }, 400);
      for (const kind of Object.values(body)) {
        if (kind !== null && !playlistFaults.includes(kind)) return json({ error: `unknown playlist fault ${kind}; one of ${playlistFaults.join(', ')}` }, 400);
      }
      const atMs = ctx.now();
      for (const [id, kind] of Object.entries(body)) {
        if (kind === null) delete ctx.state.hlsPlaylistFaults[id];
        else ctx.state.hlsPlaylistFaults[id] = { kind, atMs };
      }
      return json({ ok: true, atMs });
    },
  },
  {
    match: (path, method) => method === 'GET' && path === '/__control/hls/closed-port',
    handle: async () => {
      const port = await reserveClosedPort();
      return json({ port, url: `http://127.0.0.1:${port}`, open: forwarder !== null });
    },
  },
  {
    // { "open": true } serves the provider on the closed port; { "open": false } closes it.
    match: (path, method) => method === 'PUT' && path === '/__control/hls/closed-port',
    handle: async (req, _url, _ctx, body) => {
      const port = await reserveClosedPort();
      try {
        if (body?.open === true) await openForwarder(req.socket.localPort);
        else await closeForwarder();
      } catch (error) {
        return json({ error: `port ${port}: ${error.message}` }, 500);
      }
      return json({ port, open: forwarder !== null });
    },
  },
  {
    match: (path, method) => method === 'GET' && path === '/__control/hls/variants',
    handle: (_req, _url, ctx) => json(ctx.state.hlsVariants),
  },
  {
    // { "<stream id>": "<variant>" }, merged; a null value goes back to "ts".
    match: (path, method) => method === 'PUT' && path === '/__control/hls/variants',
    handle: (_req, _url, ctx, body) => {
      if (body === null || typeof body !== 'object' || Array.isArray(body)) return json({ error: 'an object of stream id → variant' }, 400);
      for (const [id, variant] of Object.entries(body)) {
        if (variant !== null && !variants[variant]) return json({ error: `unknown variant ${variant}; one of ${Object.keys(variants).join(', ')}` }, 400);
      }
      for (const [id, variant] of Object.entries(body)) {
        if (variant === null) delete ctx.state.hlsVariants[id];
        else ctx.state.hlsVariants[id] = variant;
      }
      return json({ ok: true });
    },
  },
];

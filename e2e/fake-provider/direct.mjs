// A live stream without a playlist, as many providers serve one: `/direct/<id>.ts` answers one
// endless MPEG-TS body, hls.mjs's 384x216 level segment after segment on its live window (two
// segments at once, then each as it completes), until the client goes away. The player hands such
// a URL to the video element itself. Faults on "/direct/<id>.ts" shape it like any other path.
import { liveWindow, material, segmentMs, shiftTs } from './hls.mjs';
import { text } from './reply.mjs';

const directPath = /^\/direct\/[A-Za-z0-9_-]+\.ts$/;
const materialSeconds = 60;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function* liveBody(track, req, ctx) {
  const count = track.files.length;
  let n = liveWindow(ctx.now()).last - 1;
  while (!req.socket.destroyed) {
    while (n > liveWindow(ctx.now()).last) {
      await sleep(Math.min(250, segmentMs / 4));
      if (req.socket.destroyed) return;
    }
    yield shiftTs(track.files[n % count], Math.floor(n / count) * materialSeconds);
    n += 1;
  }
}

async function directReply(req, ctx) {
  let track;
  try {
    track = (await material()).levels.lo.ts;
  } catch (error) {
    return text(`stream material unavailable: ${error.message}\n`, 500);
  }
  return { status: 200, headers: { 'Content-Type': 'video/mp2t', 'Cache-Control': 'no-cache' }, body: liveBody(track, req, ctx) };
}

export const routes = [{ match: (path, method) => method === 'GET' && directPath.test(path), handle: (req, _url, ctx) => directReply(req, ctx) }];

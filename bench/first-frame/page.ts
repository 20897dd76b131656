// The benchmark's page side: one load of a live stream, from the start of the load to the video's
// first "playing" event, with the application's own engine configuration for the fast mode. The
// shell's road keeps the configuration's loader (the shell's HTTP service); the direct road takes
// it out, so the engine fetches with its own loader. It is a bundle of its own, injected into the
// program's page or loaded by a plain page served over http.
import Hls from '../../frontend/node_modules/hls.js/dist/hls.js';
import { PlayerConfig } from '../../frontend/player/PlayerConfig';
import type { PlaybackSettings } from '../../frontend/player/PlaybackSettingsStore';

const fast: PlaybackSettings = { streamingMode: 'fast', preferStability: true, showDiagnostics: false };

interface Marks {
  manifest?: number;
  level?: number;
  fragLoaded?: number;
  fragBuffered?: number;
  canplay?: number;
}

export interface LoadTiming {
  road: 'shell' | 'direct';
  ms: number;
  marks: Marks;
  level: number;
  width: number;
  loader: string;
}

async function measure(url: string, road: 'shell' | 'direct', timeoutMs = 20_000): Promise<LoadTiming> {
  // No stored bandwidth estimate: every load starts from the same defaults.
  localStorage.removeItem('lumetra-hls-bandwidth-estimates');
  const config = PlayerConfig(fast, url);
  if (road === 'direct') delete config.loader;
  else if (!config.loader) throw new Error('the shell road needs the shell: no loader in the configuration');

  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.style.cssText = 'position:fixed;left:0;top:0;width:640px;height:360px;z-index:2147483647;background:#000';
  document.body.appendChild(video);

  const marks: Marks = {};
  let hls: Hls | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const start = performance.now();
  const since = () => Math.round((performance.now() - start) * 10) / 10;
  try {
    await new Promise<void>((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`no playing event within ${timeoutMs} ms`)), timeoutMs);
      video.addEventListener('playing', () => resolve(), { once: true });
      video.addEventListener('canplay', () => (marks.canplay ??= since()), { once: true });
      hls = new Hls(config);
      hls.on(Hls.Events.MANIFEST_LOADED, () => (marks.manifest ??= since()));
      hls.on(Hls.Events.LEVEL_LOADED, () => (marks.level ??= since()));
      hls.on(Hls.Events.FRAG_LOADED, () => (marks.fragLoaded ??= since()));
      hls.on(Hls.Events.FRAG_BUFFERED, () => (marks.fragBuffered ??= since()));
      hls.on(Hls.Events.ERROR, (_event, data) => {
        if (data.fatal) reject(new Error(`fatal ${data.type}: ${data.details}`));
      });
      // The controller's order: the source first, then the element; it asks to play at the manifest.
      hls.loadSource(url);
      hls.attachMedia(video);
      hls.on(Hls.Events.MANIFEST_PARSED, () => {
        video.play().catch(() => undefined);
      });
    });
    const ms = performance.now() - start;
    const engine = hls as Hls | null;
    return {
      road,
      ms,
      marks,
      level: engine ? engine.currentLevel : -1,
      width: video.videoWidth,
      loader: road === 'shell' ? 'ShellHlsLoader' : 'the engine\'s own',
    };
  } finally {
    clearTimeout(timer);
    (hls as Hls | null)?.destroy();
    video.removeAttribute('src');
    video.load();
    video.remove();
  }
}

(window as unknown as { __firstFrame: unknown }).__firstFrame = { measure, userAgent: () => navigator.userAgent, origin: () => location.origin };

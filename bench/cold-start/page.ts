// The page side of the cold-start benchmark: writes a generated guide into the active
// connection's guide cache, the way a load would have left it.
import { CompactGuideBuilder } from '../../frontend/xmltv/GuideCompact';
import { defaultGuideCacheDeps, writeGuideCache } from '../../frontend/xmltv/GuideCache';

const words = 'news weather sport live world local evening morning late night special series documentary nature history science travel'.split(' ');

async function seed(channels: number, total: number) {
  const id = localStorage.getItem('lumetra-active-connection');
  if (!id) throw new Error('no active connection');
  const builder = new CompactGuideBuilder();
  const halfHour = 1_800_000;
  const from = Math.floor(Date.now() / halfHour) * halfHour - 6 * 3_600_000;
  let seedValue = 1;
  const random = () => (seedValue = (seedValue * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let c = 0; c < channels; c++) {
    let t = from;
    const count = Math.floor(((c + 1) * total) / channels) - Math.floor((c * total) / channels);
    for (let p = 0; p < count; p++) {
      const length = halfHour * (1 + Math.floor(random() * 3));
      const title = words[Math.floor(random() * words.length)] + ' ' + words[Math.floor(random() * words.length)];
      builder.add('c' + c, t, t + length, title, random() < 0.5 ? title + ' — episode ' + p : undefined, words[c % 7]);
      t += length;
    }
  }
  const guide = builder.build();
  // Written on the page: the injected script has no worker of its own.
  await writeGuideCache(guide, id, { ...defaultGuideCacheDeps, createWorker: undefined });
  return { id, programmes: guide.starts.length };
}

(window as unknown as { __coldStartBench: unknown }).__coldStartBench = { seed };

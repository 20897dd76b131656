// Where the shared corpus of real public playlists and guides lives: beside the repository
// (../shared/fixtures/real), or wherever LUMETRA_REAL_FIXTURES points. A clone without it still
// runs every other test; the suites that need it skip with one line saying so.

import { existsSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repositoryRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export const realCorpusRoot = process.env.LUMETRA_REAL_FIXTURES ?? resolve(repositoryRoot, '../shared/fixtures/real');

const announced = new Set<string>();

/** The corpus folder of this kind ('m3u', 'xmltv') with its files of this extension; none when absent. */
export function realCorpus(kind: string, extension: string): { dir: string; files: string[] } {
  const dir = join(realCorpusRoot, kind);
  if (!existsSync(dir)) {
    if (!announced.has(kind)) {
      announced.add(kind);
      console.warn(`real ${kind} corpus absent (${dir}): its tests are skipped`);
    }
    return { dir, files: [] };
  }
  return { dir, files: readdirSync(dir).filter((name) => name.endsWith(extension)).sort() };
}

// Where the e2e folder, its output and the program under test live.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const e2eDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const outDir = join(e2eDir, 'out');
export const defaultBinary = resolve(e2eDir, '../build/test/lumetra');

// The program's version has one home, the CMake project line.
export const programVersion = (() => {
  const cmake = readFileSync(resolve(e2eDir, '../CMakeLists.txt'), 'utf8');
  const found = /project\(\s*lumetra\s+VERSION\s+([0-9][^\s)]*)/.exec(cmake);
  if (!found) throw new Error('no project version in CMakeLists.txt');
  return found[1];
})();

// The version is written once, in the CMake project line; builds of the page read it from there.
import { readFileSync } from 'node:fs';
import { URL, fileURLToPath } from 'node:url';

export function projectVersion() {
  const cmake = readFileSync(fileURLToPath(new URL('../CMakeLists.txt', import.meta.url)), 'utf8');
  const found = /project\(\s*lumetra\s+VERSION\s+([^\s)]+)/.exec(cmake);
  if (!found) throw new Error('../CMakeLists.txt names no project version');
  return found[1];
}

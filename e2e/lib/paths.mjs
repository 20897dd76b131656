// Where the e2e folder, its output and the program under test live.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { projectVersion } from '../../frontend/projectVersion.mjs';

export const e2eDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const outDir = join(e2eDir, 'out');
export const defaultBinary = resolve(e2eDir, '../build/test/lumetra');

export const programVersion = projectVersion();

#!/usr/bin/env node
// Writes the package's copyright file: the program's own notice, then the notice and licence of every
// library built into it: the front end's run-time packages (the bundle carries their code) and the
// header-only JSON library compiled into the shell.
//
//   node scripts/package-copyright.mjs OUT
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..');
const frontend = join(repo, 'frontend');
const out = process.argv[2];
if (!out) throw new Error('usage: package-copyright.mjs OUT');

// Debian's own copies of the licences it ships; the others are quoted whole.
const commonLicenses = { 'Apache-2.0': '/usr/share/common-licenses/Apache-2.0' };

function indented(text) {
  return text
    .replace(/\r\n/g, '\n')
    .trim()
    .split('\n')
    .map((line) => (line.trim() ? ` ${line}` : ' .'))
    .join('\n');
}

function licenceText(dir) {
  const file = readdirSync(dir).find((name) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(name));
  if (!file) throw new Error(`${dir}: no licence file`);
  return readFileSync(join(dir, file), 'utf8');
}

// The packages the built bundle can hold: the production dependency tree, less the packages of types only
// (they have no script to run: no exports, no module, and no main file, which is index.js when unnamed).
function runtimePackages() {
  const listing = execFileSync('npm', ['ls', '--omit=dev', '--all', '--parseable'], { cwd: frontend, encoding: 'utf8' });
  const dirs = listing.split('\n').filter((d) => d && d !== frontend);
  return dirs
    .map((dir) => ({ dir, meta: JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')) }))
    .filter(({ dir, meta }) => !meta.name.startsWith('@types/') && (meta.exports || meta.module || existsSync(join(dir, meta.main || 'index.js'))))
    .sort((a, b) => a.meta.name.localeCompare(b.meta.name));
}

const sections = [
  `Lumetra\n\nCopyright: the Lumetra developers.\nNo licence has been published for Lumetra itself yet.`,
];
for (const { dir, meta } of runtimePackages()) {
  let text = `${meta.name} ${meta.version}, built into the program's front end.\nLicense: ${meta.license}\n${indented(licenceText(dir))}`;
  if (commonLicenses[meta.license]) text += `\n .\n On Debian systems the full text of the ${meta.license} licence is in ${commonLicenses[meta.license]}.`;
  sections.push(text);
}

const json = '/usr/include/nlohmann/json.hpp';
if (!existsSync(json)) throw new Error(`${json} not found (nlohmann-json3-dev)`);
const header = readFileSync(json, 'utf8');
const version = /version (\d+\.\d+\.\d+)/.exec(header)?.[1] ?? '';
const holder = /SPDX-FileCopyrightText: (.+)/.exec(header)?.[1] ?? 'Niels Lohmann';
sections.push(
  `nlohmann/json ${version}, compiled into the shell.\nLicense: MIT\n${indented(`Copyright (c) ${holder}

Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated
documentation files (the "Software"), to deal in the Software without restriction, including without limitation
the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to
permit persons to whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial portions of
the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE
WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS
OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.`)}`,
);

writeFileSync(out, sections.join('\n\n') + '\n');

// Writes a deterministic XMLTV guide: CHANNELS channels, DAYS days of programmes each, in the
// shape real grabbers produce (channel list first, then each channel's programmes in order).
// Usage: node generate.mjs OUT_FILE [CHANNELS] (default 10 000; 7 days each, about 30 kB a channel)
import { createWriteStream, renameSync } from 'node:fs';

const out = process.argv[2];
const channels = Number(process.argv[3] ?? 10_000);
const days = 7;
if (!out) throw new Error('usage: generate.mjs OUT_FILE');

let seed = 0x1234abcd;
function random() {
  // mulberry32: small, fast and the same on every run
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const words = ('news weather sport report live world local evening morning late night special ' +
  'series documentary nature history science travel kitchen garden music concert film classic ' +
  'drama comedy quiz show talk magazine review season final match highlights planet ocean city ' +
  'journey story family island mountain river market street house detective mystery').split(' ');
const accented = ['café', 'été', 'Müller', 'Straße', 'señor', 'naïve', 'Øresund', 'smörgåsbord'];
const foreignTitles = ['Новости', 'Погода', 'Ειδήσεις', 'ニュース', '天気予報', 'أخبار', 'Wiadomości', 'Čas'];
const categories = ['News', 'Sports', 'Movie', 'Series', 'Kids', 'Documentary', 'Music', 'Entertainment'];
const durations = [30, 60, 60, 90, 120, 120, 180, 240];

function phrase(count) {
  let text = '';
  for (let i = 0; i < count; i++) {
    const r = random();
    const word = r < 0.04 ? pick(accented) : pick(words);
    text += (i ? ' ' : '') + word;
  }
  return text;
}

function escapeText(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;');
}

function title() {
  const r = random();
  if (r < 0.03) return pick(foreignTitles);
  let text = phrase(1 + Math.floor(random() * 4));
  text = text[0].toUpperCase() + text.slice(1);
  if (r < 0.1) text += ' & Friends';
  if (r > 0.95) text += ' &#233;dition';
  return text;
}

const pad = (n, width = 2) => String(n).padStart(width, '0');
function stamp(ms) {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}00 +0000`;
}

const stream = createWriteStream(out + '.part');
let buffer = '';
async function write(text) {
  buffer += text;
  if (buffer.length > 1 << 20) {
    if (!stream.write(buffer)) await new Promise((resolve) => stream.once('drain', resolve));
    buffer = '';
  }
}

const id = (c) => `ch${pad(c, 5)}.example.tv`;
await write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE tv SYSTEM "xmltv.dtd">\n');
await write('<tv source-info-name="generated" generator-info-name="lumetra-bench">\n');
for (let c = 1; c <= channels; c++) {
  await write(`  <channel id="${id(c)}">\n    <display-name lang="en">Channel ${c}</display-name>\n` +
    `    <icon src="http://img.example.tv/logo/${c}.png" />\n  </channel>\n`);
}
const first = Date.UTC(2024, 0, 1);
const last = first + days * 86_400_000;
for (let c = 1; c <= channels; c++) {
  for (let start = first; start < last; ) {
    const stop = start + pick(durations) * 60_000;
    let p = `  <programme start="${stamp(start)}" stop="${stamp(stop)}" channel="${id(c)}">\n`;
    p += `    <title lang="en">${escapeText(title())}</title>\n`;
    if (random() < 0.15) p += `    <title lang="de">${escapeText(title())}</title>\n`;
    if (random() < 0.2) p += `    <sub-title lang="en">${escapeText(phrase(3))}</sub-title>\n`;
    p += `    <desc lang="en">${escapeText(phrase(3 + Math.floor(random() * 8)))}.</desc>\n`;
    p += `    <category lang="en">${pick(categories)}</category>\n`;
    if (random() < 0.3) p += `    <category lang="en">${pick(categories)}</category>\n`;
    if (random() < 0.25) p += `    <episode-num system="xmltv_ns">${Math.floor(random() * 9)}.${Math.floor(random() * 20)}.0/1</episode-num>\n`;
    if (random() < 0.1) p += `    <icon src="http://img.example.tv/p/${Math.floor(random() * 1e6)}.jpg" />\n`;
    if (random() < 0.05) p += `    <credits>\n      <actor>${escapeText(phrase(2))}</actor>\n    </credits>\n`;
    p += '  </programme>\n';
    await write(p);
    start = stop;
  }
}
await write('</tv>\n');
stream.write(buffer);
await new Promise((resolve, reject) => stream.end((error) => (error ? reject(error) : resolve())));
renameSync(out + '.part', out);

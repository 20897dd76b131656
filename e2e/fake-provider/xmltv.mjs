// XMLTV guides of one fixed schedule: for every guide id, back-to-back
// programmes on half-hour boundaries counted from the epoch, each download
// holding those from 6 h before to 24 h after "now". As with a real guide, a
// programme keeps its times and title from one download to the next, whatever
// the minute of each.
import { execFileSync } from 'node:child_process';
import { gzipSync } from 'node:zlib';
import { findAccount, isGood } from './xtream.mjs';
import { text } from './reply.mjs';

export const guideBackMs = 6 * 3600 * 1000;
export const guideAheadMs = 24 * 3600 * 1000;

// Titles as they stand in the XML (character references and entities
// included) and as a parser must read them.
export const titles = [
  { xml: 'Morning Briefing', text: 'Morning Briefing' },
  { xml: 'Caf&#233; &amp; Kultur', text: 'Café & Kultur' },
  { xml: 'Новости дня', text: 'Новости дня' },
  { xml: 'ニュース・ウオッチ', text: 'ニュース・ウオッチ' },
  { xml: 'Weather &lt;Live&gt;', text: 'Weather <Live>' },
  { xml: '&#x1F3AC; Movie Night', text: '🎬 Movie Night' },
  { xml: 'Documentary: Ocean Life', text: 'Documentary: Ocean Life' },
  { xml: 'أخبار المساء', text: 'أخبار المساء' },
  { xml: 'Match of the Week', text: 'Match of the Week' },
  { xml: '&quot;Quoted&quot; Quiz', text: '"Quoted" Quiz' },
];
const categories = ['News', 'Culture', null, 'Sports', 'Movies', 'Documentary'];
const durationsMin = [30, 60, 90, 30, 60, 120];

// One guide id writes its times with a +0100 offset, the rest in UTC.
const offsetChannel = 'erstes.e2e';

function pad(n, width = 2) {
  return String(n).padStart(width, '0');
}

/** XMLTV time text of `ms` at `offsetMin` minutes from UTC. */
export function xmltvTime(ms, offsetMin = 0) {
  const d = new Date(ms + offsetMin * 60000);
  const sign = offsetMin < 0 ? '-' : '+';
  const abs = Math.abs(offsetMin);
  return (
    `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}` +
    `${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())} ` +
    `${sign}${pad(Math.floor(abs / 60))}${pad(abs % 60)}`
  );
}

function escapeXml(s) {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/**
 * The programmes of `guideIds` around `nowMs`: a list of
 * { channel, start, stop, titleXml, title, desc?, category?, secondTitle? }.
 */
export function buildGuide(guideIds, nowMs) {
  const from = nowMs - guideBackMs;
  const last = nowMs + guideAheadMs;
  // Every channel runs through the same durations, each from its own place in the list: one round
  // of them is the same length for all, and the schedule repeats after it.
  const roundMs = durationsMin.reduce((a, b) => a + b, 0) * 60000;
  const round = Math.floor(from / roundMs);
  const programmes = [];
  guideIds.forEach((channel, c) => {
    for (let start = round * roundMs, k = round * durationsMin.length; start < last; k++) {
      const stop = start + durationsMin[(c + k) % durationsMin.length] * 60000;
      // The programme in the window's first moment comes first.
      if (stop <= from) {
        start = stop;
        continue;
      }
      const t = titles[(c + k) % titles.length];
      const p = { channel, start, stop, titleXml: t.xml, title: t.text };
      if (k % 3 !== 2) p.desc = `Episode ${(k % 100) + 1} of ${t.text}.`;
      const category = categories[(c + k) % categories.length];
      if (category) p.category = category;
      if (k % 5 === 4) p.secondTitle = 'Zweiter Titel';
      programmes.push(p);
      start = stop;
    }
  });
  return programmes;
}

/** The XMLTV document of `programmes`; `channels` are { id, name, logo? }. */
export function renderXmltv(channels, programmes) {
  const out = ['<?xml version="1.0" encoding="UTF-8"?>', '<!DOCTYPE tv SYSTEM "xmltv.dtd">', '<tv generator-info-name="e2e-fake-provider">'];
  for (const ch of channels) {
    out.push(`  <channel id="${escapeXml(ch.id)}">`);
    out.push(`    <display-name>${escapeXml(ch.name)}</display-name>`);
    if (ch.logo) out.push(`    <icon src="${escapeXml(ch.logo)}"/>`);
    out.push('  </channel>');
  }
  for (const p of programmes) {
    const offset = p.channel === offsetChannel ? 60 : 0;
    out.push(`  <programme start="${xmltvTime(p.start, offset)}" stop="${xmltvTime(p.stop, offset)}" channel="${escapeXml(p.channel)}">`);
    out.push(`    <title lang="en">${p.titleXml}</title>`);
    if (p.secondTitle) out.push(`    <title lang="de">${p.secondTitle}</title>`);
    if (p.desc) out.push(`    <desc lang="en">${escapeXml(p.desc)}</desc>`);
    if (p.category) out.push(`    <category lang="en">${p.category}</category>`);
    out.push('  </programme>');
  }
  out.push('</tv>', '');
  return out.join('\n');
}

/** Guide ids of the current catalogue (streams without one, or with one that is no text, are left out). */
export function guideChannels(state) {
  const seen = new Set();
  const channels = [];
  for (const s of state.streams) {
    if (typeof s?.epg_channel_id !== 'string' || s.epg_channel_id === '' || seen.has(s.epg_channel_id)) continue;
    seen.add(s.epg_channel_id);
    const name = typeof s.name === 'string' ? s.name : s.epg_channel_id;
    const logo = typeof s.stream_icon === 'string' && s.stream_icon !== '' ? s.stream_icon : undefined;
    channels.push({ id: s.epg_channel_id, name, logo });
  }
  return channels;
}

function guideReply(ctx) {
  const channels = guideChannels(ctx.state);
  const programmes = buildGuide(
    channels.map((c) => c.id),
    ctx.now(),
  );
  return text(renderXmltv(channels, programmes), 200, 'application/xml; charset=utf-8');
}

function xtreamGuide(_req, url, ctx) {
  const account = findAccount(ctx.state, url.searchParams.get('username') ?? '', url.searchParams.get('password') ?? '');
  if (!isGood(account)) return text('Unauthorized\n', 401);
  return guideReply(ctx);
}

// The form most public guides are published in: the same document, gzip-compressed.
function gzipGuide(_req, _url, ctx) {
  const xml = guideReply(ctx).body.replaceAll('{base}', ctx.base);
  return { status: 200, headers: { 'Content-Type': 'application/gzip' }, body: gzipSync(Buffer.from(xml, 'utf8')) };
}

// The guide in the forms servers send, for "/guide-forms/<form>". In the single-byte encodings
// every title carries `encodedSuffix` (characters that differ between them) and the channel id
// `accentedChannel` replaces erstes.e2e ("/playlist-accent.m3u" names it too); characters an
// encoding lacks are written as character references.
export const accentedChannel = 'érstes.e2e';
export const encodedSuffix = ' · Café crème, €5 “quoted” – Œuvre';
const singleByteForms = { 'windows-1252.xml': 'windows-1252', 'iso-8859-1.xml': 'ISO-8859-1', 'iso-8859-15.xml': 'ISO-8859-15' };
// What windows-1252 writes in its bytes 0x80 to 0x9F (ISO-8859-1 as the web reads it too).
const cp1252High = '€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ';
const latin9Changes = { '€': 0xa4, Š: 0xa6, š: 0xa8, Ž: 0xb4, ž: 0xb8, Œ: 0xbc, œ: 0xbd, Ÿ: 0xbe };

function singleByte(xml, encoding) {
  const table = new Map();
  for (let b = 0; b < 0x80; b++) table.set(String.fromCharCode(b), b);
  for (let b = 0xa0; b < 0x100; b++) table.set(String.fromCharCode(b), b);
  if (encoding === 'ISO-8859-15') {
    for (const b of Object.values(latin9Changes)) table.delete(String.fromCharCode(b));
    for (const [c, b] of Object.entries(latin9Changes)) table.set(c, b);
  } else {
    for (let i = 0; i < 32; i++) table.set(cp1252High[i], 0x80 + i);
  }
  const bytes = [];
  for (const c of xml) {
    const b = table.get(c);
    if (b !== undefined) bytes.push(b);
    else for (const r of `&#x${c.codePointAt(0).toString(16)};`) bytes.push(r.charCodeAt(0));
  }
  return Buffer.from(bytes);
}

function utf16le(xml) {
  return Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(xml, 'utf16le')]);
}

export const spaceMembers = 32;
let spaceMember = null;

function formGuide(_req, url, ctx) {
  const form = url.pathname.slice('/guide-forms/'.length);
  let xml = guideReply(ctx).body.replaceAll('{base}', ctx.base);
  const declare = (encoding) => (xml = xml.replace('encoding="UTF-8"', `encoding="${encoding}"`));
  const gz = { status: 200, headers: { 'Content-Type': 'application/gzip' } };
  if (form === 'members.xml.gz') {
    // Two members, as a guide joined from two gzip files is: gzip -t passes, zcat gives all.
    const bytes = Buffer.from(xml, 'utf8');
    const half = bytes.length >> 1;
    return { ...gz, body: Buffer.concat([gzipSync(bytes.subarray(0, half)), gzipSync(bytes.subarray(half))]) };
  }
  if (form === 'spaces.xml.gz') {
    // 2 GiB of white space after the first programme, in members of 64 MiB: about 2 MB sent.
    const bytes = Buffer.from(xml, 'utf8');
    const at = bytes.indexOf('</programme>') + '</programme>'.length;
    spaceMember ??= gzipSync(Buffer.alloc(64 << 20, 0x20), { level: 9 });
    return { ...gz, body: Buffer.concat([gzipSync(bytes.subarray(0, at)), ...Array(spaceMembers).fill(spaceMember), gzipSync(bytes.subarray(at))]) };
  }
  if (form === 'entities.xml') {
    // A title of 10 000 000 characters from a few KB: the 1 000-character entity used 10 000 times,
    // in a programme halfway through the guide.
    const doctype = `<!DOCTYPE tv [<!ENTITY wide "${'w'.repeat(1000)}">]>`;
    xml = xml.replace('<!DOCTYPE tv SYSTEM "xmltv.dtd">', doctype);
    const half = xml.indexOf('<programme ', xml.length >> 1);
    const bomb = `<programme start="20240101000000 +0000" stop="20240101010000 +0000" channel="bomb.e2e"><title>${'&wide;'.repeat(10_000)}</title></programme>\n`;
    return text(xml.slice(0, half) + bomb + xml.slice(half), 200, 'application/xml');
  }
  if (form === 'cut.xml.gz') {
    const packed = gzipSync(Buffer.from(xml, 'utf8'));
    return { ...gz, body: packed.subarray(0, Math.floor(packed.length * 0.6)) };
  }
  if (form === 'guide.xml.xz') {
    // As providers publish large guides: xz, which the page has no decoder for. Without the xz
    // program, the stream's header before the bytes is what tells a reader the form.
    const bytes = Buffer.from(xml, 'utf8');
    let body;
    try {
      body = execFileSync('xz', ['-c', '-1'], { input: bytes, maxBuffer: 1 << 28 });
    } catch {
      body = Buffer.concat([Buffer.from([0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x04, 0xe6, 0xd6, 0xb4, 0x46]), bytes]);
    }
    return { status: 200, headers: { 'Content-Type': 'application/x-xz' }, body };
  }
  if (form === 'no-stop.xml') {
    // As several grabbers write it: no stop, times to the minute.
    xml = xml.replace(/ stop="[^"]*"/g, '').replace(/(start=")(\d{12})00 /g, '$1$2 ');
    return text(xml, 200, 'application/xml');
  }
  if (form === 'damaged.xml.gz') {
    // Stored, so that a changed byte in a title still unpacks: only the checksum finds it.
    const packed = gzipSync(Buffer.from(xml, 'utf8'), { level: 0 });
    const at = packed.indexOf('Morning Briefing');
    packed[at] ^= 0x20;
    return { ...gz, body: packed };
  }
  if (form === 'iso-8859-16.xml') {
    // Romanian Latin; the web view makes a decoder for it that gives no text at all.
    declare('ISO-8859-16');
    return { status: 200, headers: { 'Content-Type': 'application/xml' }, body: singleByte(xml, 'ISO-8859-16') };
  }
  if (form === 'utf-16.xml') {
    declare('UTF-16');
    return { status: 200, headers: { 'Content-Type': 'application/xml' }, body: utf16le(xml) };
  }
  if (form === 'ebcdic.xml') {
    declare('EBCDIC-CP-US');
    return text(xml, 200, 'application/xml');
  }
  const encoding = singleByteForms[form];
  if (!encoding) return text('Not Found\n', 404);
  declare(encoding);
  xml = xml
    .replace(/(<title lang="en">)([^<]*)(<\/title>)/g, (_m, open, title, close) => open + title + encodedSuffix + close)
    .replaceAll('"erstes.e2e"', `"${accentedChannel}"`);
  return { status: 200, headers: { 'Content-Type': 'application/xml' }, body: singleByte(xml, encoding) };
}

// A guide address that answers 200 with a web page (a login wall, a moved file).
const htmlPage = '<!DOCTYPE html>\n<html><head><title>Moved</title></head><body><h1>This page has moved</h1></body></html>\n';

export const routes = [
  { match: (path) => path === '/xmltv.php', handle: xtreamGuide },
  { match: (path) => path === '/guide.xml', handle: (_req, _url, ctx) => guideReply(ctx) },
  { match: (path) => path === '/guide.xml.gz', handle: gzipGuide },
  { match: (path) => path === '/guide.html', handle: () => text(htmlPage, 200, 'text/html; charset=utf-8') },
  { match: (path) => path.startsWith('/guide-forms/'), handle: formGuide },
];

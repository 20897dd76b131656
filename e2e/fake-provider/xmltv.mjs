// XMLTV guides of one fixed schedule: for every guide id, back-to-back
// programmes on half-hour boundaries counted from the epoch, each download
// holding those from 6 h before to 24 h after "now". As with a real guide, a
// programme keeps its times and title from one download to the next, whatever
// the minute of each.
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

/** Guide ids of the current catalogue (streams without one are left out). */
export function guideChannels(state) {
  const seen = new Set();
  const channels = [];
  for (const s of state.streams) {
    if (!s.epg_channel_id || seen.has(s.epg_channel_id)) continue;
    seen.add(s.epg_channel_id);
    channels.push({ id: s.epg_channel_id, name: s.name, logo: s.stream_icon || undefined });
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

// A guide address that answers 200 with a web page (a login wall, a moved file).
const htmlPage = '<!DOCTYPE html>\n<html><head><title>Moved</title></head><body><h1>This page has moved</h1></body></html>\n';

export const routes = [
  { match: (path) => path === '/xmltv.php', handle: xtreamGuide },
  { match: (path) => path === '/guide.xml', handle: (_req, _url, ctx) => guideReply(ctx) },
  { match: (path) => path === '/guide.xml.gz', handle: gzipGuide },
  { match: (path) => path === '/guide.html', handle: () => text(htmlPage, 200, 'text/html; charset=utf-8') },
];

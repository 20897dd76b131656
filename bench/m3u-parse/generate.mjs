// A deterministic playlist shaped like a large provider's "m3u_plus" export: every entry with the
// four attributes (some empty, some missing), names with commas and non-ASCII letters, option lines
// between some entries and their URLs, CRLF line ends, and one entry in a hundred with a stream URL
// of over 2 000 characters (signed CDN URLs).

let seed = 0x5eed1234;
function random() {
  // mulberry32: small, fast and the same on every run
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const countries = ['US', 'UK', 'DE', 'FR', 'ES', 'IT', 'PT', 'NL', 'TR', 'AR', 'IN', 'PL'];
const genres = ['News', 'Sports', 'Movies', 'Kids', 'Documentary', 'Music', 'Entertainment', 'Series', 'Religious', 'Local'];
const words = ['Channel', 'TV', 'Plus', 'Sport', 'News', 'Cinema', 'Música', 'Kanal', 'Télé', 'Première', 'Один', 'Ειδήσεις', 'World', 'Max', 'Action'];
const tags = ['HD', 'FHD', 'SD', '4K', 'HEVC', '(720p)', '(1080p)', '[Geo-blocked]', ''];

function token(length) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
  let out = '';
  for (let i = 0; i < length; i++) out += alphabet[Math.floor(random() * alphabet.length)];
  return out;
}

function longUrl(id) {
  // Signed CDN URLs carry long policy and signature parameters.
  return (
    'https://cdn' + (id % 7) + '.media.example.net/v1/master/' + token(40) + '/' + id + '/playlist.m3u8' +
    '?Policy=' + token(900) + '&Signature=' + token(700) + '&Key-Pair-Id=' + token(20) +
    '&session=' + token(300) + '&ads.device=desktop&ads.app_name=lumetra'
  );
}

export function generatePlaylist(entries) {
  const parts = ['#EXTM3U x-tvg-url="http://provider.example:8080/xmltv.php?username=u1&password=p1" url-tvg="http://provider.example:8080/xmltv.php"\r\n'];
  let longUrls = 0;
  for (let id = 1; id <= entries; id++) {
    const country = pick(countries);
    const genre = pick(genres);
    const name = country + ': ' + pick(words) + ' ' + pick(words) + (random() < 0.1 ? ', Live' : '') + ' ' + pick(tags);
    const r = random();
    const tvgId = r < 0.15 ? '' : pick(words).toLowerCase() + id + '.' + country.toLowerCase();
    const tvgName = r < 0.05 ? '' : name;
    const logo = r < 0.2 ? ' tvg-logo=""' : ' tvg-logo="http://logos.provider.example/picons/' + token(24) + '.png"';
    parts.push(
      '#EXTINF:-1 tvg-id="' + tvgId + '" tvg-name="' + tvgName + '"' + logo +
        ' group-title="' + country + ' | ' + genre + '",' + name + '\r\n',
    );
    if (random() < 0.03) parts.push('#EXTVLCOPT:http-user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64)\r\n');
    if (id % 100 === 0) {
      parts.push(longUrl(id) + '\r\n');
      longUrls++;
    } else {
      parts.push('http://provider.example:8080/live/u1/p1/' + id + (random() < 0.5 ? '.ts' : '.m3u8') + '\r\n');
    }
  }
  return { text: parts.join(''), longUrls };
}

// The fake provider's default data: accounts, categories, live streams and
// the free-channel countries. "{base}" in any text is replaced by the
// server's own base URL when a reply is written.

export const accounts = [
  { username: 'e2e-user', password: 'e2e-pass', kind: 'good' },
  { username: 'banned-user', password: 'banned-pass', kind: 'banned' },
  { username: 'expired-user', password: 'expired-pass', kind: 'expired' },
  // Any other pair is answered as bad credentials.
];

export const categories = [
  { category_id: '1', category_name: 'News', parent_id: 0 },
  { category_id: '2', category_name: 'Sports', parent_id: 0 },
  { category_id: '3', category_name: 'Movies', parent_id: 0 },
  { category_id: '4', category_name: 'Kids', parent_id: 0 },
  { category_id: '5', category_name: 'International', parent_id: 0 },
];

function stream(stream_id, num, name, category_id, epg_channel_id, logo) {
  return {
    num,
    name,
    stream_type: 'live',
    stream_id,
    stream_icon: logo === '' ? '' : `{base}/logos/${logo}.png`,
    epg_channel_id,
    added: '1700000000',
    category_id,
    custom_sid: '',
    tv_archive: 0,
    direct_source: '',
    tv_archive_duration: 0,
  };
}

export const streams = [
  stream(101, 1, 'UK: Daily News HD', '1', 'dailynews.e2e', 'dailynews'),
  stream(102, 2, 'Global News 24', '1', 'globalnews.e2e', 'globalnews'),
  stream(103, 3, 'Sports Arena FHD', '2', 'sportsarena.e2e', 'sportsarena'),
  stream(104, 4, 'Racing Live', '2', 'racing.e2e', 'racing'),
  stream(105, 5, 'Cinema Classics', '3', 'cinema.e2e', 'cinema'),
  // No guide id and no logo: the client leaves both absent.
  stream(106, 6, 'Kids Planet', '4', '', ''),
  stream(107, 7, 'Erstes Testprogramm', '5', 'erstes.e2e', 'erstes'),
  stream(108, 8, 'ニュース東京', '5', 'tokyo.e2e', 'tokyo'),
  // Category given as a number that the list holds only as text, and no number.
  stream(109, null, 'Orphan Channel', 5, 'orphan.e2e', 'orphan'),
];

/** The free-channel index: two-letter code → country name. */
export const countries = {
  us: 'United States', gb: 'United Kingdom', ca: 'Canada', de: 'Germany', fr: 'France',
  es: 'Spain', it: 'Italy', br: 'Brazil', mx: 'Mexico', in: 'India',
  au: 'Australia', jp: 'Japan', kr: 'South Korea', ru: 'Russia', tr: 'Turkey',
  ar: 'Argentina', nl: 'Netherlands', pl: 'Poland', pt: 'Portugal', se: 'Sweden',
};

const countryGroups = ['News', 'Sports', null, 'Music'];

/** Channels of one country's free playlist: 3 or 4, groups News, Sports, none, Music. */
export function countryChannels(code) {
  const codes = Object.keys(countries);
  const index = codes.indexOf(code);
  if (index < 0) return null;
  const count = 3 + (index % 2);
  const name = countries[code];
  return Array.from({ length: count }, (_, k) => ({
    tvgId: `${code}.ch${k + 1}`,
    name: `${name} ${countryGroups[k] ?? 'Channel'} ${k + 1}`,
    logo: `{base}/logos/free-${code}-${k + 1}.png`,
    group: countryGroups[k],
    url: `{base}/streams/free-${code}-${k + 1}.m3u8`,
  }));
}

/**
 * A catalogue of `count` live streams in twelve categories, named the way providers name them, for
 * loads at the sizes heavy users have (`PUT /__control/catalog {"generate": count}`): too large to send
 * through the control API itself.
 */
export function generatedCatalog(count) {
  const groups = ['UK', 'US', 'DE', 'FR', 'ES', 'IT', 'NL', 'PL', 'TR', 'AR', 'IN', 'PT'];
  const kinds = ['News', 'Sports', 'Movies', 'Kids', 'Music', 'Docs'];
  const categories = groups.map((g, i) => ({ category_id: String(i + 1), category_name: `${g} | General`, parent_id: 0 }));
  const streams = Array.from({ length: count }, (_, i) =>
    stream(100000 + i, i + 1, `${groups[i % groups.length]}: ${kinds[(i >> 3) % kinds.length]} ${i}${i % 5 === 0 ? ' HD' : ''}`, String((i % groups.length) + 1), `ch${i}.bench`, ''),
  );
  return { categories, streams };
}

// A colour for every programme category or channel group: known genres by keyword, the rest
// by a stable hash, so the same text always gets the same colour.

/** Rows are tried in order, and within a row the keywords in order, as lower-case substrings. */
export const genreKeywordTable: ReadonlyArray<{ readonly keywords: readonly string[]; readonly color: string }> = [
  { keywords: ['news', 'current affairs', 'weather'], color: '#ef4444' },
  {
    keywords: [
      'sport', 'football', 'soccer', 'baseball', 'basketball', 'hockey', 'tennis', 'cricket', 'rugby',
      'boxing', 'wrestling', 'racing', 'motorsport', 'golf', 'olympics',
    ],
    color: '#22c55e',
  },
  {
    keywords: [
      'movie', 'film', 'cinema', 'thriller', 'horror', 'action', 'adventure', 'sci-fi', 'science fiction',
      'western', 'war', 'crime',
    ],
    color: '#a855f7',
  },
  { keywords: ['kid', 'child', 'cartoon', 'animation', 'puppet', 'youth'], color: '#f97316' },
  { keywords: ['music', 'concert', 'musical'], color: '#ec4899' },
  {
    keywords: [
      'document', 'nature', 'science', 'history', 'discovery', 'travel', 'animal', 'wildlife', 'environment',
      'technology',
    ],
    color: '#14b8a6',
  },
  {
    keywords: [
      'entertainment', 'comedy', 'humor', 'humour', 'sitcom', 'game show', 'quiz', 'variety', 'talk show',
      'chat show', 'reality', 'leisure',
    ],
    color: '#06b6d4',
  },
  { keywords: ['drama', 'soap', 'romance', 'melodrama', 'series', 'serial', 'mystery'], color: '#f59e0b' },
  { keywords: ['education', 'learn', 'school', 'language'], color: '#eab308' },
  { keywords: ['religion', 'spiritual', 'faith'], color: '#8b5cf6' },
  { keywords: ['cook', 'food', 'culinary', 'gastro'], color: '#fb923c' },
  { keywords: ['health', 'fitness', 'medical', 'wellness'], color: '#10b981' },
  { keywords: ['lifestyle', 'home', 'garden', 'diy', 'fashion', 'beauty'], color: '#f472b6' },
  { keywords: ['arts', 'culture', 'theatre', 'theater', 'dance', 'literature'], color: '#c084fc' },
];

export const genreHashPalette: readonly string[] = [
  '#6366f1', '#0ea5e9', '#84cc16', '#d946ef', '#f43f5e', '#64748b', '#2dd4bf', '#fb7185', '#a3e635', '#38bdf8',
];

export const defaultGenreColor = '#3b82f6';

/** 31-based string hash over UTF-16 code units with 32-bit wrap; the absolute value, never negative. */
export function genreHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(31, h) + text.charCodeAt(i)) | 0;
  return Math.abs(h);
}

// Keyed by the exact input text (so "News" and "news" are separate entries); lives with the page.
const genreColors = new Map<string, string>();

export function genreColor(text?: string | null): string {
  if (text == null || text === '') return defaultGenreColor;
  let color = genreColors.get(text);
  if (color !== undefined) return color;
  const lower = text.toLowerCase();
  const row = genreKeywordTable.find(({ keywords }) => keywords.some((keyword) => lower.includes(keyword)));
  color = row !== undefined ? row.color : genreHashPalette[genreHash(lower) % 10];
  genreColors.set(text, color);
  return color;
}

function channelLuminance(value: number): number {
  const s = value / 255;
  return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

/** Relative luminance of a "#rrggbb" colour. */
function luminance(hex: string): number {
  const n = parseInt(hex.slice(1, 7), 16);
  return 0.2126 * channelLuminance((n >> 16) & 0xff) + 0.7152 * channelLuminance((n >> 8) & 0xff) + 0.0722 * channelLuminance(n & 0xff);
}

/**
 * The text colour for a label on a genre colour: white or black, whichever stands out more
 * (one of the two reaches 4.58:1 on any colour).
 */
export function textOnColor(hex: string): string {
  const l = luminance(hex);
  return 1.05 / (l + 0.05) >= (l + 0.05) / 0.05 ? '#ffffff' : '#000000';
}

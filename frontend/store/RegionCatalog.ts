// Sorts provider group titles ("UK | Sports", "FR| Cinema") into regions by their prefix.

export interface Region {
  id: string;
  name: string;
  flag: string;
  prefixes: readonly string[];
}

/** In picker order. */
export const regionTable: readonly Region[] = [
  { id: 'us', name: 'United States', flag: 'US', prefixes: ['US'] },
  { id: 'ca', name: 'Canada', flag: 'CA', prefixes: ['CA'] },
  { id: 'uk', name: 'UK & Ireland', flag: 'GB', prefixes: ['UK', 'IE'] },
  { id: 'latam', name: 'Latin America', flag: 'MX', prefixes: ['LA', 'MX', 'BR', 'CR', 'BO', 'VE', 'SU'] },
  {
    id: 'western-eu',
    name: 'Western Europe',
    flag: 'EU',
    prefixes: ['FR', 'DE', 'AT', 'CH', 'NL', 'BE', 'ES', 'PT', 'IT'],
  },
  { id: 'scandinavia', name: 'Scandinavia', flag: 'SE', prefixes: ['SE', 'DK', 'NO', 'FI', 'IS'] },
  {
    id: 'eastern-eu',
    name: 'Eastern Europe',
    flag: 'PL',
    prefixes: ['PL', 'GR', 'CY', 'AL', 'HU', 'RO', 'BG', 'CZ', 'SR', 'BH', 'HR', 'MK', 'SI', 'CG', 'EXYU', 'RU', 'LT', 'GE'],
  },
  { id: 'arabic', name: 'Arabic & Middle East', flag: 'SA', prefixes: ['AR', 'IL', 'IR', 'KU', 'TR'] },
  { id: 'asia', name: 'South Asia', flag: 'IN', prefixes: ['ASIA'] },
  {
    id: 'apac',
    name: 'Asia-Pacific',
    flag: 'AU',
    prefixes: ['AU', 'NZ', 'SG', 'JP', 'TN', 'PH', 'HK', 'KR', 'TH', 'VI', 'ID', 'MA', 'UZ', 'KZ', 'AM', 'AZ', 'AG'],
  },
  { id: 'africa', name: 'Africa', flag: 'ZA', prefixes: ['AFR'] },
  { id: 'special', name: 'Special', flag: '4K', prefixes: ['4K', '8K', 'WT', 'TS', 'RX', 'ED', 'RM', 'MC'] },
];

/** Where every group without a known prefix goes; not a row of the table. */
export const otherRegion: Region = { id: 'other', name: 'Other', flag: '??', prefixes: [] };

const regionOfPrefix: ReadonlyMap<string, string> = new Map(
  regionTable.flatMap((region) => region.prefixes.map((prefix) => [prefix, region.id] as const)),
);

/** Before the first "|", trimmed and upper-cased; without a "|" the whole title trimmed, case kept. */
export function groupPrefix(group: string): string {
  const bar = group.indexOf('|');
  return bar < 0 ? group.trim() : group.slice(0, bar).trim().toUpperCase();
}

/** After the first "|", trimmed; without a "|" the whole title trimmed. */
export function groupCategoryLabel(group: string): string {
  const bar = group.indexOf('|');
  return (bar < 0 ? group : group.slice(bar + 1)).trim();
}

export function regionOfGroup(group: string): string {
  return regionOfPrefix.get(groupPrefix(group)) ?? otherRegion.id;
}

/** Region id -> its groups in input order; regions in the order of their first group. */
export function groupsByRegion(groups: readonly string[]): Map<string, string[]> {
  const byRegion = new Map<string, string[]>();
  for (const group of groups) {
    const id = regionOfGroup(group);
    const list = byRegion.get(id);
    if (list === undefined) byRegion.set(id, [group]);
    else list.push(group);
  }
  return byRegion;
}

export function regionById(id: string): Region {
  return regionTable.find((region) => region.id === id) ?? otherRegion;
}

import { describe, expect, it } from 'vitest';
import {
  groupCategoryLabel,
  groupPrefix,
  groupsByRegion,
  regionById,
  regionOfGroup,
  regionTable,
} from './RegionCatalog';

describe('regionOfGroup', () => {
  it.each([
    ['us| News', 'us'],
    ['US', 'us'],
    // Without a bar the case is kept, so a lower-case code is no prefix.
    ['us', 'other'],
    ['us| Sports', 'us'],
    ['  uk  | Drama', 'uk'],
    ['IE|Sport', 'uk'],
    ['exyu | Sport', 'eastern-eu'],
    ['ASIA | Movies', 'asia'],
    ['AFR| Kids', 'africa'],
    ['4K | UHD Movies', 'special'],
    ['Sky | Movies', 'other'],
    ['Movies', 'other'],
    ['', 'other'],
    ['| Orphan', 'other'],
  ])('%j -> %s', (group, region) => {
    expect(regionOfGroup(group)).toBe(region);
  });

  it('has 75 distinct prefixes', () => {
    const prefixes = regionTable.flatMap((region) => region.prefixes);
    expect(prefixes).toHaveLength(75);
    expect(new Set(prefixes).size).toBe(75);
  });
});

describe('group parts', () => {
  it.each([
    ['us| News ', 'US', 'News'],
    [' Movies ', 'Movies', 'Movies'],
    ['UK | Sports | Live', 'UK', 'Sports | Live'],
    ['UK |', 'UK', ''],
  ])('%j has prefix %j and label %j', (group, prefix, label) => {
    expect(groupPrefix(group)).toBe(prefix);
    expect(groupCategoryLabel(group)).toBe(label);
  });
});

describe('groupsByRegion', () => {
  it('keeps input order within a region and orders regions by their first group', () => {
    const byRegion = groupsByRegion(['Movies', 'UK | News', 'US | Sport', 'UK | Drama', 'Kids']);
    expect([...byRegion]).toEqual([
      ['other', ['Movies', 'Kids']],
      ['uk', ['UK | News', 'UK | Drama']],
      ['us', ['US | Sport']],
    ]);
  });
});

describe('regionById', () => {
  it.each([
    ['uk', 'UK & Ireland', 'GB'],
    ['other', 'Other', '??'],
    ['nowhere', 'Other', '??'],
  ])('%s -> %s', (id, name, flag) => {
    expect(regionById(id)).toMatchObject({ name, flag });
  });
});

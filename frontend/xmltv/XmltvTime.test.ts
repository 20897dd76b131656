import { describe, expect, it } from 'vitest';
import { parseXmltvTime, parseXmltvTimeBytes } from './XmltvTime';

const utc = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => Date.UTC(y, mo - 1, d, h, mi, s);

describe('parseXmltvTime', () => {
  it.each([
    ['20240101120000 +0100', utc(2024, 1, 1, 11)],
    ['20240101120000', utc(2024, 1, 1, 12)],
    ['20240101120000+0100', utc(2024, 1, 1, 11)],
    ['20240101120000 -0530', utc(2024, 1, 1, 17, 30)],
    ['20240101003000 +0100', utc(2023, 12, 31, 23, 30)],
    ['20240101120000\t  +0000', utc(2024, 1, 1, 12)],
    // A two-digit (or otherwise short) offset is not read: the time stays UTC.
    ['20240101120000+01', utc(2024, 1, 1, 12)],
    ['20240101120000 +01:00', utc(2024, 1, 1, 12)],
    ['20240101120000 BST', utc(2024, 1, 1, 12)],
    // Whatever follows the offset is ignored.
    ['20240101120000 +0100 (CET)', utc(2024, 1, 1, 11)],
    ['20240101120000 +01000', utc(2024, 1, 1, 11)],
    ['20240229235959 +0000', utc(2024, 2, 29, 23, 59, 59)],
    ['20000229000000', utc(2000, 2, 29)],
    ['19991231235959 -2359', utc(2000, 1, 1, 23, 58, 59)],
  ])('reads %j', (text, expected) => {
    expect(parseXmltvTime(text)).toBe(expected);
  });

  // Every precision the format allows (the stamp cut after any whole field), each without an
  // offset, with one after a space and with one right after the digits.
  const precisions: Array<[string, number]> = [
    ['20240315', utc(2024, 3, 15)],
    ['2024031507', utc(2024, 3, 15, 7)],
    ['202403150745', utc(2024, 3, 15, 7, 45)],
    ['20240315074530', utc(2024, 3, 15, 7, 45, 30)],
    ['202403', utc(2024, 3, 1)],
    ['2024', utc(2024, 1, 1)],
  ];
  const offsets: Array<[string, number]> = [
    ['', 0],
    [' +0130', -90],
    ['-0500', 300],
    [' +0000 (UTC)', 0],
    ['\t-0000', 0],
  ];
  it.each(precisions.flatMap(([digits, at]) => offsets.map(([offset, minutes]): [string, number] => [digits + offset, at + minutes * 60_000])))(
    'reads %j',
    (text, expected) => {
      expect(parseXmltvTime(text)).toBe(expected);
    },
  );

  it.each([
    ['thirteen digits', '2024010112000'],
    ['an odd number of digits', '2024010'],
    ['three digits', '202'],
    ['a short form running into text', '202401011200Z'],
    ['a year running into a date', '2024-01-01'],
    ['a short form with a short offset', '20240101+01'],
    ['a short form with a bad field', '20241301'],
    ['hour 24 in a short form', '2024010124'],
    ['month 13', '20241301120000'],
    ['month 0', '20240001120000'],
    ['day 0', '20240100120000'],
    ['30 February', '20240230120000'],
    ['29 February of a common year', '20230229120000'],
    ['29 February 1900', '19000229120000'],
    ['31 April', '20240431120000'],
    ['hour 24', '20240101240000'],
    ['minute 60', '20240101126000'],
    ['second 60', '20240101235960'],
    ['an offset of 24 hours', '20240101120000 +2400'],
    ['an offset of 60 minutes', '20240101120000 +0160'],
    ['a leading space', ' 20240101120000'],
    ['a separator inside', '2024-01-01 12:00:00'],
    ['non-ASCII digits', '٢٠٢٤0101120000'],
    ['empty text', ''],
  ])('gives 0 for %s', (_, text) => {
    expect(parseXmltvTime(text)).toBe(0);
  });
});

describe('parseXmltvTimeBytes', () => {
  // Read in place from the bytes around it, it must read what the decoded text reads.
  it.each([
    '20240101120000 +0100',
    '20240101120000\u00a0+0100',
    '20240101120000\u3000-0530',
    '20240101120000 +0100 (CET)',
    '2024010112000é',
    '٢٠٢٤0101120000',
    '20240101120000+01',
    '20240230120000',
    '202401011200',
    '20240229235959 -1159',
    '20230229120000 +0000',
    '20241301120000 +0100',
    '20240101246000 +0100',
    '20240101120000 +2400',
    '20240101120000 +01x0',
    '20240101120000\t+0100',
    '2024010112000',
    '202401011200',
    '202401011200 +0100',
    '2024010112-0130',
    '20240101\u00a0+0100',
    '2024-01-01',
    '202401011200Z',
    '2024',
    '20240101é',
    '',
  ])('reads %j as its text reads', (text) => {
    const bytes = new TextEncoder().encode(`x="${text}"`);
    expect(parseXmltvTimeBytes(bytes, 3, bytes.length - 1)).toBe(parseXmltvTime(text));
  });
});

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseGuideOnMainThread } from './GuideParser';
import type { GuidePairs, Program } from '../records/types';
import { parseXmltvDocument } from './XmltvStream';
import { realCorpus } from '../testing/realCorpus';

// The real sample guides, read in place beside the repository.
const realGuides = realCorpus('xmltv', '.xml');
const fixtures = realGuides.dir + '/';
const noon = Date.UTC(2024, 0, 1, 12);
const hour = 3_600_000;
const times = 'start="20240101120000 +0000" stop="20240101130000 +0000"';

function doc(body: string, prolog = ''): string {
  return `<?xml version="1.0" encoding="UTF-8"?>\n${prolog}<tv generator-info-name="test">\n${body}\n</tv>\n`;
}

function programme(inner: string, attrs = `channel="c1" ${times}`): string {
  return `  <programme ${attrs}>${inner}</programme>`;
}

/** The record both parsers build for channel c1 at noon, with these fields. */
function record(fields: Partial<Program>, channelId = 'c1', startTime = noon): Program {
  return {
    id: `${channelId}-${startTime}`,
    channelId,
    title: 'No Title',
    startTime,
    endTime: startTime + hour,
    ...fields,
  };
}

const parsers: Array<[string, (text: string) => GuidePairs]> = [
  ['the worker parser', parseXmltvDocument],
  ['the page-thread parser', (text) => Array.from(parseGuideOnMainThread(text))],
];

interface Case {
  name: string;
  xml: string;
  both?: GuidePairs;
  worker?: GuidePairs;
  page?: GuidePairs;
}

const cases: Case[] = [
  {
    name: 'a document with one programme',
    xml: doc(programme('<title>News</title><desc>Today</desc><category>Info</category>')),
    both: [['c1', [record({ title: 'News', description: 'Today', category: 'Info' })]]],
  },
  {
    name: 'decimal and hexadecimal character references in a title',
    xml: doc(programme('<title>Caf&#233; &#xE9;t&#xe9; &#x1F4FA;</title>')),
    both: [['c1', [record({ title: 'Café été 📺' })]]],
  },
  {
    name: 'titles and descriptions in several languages',
    xml: doc(
      programme(
        '<title lang="fr">Le Journal</title><title lang="en">The News</title>' +
          '<desc lang="fr">R&#233;sum&#xE9;</desc><desc lang="en">Summary</desc>',
      ),
    ),
    both: [['c1', [record({ title: 'Le Journal', description: 'Résumé' })]]],
  },
  {
    name: 'titles in other scripts',
    xml: doc(programme('<title lang="ru">Новости</title><title lang="ja">ニュース</title><title lang="ar">أخبار</title>')),
    both: [['c1', [record({ title: 'Новости' })]]],
  },
  {
    name: 'the predefined entities in text and attributes',
    xml: doc(programme('<title>Tom &amp; Jerry &lt;3 &gt; &quot;&apos;</title>', `channel="a&amp;b" ${times}`)),
    both: [['a&b', [record({ title: 'Tom & Jerry <3 > "\'' }, 'a&b')]]],
  },
  {
    name: 'an entity of the document type',
    xml: doc(programme('<title>&show; &#38;amp; more</title>'), '<!DOCTYPE tv [\n  <!ENTITY show "The Show">\n]>\n'),
    both: [['c1', [record({ title: 'The Show &amp; more' })]]],
  },
  {
    name: 'a CDATA section in a title',
    xml: doc(programme('<title><![CDATA[A & B <i>]]></title>')),
    both: [['c1', [record({ title: 'A & B <i>' })]]],
  },
  {
    name: 'line ends and attribute white space',
    xml: doc(programme('<desc>Line 1\r\nLine 2\rLine 3</desc>', `channel="c\t1" ${times}`)),
    both: [['c 1', [record({ description: 'Line 1\nLine 2\nLine 3' }, 'c 1')]]],
  },
  {
    name: 'a missing, an empty and a self-closing title',
    xml: doc(
      [
        programme('<desc>d</desc>'),
        programme('<title></title><title>Second</title>'),
        programme('<title/>'),
        `  <programme channel="c1" ${times}/>`,
      ].join('\n'),
    ),
    both: [['c1', [record({ description: 'd' }), record({}), record({}), record({})]]],
  },
  {
    name: 'a title of spaces',
    xml: doc(programme('<title>   </title>')),
    worker: [['c1', [record({})]]],
    page: [['c1', [record({ title: '   ' })]]],
  },
  {
    name: 'text with white space around it',
    xml: doc(programme('<title>  Padded </title><desc>\n    Text\n  </desc><category> Film </category>')),
    worker: [['c1', [record({ title: 'Padded', description: 'Text', category: 'Film' })]]],
    page: [['c1', [record({ title: '  Padded ', description: '\n    Text\n  ', category: ' Film ' })]]],
  },
  {
    name: 'an empty description and an empty category',
    xml: doc(programme('<title>T</title><desc></desc><category></category><category>Later</category>')),
    worker: [['c1', [record({ title: 'T', category: '' })]]],
    page: [['c1', [record({ title: 'T' })]]],
  },
  {
    name: 'programmes that are dropped and one that stays',
    xml: doc(
      [
        programme('<title>no channel</title>', times),
        programme('<title>empty channel</title>', `channel="" ${times}`),
        programme('<title>no stop, nothing after</title>', 'channel="c1" start="20240101140000"'),
        programme('<title>month 13</title>', 'channel="c1" start="20241301120000" stop="20240101130000"'),
        programme('<title>a date with dashes</title>', 'channel="c1" start="2024-01-01" stop="20240101130000"'),
        programme('<title>backwards</title>', 'channel="c1" start="20240101130000" stop="20240101120000"'),
      ].join('\n'),
    ),
    both: [['c1', [{ ...record({ title: 'backwards' }, 'c1', noon + hour), endTime: noon }]]],
  },
  {
    name: 'times of every precision, with and without an offset',
    xml: doc(
      [
        programme('<title>minutes</title>', 'channel="c1" start="202401011200" stop="202401011300 +0000"'),
        programme('<title>hours</title>', 'channel="c2" start="2024010113 +0100" stop="2024010113"'),
        programme('<title>days</title>', 'channel="c3" start="20240101" stop="20240102-0100"'),
      ].join('\n'),
    ),
    both: [
      ['c1', [record({ title: 'minutes' })]],
      ['c2', [record({ title: 'hours' }, 'c2')]],
      ['c3', [{ ...record({ title: 'days' }, 'c3', Date.UTC(2024, 0, 1)), endTime: Date.UTC(2024, 0, 2, 1) }]],
    ],
  },
  {
    name: 'programmes without stop, ended by the next of their channel wherever it stands',
    xml: doc(
      [
        programme('<title>a noon</title>', 'channel="a" start="20240101120000"'),
        programme('<title>b noon</title>', 'channel="b" start="20240101120000"'),
        programme('<title>a two</title>', 'channel="a" start="20240101140000" stop="20240101150000"'),
        programme('<title>b one, unreadable stop</title>', 'channel="b" start="20240101130000" stop="soon"'),
        programme('<title>a one</title>', 'channel="a" start="20240101130000"'),
        programme('<title>a noon too</title>', 'channel="a" start="20240101120000" stop="20240101123000"'),
        programme('<title>only of c</title>', 'channel="c" start="20240101120000"'),
      ].join('\n'),
    ),
    both: [
      [
        'a',
        [
          record({ title: 'a noon' }, 'a'),
          { ...record({ title: 'a noon too' }, 'a'), endTime: noon + hour / 2 },
          record({ title: 'a one' }, 'a', noon + hour),
          record({ title: 'a two' }, 'a', noon + 2 * hour),
        ],
      ],
      ['b', [record({ title: 'b noon' }, 'b')]],
    ],
  },
  {
    name: 'programmes out of order and with the same start',
    xml: doc(
      [
        programme('<title>third</title>', 'channel="c1" start="20240101140000" stop="20240101150000"'),
        programme('<title>first</title>', `channel="c1" ${times}`),
        programme('<title>also first</title>', `channel="c1" ${times}`),
      ].join('\n'),
    ),
    both: [
      [
        'c1',
        [record({ title: 'first' }), record({ title: 'also first' }), record({ title: 'third' }, 'c1', noon + 2 * hour)],
      ],
    ],
  },
  {
    name: 'guide keys in the order of their first programme',
    xml: doc(
      [
        programme('<title>a</title>', `channel="10" ${times}`),
        programme('<title>b</title>', `channel="2" ${times}`),
        programme('<title>c</title>', `channel="10" start="20240101130000" stop="20240101140000"`),
      ].join('\n'),
    ),
    both: [
      ['10', [record({ title: 'a' }, '10'), record({ title: 'c' }, '10', noon + hour)]],
      ['2', [record({ title: 'b' }, '2')]],
    ],
  },
  {
    name: 'a programme inside another element',
    xml: doc(`<group>${programme('<title>nested</title>')}</group>`),
    worker: [],
    page: [['c1', [record({ title: 'nested' })]]],
  },
  {
    name: 'a title inside another child',
    xml: doc(programme('<credits><title>deep</title></credits>')),
    worker: [['c1', [record({})]]],
    page: [['c1', [record({ title: 'deep' })]]],
  },
  {
    name: 'a root element other than tv',
    xml: `<guide>${programme('<title>x</title>')}</guide>`,
    worker: [],
    page: [['c1', [record({ title: 'x' })]]],
  },
];

describe.each(parsers)('%s', (parser, parse) => {
  const own = parser === 'the worker parser' ? 'worker' : 'page';
  it.each(cases)('reads $name', (c) => {
    expect(parse(c.xml)).toEqual(c.both ?? c[own]);
  });

  it.skipIf(realGuides.files.length === 0)('reads the records of the real sample guides', () => {
    const dir = fixtures;
    const overlap = parse(readFileSync(dir + 'overlap.xml', 'utf8'));
    // Channel 1 has no stop anywhere: A and C end where B starts; the last ones have nothing after.
    expect(overlap.map(([key, list]) => [key, list.map((p) => p.title)])).toEqual([
      ['1', ['A', 'C']],
      ['2', ['G', 'H']],
      ['4', ['I']],
      ['5', ['J', 'K']],
      ['a', ['Zero length, should not overlap with one starting at same time', 'One hour long', 'Zero length in the middle']],
    ]);
    const amp = parse(readFileSync(dir + 'amp.xml', 'utf8'));
    const start = Date.UTC(2002, 9, 10, 8);
    expect(amp).toEqual([['TA', [{ ...record({ title: 'News' }, 'TA', start), endTime: start + 55 * 60_000 }]]]);
  });
});

describe.skipIf(realGuides.files.length === 0)('both parsers on the real sample guides', () => {
  it.each(realGuides.files)('agree on %s', (name) => {
    const text = readFileSync(join(realGuides.dir, name), 'utf8');
    const trimmed = Array.from(parseGuideOnMainThread(text), ([key, list]): [string, Program[]] => [
      key,
      list.map((p) => {
        const { description, category, ...rest } = p;
        const out: Program = { ...rest, title: p.title.trim() || 'No Title' };
        if (description?.trim()) out.description = description.trim();
        if (category !== undefined) out.category = category.trim();
        return out;
      }),
    ]);
    expect(parseXmltvDocument(text)).toEqual(trimmed);
  });
});

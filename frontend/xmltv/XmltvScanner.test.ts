import { describe, expect, it } from 'vitest';
import { joinBytes } from './Bytes';
import { GuideBuilder } from './GuideBuilder';
import { maxEntityAmplification, maxEntityExpansions } from './XmlText';
import { CompactGuideBuilder } from './GuideCompact';
import { guideFromCompact } from './GuideFromCompact';
import { maxFieldChars, maxHeldBytes } from './XmltvScanner';
import { parseXmltvDocument, scanXmltv, XmltvStream } from './XmltvStream';

const times = 'start="20240101120000" stop="20240101130000"';

function guide(body: string, doctype = ''): string {
  return `<?xml version="1.0"?>${doctype}<tv>${body}</tv>`;
}

function titled(title: string, channel = 'c1'): string {
  return `<programme channel="${channel}" ${times}><title>${title}</title></programme>`;
}

/** [channel, titles] of each guide key. */
function titles(text: string): Array<[string, string[]]> {
  return parseXmltvDocument(text).map(([key, list]) => [key, list.map((p) => p.title)]);
}

describe('parseXmltvDocument text', () => {
  it.each([
    ["HTML's own entity names stay as written", 'A&nbsp;B &eacute;', 'A&nbsp;B &eacute;'],
    ['a lone ampersand stays', 'Tom & Jerry &; &#; &#x;', 'Tom & Jerry &; &#; &#x;'],
    ['references to no XML character stay', '&#0;&#xD800;&#x110000;&#99999999999;', '&#0;&#xD800;&#x110000;&#99999999999;'],
    ['an unterminated reference stays', 'Fish &amp Chips', 'Fish &amp Chips'],
    ['own text around a child element', 'Big <b>Bang</b> Theory', 'Big  Theory'],
    ['text and CDATA together', ' A <![CDATA[ & ]]> B ', 'A  &  B'],
    ['comments inside the title', 'A<!-- hidden -->B', 'AB'],
    ['a no-break space reference is trimmed', '&#160;', 'No Title'],
  ])('%s', (_, raw, expected) => {
    expect(titles(guide(titled(raw)))).toEqual([['c1', [expected]]]);
  });

  it('reads entities of the document type in text and attributes, nested and by first binding', () => {
    const doctype = `<!DOCTYPE tv SYSTEM "xmltv.dtd" [
      <!-- listings -->
      <!ELEMENT tv (programme*)>
      <!ATTLIST tv date CDATA #IMPLIED>
      <!ENTITY % pe "ignored">
      <!ENTITY cafe "Caf&#233;">
      <!ENTITY show "&cafe; &amp; Co">
      <!ENTITY show "second binding">
      <!ENTITY chan 'bbc&#x2E;one'>
      <!ENTITY ext SYSTEM "file:///etc/passwd">
      <?pi inside?>
    ]>`;
    const text = guide(
      `<programme channel="&chan;" ${times}><title>&show;</title><desc>&ext; &pe;</desc></programme>`,
      doctype,
    );
    expect(parseXmltvDocument(text)).toEqual([
      [
        'bbc.one',
        [expect.objectContaining({ title: 'Café & Co', description: '&ext; &pe;', channelId: 'bbc.one' })],
      ],
    ]);
  });

  it('stops at an entity that refers to itself, keeping what came before', () => {
    const doctype = '<!DOCTYPE tv [<!ENTITY a "x&b;"><!ENTITY b "&a;">]>';
    expect(titles(guide(titled('first') + titled('&a;') + titled('third'), doctype))).toEqual([['c1', ['first']]]);
  });

  // e0 is empty; every further level holds ten references to the one below, so one use of e6
  // takes 1 111 111 expansions and gives no text.
  function levels(): string {
    let doctype = '<!DOCTYPE tv [<!ENTITY e0 "">';
    for (let i = 1; i <= 6; i++) doctype += `<!ENTITY e${i} "${`&e${i - 1};`.repeat(10)}">`;
    return doctype + ']>';
  }

  it(`allows ${maxEntityExpansions} expansions of declared entities, not counting character references`, () => {
    const nine = '&e6;'.repeat(9); // 9 999 999 expansions
    const references = '&amp;&#65;&lt;&#x42;'.repeat(1000);
    const ok = parseXmltvDocument(guide(titled('x' + nine + references + '&e0;'), levels()));
    expect(ok[0][1][0].title).toBe('x' + '&A<B'.repeat(1000));
    const over = guide(titled('before', 'c0') + titled('x' + nine + '&e0;&e0;') + titled('after'), levels());
    expect(titles(over)).toEqual([['c0', ['before']]]);
  });

  it(`lets declared entities give at most ${maxEntityAmplification} times the document's bytes`, () => {
    const doctype = (n: number) => `<!DOCTYPE tv [<!ENTITY big "${'y'.repeat(n)}">]>`;
    // About 100 KB of document that would make a title of 50 000 000 characters.
    const bomb = guide(titled('before', 'c0') + titled('&big;'.repeat(500)) + titled('after', 'c0'), doctype(100_000));
    expect(titles(bomb)).toEqual([['c0', ['before']]]);
    // Within the bound every use expands.
    const fine = guide(titled('&big;'.repeat(3)) + titled('after'), doctype(100) + ' '.repeat(200));
    expect(titles(fine)).toEqual([['c1', ['y'.repeat(300), 'after']]]);
  });

  it('stops at once on exponential entity expansion and keeps the programmes before it', () => {
    let doctype = '<!DOCTYPE tv [<!ENTITY lol0 "lol">';
    for (let i = 1; i <= 9; i++) doctype += `<!ENTITY lol${i} "${`&lol${i - 1};`.repeat(10)}">`;
    doctype += ']>';
    const started = Date.now();
    expect(titles(guide(titled('first') + titled('&lol9;'), doctype))).toEqual([['c1', ['first']]]);
    expect(Date.now() - started).toBeLessThan(5000);
  });

  it('expands a chain of 5 000 nested entities without running out of stack', () => {
    let doctype = '<!DOCTYPE tv [<!ENTITY d0 "x">';
    for (let i = 1; i <= 5000; i++) doctype += `<!ENTITY d${i} "&d${i - 1};">`;
    doctype += ']>';
    // Declared innermost last, too: the order of declarations must not matter.
    let reversed = '<!DOCTYPE tv [';
    for (let i = 5000; i >= 1; i--) reversed += `<!ENTITY d${i} "&d${i - 1};">`;
    reversed += '<!ENTITY d0 "y">]>';
    expect(titles(guide(titled('&d5000;') + titled('&d2500;'), doctype))).toEqual([['c1', ['x', 'x']]]);
    expect(titles(guide(titled('&d5000;'), reversed))).toEqual([['c1', ['y']]]);
  });

  it('stops at a cycle of entities deep in a chain', () => {
    let doctype = '<!DOCTYPE tv [<!ENTITY d0 "&d3000;">';
    for (let i = 1; i <= 5000; i++) doctype += `<!ENTITY d${i} "a&d${i - 1};">`;
    doctype += ']>';
    expect(titles(guide(titled('ok') + titled('&d5000;'), doctype))).toEqual([['c1', ['ok']]]);
  });

  it('reads only what programmes need, whatever else the document holds', () => {
    const text = `\uFEFF<?xml version="1.0"?>
      <!-- generated -->
      <?xml-stylesheet href="x"?>
      <tv date="20240101">
        <channel id="c1"><display-name lang="en">One</display-name><icon src="a.png"/></channel>
        text directly in tv
        <programme channel = 'c1' ${times} x-other="a>b" stop="20240101150000">
          <sub-title>Sub</sub-title>
          <credits><actor role="x">A</actor></credits>
          <title lang="en">T</title>
          <episode-num system="xmltv_ns">1.2.</episode-num>
        </programme >
      </tv >
      <!-- after -->`;
    expect(parseXmltvDocument(text)).toEqual([
      [
        'c1',
        [{ id: 'c1-' + Date.UTC(2024, 0, 1, 12), channelId: 'c1', title: 'T', startTime: Date.UTC(2024, 0, 1, 12), endTime: Date.UTC(2024, 0, 1, 13) }],
      ],
    ]);
  });
});

describe('programmes of every shape', () => {
  // A comment inside the programme makes the scanner read it construct by construct; without it
  // the usual shapes are read in one go. Both must give the same guide, faults included.
  const open = `<programme channel="c1" ${times}>`;
  const cases: Array<[string, string, string[]]> = [
    ['plain fields', '<title>T</title><desc>D</desc><category>C</category>', ['before', 'T', 'after']],
    ['repeated fields, the first counts', '<title>A</title><title>B</title><category>X</category><category>Y</category>', ['before', 'A', 'after']],
    ['self-closing fields', '<title/><desc lang="en"/><category lang="en" />', ['before', 'No Title', 'after']],
    ['white space trimmed, ASCII and not', '<title> \u00a0T\u3000 </title><desc>\n D \n</desc><category>\u2028</category>', ['before', 'T', 'after']],
    ['references and line ends', '<title>A &amp; B&#x41;</title><desc>l1\r\nl2\rl3</desc>', ['before', 'A & BA', 'after']],
    ['children of other elements stepped over', '<credits><actor role="x">A</actor><director>B</director></credits><title>T</title><rating system="a"><value>PG</value></rating>', ['before', 'T', 'after']],
    ['spaced end tags and single quotes', "<title >T</title ><desc\tlang='en'>D</desc\n><sub-title lang = 'x'>S</sub-title>", ['before', 'T', 'after']],
    ['an element inside a field', '<title>T<b>x</b>U</title>', ['before', 'TU', 'after']],
    ['a ">" in an attribute value and in text', '<title lang="a>b">T > U</title>', ['before', 'T > U', 'after']],
    ['a mismatched end tag of a child', '<credits><actor>A</credits></actor><title>T</title>', ['before']],
    ['a mismatched end tag of a field', '<title>T</desc>', ['before']],
    ['a field end tag that runs on', '<title>T</titles>', ['before']],
    ['an attribute without value', '<title lang>T</title>', ['before']],
    ['an unquoted attribute of a child', '<title lang=en>T</title>', ['before']],
    ['attributes of a child without space between them', '<title a="1"b="2">T</title>', ['before']],
    ['a child name starting with a digit', '<1x>T</1x>', ['before']],
    ['character references by the thousand', `<title>${'&#39;&amp;'.repeat(5000)}</title>`, ['before', "'&".repeat(5000), 'after']],
    ['a title longer than a field keeps', `<title> ${'é'.repeat(maxFieldChars + 5)} </title>`, ['before', 'é'.repeat(maxFieldChars), 'after']],
    ['a title longer than a field keeps, its references past the end dropped', `<title>${'x'.repeat(maxFieldChars - 3)}&#x1F4FA;&#x1F4FA;&amp;&amp;</title>`, ['before', 'x'.repeat(maxFieldChars - 3) + '📺', 'after']],
  ];

  it.each(cases)('%s', (_, children, expected) => {
    const programme = (extra: string) => `${open}${children}${extra}</programme>`;
    const text = (extra: string) => guide(titled('before') + programme(extra) + titled('after'));
    const inOneGo = parseXmltvDocument(text(''));
    expect(inOneGo.flatMap(([, list]) => list.map((p) => p.title))).toEqual(expected);
    expect(inOneGo).toEqual(parseXmltvDocument(text('<!-- c -->')));
  });

  it.each([
    ['a reference in the channel', `<programme channel="c&amp;1" ${times}><title>T</title></programme>`, 'c&1'],
    ['a tab in the channel', `<programme channel="c\t1" ${times}><title>T</title></programme>`, 'c 1'],
    ['repeated attributes, the first counts', `<programme channel = 'c1' channel="c2" ${times} start="20250101120000"><title>T</title></programme>`, 'c1'],
  ])('reads the attributes with %s', (_, programme, channel) => {
    const got = parseXmltvDocument(guide(programme));
    expect(got.map(([key, list]) => [key, list[0].startTime])).toEqual([[channel, Date.UTC(2024, 0, 1, 12)]]);
  });

  it('steps over a programme without a channel or readable times, children and all', () => {
    const dropped = `<programme ${times}><title>X</title><credits><actor>A</actor></credits></programme>` + `<programme channel="c1" start="2024-01-01" stop="x"><title>Y</title></programme>`;
    expect(titles(guide(titled('before') + dropped + titled('after')))).toEqual([['c1', ['before', 'after']]]);
    expect(titles(guide(titled('before') + dropped.replace('</actor>', '</credits>') + titled('after')))).toEqual([['c1', ['before']]]);
  });
});

describe('parseXmltvDocument on documents that are not well formed', () => {
  const full = guide(
    '<channel id="c1"><display-name>One</display-name></channel>' +
      titled('one') +
      `<programme channel="c2" ${times}><title>two</title><desc>d &amp; <![CDATA[x]]></desc></programme>` +
      titled('three', 'c3'),
    '<!DOCTYPE tv [<!ENTITY e "v">]>',
  );

  it('gives the programmes finished before any cut', () => {
    const whole = parseXmltvDocument(full);
    const order = whole.flatMap(([, list]) => list.map((p) => p.title));
    expect(order).toEqual(['one', 'two', 'three']);
    for (let cut = 0; cut < full.length; cut++) {
      const got = parseXmltvDocument(full.slice(0, cut)).flatMap(([, list]) => list.map((p) => p.title));
      expect(order.slice(0, got.length)).toEqual(got);
    }
  });

  it.each([
    ['a mismatched end tag', titled('one') + '<programme channel="c1" start="20240101120000" stop="20240101130000"><title>x</desc></programme>' + titled('three')],
    ['an unquoted attribute', titled('one') + '<programme channel=c1>' + titled('three')],
    ['a "<" in an attribute value', titled('one') + '<programme channel="a<b">' + titled('three')],
    ['attributes without space between them', titled('one') + '<programme channel="c1"start="x">' + titled('three')],
    ['an element name starting with a digit', titled('one') + '<1x/>' + titled('three')],
    ['an unterminated comment', titled('one') + '<!-- ' + titled('three')],
    ['a stray declaration', titled('one') + '<!ELEMENT x ANY>' + titled('three')],
  ])('stops at %s', (_, body) => {
    expect(titles(guide(body))).toEqual([['c1', ['one']]]);
  });

  it.each([
    ['text before the root', 'junk <tv>' + titled('one') + '</tv>'],
    ['a root element other than tv', '<guide>' + titled('one') + '</guide>'],
    ['an unterminated document type', '<!DOCTYPE tv [<!ENTITY e "v">' + '<tv>' + titled('one') + '</tv>'],
    ['an empty text', ''],
    ['a self-closing root', '<tv/>'],
  ])('gives nothing for %s', (_, text) => {
    expect(parseXmltvDocument(text)).toEqual([]);
  });

  it.each([
    ['an HTML page', '<!DOCTYPE html><html><body><tv></tv></body></html>', false],
    ['text before the root', 'junk <tv></tv>', false],
    ['an empty text', '', false],
    ['a JSON error', '{"error":"no guide"}', false],
    ['a root element other than tv', '<?xml version="1.0"?><guide/>', false],
    ['tv after BOM, declaration, comments, PIs and DOCTYPE', '\uFEFF<?xml version="1.0"?><!-- c --><?pi x?><!DOCTYPE tv SYSTEM "xmltv.dtd"> <tv></tv>', true],
    ['a self-closing tv', '<tv/>', true],
    ['tv broken later on', '<tv><programme', true],
  ])('tells whether the document is XMLTV: %s', (_, text, xmltv) => {
    expect(scanXmltv(text, new GuideBuilder()).xmltv).toBe(xmltv);
  });

  it('never throws on damaged copies of a guide', () => {
    let seed = 12345;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ['<', '>', '/', '"', "'", '&', ';', '=', ' ', '!', '?', '[', ']', '-', '&#', 'x', '<!--', ']]>'];
    for (let round = 0; round < 2000; round++) {
      let text = full;
      for (let edits = 1 + random(4); edits > 0; edits--) {
        const at = random(text.length);
        const piece = pieces[random(pieces.length)];
        text = random(2) ? text.slice(0, at) + piece + text.slice(at) : text.slice(0, at) + text.slice(at + 1 + random(3));
      }
      expect(Array.isArray(parseXmltvDocument(text))).toBe(true);
    }
  });
});

describe('XmltvStream over chunks', () => {
  const encoder = new TextEncoder();
  const bytesOf = (...parts: Array<string | number[] | Uint8Array>): Uint8Array =>
    joinBytes(...parts.map((part) => (typeof part === 'string' ? encoder.encode(part) : Uint8Array.from(part))));

  // Every construct the scanner carries over a window's end, with multi-byte and invalid UTF-8.
  const small = bytesOf(
    [0xef, 0xbb, 0xbf],
    '<?xml version="1.0"?>\r\n<!-- a > b -->\n<!DOCTYPE tv [<!ENTITY show "Caf&#233;"><!ENTITY % p "x">]>\n',
    "<tv date='2024'>\n<channel id=\"c1\"><display-name>Ünï</display-name></channel>\n",
    `<programme channel="c1" start="20240101120000 +0100" stop='20240101130000 -0030'>`,
    '<title lang="en">  &show; &amp; Co\r\nLive </title><desc><![CDATA[a <b> ]]>x<!-- c -->y</desc><category>Né', [0xff], 'ws</category></programme>\n',
    '<programme channel="c1" start="20240101130000" stop="20240101140000"><title>Пол', [0xc3], '</title><desc>', [0xa9], 'x</desc><?pi ?><category>\u00a0📺 \u2028</category></programme>\n',
    '<programme channel="c\t2" start="20240101130000" stop="20240101140000"/>\n</tv>\n',
  );

  function read(chunks: Uint8Array[]): { xmltv: boolean; pairs: ReturnType<GuideBuilder['pairs']> } {
    const builder = new GuideBuilder();
    const stream = new XmltvStream(builder, 0);
    for (const chunk of chunks) stream.push(chunk);
    return { ...stream.end(), pairs: builder.pairs() };
  }

  async function readCompact(chunks: Uint8Array[]) {
    const builder = new CompactGuideBuilder();
    const stream = new XmltvStream(builder, 0);
    for (const chunk of chunks) stream.push(chunk);
    stream.end();
    return guideFromCompact(builder.build());
  }

  const whole = read([small]);

  it('reads the small document as its decoded text reads', () => {
    expect(whole.xmltv).toBe(true);
    expect(whole.pairs).toEqual(parseXmltvDocument(new TextDecoder().decode(small)));
    expect(whole.pairs.map(([key, list]) => [key, list.map((p) => [p.title, p.description, p.category])])).toEqual([
      ['c1', [['Café & Co\nLive', 'a <b> xy', 'Né\uFFFDws'], ['Пол\uFFFD', '\uFFFDx', '📺']]],
      ['c 2', [['No Title', undefined, undefined]]],
    ]);
  });

  it.each(Array.from({ length: small.length + 1 }, (_, at) => at))('gives the same guide split at byte %i', async (at) => {
    const split = [small.slice(0, at), small.slice(at)];
    expect(read(split)).toEqual(whole);
    expect(await readCompact(split)).toEqual(new Map(whole.pairs));
  });

  it('gives the same guide a byte at a time and in chunks of every size up to 40', async () => {
    for (let size = 1; size <= 40; size++) {
      const chunks: Uint8Array[] = [];
      for (let at = 0; at < small.length; at += size) chunks.push(small.slice(at, at + size));
      expect(read(chunks)).toEqual(whole);
      expect(await readCompact(chunks)).toEqual(new Map(whole.pairs));
    }
  });

  // A fault after the first programme: whatever the split, the first stays and nothing after it.
  const broken = bytesOf(
    `<tv><programme channel="c1" ${times}><title>one</title></programme>`,
    `<programme channel="c1" ${times}><title>two</desc></programme>`,
    `<programme channel="c1" ${times}><title>three</title></programme></tv>`,
  );
  it.each(Array.from({ length: broken.length + 1 }, (_, at) => at))('stops at the same fault split at byte %i', (at) => {
    expect(read([broken.slice(0, at), broken.slice(at)]).pairs.map(([key, list]) => [key, list.map((p) => p.title)])).toEqual([['c1', ['one']]]);
  });

  it.each([
    ['not XMLTV', bytesOf('<html><tv></tv></html>'), false, []],
    ['an empty body', bytesOf(''), false, []],
    ['a document cut inside a tag', bytesOf(`<tv><programme channel="c1" ${times}><title>x</title></programme><programme channel="c1`), true, ['x']],
    ['text before a byte order mark', bytesOf(' ', [0xef, 0xbb, 0xbf], '<tv/>'), false, []],
    ['two byte order marks', bytesOf([0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf], `<tv><programme channel="c1" ${times}/></tv>`), true, ['No Title']],
  ])('a byte at a time, reads %s', (_, bytes, xmltv, expected) => {
    const chunks = Array.from(bytes, (b) => Uint8Array.of(b));
    const got = read(chunks);
    expect(got).toEqual(read([bytes]));
    expect(got.xmltv).toBe(xmltv);
    expect(got.pairs.flatMap(([, list]) => list.map((p) => p.title))).toEqual(expected);
  });

  // What a hostile or broken guide may put between two programmes: nothing of it is kept.
  it.each([
    ['white space', bytesOf(' \n\t'.repeat(1 << 19))],
    ['a comment', bytesOf('<!--', '-'.repeat(1 << 20), '-->')],
    ['a processing instruction', bytesOf('<?x ', '?'.repeat(1 << 20), '?>')],
    ['the text of an element no one reads', bytesOf('<sub>', 'x'.repeat(1 << 20), '</sub>')],
    ['a description of megabytes', bytesOf(`<programme channel="c1" ${times}><desc>`, 'd&amp;'.repeat(1 << 18), '</desc></programme>')],
  ])('holds no more than a window of %s, however long', (_, middle) => {
    const body = bytesOf(`<tv><programme channel="c1" ${times}><title>before</title></programme>`, middle, `<programme channel="c1" ${times}><title>after</title></programme></tv>`);
    const builder = new GuideBuilder();
    const stream = new XmltvStream(builder, 64 << 10);
    let held = 0;
    for (let at = 0; at < body.length; at += 8192) {
      stream.push(body.subarray(at, at + 8192));
      held = Math.max(held, stream.heldBytes);
    }
    expect(stream.end().stopped).toBeNull();
    expect(held).toBeLessThan(256 << 10);
    const got = builder.pairs()[0][1];
    expect(got.map((p) => p.title).filter((t) => t !== 'No Title')).toEqual(['before', 'after']);
    if (got.length === 3) expect(got[1].description).toBe('d&'.repeat(1 << 18));
  });

  it.each([
    ['a start tag longer than 1 MiB', bytesOf(`<programme channel="c1" ${times} x="`, 'y'.repeat(2 * maxHeldBytes), '">'), /^its XML is broken at byte [\d,]+ \(markup longer than 1 MiB\)$/],
    ['a title that never ends', bytesOf(`<programme channel="c1" ${times}><title>`, 'z'.repeat(2 * maxHeldBytes)), /^the document ends early$/],
  ])('ends the scan at %s, keeping what came before', (_, tail, reason) => {
    const body = bytesOf(`<tv><programme channel="c1" ${times}><title>before</title></programme>`, tail);
    const builder = new GuideBuilder();
    const stream = new XmltvStream(builder, 64 << 10);
    let held = 0;
    for (let at = 0; at < body.length; at += 65536) {
      stream.push(body.subarray(at, at + 65536));
      held = Math.max(held, stream.heldBytes);
    }
    expect(stream.end().stopped).toMatch(reason);
    // Markup still open is read again once as many new bytes have come as it holds.
    expect(held).toBeLessThan(2 * maxHeldBytes + (256 << 10));
    expect(builder.pairs().map(([, list]) => list.map((p) => p.title))).toEqual([['before']]);
  });

  it('reads a comment far longer than its chunks without reading it once per chunk', () => {
    const body = bytesOf('<tv><!--', 'x'.repeat(1 << 20), '-->', `<programme channel="c1" ${times}><title>after</title></programme></tv>`);
    const chunks: Uint8Array[] = [];
    for (let at = 0; at < body.length; at += 256) chunks.push(body.subarray(at, at + 256));
    expect(read(chunks).pairs.flatMap(([, list]) => list.map((p) => p.title))).toEqual(['after']);
  });
});

describe('the compact guide of a stream', () => {
  const at = (hour: number, channel: string, title: string) =>
    `<programme channel="${channel}" start="202401011${hour}0000" stop="202401011${hour + 1}0000"><title>${title}</title></programme>`;

  it.each([
    ['each channel together and in order', at(0, 'a', 'a0') + at(1, 'a', 'a1') + at(0, 'b', 'b0')],
    ['one channel out of order', at(1, 'a', 'a1') + at(0, 'a', 'a0') + at(0, 'b', 'b0')],
    ['channels interleaved', at(0, 'a', 'a0') + at(0, 'b', 'b0') + at(1, 'a', 'a1')],
    ['a channel coming back after others', at(0, 'a', 'a0') + at(0, 'b', 'b0') + at(0, 'c', 'c0') + at(1, 'b', 'b1')],
    ['the same start twice', at(0, 'a', 'first') + at(0, 'a', 'second')],
  ])('is the guide of its text: %s', async (_, body) => {
    const text = `<tv>${body}</tv>`;
    const builder = new CompactGuideBuilder();
    const stream = new XmltvStream(builder);
    stream.push(new TextEncoder().encode(text));
    stream.end();
    expect(await guideFromCompact(builder.build())).toEqual(new Map(parseXmltvDocument(text)));
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { layerKinds, openLayers, pushLayer, type LayerName } from './LayerStack';

// Each layer as the window has it, reduced to its keys: Escape closes it, the shortcut help also
// closes on "?", the guide opens the help on "?" and quick tune on "/", the player quick tune on "/".
// Quick tune and the search box hold a text field; the bell and the drop-down leave the focus on
// their toggle in the guide; a toast holds it only when the user moved it there.

type Answer = LayerName | 'typed' | 'nobody';
type Key = 'Escape' | '?' | '/';

interface Opened {
  name: LayerName;
  root: HTMLElement;
  focus: HTMLElement;
  remove: () => void;
}

let answered: Answer | null = null;
const opened: Opened[] = [];

const textLayers: LayerName[] = ['quick-tune', 'search'];
const keepsFocusBelow: LayerName[] = ['bell', 'dropdown'];

function open(name: LayerName): Opened {
  const root = document.createElement('div');
  root.className = name;
  root.tabIndex = -1;
  const inner = document.createElement(textLayers.includes(name) ? 'input' : 'button');
  root.append(inner);
  document.body.append(root);
  const layer: Opened = { name, root, focus: inner, remove: () => undefined };
  const close = () => {
    layer.remove();
    root.remove();
  };
  layer.remove = pushLayer(() => ({
    name,
    root: () => root,
    onKey: (event) => {
      const key = event.key;
      const acts =
        key === 'Escape' ||
        (key === '?' && (name === 'shortcuts' || name === 'guide')) ||
        (key === '/' && (name === 'guide' || name === 'player'));
      if (!acts) return false;
      answered = name;
      if (key === 'Escape' && !layerKinds[name].base && name !== 'player') close();
      return true;
    },
  }));
  if (!keepsFocusBelow.includes(name)) inner.focus();
  opened.push(layer);
  return layer;
}

function press(key: Key): Answer {
  answered = null;
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  return answered ?? (target instanceof HTMLInputElement ? 'typed' : 'nobody');
}

afterEach(() => {
  for (const layer of opened.reverse()) {
    layer.remove();
    layer.root.remove();
  }
  opened.length = 0;
  expect(openLayers()).toEqual([]);
});

/** What a layer does with a key when it is on top; "through" hands it to the layer under it. */
const onTop: Record<string, Record<Key, Answer | 'through'>> = {
  details: { Escape: 'details', '?': 'nobody', '/': 'nobody' },
  'channel-info': { Escape: 'channel-info', '?': 'nobody', '/': 'nobody' },
  settings: { Escape: 'settings', '?': 'nobody', '/': 'nobody' },
  shortcuts: { Escape: 'shortcuts', '?': 'shortcuts', '/': 'through' },
  'quick-tune': { Escape: 'quick-tune', '?': 'typed', '/': 'typed' },
  search: { Escape: 'search', '?': 'typed', '/': 'typed' },
  bell: { Escape: 'bell', '?': 'through', '/': 'through' },
  dropdown: { Escape: 'dropdown', '?': 'through', '/': 'through' },
  toasts: { Escape: 'toasts', '?': 'through', '/': 'through' },
  'mini-guide': { Escape: 'mini-guide', '?': 'nobody', '/': 'nobody' },
  'stream-settings': { Escape: 'stream-settings', '?': 'nobody', '/': 'nobody' },
  guide: { Escape: 'guide', '?': 'guide', '/': 'guide' },
  player: { Escape: 'player', '?': 'nobody', '/': 'player' },
};

/**
 * The focus is in the topmost layer but the bell and the drop-down. Only that layer has the key typed
 * into its field, and the search box and the toasts hear keys only while they hold the focus.
 */
function expectedAnswer(stackTopFirst: LayerName[], key: Key): Answer {
  const holder = stackTopFirst.find((name) => !keepsFocusBelow.includes(name));
  for (const name of stackTopFirst) {
    if ((name === 'search' || name === 'toasts') && name !== holder) continue;
    const answer = onTop[name][key];
    if (answer === 'typed' && name !== holder) return 'nobody';
    if (answer !== 'through') return answer;
  }
  return 'nobody';
}

function pairs(names: LayerName[], excluded: string[]): [LayerName, LayerName][] {
  const list: [LayerName, LayerName][] = [];
  for (const under of names) {
    for (const over of names) {
      if (under !== over && !excluded.includes(`${under}+${over}`)) list.push([under, over]);
    }
  }
  return list;
}

const overGuide: LayerName[] = ['details', 'channel-info', 'shortcuts', 'quick-tune', 'bell', 'dropdown', 'search', 'settings', 'toasts'];
const overPlayer: LayerName[] = ['mini-guide', 'stream-settings', 'quick-tune', 'channel-info', 'settings', 'toasts'];

describe.each([
  { screen: 'guide' as const, names: overGuide, excluded: [] as string[] },
  // The mini guide and the stream settings are never open together.
  { screen: 'player' as const, names: overPlayer, excluded: ['mini-guide+stream-settings', 'stream-settings+mini-guide'] },
])('over the $screen', ({ screen, names, excluded }) => {
  it.each(pairs(names, excluded))('%s under %s: the top answers, and Escape gives the focus back below', (under, over) => {
    for (const key of ['?', '/', 'Escape'] as const) {
      const base = open(screen);
      const below = open(under);
      open(over);
      expect([key, press(key)]).toEqual([key, expectedAnswer([over, under, screen], key)]);
      if (key === 'Escape') {
        expect(openLayers()).toEqual([screen, under]);
        const focusBelow = keepsFocusBelow.includes(under) ? base.focus : below.focus;
        expect(document.activeElement).toBe(focusBelow);
        // The next Escape is the lower layer's.
        expect(press('Escape')).toBe(under);
        expect(document.activeElement).toBe(base.focus);
      }
      for (const layer of opened.splice(0).reverse()) {
        layer.remove();
        layer.root.remove();
      }
    }
  });
});

describe('the stack', () => {
  it('with no layer over the guide, its Escape is the guide own (leaving full screen)', () => {
    open('guide');
    expect(press('Escape')).toBe('guide');
  });

  it('a toast without the focus hears nothing: the layer under it answers', () => {
    open('guide');
    const settings = open('settings');
    const toast = open('toasts');
    settings.focus.focus();
    expect(press('Escape')).toBe('settings');
    expect(toast.root.isConnected).toBe(true);
  });

  it('a layer that closes with the focus elsewhere leaves the focus alone', () => {
    open('guide');
    const quick = open('quick-tune');
    const toast = open('toasts');
    quick.focus.focus();
    toast.remove();
    expect(document.activeElement).toBe(quick.focus);
  });

  it('a field focused as its layer is drawn is not taken for the place below', () => {
    const player = open('player');
    const root = document.createElement('div');
    const input = document.createElement('input');
    root.append(input);
    document.body.append(root);
    input.focus(); // seen by the stack before the layer is on it
    const remove = pushLayer(() => ({ name: 'quick-tune', root: () => root }));
    remove();
    expect(document.activeElement).toBe(player.focus);
    root.remove();
  });
});

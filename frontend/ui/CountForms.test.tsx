// Every count the program writes reads as the guide's programme count does ("8 139 programmes"):
// thousands apart with a space that does not break, whatever the locale.
import { cleanup, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { channelCountText, guideCoverageText } from '../guide/GuideOutcome';
import { partialGuideText } from '../xmltv/PartialRead';
import { programmesText } from '../xmltv/Progress';
import { AboutTab } from './settings/AboutTab';
import { FavoritesTab } from './settings/FavoritesTab';
import { doneSummary } from './wizard/WizardModel';

vi.mock('./UpdateService', () => ({
  checkForUpdate: vi.fn(),
  checkForUpdateOrFail: vi.fn(),
  installUpdate: vi.fn(),
  runningInstall: vi.fn(() => null),
}));

afterEach(cleanup);

const grouped = '1\u00a0279';

function rendered(node: ReactElement, css: string): string[] {
  const { container } = render(node);
  return [...container.querySelectorAll(css)].map((e) => e.textContent ?? '');
}

const favourites = new Set(Array.from({ length: 1279 }, (_, i) => 'c' + i));

it.each([
  ['the programme count the others follow', () => programmesText(1279), '1\u00a0279 programmes'],
  ['the guide header', () => channelCountText(1279), '1\u00a0279 channels'],
  ['the done step', () => doneSummary({ sourceType: 'm3u', channelCount: 1279, guideGiven: false, withGuide: 0, guideProblem: null }).loadedLine, '1\u00a0279 channels loaded from M3U Playlist'],
  ['the coverage line', () => guideCoverageText(12790, 1279), '12\u00a0790 channels, 1\u00a0279 with guide data'],
  ['a guide read in part', () => partialGuideText(1279, 'the document ends early'), 'The guide was read only in part (1\u00a0279 programmes): the document ends early'],
  [
    'the About tab',
    () => rendered(<AboutTab channelCount={1279} favoriteCount={1279} reminderCount={1279} />, '.about-stat-value').join(' | '),
    [grouped, grouped, grouped].join(' | '),
  ],
  [
    'the Favorites tab',
    () => rendered(<FavoritesTab allChannels={[]} favorites={favourites} setFavorites={() => undefined} showStatus={() => undefined} status={null} confirmOpen onConfirmOpenChange={() => undefined} />, '.settings-description, .settings-confirm-text').join(' | '),
    '1\u00a0279 favorite channels. | Remove all 1\u00a0279 favorites?',
  ],
])('%s', (_, text, expected) => {
  expect(text()).toBe(expected);
});

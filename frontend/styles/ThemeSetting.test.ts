import { beforeEach, describe, expect, it } from 'vitest';
import { applyStoredTheme, applyTheme, currentThemeId, themeTable, themeVariables } from './ThemeSetting';

const root = () => document.documentElement.style;

describe('ThemeSetting', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute('style');
  });

  it('lists five complete themes in picker order', () => {
    expect(themeTable.map((t) => t.id)).toEqual(['dark', 'oled', 'midnight', 'emerald', 'light']);
    for (const t of themeTable) expect(Object.keys(t.variables)).toEqual([...themeVariables]);
  });

  it('uses Dark with nothing stored and writes it when applied', () => {
    expect(currentThemeId()).toBe('dark');
    applyStoredTheme();
    expect(localStorage.getItem('lumetra-theme')).toBe('dark');
    expect(root().getPropertyValue('--epg-bg')).toBe('#0f0f1a');
  });

  it('replaces all sixteen variables when switching', () => {
    applyTheme('dark');
    applyTheme('light');
    const light = themeTable.find((t) => t.id === 'light')!;
    for (const v of themeVariables) expect(root().getPropertyValue(v)).toBe(light.variables[v]);
  });

  it('ignores an unknown or damaged id and keeps the stored text', () => {
    localStorage.setItem('lumetra-theme', 'sepia');
    applyStoredTheme();
    expect(root().getPropertyValue('--epg-bg')).toBe('');
    expect(currentThemeId()).toBe('sepia');
  });
});

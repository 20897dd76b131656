import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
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

  it('replaces every variable when switching, and names the theme on the root', () => {
    applyTheme('dark');
    applyTheme('light');
    const light = themeTable.find((t) => t.id === 'light')!;
    for (const v of themeVariables) expect(root().getPropertyValue(v)).toBe(light.variables[v]);
    expect(document.documentElement.dataset.theme).toBe('light');
  });

  it('defaults every variable to Dark, which the player keeps under the Light theme', () => {
    const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'base.css'), 'utf8');
    const block = /:root,\s*:root\[data-theme='light'\] \.player-overlay \{([^}]*)\}/.exec(css)?.[1] ?? '';
    const declared = Object.fromEntries([...block.matchAll(/(--epg-[a-z-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
    expect(declared).toEqual(themeTable.find((t) => t.id === 'dark')!.variables);
  });

  it('ignores an unknown or damaged id and keeps the stored text', () => {
    localStorage.setItem('lumetra-theme', 'sepia');
    applyStoredTheme();
    expect(root().getPropertyValue('--epg-bg')).toBe('');
    expect(currentThemeId()).toBe('sepia');
  });
});

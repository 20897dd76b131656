// The colour themes and the stored choice, written onto the root element as custom properties.

export const themeVariables = [
  '--epg-bg',
  '--epg-channel-bg',
  '--epg-program-bg',
  '--epg-program-hover',
  '--epg-program-now',
  '--epg-program-focused',
  '--epg-accent',
  '--epg-text',
  '--epg-text-dim',
  '--epg-grid-line',
  '--epg-header-bg',
  '--epg-corner-bg',
  '--epg-surface',
  '--epg-overlay',
  '--epg-border',
  '--epg-shadow',
  // Colours that carry meaning, each readable on its theme's surfaces: the fill behind white text
  // (primary buttons, badges), a set favourite, a danger or failure text, a success text.
  '--epg-accent-fill',
  '--epg-star',
  '--epg-danger',
  '--epg-success',
] as const;

export type ThemeVariable = (typeof themeVariables)[number];

export interface Theme {
  id: string;
  name: string;
  variables: Record<ThemeVariable, string>;
}

// One row per theme, values in the order of themeVariables. Every text colour reaches 4.5:1 against
// the surfaces it is drawn on in its theme.
function theme(id: string, name: string, values: string[]): Theme {
  const variables = {} as Record<ThemeVariable, string>;
  themeVariables.forEach((v, i) => (variables[v] = values[i]));
  return { id, name, variables };
}

export const themeTable: readonly Theme[] = [
  theme('dark', 'Dark', [
    '#0f0f1a', '#1a1a2e', '#16213e', '#1e2d4a', '#1a3a5c', '#0f4c75', '#3b82f6', '#e2e8f0', '#94a3b8', '#1e293b',
    '#111827', '#0d1117', '#1a1a2e', 'rgba(0, 0, 0, 0.5)', 'rgba(255, 255, 255, 0.12)', 'rgba(0, 0, 0, 0.5)',
    '#2563eb', '#eab308', '#f87171', '#10b981',
  ]),
  theme('oled', 'OLED Black', [
    '#000000', '#0a0a0a', '#0d0d0d', '#1a1a1a', '#0d1f2d', '#0a2a40', '#3b82f6', '#e2e8f0', '#9ca3af', '#1a1a1a',
    '#050505', '#000000', '#0a0a0a', 'rgba(0, 0, 0, 0.7)', 'rgba(255, 255, 255, 0.08)', 'rgba(0, 0, 0, 0.8)',
    '#2563eb', '#eab308', '#f87171', '#10b981',
  ]),
  theme('midnight', 'Midnight Blue', [
    '#0a0e27', '#111640', '#0f1435', '#1a2050', '#152060', '#1a2870', '#8b93f9', '#e0e7ff', '#818cf8', '#1e1b4b',
    '#080c20', '#060818', '#111640', 'rgba(0, 0, 0, 0.5)', 'rgba(255, 255, 255, 0.1)', 'rgba(0, 0, 0, 0.6)',
    '#4f46e5', '#eab308', '#f87171', '#10b981',
  ]),
  theme('emerald', 'Emerald', [
    '#0a1a14', '#0f2920', '#0d2418', '#153525', '#1a4030', '#1a5040', '#10b981', '#d1fae5', '#6ee7b7', '#1a3028',
    '#081510', '#06100c', '#0f2920', 'rgba(0, 0, 0, 0.5)', 'rgba(255, 255, 255, 0.1)', 'rgba(0, 0, 0, 0.5)',
    '#047857', '#eab308', '#f87171', '#10b981',
  ]),
  theme('light', 'Light', [
    '#f1f5f9', '#ffffff', '#f8fafc', '#e2e8f0', '#dbeafe', '#bfdbfe', '#2563eb', '#1e293b', '#475569', '#e2e8f0',
    '#ffffff', '#f8fafc', '#ffffff', 'rgba(0, 0, 0, 0.3)', 'rgba(0, 0, 0, 0.12)', 'rgba(0, 0, 0, 0.15)',
    '#2563eb', '#854d0e', '#b91c1c', '#065f46',
  ]),
];

const STORAGE_KEY = 'lumetra-theme';

export function currentThemeId(): string {
  try {
    return localStorage.getItem(STORAGE_KEY) ?? 'dark';
  } catch {
    return 'dark';
  }
}

export function applyTheme(id: string): void {
  const found = themeTable.find((t) => t.id === id);
  if (!found) return;
  const root = document.documentElement;
  for (const v of themeVariables) root.style.setProperty(v, found.variables[v]);
  // The style sheet's rules for a pale theme (the player stays dark; tags take darker shades) key on it.
  root.dataset.theme = found.id;
  try {
    localStorage.setItem(STORAGE_KEY, id);
  } catch {
    // The theme still applies for this run.
  }
}

export function applyStoredTheme(): void {
  applyTheme(currentThemeId());
}

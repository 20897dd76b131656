// Row density: a page-wide value stored as plain text and mirrored as a class on the root element.

export type Density = 'spacious' | 'comfortable' | 'compact';

const STORAGE_KEY = 'lumetra-density';
const DENSITIES: readonly Density[] = ['spacious', 'comfortable', 'compact'];
const ROW_HEIGHTS: Record<Density, number> = { spacious: 80, comfortable: 60, compact: 40 };

let inForce: Density = 'comfortable';

export function isValidDensity(text: string | null | undefined): text is Density {
  return typeof text === 'string' && (DENSITIES as readonly string[]).includes(text);
}

export function currentDensity(): Density {
  return inForce;
}

export function rowHeight(density: Density = inForce): number {
  return ROW_HEIGHTS[density];
}

export function applyDensityClass(density: Density): void {
  const root = document.documentElement;
  for (const d of DENSITIES) root.classList.remove(`density-${d}`);
  root.classList.add(`density-${density}`);
}

export function setDensity(density: Density): void {
  inForce = density;
  try {
    localStorage.setItem(STORAGE_KEY, density);
  } catch {
    // Storage full or unavailable: the density still applies for this run.
  }
  applyDensityClass(density);
}

export function loadDensity(): void {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(STORAGE_KEY);
  } catch {
    stored = null;
  }
  if (isValidDensity(stored)) inForce = stored;
  applyDensityClass(inForce);
}

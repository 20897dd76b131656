// Line icons on a 24-unit box, stroked in the text colour: 14 px in the top bar, larger where asked.
import type { ReactNode } from 'react';

function LineIcon({ children, size = 14 }: { children: ReactNode; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export function ExpandIcon({ size }: { size?: number }) {
  return (
    <LineIcon size={size}>
      <polyline points="15 3 21 3 21 9" />
      <polyline points="9 21 3 21 3 15" />
      <line x1="21" y1="3" x2="14" y2="10" />
      <line x1="3" y1="21" x2="10" y2="14" />
    </LineIcon>
  );
}

export function CompressIcon({ size }: { size?: number }) {
  return (
    <LineIcon size={size}>
      <polyline points="4 14 10 14 10 20" />
      <polyline points="20 10 14 10 14 4" />
      <line x1="14" y1="10" x2="21" y2="3" />
      <line x1="3" y1="21" x2="10" y2="14" />
    </LineIcon>
  );
}

export function SearchIcon() {
  return (
    <LineIcon>
      <circle cx="11" cy="11" r="8" />
      <line x1="21" y1="21" x2="16.65" y2="16.65" />
    </LineIcon>
  );
}

/** An outline of `teeth` flat-topped teeth around the centre of the box. */
function gearOutline(teeth: number, rootRadius: number, tipRadius: number): string {
  const rootHalfAngle = 13;
  const tipHalfAngle = 8;
  const at = (radius: number, degrees: number) => {
    const a = ((degrees - 90) * Math.PI) / 180;
    return `${+(12 + radius * Math.cos(a)).toFixed(2)},${+(12 + radius * Math.sin(a)).toFixed(2)}`;
  };
  const valley = `A${rootRadius} ${rootRadius} 0 0 1 `;
  let d = '';
  for (let i = 0; i < teeth; i++) {
    const centre = (i * 360) / teeth;
    d += (i === 0 ? 'M' : valley) + at(rootRadius, centre - rootHalfAngle);
    d += ` L${at(tipRadius, centre - tipHalfAngle)} ${at(tipRadius, centre + tipHalfAngle)} ${at(rootRadius, centre + rootHalfAngle)} `;
  }
  return d + valley + at(rootRadius, -rootHalfAngle) + 'Z';
}

const gearPath = gearOutline(8, 7.2, 10);

export function GearIcon() {
  return (
    <LineIcon>
      <circle cx="12" cy="12" r="3" />
      <path d={gearPath} />
    </LineIcon>
  );
}

export function ClockIcon() {
  return (
    <LineIcon>
      <circle cx="12" cy="12" r="10" />
      <polyline points="12 6 12 12 16 14" />
    </LineIcon>
  );
}

export function TvIcon() {
  return (
    <LineIcon>
      <rect x="2" y="7" width="20" height="15" rx="2" ry="2" />
      <polyline points="17 2 12 7 7 2" />
    </LineIcon>
  );
}

export function BellIcon() {
  return (
    <LineIcon>
      <path d="M18 8A6 6 0 0 0 6 8c0 7-3 9-3 9h18s-3-2-3-9" />
      <path d="M13.73 21a2 2 0 0 1-3.46 0" />
    </LineIcon>
  );
}

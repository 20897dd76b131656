// A channel's logo: loaded lazily, decoded off the main path, and gone when it fails to load.
import { memo, type SyntheticEvent } from 'react';

export interface ChannelLogoProps {
  src?: string | null;
  alt?: string;
  className?: string;
}

function hide(event: SyntheticEvent<HTMLImageElement>): void {
  event.currentTarget.style.display = 'none';
}

export const ChannelLogo = memo(function ChannelLogo({ src, alt = '', className }: ChannelLogoProps) {
  if (!src) return null;
  // Keyed by the address: a new logo gets a fresh element, not the hidden one of a failed load.
  return <img key={src} className={className} src={src} alt={alt} loading="lazy" decoding="async" onError={hide} />;
});

// A channel's logo: fetched and bounded by the logo loader, decoded off the main path, and gone when it
// cannot be drawn.
import { memo, useEffect, useState } from 'react';
import { pageLogoLoader, type LogoLoader, type LogoView } from '../sources/LogoLoader';

export interface ChannelLogoProps {
  src?: string | null;
  alt?: string;
  className?: string;
  /** The loader the logo comes through; the page's own unless a test names one. */
  loader?: LogoLoader;
}

function useLogo(src: string | null | undefined, loader: LogoLoader): LogoView {
  const [shown, setShown] = useState<{ src: string; view: LogoView } | null>(null);
  useEffect(() => {
    if (!src) return undefined;
    return loader.want(src, (view) => setShown({ src, view }));
  }, [src, loader]);
  return shown !== null && shown.src === src ? shown.view : undefined;
}

export const ChannelLogo = memo(function ChannelLogo({ src, alt = '', className, loader = pageLogoLoader }: ChannelLogoProps) {
  const view = useLogo(src, loader);
  if (!src || view === null) return null;
  // While it loads, the empty box keeps the logo's place.
  if (view === undefined) return <img className={className} alt={alt} />;
  return <img key={view} className={className} src={view} alt={alt} decoding="async" />;
});

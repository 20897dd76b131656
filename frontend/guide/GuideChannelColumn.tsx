// The sticky channel column: star, logo, cleaned name, group and quality tags of each visible row.
import { memo, type MouseEvent } from 'react';
import { displayName, groupDisplayName, nameAndTags, tagClassToken } from './ChannelNameCleaner';
import { ChannelLogo } from './ChannelLogo';
import { channelColumnWidth, timeHeaderHeight } from './GuideGeometry';
import type { VirtualRow } from './GuideGridBody';
import type { Channel } from '../records/types';

export interface GuideChannelColumnProps {
  channels: Channel[];
  virtualRows: readonly VirtualRow[];
  /** The layer the rows are drawn in, and the content top it stands for (see GuideRowWindow). */
  rowLayer?: (layer: HTMLDivElement | null) => void;
  rowBase?: number;
  totalHeight: number;
  focusedChannelIndex: number;
  favorites: ReadonlySet<string>;
  onToggleFavorite: (channelId: string) => void;
  onChannelClick: (channel: Channel) => void;
}

interface ChannelItemProps {
  channel: Channel;
  top: number;
  height: number;
  focused: boolean;
  favorite: boolean;
  onToggleFavorite: (channelId: string) => void;
  onChannelClick: (channel: Channel) => void;
}

const ChannelItem = memo(function ChannelItem({
  channel,
  top,
  height,
  focused,
  favorite,
  onToggleFavorite,
  onChannelClick,
}: ChannelItemProps) {
  const { tags } = nameAndTags(channel.name);
  const name = displayName(channel.name);
  const group = channel.group ? groupDisplayName(channel.group) : '';
  const toggle = (event: MouseEvent) => {
    // The star is inside the item: its click must not open the channel too.
    event.stopPropagation();
    onToggleFavorite(channel.id);
  };
  return (
    <div
      className={focused ? 'epg-channel-item focused' : 'epg-channel-item'}
      role="button"
      tabIndex={-1}
      style={{ top, height, width: channelColumnWidth }}
      onClick={() => onChannelClick(channel)}
    >
      <button
        type="button"
        className={favorite ? 'epg-channel-fav active' : 'epg-channel-fav'}
        title={favorite ? 'Remove from favorites' : 'Add to favorites'}
        onClick={toggle}
      >
        {favorite ? '★' : '☆'}
      </button>
      <ChannelLogo src={channel.logo} className="epg-channel-logo" />
      <div className="epg-channel-info">
        <div className="epg-channel-name" title={name}>
          {name}
        </div>
        {group !== '' || tags.length > 0 ? (
          <div className="epg-channel-meta">
            {group !== '' ? (
              <span className="epg-channel-group" title={group}>
                {group}
              </span>
            ) : null}
            {tags.length > 0 ? (
              <span className="epg-channel-tags">
                {tags.map((tag) => (
                  <span key={tag} className={`channel-tag-inline channel-tag-${tagClassToken(tag)}`}>
                    {tag}
                  </span>
                ))}
              </span>
            ) : null}
          </div>
        ) : null}
      </div>
    </div>
  );
});

export const GuideChannelColumn = memo(function GuideChannelColumn({
  channels,
  virtualRows,
  rowLayer,
  rowBase = 0,
  totalHeight,
  focusedChannelIndex,
  favorites,
  onToggleFavorite,
  onChannelClick,
}: GuideChannelColumnProps) {
  return (
    <div className="epg-channel-list">
      {/* Spans the content from its top (under the header) to the bottom of the last row. */}
      <div
        className="epg-channel-list-fill"
        style={{ top: -timeHeaderHeight, height: totalHeight + timeHeaderHeight, width: channelColumnWidth }}
      >
        <div className="epg-row-layer" ref={rowLayer}>
          {virtualRows.map((row) => {
            const channel = channels[row.index];
            if (channel === undefined) return null;
            return (
              <ChannelItem
                key={row.index}
                channel={channel}
                top={row.start - rowBase}
                height={row.size}
                focused={row.index === focusedChannelIndex}
                favorite={favorites.has(channel.id)}
                onToggleFavorite={onToggleFavorite}
                onChannelClick={onChannelClick}
              />
            );
          })}
        </div>
      </div>
    </div>
  );
});

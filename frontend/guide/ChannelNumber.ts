// How a channel's number is shown wherever the channel is named: 0 and blanks are no number.

import type { Channel } from '../records/types';

/** "Ch. 12" for a channel with a number other than 0, else null. */
export function channelNumberLabel(number: Channel['number']): string | null {
  if (number === null || number === undefined) return null;
  const text = String(number).trim();
  if (text === '' || Number(text) === 0) return null;
  return 'Ch. ' + text;
}

// The notice that Xtream passwords last for this run only, shown while no keyring takes them.

import { useSyncExternalStore } from 'react';
import {
  passwordsForThisRunNotice,
  passwordsKeptForRunOnly,
  subscribeCredentialStoreStatus,
} from '../../sources/CredentialStore';

export function CredentialNotice() {
  const runOnly = useSyncExternalStore(subscribeCredentialStoreStatus, passwordsKeptForRunOnly);
  if (!runOnly) return null;
  return (
    <p className="settings-notice" role="status">
      {passwordsForThisRunNotice}
    </p>
  );
}

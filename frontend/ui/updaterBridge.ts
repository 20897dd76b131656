// The updater's service-bridge script, loaded on first use: the two update commands.
import { invoke, ShellChannel } from '../bridge/ShellBridge';

export interface UpdateCheckReply {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson?: unknown;
}

export function checkUpdate(): Promise<UpdateCheckReply | null> {
  return invoke<UpdateCheckReply | null>('plugin:updater|check', {});
}

export async function downloadAndInstall(rid: number): Promise<void> {
  // The page listens to none of the progress events.
  const onEvent = new ShellChannel();
  await invoke('plugin:updater|download_and_install', { onEvent, rid });
}

// The four shell operations through which the page exchanges a file with the user: the native save
// and open dialogs, and writing and reading the picked file. The file service reaches only paths the
// user picked in a dialog during this run, so a path always comes from askSavePath or askOpenPath.

import { invoke } from '../../bridge/ShellBridge';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export const jsonFileFilters: FileFilter[] = [{ name: 'JSON', extensions: ['json'] }];

function pathOrNull(answer: unknown, command: string): string | null {
  if (answer === null || answer === undefined) return null;
  if (typeof answer === 'string') return answer;
  throw new Error('unexpected answer from ' + command);
}

/** The path the user chose in the native save dialog, or null when they cancelled. */
export async function askSavePath(defaultPath: string, filters: FileFilter[] = jsonFileFilters): Promise<string | null> {
  const command = 'plugin:dialog|save';
  return pathOrNull(await invoke<unknown>(command, { options: { defaultPath, filters } }), command);
}

/** The path the user chose in the native open dialog, or null when they cancelled. */
export async function askOpenPath(filters: FileFilter[] = jsonFileFilters): Promise<string | null> {
  const command = 'plugin:dialog|open';
  return pathOrNull(await invoke<unknown>(command, { options: { filters, multiple: false } }), command);
}

/** Creates the file or replaces its contents with the text as UTF-8. */
export async function writeFileText(path: string, text: string): Promise<void> {
  await invoke<unknown>('plugin:fs|write_text_file', new TextEncoder().encode(text), {
    headers: { path: encodeURIComponent(path), options: '{}' },
  });
}

/** The file service refused to read a file larger than the read's `maxBytes`. */
export class FileTooLargeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'FileTooLargeError';
  }
}

const tooLargePrefix = 'file too large: ';

/**
 * The file's text: UTF-8 with a leading byte-order mark skipped and invalid sequences replaced. A file
 * of more than `maxBytes` is refused by the shell before it reads it, with a `FileTooLargeError`.
 */
export async function readFileText(path: string, maxBytes?: number): Promise<string> {
  let answer: unknown;
  try {
    answer = await invoke<unknown>('plugin:fs|read_text_file', maxBytes === undefined ? { path } : { path, maxBytes });
  } catch (failure) {
    const message = failure instanceof Error ? failure.message : String(failure);
    if (message.startsWith(tooLargePrefix)) throw new FileTooLargeError(message);
    throw failure;
  }
  if (answer instanceof ArrayBuffer || ArrayBuffer.isView(answer)) return new TextDecoder('utf-8').decode(answer);
  if (typeof answer === 'string') return answer.startsWith('\uFEFF') ? answer.slice(1) : answer;
  throw new Error('unexpected answer from plugin:fs|read_text_file');
}

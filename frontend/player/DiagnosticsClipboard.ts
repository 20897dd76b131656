// Copying the stream settings panel's diagnostics report.

import { redactText } from '../sources/Redaction';
import { copyFailedLabel } from './StreamSettingsPanel';

export interface ClipboardWriter {
  writeText(text: string): Promise<void>;
}

/**
 * Writes the report to the clipboard. When the clipboard refuses it (or there is none) the report
 * goes to the console instead and the copy fails with the panel's failure label, so that nobody is told
 * "Copied" about a clipboard that holds something else. Every URL in it is redacted first,
 * whatever its source.
 */
export async function copyDiagnosticsReport(
  report: string,
  clipboard: ClipboardWriter | undefined = globalThis.navigator?.clipboard,
  write: (text: string) => void = (text) => console.log(text),
): Promise<void> {
  const text = redactText(report);
  try {
    if (!clipboard) throw new Error('no clipboard');
    await clipboard.writeText(text);
  } catch {
    write(text);
    throw new Error(copyFailedLabel);
  }
}

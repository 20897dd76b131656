// Background parse of one XMLTV document: takes the document text, answers with the guide pairs.
// An exception (too much entity expansion) surfaces as the worker's error event.

import { parseXmltvDocument } from './XmltvScanner';

interface WorkerScope {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = globalThis as unknown as WorkerScope;

scope.onmessage = (event) => {
  const text = typeof event.data === 'string' ? event.data : '';
  scope.postMessage(parseXmltvDocument(text));
};

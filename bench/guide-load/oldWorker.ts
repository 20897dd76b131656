// The hand-over the guide worker had before the compact one, for the "before" figures: the whole
// document text in, every programme record back in one message.
import { parseXmltvDocument } from '../../frontend/xmltv/XmltvStream';

const scope = globalThis as unknown as { onmessage: ((event: MessageEvent<unknown>) => void) | null; postMessage(m: unknown): void };
scope.onmessage = (event) => scope.postMessage(parseXmltvDocument(typeof event.data === 'string' ? event.data : ''));

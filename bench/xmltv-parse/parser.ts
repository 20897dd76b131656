// What the parser's benchmark runs: the worker's job over chunks, and the text entry for the jsc shell.
export { GuideJob } from '../../frontend/guide/GuideJob';
export { compactBuffers, guideFromCompact } from '../../frontend/guide/GuideCompact';
export { parseXmltvDocument } from '../../frontend/guide/XmltvScanner';

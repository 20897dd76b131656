// What the parser's benchmark runs: the worker's job over chunks, the text entry for the jsc shell,
// and the stream and builder the bare JavaScriptCore host drives itself.
export { batchProgrammes, GuideJob } from '../../frontend/guide/GuideJob';
export { CompactGuideBuilder, compactBuffers, guideFromCompact } from '../../frontend/guide/GuideCompact';
export { parseXmltvDocument, XmltvStream } from '../../frontend/guide/XmltvScanner';

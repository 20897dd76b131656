// What the parser's benchmark runs: the worker's job over chunks, the text entry for the jsc shell,
// and the stream and builder the bare JavaScriptCore host drives itself.
export { batchProgrammes, GuideJob } from '../../frontend/xmltv/GuideJob';
export { compactBuffers, CompactGuideBuilder } from '../../frontend/xmltv/GuideCompact';
export { guideFromCompact } from '../../frontend/xmltv/GuideFromCompact';
export { parseXmltvDocument, XmltvStream } from '../../frontend/xmltv/XmltvStream';

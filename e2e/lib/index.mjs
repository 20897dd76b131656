// The e2e harness in one import.
export { Harness, startHarness, appIdentifier } from './harness.mjs';
export { e2eDir, outDir, defaultBinary } from './paths.mjs';
export { FakeProvider, startFakeProvider } from './provider.mjs';
export { invoke, invokeOutcome } from './bridge.mjs';
export { WebDriverClient, Session, Element, WebDriverError, PageRejection, Keys } from './webdriver.mjs';
export { waitFor, withTimeout, sleep, TimeoutError } from './wait.mjs';
export { freePort } from './ports.mjs';

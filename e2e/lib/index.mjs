// The e2e harness in one import.
export { Harness, startHarness, appIdentifier, noSharedMediaRegistry, sharedMediaRegistry } from './harness.mjs';
export { e2eDir, outDir, defaultBinary, programVersion } from './paths.mjs';
export { FakeProvider, startFakeProvider } from './provider.mjs';
export { invoke, invokeOutcome } from './bridge.mjs';
export { WebDriverClient, Session, Element, WebDriverError, PageRejection, Keys } from './webdriver.mjs';
export { waitFor, withTimeout, sleep, TimeoutError } from './wait.mjs';
export { freePort } from './ports.mjs';
export { startSecretStore, secretTool } from './keyring.mjs';
export { clientConfig, pageRequest, headerOf, readStormFaults, readStormWays, startReadStorm } from './shell-http.mjs';
export { clickButton, clickXPath, buttonXPath, buttonEnabled, textsOf, waitForText, localStorageEntries, pageIndexedDbGet } from './ui.mjs';
export { Wizard } from './wizard.mjs';
export { guideSnapshot, waitForGuide } from './guide.mjs';
export { TestClock, halfHourMs, hourMs, minuteMs, realNow, timeText, verifyProgramClock } from './clock.mjs';

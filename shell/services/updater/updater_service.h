// The "updater" service: checks the update endpoints for a newer release, downloads it, verifies its
// minisign signature and starts its installer.
//   "check" {headers?, timeout? (ms), proxy?, target?, allowDowngrades?} -> null or
//       {rid, currentVersion, version, date?, body?, rawJson}; `target` and `allowDowngrades` are ignored:
//       only a newer release for this build's own platform is ever offered.
//   "download" {rid, onEvent?}: downloads and verifies the update, keeping the verified bytes.
//   "install" {rid}: writes the downloaded installer and starts it, only when the version the package
//       itself names is the announced one (and so newer than the running one).
//   "download_and_install" {rid, onEvent?}: both.
// One download or install runs at a time, whichever update it names; a second is refused.
// Checks and downloads run on the service's own threads, never on the shared worker pool, and every
// transfer has a connect limit and a low-speed limit; a check also has an overall limit.
// `onEvent` channels carry {event:"Started", data:{contentLength}}, {event:"Progress", data:{chunkLength}}
// and {event:"Finished"}. Once an installer has started, the program ends with exit code 0; when it
// cannot be started the call fails and the program goes on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/updater_limits.h"
#include "shell/core/service.h"
#include "shell/services/updater/launcher.h"
#include "shell/services/updater/update_client.h"
#include "shell/services/updater/update_platform.h"

namespace lumetra::shell {

namespace updater {

// What the service takes from its endpoints and how long it waits (the configured limits by default).
struct UpdateLimits {
  uint64_t maxDownloadBytes = kUpdateMaxDownloadBytes;
  uint64_t maxEntryBytes = kUpdateMaxEntryBytes;
  uint64_t maxManifestBytes = kUpdateMaxManifestBytes;
  long connectTimeoutMs = kUpdateConnectTimeoutMs;
  long checkTimeoutMs = kUpdateCheckTimeoutMs;  // per endpoint, when the page gives no time-out
  uint64_t stallBytes = kUpdateStallBytes;
  long stallSeconds = kUpdateStallSeconds;
};

// What the service is built with; every unset field takes the running program's own.
struct UpdaterOptions {
  UpdateLimits limits;
  std::optional<UpdatePlatform> platform;       // default: this build's
  std::shared_ptr<Launcher> launcher;           // default: SystemLauncher()
  std::function<void(int code)> exitProgram;    // default: exits on the main thread
  std::optional<std::string> extraCaFile;       // default: the test build's extra CA, none in release builds
  std::optional<std::vector<std::string>> startArgs;  // default: ProgramStartArguments()
  EnvLookup env;                                // default: the process environment
  DesktopProxy desktopProxy;                    // default: the desktop's proxy settings
};

}  // namespace updater

std::unique_ptr<Service> MakeUpdaterService();
std::unique_ptr<Service> MakeUpdaterService(updater::UpdaterOptions options);

}  // namespace lumetra::shell

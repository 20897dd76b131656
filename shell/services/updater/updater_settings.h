// The update service's settings as the configuration's "updater" entry gives them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/status.h"
#include "shell/services/updater/launcher.h"

namespace lumetra::shell::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  InstallMode installMode = InstallMode::kPassive;
  std::vector<std::string> installerArgs;
};

// Reads {endpoints: [url...], pubkey, windows?: {installMode?, installerArgs?}}.
Status ParseUpdaterSettings(const nlohmann::json& entry, UpdaterSettings* out);

}  // namespace lumetra::shell::updater

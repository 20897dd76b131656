/*
 * Turns the configuration's "updater" JSON entry into UpdaterSettings, stopping with an error
 * Status at the first field of the wrong shape. The endpoints list and pubkey are required, and an
 * optional "windows" object may set the install mode and installer arguments. The result is built
 * in a local copy and moved into out only after every check passes, so a failed parse leaves the
 * caller's value as it was.
 */
#include "shell/services/updater/updater_settings.h"

namespace lumetra::shell::updater {

Status ParseUpdaterSettings(const nlohmann::json& entry, UpdaterSettings* out) {
  if (!entry.is_object()) return Status::Error("the updater settings are missing");
  UpdaterSettings s;
  auto endpoints = entry.find("endpoints");
  if (endpoints == entry.end() || !endpoints->is_array())
    return Status::Error("the updater settings have no `endpoints` list");
  // An empty endpoints array is accepted, but one non-string element fails the whole parse.
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return Status::Error("an updater endpoint is not text");
    s.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = entry.find("pubkey");
  if (pubkey == entry.end() || !pubkey->is_string()) return Status::Error("the updater settings have no `pubkey`");
  s.pubkey = pubkey->get<std::string>();
  // A "windows" value that is not an object is skipped, not rejected, so the defaults stay:
  // kPassive and no installer arguments.
  if (auto windows = entry.find("windows"); windows != entry.end() && windows->is_object()) {
    if (auto mode = windows->find("installMode"); mode != windows->end()) {
      // The comparisons use JSON equality, so a non-string mode matches none of them and reaches
      // the error, which prints it with dump().
      if (*mode == "passive") s.installMode = InstallMode::kPassive;
      else if (*mode == "quiet") s.installMode = InstallMode::kQuiet;
      else if (*mode == "basicUi") s.installMode = InstallMode::kBasicUi;
      else return Status::Error("unknown updater install mode " + mode->dump());
    }
    if (auto args = windows->find("installerArgs"); args != windows->end()) {
      if (!args->is_array()) return Status::Error("the updater's `installerArgs` is not a list");
      for (const auto& a : *args) {
        if (!a.is_string()) return Status::Error("an updater installer argument is not text");
        s.installerArgs.push_back(a.get<std::string>());
      }
    }
  }
  *out = std::move(s);
  return Status::OK();
}

}  // namespace lumetra::shell::updater

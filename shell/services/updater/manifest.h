// The release manifest the update endpoint answers with, the endpoint's template variables, and the
// choice of the manifest's entry for this platform.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/shell_config.h"
#include "shell/core/status.h"

namespace lumetra::shell::updater {

// Where the installer for one platform lies, and its minisign signature (Base64 of the signature file).
struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  std::string versionText;             // as the server wrote it
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;  // RFC 3339; dropped when the server sent anything else
  std::map<std::string, nlohmann::json> platforms;  // platform key -> entry, checked when chosen
  std::optional<PlatformEntry> single;  // `url` and `signature` at the top level instead of `platforms`
  nlohmann::json raw;                   // the manifest as received
};

struct TemplateValues {
  std::string currentVersion, target, arch, bundleType;
};

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}", also percent-encoded
// ("%7B%7Btarget%7D%7D", either case of hex digits).
std::string ExpandEndpoint(std::string url, const TemplateValues& values);

// Decodes a manifest. Fails when the text is not JSON, the version is not a semantic version, or
// neither a platform table nor a top-level url and signature is there.
Status ParseManifest(std::string_view text, ReleaseManifest* out);

// The entry for the first of `keys` the manifest has (a top-level entry serves every platform).
// Fails with a text naming the keys when there is none.
Status SelectPlatform(const ReleaseManifest& manifest, const std::vector<std::string>& keys, PlatformEntry* out);

// True for an RFC 3339 date-time such as "2024-05-01T12:00:00Z" or "2024-05-01T12:00:00.5+02:00".
bool IsRfc3339DateTime(std::string_view text);

}  // namespace lumetra::shell::updater

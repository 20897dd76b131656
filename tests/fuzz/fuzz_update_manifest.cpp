// The release manifest is unsigned and comes from the network at every start.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/shell_config.h"
#include "shell/services/updater/manifest.h"

namespace updater = lumetra::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lumetra::SemVer::Parse(text);
  (void)updater::IsRfc3339DateTime(text);
  updater::ReleaseManifest manifest;
  if (updater::ParseManifest(text, &manifest).ok()) {
    updater::PlatformEntry entry;
    (void)updater::SelectPlatform(manifest, {"linux-x86_64-deb", "linux-x86_64"}, &entry);
  }
  return 0;
}

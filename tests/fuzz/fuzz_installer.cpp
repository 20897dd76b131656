// Downloaded installers: their kind is read off the first bytes, and archives are opened to find one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/services/updater/installer.h"

namespace updater = lumetra::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  (void)updater::DetectInstallerKind(bytes);
  (void)updater::PlainFileName(std::string_view(reinterpret_cast<const char*>(data), size));
  updater::InstallerFile file;
  (void)updater::ExtractInstaller(bytes, {updater::InstallerKind::kDeb, updater::InstallerKind::kExe,
                                          updater::InstallerKind::kMsi}, &file);
  return 0;
}

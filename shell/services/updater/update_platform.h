// What the update service asks the update server for: target, architecture, installer kind and the
// manifest's platform keys, all decided by what the program was built for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumetra::shell::updater {

struct UpdatePlatform {
  std::string target;      // "windows", "linux"
  std::string arch;        // "x86_64", "aarch64", ...
  std::string bundleType;  // "nsis", "msi", "deb", ...; "" when the installer-kind marker is unknown
  std::string debArch;     // the Debian name of `arch` ("amd64", "arm64", ...), as dpkg prints it; "" when none

  // The manifest's platform keys, most specific first: target-arch-kind, then target-arch.
  std::vector<std::string> platformKeys() const;
};

// The installer kind the packaging step wrote into the marker: "deb", "rpm", "appimage", "msi", "nsis",
// or "" for any other text or length.
std::string BundleTypeFromMarker(std::string_view marker);

// The platform of this build, with the bundle type read from the program's installer-kind marker.
UpdatePlatform CurrentPlatform();

}  // namespace lumetra::shell::updater

/*
 * Derives what this build is from compile-time macros: target system, architecture in the
 * manifest's naming and in dpkg's, and the installer kind read from a marker compiled into the
 * program. platformKeys combines target, architecture and kind into the manifest keys to look up.
 */
#include "shell/services/updater/update_platform.h"

#include "config/shell_config.h"

namespace lumetra::shell::updater {

namespace {

// A marker is this prefix followed by exactly one of the codes listed in BundleTypeFromMarker.
constexpr std::string_view kMarkerPrefix = "__LUMETRA_INSTALLER_KIND";

// The architecture the program itself runs as: an installer for another one would not replace it.
constexpr const char* BuildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__) || defined(_M_ARM)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

// The same, named as dpkg names it (`dpkg --print-architecture`) for the packages it installs here.
constexpr const char* BuildDebArch() {
#if defined(__x86_64__) && defined(__ILP32__)
  return "x32";
#elif defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
  return "armhf";
#elif defined(__arm__)
  return "armel";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64el";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__mips64) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "mips64el";
#elif defined(__loongarch64)
  return "loong64";
#else
  // Empty when dpkg has no name for this build; CheckPackageArchitecture then accepts only "all".
  return "";
#endif
}

constexpr const char* BuildTarget() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

}  // namespace

std::vector<std::string> UpdatePlatform::platformKeys() const {
  std::vector<std::string> keys;
  const std::string base = target + "-" + arch;
  // "linux", "x86_64" and "deb" give "linux-x86_64-deb" then "linux-x86_64"; an empty bundleType
  // gives only the second.
  if (!bundleType.empty()) keys.push_back(base + "-" + bundleType);
  keys.push_back(base);
  return keys;
}

std::string BundleTypeFromMarker(std::string_view marker) {
  static constexpr std::pair<std::string_view, const char*> kKinds[] = {
      {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"}};
  for (const auto& [code, kind] : kKinds) {
    // Whole-text match: the prefix plus "DEB" gives "deb", while the prefix plus "DEBX" or "deb"
    // gives "".
    if (marker.size() == kMarkerPrefix.size() + code.size() && marker.substr(0, kMarkerPrefix.size()) == kMarkerPrefix &&
        marker.substr(kMarkerPrefix.size()) == code)
      return kind;
  }
  return "";
}

UpdatePlatform CurrentPlatform() {
  return UpdatePlatform{BuildTarget(), BuildArch(), BundleTypeFromMarker(kInstallerKindMarker), BuildDebArch()};
}

}  // namespace lumetra::shell::updater

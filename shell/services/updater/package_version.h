// The version an installer says it is, and the check that it is the release the manifest announced:
// a validly signed older package under a newer manifest must not roll the program back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/shell_config.h"
#include "shell/core/status.h"

namespace lumetra::shell::updater {

// The fields of a Debian package's control file that decide whether it may replace this program.
struct DebControl {
  std::string version;
  std::string architecture;
};

// The Version and Architecture fields of a Debian package, as `dpkg-deb` reads them (run directly, no
// shell).
Status ReadDebControl(const std::filesystem::path& deb, DebControl* control);

// Fails with the text the page shows unless the package is for `machine` (this build's Debian
// architecture) or for every architecture ("all"): dpkg would refuse it only after the program quit.
Status CheckPackageArchitecture(std::string_view packageArchitecture, std::string_view machine);

// The version a minisign trusted comment names as a "version:X" word, for installers that carry none of
// their own in a form the program reads.
std::optional<std::string> TrustedCommentVersion(std::string_view trustedComment);

// Fails with the text the page shows unless `packageVersion` is `announced` and newer than `running`.
Status CheckPackageVersion(std::string_view packageVersion, const SemVer& announced, const SemVer& running);

}  // namespace lumetra::shell::updater

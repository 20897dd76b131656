// Installer kinds recognised by their first bytes, the installer taken out of a ZIP archive, and the
// private temporary folder the installer is written into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/status.h"

namespace lumetra::shell::updater {

enum class InstallerKind {
  kZip,  // "PK": an archive holding the installer
  kExe,  // "MZ": an executable installer
  kMsi,  // D0 CF 11 E0 A1 B1 1A E1: a Windows Installer package
  kDeb,  // "!<arch>\n": a Debian package
};

std::optional<InstallerKind> DetectInstallerKind(const std::vector<uint8_t>& bytes);

// The file extension an installer of this kind is written with (".exe", ".msi", ".deb").
std::string_view ExtensionOf(InstallerKind kind);

// An installer ready to be written: a plain file name, its kind and its bytes.
struct InstallerFile {
  std::string name;
  InstallerKind kind = InstallerKind::kExe;
  std::vector<uint8_t> bytes;
};

// The first file in the ZIP archive whose name ends with the extension of one of `kinds` (any case).
// Only the entry's last name component is kept; entries without a usable plain name are passed over.
Status ExtractInstaller(const std::vector<uint8_t>& zip, const std::vector<InstallerKind>& kinds,
                        InstallerFile* out);

// The file name component of an archive entry name, or "" when it has none that is safe to write
// (a directory, "." or "..", or a name with a drive or stream separator).
std::string PlainFileName(std::string_view entryName);

// Creates a new folder under the system's temporary folder that only this user can enter, writes the
// installer into it and returns the file's path.
Status WriteToPrivateFolder(const InstallerFile& file, std::filesystem::path* written);

}  // namespace lumetra::shell::updater

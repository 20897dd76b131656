// Installer kinds recognised by their first bytes, the installer taken out of a ZIP archive, and the
// private temporary folder the installer is written into.
#pragma once

#include <cstddef>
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
// The same by the first bytes of a file; nullopt too when it cannot be read.
std::optional<InstallerKind> DetectInstallerKindOfFile(const std::filesystem::path& file);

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
// An entry that is (or inflates to) more than `maxEntryBytes` fails; without the argument the
// configured limit holds.
Status ExtractInstaller(const std::vector<uint8_t>& zip, const std::vector<InstallerKind>& kinds,
                        InstallerFile* out);
Status ExtractInstaller(const std::vector<uint8_t>& zip, const std::vector<InstallerKind>& kinds,
                        uint64_t maxEntryBytes, InstallerFile* out);

// The same from a ZIP file, streamed into a new file in `folder` (never held in memory); `*written`
// is its path and `*kind` its kind.
Status ExtractInstallerFile(const std::filesystem::path& zip, const std::vector<InstallerKind>& kinds,
                            uint64_t maxEntryBytes, const std::filesystem::path& folder, InstallerKind* kind,
                            std::filesystem::path* written);

// The file name component of an archive entry name, or "" when it has none that is safe to write
// (a directory, "." or "..", or a name with a drive or stream separator).
std::string PlainFileName(std::string_view entryName);

// Creates a new folder under the system's temporary folder that only this user can enter, writes the
// installer into it and returns the file's path.
Status WriteToPrivateFolder(const InstallerFile& file, std::filesystem::path* written);

// A new folder under the system's temporary folder that only this user can enter.
Status CreatePrivateFolder(std::filesystem::path* out);

// A file created anew (never an existing one or a link), only this user's, written piece by piece.
class NewFileWriter {
 public:
  NewFileWriter() = default;
  ~NewFileWriter();
  NewFileWriter(const NewFileWriter&) = delete;
  NewFileWriter& operator=(const NewFileWriter&) = delete;

  Status open(const std::filesystem::path& path);
  Status write(const uint8_t* data, size_t size);
  Status close();

 private:
  int fd_ = -1;
  void* stream_ = nullptr;  // where there are no file descriptors
};

}  // namespace lumetra::shell::updater

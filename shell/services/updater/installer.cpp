#include "shell/services/updater/installer.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#else
#include <random>
#endif

namespace lumetra::shell::updater {

namespace {

bool StartsWith(const std::vector<uint8_t>& bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

#ifndef _WIN32
Status MakePrivateFolder(std::filesystem::path* out) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "lumetra-update-XXXXXX").string();
  if (!mkdtemp(pattern.data()))  // mode 0700, and never an existing folder
    return Status::Error(std::string("could not create a temporary folder for the update: ") + std::strerror(errno));
  *out = pattern;
  return Status::OK();
}

Status WriteNewFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::Error(std::string("could not write the update installer: ") + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string reason = std::strerror(errno);
      close(fd);
      return Status::Error("could not write the update installer: " + reason);
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return Status::Error(std::string("could not write the update installer: ") + std::strerror(errno));
  return Status::OK();
}
#else
Status MakePrivateFolder(std::filesystem::path* out) {
  // The user's own temporary folder is already private to the user.
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return Status::Error("could not find the temporary folder: " + ec.message());
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "lumetra-update-%08x", static_cast<unsigned>(random()));
    std::filesystem::path folder = base / name;
    if (std::filesystem::create_directory(folder, ec)) {
      *out = folder;
      return Status::OK();
    }
  }
  return Status::Error("could not create a temporary folder for the update");
}

Status WriteNewFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) return Status::Error("could not write the update installer");
  return Status::OK();
}
#endif

}  // namespace

std::optional<InstallerKind> DetectInstallerKind(const std::vector<uint8_t>& bytes) {
  if (StartsWith(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return InstallerKind::kMsi;
  if (StartsWith(bytes, "!<arch>\n")) return InstallerKind::kDeb;
  if (StartsWith(bytes, "PK")) return InstallerKind::kZip;
  if (StartsWith(bytes, "MZ")) return InstallerKind::kExe;
  return std::nullopt;
}

std::string_view ExtensionOf(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::kExe: return ".exe";
    case InstallerKind::kMsi: return ".msi";
    case InstallerKind::kDeb: return ".deb";
    case InstallerKind::kZip: return ".zip";
  }
  return "";
}

std::string PlainFileName(std::string_view entryName) {
  size_t slash = entryName.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos) return "";
  return std::string(name);
}

Status ExtractInstaller(const std::vector<uint8_t>& zip, const std::vector<InstallerKind>& kinds,
                        InstallerFile* out) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return Status::Error("invalid updater binary format");
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return Status::Error("invalid updater binary format");
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!entry) continue;
    std::string name = PlainFileName(entry);
    if (name.empty()) continue;
    auto kind = std::find_if(kinds.begin(), kinds.end(), [&](InstallerKind k) {
      return EndsWithNoCase(name, ExtensionOf(k));
    });
    if (kind == kinds.end()) continue;

    zip_stat_t stat;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
      return Status::Error("could not read " + name + " from the update archive");
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) return Status::Error("could not read " + name + " from the update archive");
    std::vector<uint8_t> bytes;
    uint8_t buffer[64 * 1024];
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) return Status::Error("could not read " + name + " from the update archive");
      if (n == 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
      if (bytes.size() > stat.size) break;
    }
    if (bytes.size() != stat.size) return Status::Error("could not read " + name + " from the update archive");
    out->name = std::move(name);
    out->kind = *kind;
    out->bytes = std::move(bytes);
    return Status::OK();
  }
  return Status::Error("the update archive holds no installer");
}

Status WriteToPrivateFolder(const InstallerFile& file, std::filesystem::path* written) {
  if (PlainFileName(file.name) != file.name) return Status::Error("invalid installer file name");
  std::filesystem::path folder;
  Status s = MakePrivateFolder(&folder);
  if (!s.ok()) return s;
  std::filesystem::path path = folder / file.name;
  s = WriteNewFile(path, file.bytes);
  if (!s.ok()) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return s;
  }
  *written = path;
  return Status::OK();
}

}  // namespace lumetra::shell::updater

/*
 * Checks, unpacks and writes update installers. DetectInstallerKind recognises an installer by its
 * leading bytes, and ExtractEntry pulls one installer entry out of a zip archive in bounded
 * pieces; the two ExtractInstaller overloads collect it in memory, while ExtractInstallerFile
 * streams it straight to disk through NewFileWriter. WriteToPrivateFolder writes an in-memory
 * installer into a freshly made temporary folder. On POSIX, files are created exclusively with
 * mode 0600 inside mkdtemp folders; on Windows, in a randomly named folder under the user's
 * temporary folder.
 */
#include "shell/services/updater/installer.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "config/updater_limits.h"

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

// Used with unique_ptr so every early return closes the archive; zip_discard closes it without
// writing anything back.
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
  // A missing temporary directory falls back to "/tmp" instead of failing.
  if (ec) base = "/tmp";
  std::string pattern = (base / "lumetra-update-XXXXXX").string();
  if (!mkdtemp(pattern.data()))  // mode 0700, and never an existing folder
    return Status::Error(std::string("could not create a temporary folder for the update: ") + std::strerror(errno));
  *out = pattern;
  return Status::OK();
}

Status WriteNewFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // O_EXCL makes the call fail if anything already has this name, and O_NOFOLLOW keeps it from
  // writing through a symbolic link.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::Error(std::string("could not write the update installer: ") + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure, so the loop cannot spin without making progress.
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
  // Up to 16 random names are tried; create_directory returns false when the folder already
  // exists, so the next name is tried.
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

// The longer signatures are tested before "PK" and "MZ"; input shorter than two bytes, or with no
// known start, gives nullopt.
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
  // Reached only for a value outside the enumeration, giving an extension that no name ends with.
  return "";
}

// "dir/sub/app.exe" and "dir\\app.exe" both give "app.exe"; "a/..", "dir/" and "C:app.exe" give
// "", which callers treat as rejected.
std::string PlainFileName(std::string_view entryName) {
  size_t slash = entryName.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos) return "";
  return std::string(name);
}

namespace {

// Finds the installer entry of `archive` and hands its bytes to `sink` piece by piece, never more
// than `maxEntryBytes` of them: the size the archive states is checked first, and the inflated
// bytes are counted, so an entry that claims less than it holds stops at its claim.
Status ExtractEntry(zip_t* archive, const std::vector<InstallerKind>& kinds, uint64_t maxEntryBytes,
                    const std::function<Status(const std::string& name, InstallerKind kind)>& begin,
                    const std::function<Status(const uint8_t*, size_t)>& sink) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // The first entry whose plain name ends with the extension of any listed kind is the one
  // extracted; the order of `kinds` only decides which kind that entry is taken as.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!entry) continue;
    std::string name = PlainFileName(entry);
    if (name.empty()) continue;
    auto kind = std::find_if(kinds.begin(), kinds.end(), [&](InstallerKind k) {
      return EndsWithNoCase(name, ExtensionOf(k));
    });
    if (kind == kinds.end()) continue;

    zip_stat_t stat;
    // An entry whose uncompressed size is unknown is refused, because the size limit could not be
    // checked before reading.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
      return Status::Error("could not read " + name + " from the update archive");
    if (stat.size > maxEntryBytes)
      return Status::Error(name + " in the update archive is larger than the limit of " +
                           std::to_string(maxEntryBytes) + " bytes");
    // The entry is opened before `begin` runs, so a failure to open it leaves no file created.
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0));
    if (!file) return Status::Error("could not read " + name + " from the update archive");
    Status s = begin(name, *kind);
    if (!s.ok()) return s;
    uint64_t total = 0;
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) return Status::Error("could not read " + name + " from the update archive");
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      // With a claimed size of 100 and 150 bytes inflated in the first piece, total becomes 150,
      // the piece is never passed to `sink`, and the check below fails.
      if (total > stat.size) break;
      s = sink(buffer.data(), static_cast<size_t>(n));
      if (!s.ok()) return s;
    }
    // This check also catches an entry that inflates to fewer bytes than it claims.
    if (total != stat.size) return Status::Error("could not read " + name + " from the update archive");
    return Status::OK();
  }
  return Status::Error("the update archive holds no installer");
}

}  // namespace

Status ExtractInstaller(const std::vector<uint8_t>& zip, const std::vector<InstallerKind>& kinds,
                        InstallerFile* out) {
  // Uses the configured limit kUpdateMaxEntryBytes for the entry size.
  return ExtractInstaller(zip, kinds, kUpdateMaxEntryBytes, out);
}

Status ExtractInstaller(const std::vector<uint8_t>& zip, const std::vector<InstallerKind>& kinds,
                        uint64_t maxEntryBytes, InstallerFile* out) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0, libzip reads `zip`'s bytes in place and never frees them, so the vector must
  // outlive the archive, which is closed before this function returns.
  zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return Status::Error("invalid updater binary format");
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    // zip_open_from_source did not take over the source when it failed, so the source is freed
    // here.
    zip_source_free(source);
    return Status::Error("invalid updater binary format");
  }
  // The entry is built in a local so `*out` is left untouched when extraction fails.
  InstallerFile file;
  Status s = ExtractEntry(
      archive.get(), kinds, maxEntryBytes,
      [&](const std::string& name, InstallerKind kind) {
        file.name = name;
        file.kind = kind;
        return Status::OK();
      },
      [&](const uint8_t* data, size_t size) {
        file.bytes.insert(file.bytes.end(), data, data + size);
        return Status::OK();
      });
  if (!s.ok()) return s;
  *out = std::move(file);
  return Status::OK();
}

Status ExtractInstallerFile(const std::filesystem::path& zip, const std::vector<InstallerKind>& kinds,
                            uint64_t maxEntryBytes, const std::filesystem::path& folder, InstallerKind* kind,
                            std::filesystem::path* written) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(zip.string().c_str(), ZIP_RDONLY, &code));
  if (!archive) return Status::Error("invalid updater binary format");
  NewFileWriter writer;
  std::filesystem::path path;
  Status s = ExtractEntry(
      archive.get(), kinds, maxEntryBytes,
      [&](const std::string& name, InstallerKind k) {
        *kind = k;
        // `name` has already passed PlainFileName, so the file lands directly inside `folder`.
        path = folder / name;
        return writer.open(path);
      },
      [&](const uint8_t* data, size_t size) { return writer.write(data, size); });
  // A failure to close counts as a failed write, since buffered data may not have reached the
  // file.
  if (s.ok()) s = writer.close();
  if (!s.ok()) {
    writer.close();
    std::error_code ec;
    // `path` is still empty when no installer entry was found, so nothing is removed then;
    // otherwise the partial file is deleted.
    if (!path.empty()) std::filesystem::remove(path, ec);
    return s;
  }
  *written = path;
  return Status::OK();
}

Status WriteToPrivateFolder(const InstallerFile& file, std::filesystem::path* written) {
  // Only a bare file name is accepted: "x/app.exe" reduces to "app.exe", which differs from the
  // name, so it is refused.
  if (PlainFileName(file.name) != file.name) return Status::Error("invalid installer file name");
  std::filesystem::path folder;
  Status s = MakePrivateFolder(&folder);
  if (!s.ok()) return s;
  std::filesystem::path path = folder / file.name;
  s = WriteNewFile(path, file.bytes);
  if (!s.ok()) {
    std::error_code ec;
    // The whole new folder is removed so a failed write leaves nothing behind.
    std::filesystem::remove_all(folder, ec);
    return s;
  }
  *written = path;
  return Status::OK();
}

Status CreatePrivateFolder(std::filesystem::path* out) { return MakePrivateFolder(out); }

std::optional<InstallerKind> DetectInstallerKindOfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // At most eight bytes are read and the buffer is cut to what was read, so a three-byte file is
  // tested only against signatures it can hold.
  std::vector<uint8_t> head(8);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return DetectInstallerKind(head);
}

// The destructor closes any open file and ignores the result; callers that care about the result
// call close() themselves.
NewFileWriter::~NewFileWriter() { close(); }

#ifndef _WIN32
Status NewFileWriter::open(const std::filesystem::path& path) {
  // Opening again first closes any file still held.
  close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return Status::Error(std::string("could not write the update installer: ") + std::strerror(errno));
  return Status::OK();
}

Status NewFileWriter::write(const uint8_t* data, size_t size) {
  if (fd_ < 0) return Status::Error("could not write the update installer: the file is not open");
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::Error(std::string("could not write the update installer: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  return Status::OK();
}

Status NewFileWriter::close() {
  if (fd_ < 0) return Status::OK();
  const int fd = fd_;
  // The descriptor is cleared before closing, so a second close() after a failed one does nothing.
  fd_ = -1;
  if (::close(fd) != 0) return Status::Error(std::string("could not write the update installer: ") + std::strerror(errno));
  return Status::OK();
}
#else
Status NewFileWriter::open(const std::filesystem::path& path) {
  close();
  // The "x" mode makes the open fail if the file already exists.
  FILE* f = _wfopen(path.c_str(), L"wbx");
  if (!f) return Status::Error("could not write the update installer");
  stream_ = f;
  return Status::OK();
}

Status NewFileWriter::write(const uint8_t* data, size_t size) {
  // A short write is reported as an error, and so is a write with no open file.
  if (!stream_ || std::fwrite(data, 1, size, static_cast<FILE*>(stream_)) != size)
    return Status::Error("could not write the update installer");
  return Status::OK();
}

Status NewFileWriter::close() {
  if (!stream_) return Status::OK();
  FILE* f = static_cast<FILE*>(stream_);
  stream_ = nullptr;
  if (std::fclose(f) != 0) return Status::Error("could not write the update installer");
  return Status::OK();
}
#endif

}  // namespace lumetra::shell::updater

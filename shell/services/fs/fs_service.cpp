#include "shell/services/fs/fs_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "shell/core/bridge_protocol.h"
#include "shell/core/percent_decode.h"

namespace lumetra::shell {

namespace {

using nlohmann::json;

constexpr char kForbidden[] = "forbidden path: ";
constexpr char kTooLarge[] = "file too large: ";

// No read carries more than the largest body the page takes from anywhere (a 512 MiB playlist): the
// whole file is held here and then in the page. A caller may ask for less with `maxBytes`.
constexpr uint64_t kReadMaxBytes = 512ull * 1024 * 1024;

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool createNew = false;
};

// The options header: absent, empty, "{}" or null mean the defaults. "undefined" is what a page
// that passes no options at all ends up sending.
bool ParseWriteOptions(const HeaderMap& headers, WriteOptions* out, std::string* error) {
  auto it = headers.find("options");
  if (it == headers.end() || it->second.empty() || it->second == "undefined") return true;
  json options = json::parse(it->second, nullptr, false);
  if (options.is_null()) return true;
  if (!options.is_object()) {
    *error = "invalid args `options` for command `write_text_file`: expected a JSON object";
    return false;
  }
  for (auto [name, field] : std::initializer_list<std::pair<const char*, bool*>>{
           {"append", &out->append}, {"create", &out->create}, {"createNew", &out->createNew}}) {
    auto v = options.find(name);
    if (v == options.end() || v->is_null()) continue;
    if (!v->is_boolean()) {
      *error = "invalid args `options` for command `write_text_file`: `" + std::string(name) + "` must be a boolean";
      return false;
    }
    *field = v->get<bool>();
  }
  return true;
}

std::string Failure(const char* what, const std::string& path, int err) {
  return std::string("failed to ") + what + " " + path + ": " + std::strerror(err);
}

// Opens the canonical path itself, never a link put in its place after the check.
int OpenAdmitted(const std::string& canonical, int flags) {
  return ::open(canonical.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
}

std::string TooLarge(const std::string& path, uint64_t maxBytes) {
  return kTooLarge + path + " (over " + std::to_string(maxBytes) + " bytes)";
}

// Refused before the read when the file says it is larger than `maxBytes`, and during it when it holds
// more than it said (a growing file, or one whose size the system does not know).
InvokeReply ReadFile(const std::string& path, const std::string& canonical, uint64_t maxBytes) {
  // Non-blocking so that a pipe put where the file was cannot hold a worker forever.
  int fd = OpenAdmitted(canonical, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return InvokeReply::Error(Failure("open", path, errno));
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (err != 0) {
    ::close(fd);
    return InvokeReply::Error(Failure("read", path, err));
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return InvokeReply::Error(TooLarge(path, maxBytes));
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return InvokeReply::Error(Failure("read", path, err));
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return InvokeReply::Error(TooLarge(path, maxBytes));
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return InvokeReply::Bytes(std::move(bytes));
}

InvokeReply WriteFile(const std::string& path, const std::string& canonical, const std::vector<uint8_t>& bytes,
                      const WriteOptions& options) {
  int flags = O_WRONLY | O_NONBLOCK | (options.append ? O_APPEND : O_TRUNC);
  if (options.create || options.createNew) flags |= O_CREAT;
  if (options.createNew) flags |= O_EXCL;
  int fd = OpenAdmitted(canonical, flags);
  if (fd < 0) return InvokeReply::Error(Failure("open", path, errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return InvokeReply::Error(Failure("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  // A failed close can be the first sign that the data did not reach the disk.
  if (::close(fd) != 0) return InvokeReply::Error(Failure("write", path, errno));
  return InvokeReply::Json(nullptr);
}

class FsService : public Service {
 public:
  explicit FsService(std::shared_ptr<PickedPaths> picked) : picked_(std::move(picked)) {}
  std::string_view name() const override { return "fs"; }

  bool handle(Invocation& call) override {
    if (call.command == "read_text_file") read(call);
    else if (call.command == "write_text_file") write(call);
    else return false;
    return true;
  }

 private:
  void read(Invocation& call) {
    const json& args = call.body.json;
    auto p = !call.body.isBytes() && args.is_object() ? args.find("path") : args.end();
    if (call.body.isBytes() || !args.is_object() || p == args.end() || !p->is_string()) {
      call.reply(InvokeReply::Error("invalid args `path` for command `read_text_file`: expected a string"));
      return;
    }
    uint64_t maxBytes = kReadMaxBytes;
    auto m = args.find("maxBytes");
    if (m != args.end() && !m->is_null()) {
      if (!m->is_number_integer() || (!m->is_number_unsigned() && m->get<int64_t>() < 0)) {
        call.reply(InvokeReply::Error("invalid args `maxBytes` for command `read_text_file`: expected a non-negative integer"));
        return;
      }
      maxBytes = std::min(maxBytes, m->get<uint64_t>());
    }
    std::string path = p->get<std::string>();
    ReplyFn reply = call.reply;
    std::shared_ptr<PickedPaths> picked = picked_;
    context_->pool->post([path, maxBytes, reply, picked] {
      auto canonical = picked->admit(path);
      if (!canonical) return reply(InvokeReply::Error(kForbidden + path));
      reply(ReadFile(path, *canonical, maxBytes));
    });
  }

  void write(Invocation& call) {
    if (!call.body.isBytes()) {
      call.reply(InvokeReply::Error("invalid args for command `write_text_file`: expected the file's bytes as the body"));
      return;
    }
    auto header = call.headers.find("path");
    if (header == call.headers.end()) {
      call.reply(InvokeReply::Error("invalid args `path` for command `write_text_file`: missing the `path` header"));
      return;
    }
    WriteOptions options;
    std::string error;
    if (!ParseWriteOptions(call.headers, &options, &error)) {
      call.reply(InvokeReply::Error(error));
      return;
    }
    std::string path = PercentDecode(header->second);
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(call.body.bytes));
    ReplyFn reply = call.reply;
    std::shared_ptr<PickedPaths> picked = picked_;
    context_->pool->post([path, bytes, options, reply, picked] {
      auto canonical = picked->admit(path);
      if (!canonical) return reply(InvokeReply::Error(kForbidden + path));
      reply(WriteFile(path, *canonical, *bytes, options));
    });
  }

  std::shared_ptr<PickedPaths> picked_;
};

}  // namespace

std::unique_ptr<Service> MakeFsService() { return MakeFsService(PickedPaths::ForThisRun()); }

std::unique_ptr<Service> MakeFsService(std::shared_ptr<PickedPaths> picked) {
  return std::make_unique<FsService>(std::move(picked));
}

}  // namespace lumetra::shell

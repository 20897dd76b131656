#include "shell/core/invoke.h"

#include <unistd.h>

namespace lumetra::shell {

ReplyFile::~ReplyFile() {
  if (fd >= 0) close(fd);
}

namespace {
std::vector<uint8_t> ToBytes(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

InvokeReply InvokeReply::Json(const nlohmann::json& value) {
  // Text that is not valid UTF-8 (a keyring entry, a server's bytes) is replaced, never fatal.
  return InvokeReply{true, "application/json",
                     ToBytes(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)), nullptr};
}

InvokeReply InvokeReply::Text(const std::string& text) {
  return InvokeReply{true, "text/plain", ToBytes(text), nullptr};
}

InvokeReply InvokeReply::Bytes(std::vector<uint8_t> bytes) {
  return InvokeReply{true, "application/octet-stream", std::move(bytes), nullptr};
}

InvokeReply InvokeReply::Error(const std::string& text) {
  // Invalid UTF-8 in an error text must not make the reply unwritable.
  return InvokeReply{false, "application/json",
                     ToBytes(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
                     nullptr};
}

}  // namespace lumetra::shell

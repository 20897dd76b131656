// One bridge call as the shell sees it once it has been parsed and admitted, and the reply to it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/permissions.h"

namespace lumetra::shell {

// Lower-case header name -> value, as the page sent them with the call.
using HeaderMap = std::map<std::string, std::string>;

// The arguments of a call: a JSON value, or raw bytes (then the other arguments travel in headers).
struct InvokeBody {
  enum class Kind { kJson, kBytes };
  Kind kind = Kind::kJson;
  nlohmann::json json = nlohmann::json::object();
  std::vector<uint8_t> bytes;

  bool isBytes() const { return kind == Kind::kBytes; }
};

// Reply bytes kept in a sealed memory file rather than in the reply's body: large response chunks are
// written there as they arrive, and the delivery hands the file on or reads it back. Owns the descriptor.
struct ReplyFile {
  ReplyFile(int fd, size_t size) : fd(fd), size(size) {}
  ~ReplyFile();
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;
  const int fd;
  const size_t size;
};

// What goes back to the page: the "ok"/"error" marker, a content type saying how to read the body, the body.
struct InvokeReply {
  bool ok = true;
  std::string contentType = "application/json";
  std::vector<uint8_t> body;
  std::shared_ptr<const ReplyFile> file;  // when set, the bytes of the reply (and `body` is empty)

  static InvokeReply Json(const nlohmann::json& value);
  static InvokeReply Text(const std::string& text);
  static InvokeReply Bytes(std::vector<uint8_t> bytes);
  // Error replies carry the text as a JSON string so the page's promise rejects with exactly that text.
  static InvokeReply Error(const std::string& text);
};

// Delivers the reply of one call. Safe to call from any thread; the first call wins, later ones are ignored.
using ReplyFn = std::function<void(InvokeReply)>;

struct Invocation {
  std::string key;      // "plugin:http|fetch"
  std::string service;  // "http"
  std::string command;  // "fetch"
  InvokeBody body;
  HeaderMap headers;
  std::vector<CommandGrant> grants;  // the grants that admitted the call, in table order
  std::string windowLabel;
  std::string webviewLabel;
  ReplyFn reply;
};

}  // namespace lumetra::shell

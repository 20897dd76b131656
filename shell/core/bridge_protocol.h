// The bridge's wire form: how a call arrives over the transport and how its reply leaves.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/channel.h"
#include "shell/core/invoke.h"
#include "shell/core/page_origin.h"

namespace lumetra::shell {

inline constexpr std::string_view kIpcScheme = "lumetra-ipc";

inline constexpr std::string_view kHeaderCallback = "lumetra-callback";
inline constexpr std::string_view kHeaderError = "lumetra-error";
inline constexpr std::string_view kHeaderCredential = "lumetra-invoke-key";
inline constexpr std::string_view kHeaderStatus = "Lumetra-Ipc-Status";
inline constexpr std::string_view kHeaderParked = "lumetra-channel-message";

// A fresh per-run call credential: 32 random bytes as 64 hex digits.
std::string MakeCallCredential();

// What the transport read off one request.
struct RawCall {
  std::string path;      // the request URI's path, still percent-encoded ("/plugin%3Aapp%7Cversion")
  HeaderMap headers;     // lower-case names
  std::vector<uint8_t> body;
};

struct ParsedCall {
  std::string key;
  uint32_t callbackId = 0;
  uint32_t errorId = 0;
  InvokeBody body;
  HeaderMap headers;  // the caller's headers, without the bridge's own
};

// Checks and decodes a call. Fails (with a reason, never shown to services) when it is malformed:
// an unknown content type, callback ids that are not numbers, JSON that does not parse, or a credential
// that differs from `credential`.
std::optional<ParsedCall> ParseCall(const RawCall& raw, std::string_view credential, std::string* why);

// Channel messages too large (or binary) to hand over inline wait here until the page collects them.
class ParkedMessages {
 public:
  uint64_t park(ChannelMessage message);
  std::optional<ChannelMessage> take(uint64_t id);

 private:
  std::mutex mu_;
  uint64_t next_ = 1;
  std::map<uint64_t, ChannelMessage> items_;
};

// True when the page reads a reply of this content type as raw bytes (not JSON, not text).
bool IsRawBytesReply(std::string_view contentType);

// Messages up to this many bytes of JSON go to the page inline; larger ones and all bytes are parked.
inline constexpr size_t kInlineMessageLimit = 16 * 1024;

}  // namespace lumetra::shell

/*
 * Handles the page-to-host call channel. It creates a random credential for each run and parses a
 * raw call request into a command key, two callback ids and either a JSON or a byte body. It also
 * decides whether a reply's content type counts as raw bytes, and keeps a locked store that hands
 * out each parked message once by its id. ParseCall must be given the credential from
 * MakeCallCredential; an empty credential makes it reject every call.
 */
#include "shell/core/bridge_protocol.h"

#include <sodium.h>

#include <charconv>

#include "shell/core/percent_decode.h"

namespace lumetra::shell {

// 32 random bytes become 64 lowercase hex characters, and the 65th byte of `hex` takes the
// terminating nul. If sodium_init fails, the result is empty, and ParseCall then rejects every
// call.
std::string MakeCallCredential() {
  if (sodium_init() < 0) return {};
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, 64);
}

// Leading spaces and tabs are skipped, and prefixes are compared without regard to ASCII case.
// "Text/Plain; charset=utf-8" is not raw bytes; an empty type or any other type is.
bool IsRawBytesReply(std::string_view contentType) {
  while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t')) contentType.remove_prefix(1);
  auto startsWith = [&](std::string_view prefix) {
    if (contentType.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = contentType[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return !startsWith("application/json") && !startsWith("text/plain");
}

namespace {

// The whole value must be unsigned decimal with no sign or spaces; anything above 4294967295
// fails.
std::optional<uint32_t> ParseId(const HeaderMap& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  if (it == headers.end() || it->second.empty()) return std::nullopt;
  uint32_t value = 0;
  const char* first = it->second.data();
  const char* last = first + it->second.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

// The header is looked up by the exact name "content-type". Parameters after ';' and trailing
// spaces are dropped, but the case is kept, and ParseCall compares the result exactly.
std::string MediaType(const HeaderMap& headers) {
  auto it = headers.find("content-type");
  if (it == headers.end()) return {};
  std::string type = it->second.substr(0, it->second.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return type;
}

}  // namespace

std::optional<ParsedCall> ParseCall(const RawCall& raw, std::string_view credential, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<ParsedCall> {
    if (why) *why = reason;
    return std::nullopt;
  };
  // The length is checked first, then the bytes are compared with sodium_memcmp, which takes the
  // same time wherever the bytes differ.
  auto cred = raw.headers.find(std::string(kHeaderCredential));
  if (credential.empty() || cred == raw.headers.end() || cred->second.size() != credential.size() ||
      sodium_memcmp(cred->second.data(), credential.data(), credential.size()) != 0)
    return fail("invalid call credential");

  ParsedCall call;
  std::string_view path = raw.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // One leading '/' is dropped, and the key is percent-decoded; "/plugin%3Afs%7Cexists" gives
  // "plugin:fs|exists".
  call.key = PercentDecode(path);
  if (call.key.empty()) return fail("missing command key");

  auto cb = ParseId(raw.headers, kHeaderCallback);
  auto err = ParseId(raw.headers, kHeaderError);
  if (!cb || !err) return fail("callback ids are not numbers");
  call.callbackId = *cb;
  call.errorId = *err;

  std::string type = MediaType(raw.headers);
  if (type == "application/json") {
    if (raw.body.empty()) {
      // A JSON call with an empty body gets an empty object as its arguments.
      call.body.json = nlohmann::json::object();
    } else {
      // Parsing with exceptions turned off returns a discarded value instead of throwing on bad
      // input.
      call.body.json = nlohmann::json::parse(raw.body.begin(), raw.body.end(), nullptr, false);
      if (call.body.json.is_discarded()) return fail("arguments are not JSON");
    }
  } else if (type == "application/octet-stream") {
    call.body.kind = InvokeBody::Kind::kBytes;
    call.body.bytes = raw.body;
  } else {
    return fail("unknown content type");
  }

  // The credential, callback id, error id and content type headers have been consumed, so only the
  // remaining headers are passed on.
  for (const auto& [name, value] : raw.headers) {
    if (name == kHeaderCallback || name == kHeaderError || name == kHeaderCredential || name == "content-type") continue;
    call.headers.emplace(name, value);
  }
  return call;
}

uint64_t ParkedMessages::park(ChannelMessage message) {
  std::lock_guard<std::mutex> lock(mu_);
  // Ids come from a counter that only increases, so a taken id is not handed out again.
  uint64_t id = next_++;
  items_.emplace(id, std::move(message));
  return id;
}

// The message is removed as it is taken, so a second take of the same id returns nullopt.
std::optional<ChannelMessage> ParkedMessages::take(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  ChannelMessage m = std::move(it->second);
  items_.erase(it);
  return m;
}

}  // namespace lumetra::shell

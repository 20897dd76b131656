// Large raw-byte replies collected by the page over a loopback HTTP endpoint instead of the bridge scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/invoke.h"

namespace lumetra::shell {

// The bridge scheme hands a reply body to the page in 8 KiB pieces, one engine message each; a body
// this large or larger is parked instead and the page fetches it from the loopback endpoint. The
// extra request costs about as much as it saves near 512 KiB.
inline constexpr size_t kLoopbackReplyMinBytes = 1024 * 1024;

inline constexpr std::string_view kHeaderReplyTicket = "Lumetra-Reply-Ticket";
inline constexpr std::string_view kHeaderReplyPort = "Lumetra-Reply-Port";
inline constexpr std::string_view kLoopbackReplyPath = "/reply";

// True when the page reads a reply of this content type as raw bytes (not JSON, not text).
bool IsRawBytesReply(std::string_view contentType);

struct HttpRequestHead {
  std::string method;
  std::string target;
  int minorVersion = 1;  // HTTP/1.x
  HeaderMap headers;     // lower-case names; repeated names joined with ", "
};

enum class HeadParse { kIncomplete, kMalformed, kComplete };

// Parses the head of one HTTP/1.x request at the start of `buffer`. On kComplete, `*length` is the
// head's size including the blank line.
HeadParse ParseRequestHead(std::string_view buffer, HttpRequestHead* out, size_t* length);

// Parked reply bodies, each behind a single-use random ticket. Thread-safe.
class ReplyTickets {
 public:
  struct Parked {
    std::string contentType;
    std::vector<uint8_t> body;
  };

  // Bodies not collected within `maxAgeMs` are dropped; at most `maxBytes` wait at any time.
  explicit ReplyTickets(uint64_t maxAgeMs = 60000, size_t maxBytes = 512u << 20);

  // Parks `*body` (taking it) and returns its ticket; returns "" and leaves `*body` alone when full.
  std::string park(std::string contentType, std::vector<uint8_t>* body, uint64_t nowMs);
  std::optional<Parked> take(std::string_view ticket, uint64_t nowMs);
  size_t bytesWaiting();

 private:
  struct Entry {
    Parked parked;
    uint64_t parkedAtMs;
  };
  void dropExpired(uint64_t nowMs);

  const uint64_t maxAgeMs_;
  const size_t maxBytes_;
  std::mutex mu_;
  size_t bytes_ = 0;
  std::map<std::string, Entry, std::less<>> items_;
};

// One answer of the loopback endpoint.
struct LoopbackAnswer {
  int status = 403;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
  bool close = false;  // the connection ends after this answer
};

// Answers one request: the page origin's preflight, the collection of a parked reply carrying the
// per-run credential, or a refusal. `host` is the only Host accepted ("127.0.0.1:<port>").
LoopbackAnswer AnswerLoopbackRequest(const HttpRequestHead& head, std::string_view credential, std::string_view host,
                                     ReplyTickets& tickets, uint64_t nowMs);

// The status line and headers (Content-Length included) that go before `answer.body`.
std::string LoopbackResponseHead(const LoopbackAnswer& answer);

}  // namespace lumetra::shell

// The shell's HTTP service ("http"): every request the page makes, on libcurl, with streamed bodies.
// Commands: fetch, fetch_send, fetch_read_body, fetch_cancel, fetch_cancel_body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "shell/core/service.h"
#include "shell/services/http/proxy.h"

namespace lumetra::shell {

// A transfer that receives fewer than kStallBytes within any kStallSeconds fails with a text: a server that
// accepts and then says nothing, or drips a few bytes now and then, must not hold a request for ever.
// 1 KiB a minute is far below any real answer (a stream or a guide moves kilobytes a second) and far
// above a drip. Bodies have no overall limit here; the page's loaders set their own.
inline constexpr uint64_t kStallBytes = 1024;
inline constexpr long kStallSeconds = 60;

struct HttpServiceOptions {
  // Unread body bytes held per response before its transfer is held back (twice the largest chunk).
  size_t maxBufferedBytes = 16u << 20;
  // The stall limit above (tests shorten it).
  uint64_t stallBytes = kStallBytes;
  long stallSeconds = kStallSeconds;
  // Where the environment's proxy variables and the desktop's proxy come from (tests replace them).
  http::EnvLookup env = http::ProcessEnv;
  http::SystemProxyLookup desktopProxy = http::DesktopProxyFor;
};

std::unique_ptr<lumetra::shell::Service> MakeHttpService();
std::unique_ptr<lumetra::shell::Service> MakeHttpService(HttpServiceOptions options);

}  // namespace lumetra::shell

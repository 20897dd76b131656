// The shell's HTTP service ("http"): every request the page makes, on libcurl, with streamed bodies.
// Commands: fetch, fetch_send, fetch_read_body, fetch_cancel, fetch_cancel_body.
#pragma once

#include <cstddef>
#include <memory>

#include "shell/core/service.h"
#include "shell/services/http/proxy.h"

namespace lumetra::shell {

// A transfer that receives less than this many bytes a second for kStallSeconds fails with a text: a server
// that accepts and then says nothing must not hold a request for ever. Bodies have no overall limit.
inline constexpr long kStallBytesPerSecond = 1;
inline constexpr long kStallSeconds = 60;

struct HttpServiceOptions {
  // Unread body bytes held per response before its transfer is held back (twice the largest chunk).
  size_t maxBufferedBytes = 16u << 20;
  // The stall limit above (tests shorten it).
  long stallBytesPerSecond = kStallBytesPerSecond;
  long stallSeconds = kStallSeconds;
  // Where the environment's proxy variables and the desktop's proxy come from (tests replace them).
  http::EnvLookup env = http::ProcessEnv;
  http::SystemProxyLookup desktopProxy = http::DesktopProxyFor;
};

std::unique_ptr<lumetra::shell::Service> MakeHttpService();
std::unique_ptr<lumetra::shell::Service> MakeHttpService(HttpServiceOptions options);

}  // namespace lumetra::shell

// The update service's own HTTPS requests: the manifest and the installer download, with the proxy
// taken from the environment or the desktop, and the body's progress reported as it arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/status.h"
#include "shell/services/http/proxy.h"

namespace lumetra::shell::updater {

constexpr const char* kUpdaterUserAgent = "lumetra-updater/1.0";

// The same environment and desktop rules as the HTTP service, so both reach the net alike.
using EnvLookup = http::EnvLookup;
using DesktopProxy = http::SystemProxyLookup;
using ProxyChoice = http::ProxyChoice;

// The proxy for an https request: none at all with REQUEST_METHOD set (a CGI request's "Proxy" header
// must never steer us); else the caller's own proxy; else the HTTP service's choice for https.
ProxyChoice ChooseProxy(const std::optional<std::string>& ownProxy, const std::string& url, const EnvLookup& env,
                        const DesktopProxy& desktop);

struct RequestOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // added to the request; same names replace ours
  std::optional<long> timeoutMs;                             // for the whole request
  std::optional<long> connectTimeoutMs;                      // for the connection, TLS included
  std::optional<long> stallSeconds;                          // fails when under stallBytes arrive in this long
  uint64_t stallBytes = 1024;
  std::optional<uint64_t> maxBodyBytes;                      // a longer body fails the request
  const std::atomic<bool>* stop = nullptr;                   // set: the transfer ends at once
  std::optional<std::string> proxy;                          // the caller's own proxy URL
  std::string extraCaFile;                                   // test builds: trusted besides the system's CAs
  EnvLookup env;                                             // null: the process environment
  DesktopProxy desktopProxy;                                 // null: GIO's default resolver
};

// Told about a successful answer's body as it arrives: first its announced length (nullopt when the
// server announced none), then every piece. With `write` set the body goes there instead of into
// the response; a false return fails the request.
struct BodyEvents {
  std::function<void(std::optional<uint64_t> contentLength)> started;
  std::function<void(size_t chunkLength)> chunk;
  std::function<bool(const uint8_t* data, size_t length)> write;
};

struct Response {
  long status = 0;
  std::vector<uint8_t> body;  // only for a status in 200-299, and only without BodyEvents::write
};

// The failure text of a request whose body passed `maxBodyBytes`.
std::string TooLargeText(uint64_t maxBodyBytes);

// Fails with "The update URL must use the https protocol: <url>" for any other scheme, and with
// "invalid URL: <url>" when the URL does not parse.
Status RequireHttps(const std::string& url);

// GET over https only (redirects included). A transport failure is an error; any HTTP status is a
// response, whose body is read only when the status is in 200-299.
Status HttpsGet(const std::string& url, const std::string& accept, const RequestOptions& options,
                const BodyEvents* events, Response* out);

}  // namespace lumetra::shell::updater

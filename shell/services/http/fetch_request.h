// The request of "plugin:http|fetch": its arguments checked and turned into what goes on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/status.h"
#include "shell/services/http/data_url.h"
#include "shell/services/http/http_url.h"
#include "shell/services/http/url_scope.h"

namespace lumetra::shell::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The User-Agent of a request that names none.
inline constexpr char kServiceUserAgent[] = "Lumetra-Shell";

// A proxy the call names itself ({"url", "basicAuth": {"username", "password"}, "noProxy"}).
struct ExplicitProxy {
  std::string url;
  std::string username;
  std::string password;
  std::string noProxy;
};
struct ProxySettings {
  std::optional<ExplicitProxy> all, http, https;
};

struct HttpRequest {
  std::string method;
  HttpUrl url;
  HeaderList headers;  // forbidden ones dropped; User-Agent and Origin set
  bool hasBody = false;
  std::vector<uint8_t> body;
  std::string acceptEncoding;  // "" offers every encoding curl decodes; "identity" for byte ranges
  long maxRedirections = 10;   // 0: a redirection is the answer
  std::optional<long> connectTimeoutMs;
  // The most of the body held unread for the page ("bufferBytes"), below the service's own bound: a caller
  // that reads only a little of a body (a logo) keeps what arrives before it stops small.
  std::optional<long> bufferBytes;
  std::optional<ProxySettings> proxy;  // absent: environment and desktop decide
  UrlScope scope;                      // redirection targets must lie in it too
};

struct FetchPlan {
  enum class Kind { kHttp, kData };
  Kind kind = Kind::kHttp;
  HttpRequest http;    // kHttp
  std::string dataUrl;  // kData: the URL as given, and what it holds
  DataUrl data;
};

// Checks the arguments of "plugin:http|fetch" ({"clientConfig": {...}}) against the call's scope.
Status PrepareFetch(const nlohmann::json& args, const UrlScope& scope, const std::string& pageOrigin,
                    FetchPlan* out);

// The request that follows a redirection answered with `status` and `location`, or an error that ends the
// request (a target outside the scope or of another scheme).
Status FollowRedirect(const HttpRequest& current, long status, const std::string& location, HttpRequest* next);

// Redirection statuses that are followed when they carry a Location.
bool IsRedirectStatus(long status);

// Headers a page may not set; the service drops them without notice.
bool IsForbiddenRequestHeader(std::string_view name);

// A method is an HTTP token; a header name a token; a header value has no control character but tab.
bool IsValidMethod(std::string_view method);
bool IsValidHeaderName(std::string_view name);
bool IsValidHeaderValue(std::string_view value);

}  // namespace lumetra::shell::http

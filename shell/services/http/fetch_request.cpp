/*
 * Turns the page's fetch arguments into a FetchPlan and derives the request that follows a
 * redirect. PrepareFetch checks clientConfig step by step and stops at the first bad field. A data
 * URL is decoded on the spot, while an http or https URL must parse and lie in the scope, then
 * gains filtered headers, an Origin, a body, limits and proxy settings. FollowRedirect copies that
 * request, so the scope travels with it, and rechecks each new URL against it.
 */
#include "shell/services/http/fetch_request.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lumetra::shell::http {

namespace {

// Prefix of the argument errors, naming the command and the field as the page passed them.
constexpr char kArgsError[] = "invalid args `clientConfig` for command `fetch`: ";

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The token characters of HTTP: letters, digits and these symbols; space, quotes, ':' and the
// other separators are refused.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Compares names without case; lowerName must already be lower-case.
bool HasHeader(const HeaderList& headers, std::string_view lowerName) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return Lower(h.first) == lowerName; });
}

// remove_if keeps the surviving headers in their order.
void RemoveHeaders(HeaderList* headers, std::initializer_list<std::string_view> lowerNames) {
  headers->erase(std::remove_if(headers->begin(), headers->end(),
                                [&](const auto& h) {
                                  std::string n = Lower(h.first);
                                  return std::find(lowerNames.begin(), lowerNames.end(), n) != lowerNames.end();
                                }),
                 headers->end());
}

// Accepts null, a list of [name, value] pairs, or an object of name to value; the list form keeps
// repeated names. The first bad entry stops the read, with the entries before it already added to
// out.
Status ReadHeaders(const nlohmann::json& value, HeaderList* out) {
  auto add = [&](const nlohmann::json& name, const nlohmann::json& val) -> Status {
    if (!name.is_string() || !val.is_string()) return Status::Error(std::string(kArgsError) + "header is not text");
    std::string n = name.get<std::string>();
    std::string v = val.get<std::string>();
    if (!IsValidHeaderName(n)) return Status::Error("invalid HTTP header name: " + n);
    if (!IsValidHeaderValue(v)) return Status::Error("invalid HTTP header value for " + n);
    out->emplace_back(std::move(n), std::move(v));
    return Status::OK();
  };
  if (value.is_null()) return Status::OK();
  if (value.is_array()) {
    for (const auto& pair : value) {
      if (!pair.is_array() || pair.size() != 2) {
        return Status::Error(std::string(kArgsError) + "headers must be [name, value] pairs");
      }
      if (Status s = add(pair[0], pair[1]); !s.ok()) return s;
    }
    return Status::OK();
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (Status s = add(nlohmann::json(it.key()), it.value()); !s.ok()) return s;
    }
    return Status::OK();
  }
  return Status::Error(std::string(kArgsError) + "headers must be a list");
}

// Null means no body, but [] sets hasBody with zero bytes; each element must be an integer from 0
// to 255.
Status ReadBody(const nlohmann::json& value, HttpRequest* out) {
  if (value.is_null()) return Status::OK();
  if (!value.is_array()) return Status::Error(std::string(kArgsError) + "data must be a list of bytes");
  out->hasBody = true;
  out->body.reserve(value.size());
  for (const auto& b : value) {
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
      return Status::Error(std::string(kArgsError) + "data must be a list of bytes");
    }
    out->body.push_back(static_cast<uint8_t>(b.get<int64_t>()));
  }
  return Status::OK();
}

// A missing or null field leaves out untouched; larger values are capped at 1<<30, so 5000000000
// becomes 1073741824.
Status ReadCount(const nlohmann::json& config, const char* field, std::optional<long>* out) {
  auto it = config.find(field);
  if (it == config.end() || it->is_null()) return Status::OK();
  if (!it->is_number_integer() || it->get<int64_t>() < 0) {
    return Status::Error(std::string(kArgsError) + field + " must be a whole number");
  }
  *out = static_cast<long>(std::min<int64_t>(it->get<int64_t>(), 1L << 30));
  return Status::OK();
}

// A proxy is a URL string or an object with a string url; a basicAuth object without username or
// password gives empty strings for them.
Status ReadOneProxy(const nlohmann::json& value, std::optional<ExplicitProxy>* out) {
  if (value.is_null()) return Status::OK();
  ExplicitProxy p;
  if (value.is_string()) {
    p.url = value.get<std::string>();
  } else if (value.is_object() && value.contains("url") && value["url"].is_string()) {
    p.url = value["url"].get<std::string>();
    if (auto auth = value.find("basicAuth"); auth != value.end() && auth->is_object()) {
      p.username = auth->value("username", "");
      p.password = auth->value("password", "");
    }
    if (auto np = value.find("noProxy"); np != value.end() && np->is_string()) p.noProxy = np->get<std::string>();
  } else {
    return Status::Error(std::string(kArgsError) + "proxy must name a url");
  }
  *out = std::move(p);
  return Status::OK();
}

Status ReadProxy(const nlohmann::json& value, std::optional<ProxySettings>* out) {
  if (value.is_null()) return Status::OK();
  if (!value.is_object()) return Status::Error(std::string(kArgsError) + "proxy must be an object");
  ProxySettings p;
  // Each of all, http and https is read on its own; an absent key leaves its slot empty.
  for (auto [field, slot] : {std::pair{"all", &p.all}, std::pair{"http", &p.http}, std::pair{"https", &p.https}}) {
    if (auto it = value.find(field); it != value.end()) {
      if (Status s = ReadOneProxy(*it, slot); !s.ok()) return s;
    }
  }
  *out = std::move(p);
  return Status::OK();
}

std::string NormaliseMethod(const std::string& method) {
  // The standard methods are matched without case, as a browser does; others go as written.
  std::string upper = method;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* standard : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"}) {
    if (upper == standard) return upper;
  }
  // "post" becomes "POST", while "purge" is sent as written.
  return method;
}

}  // namespace

bool IsValidMethod(std::string_view method) {
  return !method.empty() &&
         std::all_of(method.begin(), method.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

// Header names follow the same token rule as methods.
bool IsValidHeaderName(std::string_view name) { return IsValidMethod(name); }

bool IsValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Control characters other than tab, and DEL, are refused; bytes from 0x80 up pass.
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool IsForbiddenRequestHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 19> kNames = {
      "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
      "connection",     "content-length",  "cookie",                          "date",
      "dnt",            "expect",          "host",                            "origin",
      "referer",        "set-cookie",      "te",                              "trailer",
      "transfer-encoding", "upgrade",      "via"};
  std::string n = Lower(name);
  // Any name starting with proxy- or sec- is refused as well, in any case.
  if (n.rfind("proxy-", 0) == 0 || n.rfind("sec-", 0) == 0) return true;
  return std::find(kNames.begin(), kNames.end(), n) != kNames.end();
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Status PrepareFetch(const nlohmann::json& args, const UrlScope& scope, const std::string& pageOrigin,
                    FetchPlan* out) {
  if (!args.is_object() || !args.contains("clientConfig") || !args["clientConfig"].is_object()) {
    return Status::Error("invalid args `clientConfig` for command `fetch`: missing clientConfig");
  }
  const nlohmann::json& config = args["clientConfig"];
  // Any non-null danger field fails the whole call, whatever it holds.
  if (auto danger = config.find("danger"); danger != config.end() && !danger->is_null()) {
    return Status::Error("dangerous settings used but are not enabled");
  }
  std::string method = "GET";
  if (auto m = config.find("method"); m != config.end() && !m->is_null()) {
    if (!m->is_string()) return Status::Error(std::string(kArgsError) + "method must be text");
    method = m->get<std::string>();
  }
  if (!IsValidMethod(method)) return Status::Error("invalid HTTP method");
  auto urlField = config.find("url");
  if (urlField == config.end() || !urlField->is_string()) {
    return Status::Error(std::string(kArgsError) + "missing url");
  }
  const std::string url = urlField->get<std::string>();

  std::string scheme = UrlScheme(url);
  if (scheme.empty()) return Status::Error("relative URL without a base: " + url);
  if (scheme == "data") {
    // The kind and URL are set before decoding, so out names a data plan even when the decode
    // fails.
    out->kind = FetchPlan::Kind::kData;
    out->dataUrl = url;
    return DecodeDataUrl(url, &out->data);
  }
  if (scheme != "http" && scheme != "https") return Status::Error("scheme " + scheme + " not supported");

  HttpRequest& req = out->http;
  out->kind = FetchPlan::Kind::kHttp;
  if (Status s = ParseHttpUrl(url, &req.url); !s.ok()) return s;
  // Checked before the headers, body or limits are read, so an out-of-scope URL fails even when
  // they are valid.
  if (!scope.allows(req.url)) return Status::Error("url not allowed on the configured scope: " + req.url.href);
  // The scope rides in the request so FollowRedirect can check each hop against it.
  req.scope = scope;
  req.method = NormaliseMethod(method);

  HeaderList given;
  if (auto h = config.find("headers"); h != config.end()) {
    if (Status s = ReadHeaders(*h, &given); !s.ok()) return s;
  }
  for (auto& h : given) {
    // Headers the page may not set are dropped without an error.
    if (!IsForbiddenRequestHeader(h.first)) req.headers.push_back(std::move(h));
  }
  // The service's own User-Agent goes in only when the page gave none.
  if (!HasHeader(req.headers, "user-agent")) req.headers.emplace_back("User-Agent", kServiceUserAgent);
  // Always added; any Origin from the page was filtered out above, so there is exactly one.
  req.headers.emplace_back("Origin", pageOrigin);
  // With a Range header the body is asked for unencoded, so the requested offsets apply to the
  // unencoded bytes rather than to a compressed form.
  req.acceptEncoding = HasHeader(req.headers, "range") ? "identity" : "";

  if (auto d = config.find("data"); d != config.end()) {
    if (Status s = ReadBody(*d, &req); !s.ok()) return s;
  }
  std::optional<long> maxRedirections;
  if (Status s = ReadCount(config, "maxRedirections", &maxRedirections); !s.ok()) return s;
  // The request's own default stands unless the page gave a count.
  if (maxRedirections) req.maxRedirections = *maxRedirections;
  if (Status s = ReadCount(config, "connectTimeout", &req.connectTimeoutMs); !s.ok()) return s;
  if (Status s = ReadCount(config, "bufferBytes", &req.bufferBytes); !s.ok()) return s;
  if (auto p = config.find("proxy"); p != config.end()) {
    if (Status s = ReadProxy(*p, &req.proxy); !s.ok()) return s;
  }
  return Status::OK();
}

Status FollowRedirect(const HttpRequest& current, long status, const std::string& location, HttpRequest* next) {
  *next = current;
  // Location is resolved against the current URL, so a relative "/next" lands on the same host.
  if (Status s = ResolveHttpUrl(current.url, location, &next->url); !s.ok()) return s;
  if (!current.scope.allows(next->url)) {
    return Status::Error("url not allowed on the configured scope: " + next->url.href);
  }
  // As browsers do: 303 turns every method but HEAD into GET, 301 and 302 turn POST into GET; the body and
  // the headers that describe it go with the old method.
  bool toGet = (status == 303 && current.method != "HEAD") ||
               ((status == 301 || status == 302) && current.method == "POST");
  // POST with 302 becomes a bodiless GET; 307 and 308 keep method and body, and HEAD stays HEAD
  // even on 303.
  if (toGet) {
    next->method = "GET";
    next->hasBody = false;
    next->body.clear();
    RemoveHeaders(&next->headers, {"content-type", "content-encoding", "content-language", "content-location"});
  }
  // Credentials meant for one origin are not handed to another.
  if (!SameOrigin(current.url, next->url)) RemoveHeaders(&next->headers, {"authorization"});
  return Status::OK();
}

}  // namespace lumetra::shell::http

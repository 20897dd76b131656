// Absolute http(s) URLs as the HTTP service reads them: parsed, normalised and resolved (Location headers).
#pragma once

#include <string>
#include <string_view>

#include "shell/core/status.h"

namespace lumetra::shell::http {

struct HttpUrl {
  std::string href;    // normalised text, default port dropped; what curl is given
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals keep their brackets
  std::string port;    // empty for the scheme's default port
  std::string path;    // starts with "/"
};

// The scheme of a URL text in lower case, or "" when the text does not start with one.
std::string UrlScheme(std::string_view text);

// Parses an absolute http or https URL.
Status ParseHttpUrl(const std::string& text, HttpUrl* out);

// Resolves `reference` (absolute or relative, as in a Location header) against `base`.
Status ResolveHttpUrl(const HttpUrl& base, const std::string& reference, HttpUrl* out);

// Same scheme, host and port.
bool SameOrigin(const HttpUrl& a, const HttpUrl& b);

}  // namespace lumetra::shell::http

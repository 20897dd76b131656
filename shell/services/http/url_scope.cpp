/*
 * Decides whether a URL may be reached by matching it against allow and deny URL patterns.
 * UrlPattern::Parse splits a pattern text into scheme, host, optional port and optional path, and
 * matches() compares each part of an HttpUrl with GlobMatch. UrlScope::FromScope parses a Scope's
 * allow and deny entries into two pattern lists, and allows() lets any deny match win before it
 * looks at the allow list.
 */
#include "shell/services/http/url_scope.h"

#include <cctype>

#include "shell/core/glob.h"

namespace lumetra::shell::http {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<UrlPattern> PatternOf(const nlohmann::json& entry) {
  if (entry.is_string()) return UrlPattern::Parse(entry.get<std::string>());
  if (entry.is_object()) {
    auto it = entry.find("url");
    if (it != entry.end() && it->is_string()) return UrlPattern::Parse(it->get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

std::optional<UrlPattern> UrlPattern::Parse(std::string_view pattern) {
  size_t sep = pattern.find("://");
  // A pattern with no "://" or an empty scheme is rejected, so "//host" and "host/path" give no
  // pattern.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlPattern out;
  out.scheme_ = Lower(pattern.substr(0, sep));
  std::string_view rest = pattern.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) out.path_ = std::string(rest.substr(slash));
  if (authority.empty()) return std::nullopt;
  // Split a port off the authority; "[...]" is an IPv6 literal whose colons are not ports.
  size_t colon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    out.port_ = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  out.host_ = Lower(authority);
  if (out.host_.empty()) return std::nullopt;
  return out;
}

bool UrlPattern::matches(const HttpUrl& url) const {
  if (!GlobMatch(scheme_, url.scheme, kStarCrossesAll)) return false;
  if (!GlobMatch(host_, url.host, '.')) return false;
  if (port_) {
    std::string port = url.port.empty() ? (url.scheme == "https" ? "443" : "80") : url.port;
    if (!GlobMatch(*port_, port, kStarCrossesAll)) return false;
  }
  if (path_ && !GlobMatch(*path_, url.path, '/')) return false;
  return true;
}

UrlScope UrlScope::FromScope(const Scope& scope) {
  UrlScope out;
  for (const auto& entry : scope.allow) {
    if (auto p = PatternOf(entry)) out.allow_.push_back(std::move(*p));
  }
  for (const auto& entry : scope.deny) {
    if (auto p = PatternOf(entry)) out.deny_.push_back(std::move(*p));
  }
  return out;
}

bool UrlScope::allows(const HttpUrl& url) const {
  // Deny patterns are checked first, so a URL matched by both lists is refused, and an empty allow
  // list refuses every URL.
  for (const auto& p : deny_) {
    if (p.matches(url)) return false;
  }
  for (const auto& p : allow_) {
    if (p.matches(url)) return true;
  }
  return false;
}

}  // namespace lumetra::shell::http

// The URLs a call may reach: URL patterns from the permission table's allow and deny entries ({"url": ...}).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/permissions.h"
#include "shell/services/http/http_url.h"

namespace lumetra::shell::http {

// A pattern "scheme://host[:port][/path]". In the scheme, host and port "*" matches any run of characters but
// does not cross a "." of the host; in the path "*" stops at "/". "**" matches any run. A pattern that leaves
// out the port or the path leaves it open: "https://**" admits every https URL. Query and fragment of a URL
// are never restricted.
class UrlPattern {
 public:
  static std::optional<UrlPattern> Parse(std::string_view pattern);
  bool matches(const HttpUrl& url) const;

 private:
  std::string scheme_;
  std::string host_;
  std::optional<std::string> port_;
  std::optional<std::string> path_;
};

class UrlScope {
 public:
  // Entries that are not {"url": pattern} objects (or pattern texts) or do not parse are skipped.
  static UrlScope FromScope(const Scope& scope);
  // Some allow entry matches and no deny entry does.
  bool allows(const HttpUrl& url) const;

 private:
  std::vector<UrlPattern> allow_;
  std::vector<UrlPattern> deny_;
};

}  // namespace lumetra::shell::http

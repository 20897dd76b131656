// URLs from the page and from Location headers, resolved against each other and checked against scopes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/core/glob.h"
#include "shell/services/http/http_url.h"
#include "shell/services/http/url_scope.h"

namespace http = lumetra::shell::http;

// Every step below stands on parsing the first line as an HTTP URL, so an input whose first line
// is not one ends here; the location and pattern lines only matter after that.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: url \n location \n pattern
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string parts[3];
  size_t at = 0;
  for (auto& part : parts) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    part = text.substr(at, end - at);
    // Once the text is used up, `at` stays at its end, so each remaining part becomes an empty
    // substring rather than text already used.
    at = end < text.size() ? end + 1 : end;
  }
  (void)http::UrlScheme(parts[0]);
  http::HttpUrl url;
  if (!http::ParseHttpUrl(parts[0], &url).ok()) return 0;
  http::HttpUrl next;
  if (http::ResolveHttpUrl(url, parts[1], &next).ok()) (void)http::SameOrigin(url, next);
  if (auto pattern = http::UrlPattern::Parse(parts[2])) {
    (void)pattern->matches(url);
    (void)pattern->matches(next);
  }
  // The pattern line also runs as a plain glob over the location line, once with a star stopping
  // at '/' and once crossing all.
  for (lumetra::shell::StarStopsAt stop : {lumetra::shell::StarStopsAt('/'), lumetra::shell::kStarCrossesAll})
    (void)lumetra::shell::GlobMatch(parts[2], parts[1], stop);
  return 0;
}

// Glob patterns as the permission table writes them: "*" matches a run of characters, "**" any run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::shell {

// What a single "*" may not cross. Labels and page URLs are matched whole (kStarCrossesAll); a URL's host
// and path are matched a label or a segment at a time ('.' or '/'). "**" always crosses everything.
using StarStopsAt = std::optional<char>;
inline constexpr StarStopsAt kStarCrossesAll = std::nullopt;

// A pattern taken apart once, matched many times. Matching is linear in pattern x text, so hostile
// patterns or texts cannot make it backtrack.
class Glob {
 public:
  Glob(std::string_view pattern, StarStopsAt starStopsAt);
  bool matches(std::string_view text) const;

 private:
  std::vector<int> tokens_;  // a literal byte, or one of the star kinds
  StarStopsAt starStopsAt_;
};

bool GlobMatch(std::string_view pattern, std::string_view text, StarStopsAt starStopsAt);

}  // namespace lumetra::shell

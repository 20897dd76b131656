#include "shell/core/glob.h"

namespace lumetra::shell {

namespace {
enum : int { kStar = -1, kAnyRun = -2 };
}  // namespace

Glob::Glob(std::string_view pattern, StarStopsAt starStopsAt) : starStopsAt_(starStopsAt) {
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '*') {
      size_t run = 0;
      while (i < pattern.size() && pattern[i] == '*') ++i, ++run;
      tokens_.push_back(run >= 2 ? kAnyRun : kStar);
    } else {
      tokens_.push_back(static_cast<unsigned char>(pattern[i++]));
    }
  }
}

bool Glob::matches(std::string_view text) const {
  // cur[j] says whether the tokens from the current one on match text[j..]; next holds the same for the
  // following token. Rows are built from the last token backwards.
  const size_t n = text.size();
  std::vector<char> next(n + 1, 0), cur(n + 1, 0);
  next[n] = 1;  // no tokens left: only the empty rest matches
  for (size_t k = tokens_.size(); k-- > 0;) {
    int tok = tokens_[k];
    cur.assign(n + 1, 0);
    for (size_t j = n + 1; j-- > 0;) {
      if (tok == kAnyRun || tok == kStar) {
        // Match nothing here, or take text[j] and stay on this token.
        bool take = j < n && (tok == kAnyRun || !starStopsAt_ || text[j] != *starStopsAt_) && cur[j + 1];
        cur[j] = next[j] || take;
      } else {
        cur[j] = j < n && static_cast<unsigned char>(text[j]) == tok && next[j + 1];
      }
    }
    next.swap(cur);
  }
  return next[0] != 0;
}

bool GlobMatch(std::string_view pattern, std::string_view text, StarStopsAt starStopsAt) {
  return Glob(pattern, starStopsAt).matches(text);
}

}  // namespace lumetra::shell

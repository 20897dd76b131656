// The one glob matcher of labels, page URLs and URL scopes, under each rule for what a "*" may cross.
#include <gtest/gtest.h>

#include <string>

#include "shell/core/glob.h"

namespace lumetra::shell {
namespace {

TEST(Glob, MatchesUnderEachStarRule) {
  struct Case {
    const char* pattern;
    std::string text;
    bool crossingAll, stoppingAtSlash, stoppingAtDot;
  } cases[] = {
      {"main", "main", true, true, true},
      {"main", "mains", false, false, false},
      {"main", "", false, false, false},
      {"", "", true, true, true},
      {"", "a", false, false, false},
      {"*", "", true, true, true},
      {"*", "any thing", true, true, true},
      {"m*n", "main", true, true, true},
      {"m*n", "mai", false, false, false},
      {"*in", "main", true, true, true},
      {"a*b*c", "aXbYbZc", true, true, true},
      {"a*b*c", "aXbYbZ", false, false, false},
      // The rule only ever changes what one "*" may take.
      {"/*", "/a/b", true, false, true},
      {"/a/*", "/a/b", true, true, true},
      {"/a/*/c", "/a/b/c", true, true, true},
      {"/a/*/c", "/a/b/x/c", true, false, true},
      {"*.example.com", "cdn.example.com", true, true, true},
      {"*.example.com", "a.cdn.example.com", true, true, false},
      {"*.com", ".com", true, true, true},
      // "**" crosses the stop under every rule; more stars than two are still "**".
      {"/**", "/a/b", true, true, true},
      {"**.example.com", "a.cdn.example.com", true, true, true},
      {"/***/c", "/a/b/c", true, true, true},
      {"**", "", true, true, true},
      // Pattern bytes other than "*" are literal, case included; "?" and "[" are not special.
      {"Main", "main", false, false, false},
      {"a?c", "abc", false, false, false},
      {"a?c", "a?c", true, true, true},
      {"[ab]", "a", false, false, false},
      {"a*", std::string("a\0b", 3), true, true, true},  // a NUL byte is a byte like any other
      // Many stars against a long text that almost matches: answered, not backtracked for ever.
      {"*a*a*a*a*a*a*a*a*b", std::string(2000, 'a'), false, false, false},
      {"*a*a*a*a*a*a*a*a*b", std::string(2000, 'a') + "b", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text.substr(0, 40));
    EXPECT_EQ(GlobMatch(c.pattern, c.text, kStarCrossesAll), c.crossingAll);
    EXPECT_EQ(GlobMatch(c.pattern, c.text, '/'), c.stoppingAtSlash);
    EXPECT_EQ(GlobMatch(c.pattern, c.text, '.'), c.stoppingAtDot);
  }
}

TEST(Glob, CompiledPatternAnswersLikeTheFunction) {
  const Glob host("*.example.com", '.');
  EXPECT_TRUE(host.matches("cdn.example.com"));
  EXPECT_FALSE(host.matches("a.cdn.example.com"));
  EXPECT_TRUE(host.matches("cdn.example.com"));  // matching leaves the pattern as it was
}

}  // namespace
}  // namespace lumetra::shell

// The one percent-decoder of asset paths, command keys, header values and data URLs.
#include <gtest/gtest.h>

#include <string>

#include "shell/core/percent_decode.h"

namespace lumetra::shell {
namespace {

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"/plugin%3Aapp%7Cversion", "/plugin:app|version"},
      {"%2f%2F", "//"},                               // either case of hex digit
      {"a%20b", "a b"},
      {"a+b", "a+b"},                                 // "+" stays: this is not form encoding
      {"%41", "A"},                                   // an escape that ends the text
      {"%4", "%4"},                                   // too short: kept
      {"%", "%"},
      {"100%", "100%"},
      {"%zz%4g%g4", "%zz%4g%g4"},                     // not hex: kept
      {"%%41", "%A"},                                 // a kept "%" does not swallow the escape after it
      {"%2541", "%41"},                               // decoded once, never twice
      {"%00", std::string(1, '\0')},
      {"%FF%fe", "\xFF\xFE"},                         // any byte, UTF-8 or not
      {"%E2%82%AC", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumetra::shell

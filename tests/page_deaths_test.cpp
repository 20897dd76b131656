// The rule that stops the shell from reloading a page that keeps dying.
#include "shell/core/page_deaths.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumetra::shell {
namespace {

using std::chrono::milliseconds;

TEST(PageDeathsTest, TwoDeathsWithinAMinuteStopTheReloads) {
  constexpr long kWindow = PageDeaths::kStopWithin.count();
  struct Case {
    const char* name;
    std::vector<long> deathsMs;      // since an arbitrary start
    std::vector<bool> reloads;       // the answer to each
  } cases[] = {
      {"a first death reloads", {0}, {true}},
      {"a second one just inside the window stops", {0, kWindow - 1}, {true, false}},
      {"one at the window's end reloads", {0, kWindow}, {true, true}},
      {"deaths far apart always reload", {0, 2 * kWindow, 4 * kWindow}, {true, true, true}},
      // The window runs from the death before, stopped or not: a page tried again at once that dies
      // at once stays down.
      {"a death right after a stop stops again", {0, 1000, 2000}, {true, false, false}},
      {"a quiet minute after a stop reloads again", {0, 1000, 1000 + kWindow}, {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageDeaths deaths;
    const PageDeaths::Clock::time_point start{milliseconds(123'456)};
    for (size_t i = 0; i < c.deathsMs.size(); ++i)
      EXPECT_EQ(deaths.shouldReload(start + milliseconds(c.deathsMs[i])), c.reloads[i]) << "death " << i;
  }
}

}  // namespace
}  // namespace lumetra::shell

/*
 * Drives a StallWatch through scripted transfer timelines and checks, after each step, whether it
 * reports a stall. Each Case is a list of Steps placed at second offsets from a zero time point. A
 * step records arriving bytes, holds the watch or resumes it, and then stalled() is asked at that
 * same instant. Every case uses a 1024-byte threshold over a 60 s window, so the cases probe
 * silence, slow drips, bursts, and time spent held.
 */
#include "shell/core/stall_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumetra::shell {
namespace {

using namespace std::chrono_literals;
using Clock = StallWatch::Clock;

// One step of a transfer's life: at `at` seconds `bytes` arrive (or our side holds or resumes), and
// the watch is asked whether the transfer has stalled.
struct Step {
  double at;
  uint64_t bytes;
  bool stalled;
  // The action defaults to kMove, so a three-field step such as {60, 0, true} records zero bytes
  // and then expects a stall.
  enum { kMove, kHold, kResume } action = kMove;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

// 1 KiB within any 60 s, as the HTTP service uses it.
TEST(StallWatchTest, FailsWhatMovesTooLittleOverTheWindowWhateverItsRhythm) {
  const std::vector<Case> cases = {
      {"silence fails once a whole window has passed", {{59.9, 0, false}, {60.0, 0, true}}},
      {"a drip of 8 bytes every 50 s fails at the first window", {{0.1, 8, false}, {50, 8, false}, {60, 0, true}}},
      {"a steady 20 bytes a second lives",
       [] {
         std::vector<Step> steps;
         // 20 bytes a second gives 1200 bytes in any 60 s, above the 1024 threshold, so none of
         // the 300 checks may report a stall.
         for (int s = 1; s <= 300; ++s) steps.push_back({double(s), 20, false});
         return steps;
       }()},
      {"a burst does not keep a transfer alive past the next window",
       {{1, 1 << 20, false}, {30, 0, false}, {60.9, 0, false}, {65, 0, true}}},
      {"time held back by our side does not count, and a fresh window follows",
       {{1, 2048, false},
        {2, 0, false, Step::kHold},
        {500, 0, false},
        {500, 0, false, Step::kResume},
        {559, 0, false},
        {560.1, 0, true}}},
      {"bytes that come while held do not count", {{0, 0, false, Step::kHold}, {10, 4096, false}, {10, 0, false, Step::kResume}, {71, 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{};
    StallWatch watch(1024, 60s, start);
    for (const Step& step : c.steps) {
      // Fractional seconds such as 59.9 become clock ticks; duration_cast truncates anything finer
      // than the clock's tick.
      const auto now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at));
      switch (step.action) {
        case Step::kMove: watch.moved(step.bytes, now); break;
        // hold() takes no time point, so the held step's `at` only sets when stalled() is asked.
        case Step::kHold: watch.hold(); break;
        case Step::kResume: watch.resume(now); break;
      }
      EXPECT_EQ(watch.stalled(now), step.stalled) << "at " << step.at << " s";
    }
  }
}

}  // namespace
}  // namespace lumetra::shell

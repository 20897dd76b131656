// When the shell brings a dead page back. A page whose process dies again soon after the last reload
// is dying of what it does at start (a load it repeats, say): reloading it once more would only loop, so
// the shell stops and says so instead.
#pragma once

#include <chrono>
#include <optional>

namespace lumetra::shell {

class PageDeaths {
 public:
  using Clock = std::chrono::steady_clock;
  // Two deaths closer together than this stop the reloads.
  static constexpr std::chrono::milliseconds kStopWithin{60'000};

  // Records a death at `now`: true when the page should be reloaded, false when it died twice within
  // `kStopWithin` and should stay down until the user asks for it.
  bool shouldReload(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace lumetra::shell

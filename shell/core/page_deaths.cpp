/*
 * Reloads unless this death comes within kStopWithin of the previous one.
 */
#include "shell/core/page_deaths.h"

namespace lumetra::shell {

bool PageDeaths::shouldReload(Clock::time_point now) {
  const bool soon = last_.has_value() && now - *last_ < kStopWithin;
  last_ = now;
  return !soon;
}

}  // namespace lumetra::shell

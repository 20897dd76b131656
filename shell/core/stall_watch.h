// Tells a transfer that still moves from one that only pretends to. A transfer that takes fewer than
// `minBytes` within any stretch of `window` is stalled: a few bytes now and then (enough to beat a
// per-second low-speed rule) do not keep it alive. Time in which our own side holds the transfer back
// does not count, and a fresh window starts when it takes bytes again. Not thread-safe: one owner.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace lumetra::shell {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  StallWatch(uint64_t minBytes, std::chrono::milliseconds window, Clock::time_point now)
      : minBytes_(minBytes), window_(window), slice_(SliceOf(window)) {
    restart(now);
  }

  // Bytes arrived (the head counts as well as the body).
  void moved(uint64_t bytes, Clock::time_point now) {
    if (held_) return;
    advance(now);
    counts_[current_] += bytes;
  }

  // Our side stops taking bytes: nothing is measured until resume().
  void hold() { held_ = true; }
  void resume(Clock::time_point now) {
    if (held_) restart(now);
  }

  // True once a whole window has passed, unheld, with fewer than `minBytes` in its last window.
  bool stalled(Clock::time_point now) {
    if (held_ || window_.count() <= 0) return false;
    if (now - since_ < window_) return false;
    advance(now);
    uint64_t sum = 0;
    for (uint64_t count : counts_) sum += count;
    return sum < minBytes_;
  }

  uint64_t minBytes() const { return minBytes_; }
  std::chrono::milliseconds window() const { return window_; }

 private:
  // The window is kept as slices, one more than it spans; the oldest is dropped as time moves on, so a
  // burst leaves the window at most one slice late, never early.
  static constexpr size_t kSlices = 16;
  static constexpr size_t kRing = kSlices + 1;

  static Clock::duration SliceOf(std::chrono::milliseconds window) {
    Clock::duration slice = std::chrono::duration_cast<Clock::duration>(window) / kSlices;
    return slice.count() > 0 ? slice : Clock::duration(1);
  }

  void restart(Clock::time_point now) {
    held_ = false;
    since_ = now;
    sliceStart_ = now;
    current_ = 0;
    counts_.fill(0);
  }

  void advance(Clock::time_point now) {
    if (now < sliceStart_ + slice_) return;
    const auto steps = static_cast<uint64_t>((now - sliceStart_) / slice_);
    const uint64_t clear = steps < kRing ? steps : kRing;
    for (uint64_t i = 0; i < clear; ++i) {
      current_ = (current_ + 1) % kRing;
      counts_[current_] = 0;
    }
    sliceStart_ += slice_ * static_cast<Clock::rep>(steps);
  }

  const uint64_t minBytes_;
  const std::chrono::milliseconds window_;
  const Clock::duration slice_;
  bool held_ = false;
  Clock::time_point since_;
  Clock::time_point sliceStart_;
  size_t current_ = 0;
  std::array<uint64_t, kRing> counts_{};
};

}  // namespace lumetra::shell

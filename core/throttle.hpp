#pragma once
#include <chrono>

namespace lumo::core {

// The page redraws a progress bar a dozen times a second at most; more events are noise.
inline constexpr std::chrono::milliseconds kProgressEventPeriod{80};

// Lets a progress report through once more than a period has passed since the last one it let
// through (or since it was made), so a fast copy reports at a steady pace whatever its chunk size.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Throttle(Clock::duration period = kProgressEventPeriod) : period_(period) {}

  // True, and the period starts again, when the report is due.
  bool due() {
    const auto now = Clock::now();
    if (now - last_ <= period_) return false;
    last_ = now;
    return true;
  }

 private:
  Clock::duration period_;
  Clock::time_point last_ = Clock::now();
};

}  // namespace lumo::core

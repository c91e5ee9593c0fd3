// When the simulated client's script takes its next step, and how long the command loop may
// wait for input meanwhile. A scenario without a script (idle) has no step instant at all, so
// its wait is only the signal check, never a step instant left behind in the past.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace simclient {

using Clock = std::chrono::steady_clock;

// The loop wakes at least this often to notice a signal.
inline constexpr std::chrono::milliseconds kSignalCheck{200};

class StepTimer {
 public:
  // No steps when `every` is none.
  StepTimer(std::optional<Clock::duration> every, Clock::time_point start)
      : stepping_(every.has_value()),
        every_(every.value_or(Clock::duration{})),
        next_(start + every_) {}

  // The wait for input before the next look: 0 once a step is due.
  std::chrono::milliseconds Wait(Clock::time_point now) const {
    if (!stepping_) return kSignalCheck;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - now);
    return std::clamp(left, std::chrono::milliseconds(0), kSignalCheck);
  }

  // True once per step instant reached; the timer then moves on to the following one.
  bool Due(Clock::time_point now) {
    if (!stepping_ || now < next_) return false;
    next_ += every_;
    return true;
  }

 private:
  bool stepping_;
  Clock::duration every_;
  Clock::time_point next_;
};

}  // namespace simclient

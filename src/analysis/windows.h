// Time windows of the analysis: whether a play time lies within a span before a cut-off, and
// a match's age at the cut-off. Time points come from outside documents and the caller, so
// every difference is taken without overflow: a span too large to represent is simply
// outside any window.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace mq::analysis {

inline constexpr std::chrono::hours kTwelveHours{12};
inline constexpr std::chrono::hours kThirtyDays{720};

// True when `t` is not after `cutoff` and not before `cutoff` minus `span`.
inline bool withinWindow(WallTime t, WallTime cutoff, Duration span) {
  if (t > cutoff) return false;
  int64_t diff = 0;
  if (__builtin_sub_overflow(cutoff.time_since_epoch().count(), t.time_since_epoch().count(),
                             &diff)) {
    return false;
  }
  return diff <= std::chrono::duration_cast<WallTime::duration>(span).count();
}

// The age of `t` at `cutoff` in hours as a fraction; only for times within a window.
inline double ageHours(WallTime t, WallTime cutoff) {
  const auto diff = cutoff - t;
  return std::chrono::duration<double, std::ratio<3600>>(diff).count();
}

}  // namespace mq::analysis

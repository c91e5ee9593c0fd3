// The premade grouping of the running game as the publication sees it. The grouping read of
// the regional service comes later; until then no group is known: every row's premade fields
// stay empty, the coverage is 0 and the status "unavailable".
//
// Thread-safety: called with the engine's write lock held.
#pragma once

#include "core/session.h"

namespace mq::engine {

inline constexpr std::string_view kGroupUnavailable = "unavailable";

class GroupingState {
 public:
  void SyncLocked(core::Snapshot& snapshot) {
    for (core::Participant& p : snapshot.participants) {
      p.premadeLabel.clear();
      p.premadeGroup.clear();
      p.premadeSize = 0;
      p.groupSource.clear();
    }
    snapshot.groupCoverage = 0;
    snapshot.groupStatus = std::string(kGroupUnavailable);
  }
  void Stop() {}
};

}  // namespace mq::engine

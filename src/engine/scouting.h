// The scouting state as the engine's publication and connection steps see it: the user's
// chosen scouting queue (0 = automatic) and the queue in effect. Roster scouting comes later;
// until then no report is read, the queue in effect is 0 and the choice is only kept.
//
// Thread-safety: called with the engine's lock held (write lock for changes).
#pragma once

#include <vector>

#include "core/session.h"

namespace mq::engine {

class ScoutPreparation {
 public:
  void Stop(const std::vector<core::Participant>&) {}
  void Invalidate() { selected_ = 0; }
  void SelectQueue(int queue) { selected_ = queue; }
  void Refresh(const std::vector<core::Participant>&) {}
  int QueueFor(int) const { return selected_; }
  int Mode() const { return 0; }

 private:
  int selected_ = 0;
};

}  // namespace mq::engine

// The pre-game preparation state as the engine's poll, rebuild and watchers drive it. The
// preparation workers (histories, names and profiles of lobby and champ-select players) come
// later; until then no player is prepared and these steps have nothing to stop.
//
// Thread-safety: called with the engine's write lock held.
#pragma once

#include "base/clock.h"

namespace mq::engine {

class PreparationState {
 public:
  void Reset() {}
  void Extend(WallTime) {}
  void Stop() {}
  void Invalidate() {}
  void ForgetCancel() {}
};

}  // namespace mq::engine

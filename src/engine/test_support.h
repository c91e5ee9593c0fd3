// Helpers shared by the engine's tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "core/session.h"

namespace mq::engine {

// Spins (yielding) until pred holds: for a test to know that another thread has parked or
// finished, never to let time pass. The bound only ends a hang: on a loaded machine under a
// sanitizer another thread can take many seconds to get there.
inline bool Eventually(const std::function<bool()>& pred) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// The pre-game preparation has read every row of the snapshot. A test that counts reads waits
// for it (and for the worker to end), so that the preparation's reads do not mix with its own.
inline bool Prepared(const core::Snapshot& s) {
  if (s.participants.empty()) return false;
  for (const core::Participant& p : s.participants) {
    if (p.historyState == core::kHistoryPending || p.historyState == core::kHistoryLoading) {
      return false;
    }
  }
  return true;
}

}  // namespace mq::engine

// HistoryRecovery: the bookkeeping of history retries and background refreshes, and the
// player-update stream (a queue of 64 that drops its oldest update) the shell forwards to the
// page. The retry and refresh tasks themselves come with the history lookups; here is what the
// engine's stop and reset steps rely on: registered refreshes are cancelled by Stop and
// forgotten by Reset, at most one per PUUID and 64 in all.
//
// Thread-safety: every member is safe from any thread; its lock comes after the engine's and
// no cancel runs while it is held.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/channels.h"
#include "base/context.h"
#include "core/session.h"

namespace mq::engine {

inline constexpr size_t kPlayerUpdates = 64;
inline constexpr size_t kBackgroundRefreshes = 64;
inline constexpr std::chrono::seconds kBackgroundTimeout{12};

class HistoryRecovery {
 public:
  struct Background {
    Context ctx;
    uint64_t handle = 0;
  };

  HistoryRecovery() : updates_(kPlayerUpdates) {}

  // Cancels every running refresh; the retry bookkeeping stays.
  void Stop();
  // Stop, then forgets every retry and refresh.
  void Reset();
  void Forget(const std::string& key);
  // Refused while one runs for the PUUID or 64 run in all.
  std::optional<Background> BeginBackground(const Context& parent, const std::string& puuid);
  void FinishBackground(const std::string& puuid, uint64_t handle);
  void Publish(const core::Participant& player) { updates_.Push(player); }
  DropOldestQueue<core::Participant>& Updates() { return updates_; }

  size_t Running() const;

 private:
  struct Task {
    uint64_t handle;
    CancelFunc cancel;
  };
  mutable std::mutex mu_;
  uint64_t next_ = 0;
  std::map<std::string, Task> background_;
  std::set<std::string> retries_;
  DropOldestQueue<core::Participant> updates_;
};

}  // namespace mq::engine

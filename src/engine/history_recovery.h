// HistoryRecovery: the bookkeeping of history reads that repeat an earlier one, and the
// player-update stream (a queue of 64 that drops its oldest update) the shell forwards to the
// page.
//
// - The user's retry of a failed history read, limited per player by a budget: two attempts
//   within 60 s of the player's first retry, each with a deadline of at most 6 s (never past
//   those 60 s). A cancelled attempt is given back; one that timed out is not. At most 64
//   players carry a budget per connection.
// - Background refreshes of histories restored from the history cache: at most one per PUUID
//   and 64 in all, each with 12 s.
//
// Stop cancels every running retry and refresh (budgets stay); Reset also forgets them all.
//
// Thread-safety: every member is safe from any thread; its lock comes after the engine's and
// no cancel runs while it is held.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/channels.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/session.h"

namespace mq::engine {

inline constexpr size_t kPlayerUpdates = 64;
inline constexpr size_t kBackgroundRefreshes = 64;
inline constexpr std::chrono::seconds kBackgroundTimeout{12};
inline constexpr size_t kRetryBudgets = 64;
inline constexpr int kRetryAttempts = 2;
inline constexpr std::chrono::seconds kRetryWindow{60};
inline constexpr std::chrono::seconds kRetryTimeout{6};

class HistoryRecovery {
 public:
  struct Background {
    Context ctx;
    uint64_t handle = 0;
  };
  struct RetryEntry;
  struct RetryTask;
  // What BeginRetry hands out and FinishRetry takes back.
  struct Attempt {
    std::string key;
    std::shared_ptr<RetryEntry> entry;
    std::shared_ptr<RetryTask> task;
    Context ctx;  // bound to the attempt's deadline
  };

  HistoryRecovery() : updates_(kPlayerUpdates) {}

  // Cancels every running retry and refresh; the retry budgets stay.
  void Stop();
  // Stop, then forgets every budget and refresh.
  void Reset();
  // Drops one player's retry budget.
  void Forget(const std::string& key);

  // "RecoveryExhausted" for a 65th player or a used-up budget, "QueryBusy" while a retry of
  // the player runs.
  Result<Attempt> BeginRetry(const Context& parent, const std::string& key, MonoTime now);
  // Ends the attempt (once); `refund` gives the attempt back.
  void FinishRetry(const Attempt& attempt, bool refund);

  // Refused while one runs for the PUUID or 64 run in all.
  std::optional<Background> BeginBackground(const Context& parent, const std::string& puuid);
  void FinishBackground(const std::string& puuid, uint64_t handle);

  // Never waits: a full queue drops its oldest update.
  void Publish(const core::Participant& player) { updates_.Push(player); }
  DropOldestQueue<core::Participant>& Updates() { return updates_; }

  size_t Running() const;
  // Attempts counted for the key (0 without a budget).
  int Attempts(const std::string& key) const;

 private:
  struct Task {
    uint64_t handle;
    CancelFunc cancel;
  };
  mutable std::mutex mu_;
  uint64_t next_ = 0;
  std::map<std::string, Task> background_;
  std::map<std::string, std::shared_ptr<RetryEntry>> entries_;
  DropOldestQueue<core::Participant> updates_;
};

struct HistoryRecovery::RetryTask {
  CancelFunc cancel;
  bool finished = false;  // guarded by the recovery's lock
};

struct HistoryRecovery::RetryEntry {
  int attempts = 0;
  MonoTime started{};
  std::shared_ptr<RetryTask> task;  // the running retry, or none
};

}  // namespace mq::engine

/*
 * Hands out cancelable contexts for user retries and background refreshes, and keeps a record of
 * each while it runs. BeginRetry pairs with FinishRetry and BeginBackground with FinishBackground:
 * a begin checks the limits and stores the cancel function under mu_, and the matching finish
 * clears that record and cancels the context. Cancel functions are copied out under the lock and
 * called after it is released, so one that leads back into this class cannot deadlock.
 */
#include "engine/history_recovery.h"

#include <algorithm>
#include <vector>

#include "apperrors/apperrors.h"

namespace mq::engine {

void HistoryRecovery::Stop() {
  std::vector<CancelFunc> cancels;
  {
    std::lock_guard lk(mu_);
    for (auto& [puuid, task] : background_) cancels.push_back(task.cancel);
    for (auto& [key, entry] : entries_) {
      // Clearing the task lets the player retry again without kQueryBusy. Refreshes stay in
      // background_ and keep counting toward the limit until FinishBackground or Reset removes
      // them.
      if (entry->task) {
        cancels.push_back(entry->task->cancel);
        entry->task.reset();
      }
    }
  }
  for (CancelFunc& c : cancels) c();
}

void HistoryRecovery::Reset() {
  Stop();
  std::lock_guard lk(mu_);
  background_.clear();
  entries_.clear();
}

void HistoryRecovery::Forget(const std::string& key) {
  std::lock_guard lk(mu_);
  entries_.erase(key);
}

Result<HistoryRecovery::Attempt> HistoryRecovery::BeginRetry(const Context& parent,
                                                             const std::string& key, MonoTime now) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= kRetryBudgets) return apperrors::New(apperrors::kRecoveryExhausted);
    auto entry = std::make_shared<RetryEntry>();
    entry->started = now;
    it = entries_.emplace(key, std::move(entry)).first;
  }
  std::shared_ptr<RetryEntry> entry = it->second;
  if (entry->task) return apperrors::New(apperrors::kQueryBusy);
  const MonoTime windowEnd = entry->started + kRetryWindow;
  if (entry->attempts >= kRetryAttempts || now >= windowEnd) {
    return apperrors::New(apperrors::kRecoveryExhausted);
  }
  // The window starts at the first retry and a refund does not move it. A second retry 57 s in
  // gets min(63, 60), so 3 s instead of 6.
  CancelableContext c = WithDeadline(parent, std::min(now + kRetryTimeout, windowEnd));
  ++entry->attempts;
  auto task = std::make_shared<RetryTask>();
  task->cancel = c.cancel;
  entry->task = task;
  return Attempt{key, entry, task, c.ctx};
}

void HistoryRecovery::FinishRetry(const Attempt& attempt, bool refund) {
  CancelFunc cancel;
  {
    std::lock_guard lk(mu_);
    if (!attempt.task || attempt.task->finished) return;
    attempt.task->finished = true;
    cancel = attempt.task->cancel;
    auto it = entries_.find(attempt.key);
    // After Forget or Reset the key may hold a newer budget, which a late finish must not change.
    // The task is compared as well, because after Stop another retry may already run in the same
    // entry.
    if (it != entries_.end() && it->second == attempt.entry) {
      if (attempt.entry->task == attempt.task) attempt.entry->task.reset();
      if (refund && attempt.entry->attempts > 0) --attempt.entry->attempts;
    }
  }
  cancel();
}

std::optional<HistoryRecovery::Background> HistoryRecovery::BeginBackground(
    const Context& parent, const std::string& puuid) {
  std::lock_guard lk(mu_);
  if (background_.count(puuid) || background_.size() >= kBackgroundRefreshes) return std::nullopt;
  CancelableContext c = WithTimeout(parent, kBackgroundTimeout);
  uint64_t handle = ++next_;
  background_[puuid] = Task{handle, c.cancel};
  return Background{c.ctx, handle};
}

void HistoryRecovery::FinishBackground(const std::string& puuid, uint64_t handle) {
  CancelFunc cancel;
  bool found = false;
  {
    std::lock_guard lk(mu_);
    auto it = background_.find(puuid);
    // The handle tells a late finish from the refresh now registered for that PUUID, which may
    // have begun after a Reset.
    if (it != background_.end() && it->second.handle == handle) {
      cancel = it->second.cancel;
      background_.erase(it);
      found = true;
    }
  }
  if (found) cancel();
}

size_t HistoryRecovery::Running() const {
  std::lock_guard lk(mu_);
  return background_.size();
}

int HistoryRecovery::Attempts(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second->attempts;
}

}  // namespace mq::engine

#include "engine/history_recovery.h"

#include <vector>

namespace mq::engine {

void HistoryRecovery::Stop() {
  std::vector<CancelFunc> cancels;
  {
    std::lock_guard lk(mu_);
    for (auto& [puuid, task] : background_) cancels.push_back(task.cancel);
  }
  for (CancelFunc& c : cancels) c();
}

void HistoryRecovery::Reset() {
  Stop();
  std::lock_guard lk(mu_);
  background_.clear();
  retries_.clear();
}

void HistoryRecovery::Forget(const std::string& key) {
  std::lock_guard lk(mu_);
  retries_.erase(key);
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
  {
    std::lock_guard lk(mu_);
    auto it = background_.find(puuid);
    if (it == background_.end() || it->second.handle != handle) return;
    cancel = it->second.cancel;
    background_.erase(it);
  }
  cancel();
}

size_t HistoryRecovery::Running() const {
  std::lock_guard lk(mu_);
  return background_.size();
}

}  // namespace mq::engine

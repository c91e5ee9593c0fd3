#include "base/task_group.h"

#include <atomic>

namespace mq {
namespace {
std::atomic<size_t> liveTasks{0};
}  // namespace

size_t LiveTaskCount() { return liveTasks.load(std::memory_order_relaxed); }

TaskGroup::TaskGroup(const Context& parent) {
  auto cc = WithCancel(parent);
  ctx_ = std::move(cc.ctx);
  cancel_ = std::move(cc.cancel);
}

TaskGroup::~TaskGroup() { Shutdown(); }

bool TaskGroup::Go(std::function<void(const Context&)> fn) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  const uint64_t id = nextId_++;
  liveTasks.fetch_add(1, std::memory_order_relaxed);
  // The thread's epilogue takes mu_, so it cannot look itself up before it is inserted.
  running_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
                     fn(ctx_);
                     liveTasks.fetch_sub(1, std::memory_order_relaxed);
                     finished(id);
                   }));
  return true;
}

void TaskGroup::finished(uint64_t id) {
  std::thread previous;
  {
    std::lock_guard lk(mu_);
    auto it = running_.find(id);
    previous = std::move(zombie_);
    zombie_ = std::move(it->second);
    running_.erase(it);
  }
  idle_.notify_all();
  // The previous thread has already left its task; joining it is immediate.
  if (previous.joinable()) previous.join();
}

void TaskGroup::Wait() {
  std::thread last;
  {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [&] { return running_.empty(); });
    last = std::move(zombie_);
  }
  // The last finisher may still be joining its predecessor; joining it waits for both.
  if (last.joinable()) last.join();
}

void TaskGroup::Shutdown() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cancel_();
  Wait();
}

size_t TaskGroup::Active() const {
  std::lock_guard lk(mu_);
  return running_.size();
}

size_t TaskGroup::Unjoined() const {
  std::lock_guard lk(mu_);
  return running_.size() + (zombie_.joinable() ? 1 : 0);
}

}  // namespace mq

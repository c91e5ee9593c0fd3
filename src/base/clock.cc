/*
 * Implements two clocks that keep pending callbacks in a map ordered by due time and then by id.
 * RealClockImpl runs a thread that sleeps until the first entry is due, while FakeClock stands
 * still until Advance steps through the due entries on the caller's thread. AfterFunc adds an
 * entry and returns a handle with its key; stopping or destroying the handle erases the entry if
 * it has not been taken. Both clocks take an entry out under mu_ and run it unlocked, so a
 * callback can arm or stop timers.
 */
#include "base/clock.h"

#include <thread>

namespace mq {
namespace {

// One thread serves every timer of the process clock; it sleeps until the earliest due time.
class RealClockImpl final : public Clock, public std::enable_shared_from_this<RealClockImpl> {
 public:
  RealClockImpl() : thread_([this] { run(); }) {}
  ~RealClockImpl() override {
    {
      // quit_ changes under mu_ so that run() cannot check it, miss the change and then sleep
      // through the notify.
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  WallTime Now() const override { return std::chrono::system_clock::now(); }
  MonoTime Monotonic() const override { return std::chrono::steady_clock::now(); }

  std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    uint64_t id;
    MonoTime due = Monotonic() + std::max(d, Duration::zero());
    {
      std::lock_guard lk(mu_);
      id = nextId_++;
      timers_.emplace(std::make_pair(due, id), std::move(fn));
    }
    // Wakes the thread to look again: if it sleeps until a timer 10 s away and this one is due in
    // 1 s, it must shorten its wait.
    cv_.notify_all();
    return std::make_unique<RealTimer>(this, std::make_pair(due, id));
  }

 private:
  class RealTimer final : public Timer {
   public:
    RealTimer(RealClockImpl* clock, std::pair<MonoTime, uint64_t> key) : clock_(clock), key_(key) {}
    ~RealTimer() override { Stop(); }
    bool Stop() override {
      if (stopped_) return false;
      stopped_ = true;
      return clock_->stop(key_);
    }

   private:
    RealClockImpl* clock_;  // the process clock outlives every timer
    std::pair<MonoTime, uint64_t> key_;
    bool stopped_ = false;
  };

  bool stop(std::pair<MonoTime, uint64_t> key) {
    std::lock_guard lk(mu_);
    // Erases nothing when run() has already taken the entry, so Stop then reports false even if
    // the callback is still running.
    return timers_.erase(key) > 0;
  }

  void run() {
    std::unique_lock lk(mu_);
    while (!quit_) {
      if (timers_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto it = timers_.begin();
      MonoTime due = it->first.first;
      if (std::chrono::steady_clock::now() < due) {
        cv_.wait_until(lk, due);
        continue;
      }
      std::function<void()> fn = std::move(it->second);
      // Erased before unlocking, since another thread's stop() could otherwise erase the entry and
      // leave the iterator dangling.
      timers_.erase(it);
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  uint64_t nextId_ = 1;
  std::map<std::pair<MonoTime, uint64_t>, std::function<void()>> timers_;
  // Declared last so that the mutex, condition variable and map are constructed before the thread
  // starts using them.
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Clock> RealClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<RealClockImpl>();
  return clock;
}

// ---- FakeClock

class FakeClock::FakeTimer final : public Timer {
 public:
  FakeTimer(std::weak_ptr<FakeClock> clock, std::pair<MonoTime, uint64_t> key)
      : clock_(std::move(clock)), key_(key) {}
  ~FakeTimer() override { Stop(); }
  bool Stop() override {
    if (stopped_) return false;
    stopped_ = true;
    auto c = clock_.lock();
    return c && c->stop(key_);
  }

 private:
  std::weak_ptr<FakeClock> clock_;
  std::pair<MonoTime, uint64_t> key_;
  bool stopped_ = false;
};

FakeClock::FakeClock(WallTime start) : wall_(start), mono_(MonoTime{} + std::chrono::hours(1000)) {}

std::shared_ptr<FakeClock> FakeClock::Create() {
  // 2026-01-01T00:00:00Z
  return Create(WallTime{} + std::chrono::seconds(1767225600));
}
std::shared_ptr<FakeClock> FakeClock::Create(WallTime start) {
  // The constructor is private, which rules out make_shared. Shared ownership is needed because
  // AfterFunc calls weak_from_this().
  return std::shared_ptr<FakeClock>(new FakeClock(start));
}

WallTime FakeClock::Now() const {
  std::lock_guard lk(mu_);
  return wall_;
}
MonoTime FakeClock::Monotonic() const {
  std::lock_guard lk(mu_);
  return mono_;
}

std::unique_ptr<Timer> FakeClock::AfterFunc(Duration d, std::function<void()> fn) {
  std::pair<MonoTime, uint64_t> key;
  {
    std::lock_guard lk(mu_);
    // A non-positive duration fires on the next Advance, even Advance(0): never synchronously.
    key = {mono_ + std::max(d, Duration::zero()), nextId_++};
    timers_.emplace(key, std::move(fn));
  }
  changed_.notify_all();
  return std::make_unique<FakeTimer>(weak_from_this(), key);
}

bool FakeClock::stop(std::pair<MonoTime, uint64_t> key) {
  bool found;
  {
    std::lock_guard lk(mu_);
    found = timers_.erase(key) > 0;
  }
  if (found) changed_.notify_all();
  return found;
}

void FakeClock::Advance(Duration d) {
  std::unique_lock lk(mu_);
  const MonoTime target = mono_ + std::max(d, Duration::zero());
  for (;;) {
    // Looked up afresh each round, because callbacks run unlocked and may add or stop timers. One
    // armed by a callback still fires in this call if it is due by target.
    auto it = timers_.begin();
    if (it == timers_.end() || it->first.first > target) break;
    const MonoTime due = std::max(it->first.first, mono_);
    wall_ += due - mono_;
    mono_ = due;
    std::function<void()> fn = std::move(it->second);
    timers_.erase(it);
    lk.unlock();
    changed_.notify_all();
    fn();
    lk.lock();
  }
  // Covers the rest of the way: with timers at 1 s and 3 s, Advance(2.5 s) fires the first at 1 s
  // and adds 1.5 s here.
  if (target > mono_) {
    wall_ += target - mono_;
    mono_ = target;
  }
  lk.unlock();
  changed_.notify_all();
}

void FakeClock::SetWall(WallTime t) {
  std::lock_guard lk(mu_);
  wall_ = t;
}

size_t FakeClock::PendingTimers() const {
  std::lock_guard lk(mu_);
  return timers_.size();
}

bool FakeClock::WaitForTimers(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return changed_.wait_for(lk, limit, [&] { return timers_.size() >= n; });
}

// The predicate runs match with mu_ held, so match must not call back into this clock. Even with n
// of 0, one matching timer is needed to succeed.
bool FakeClock::WaitForTimer(const std::function<bool(MonoTime due)>& match, size_t n,
                             std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return changed_.wait_for(lk, limit, [&] {
    size_t found = 0;
    for (const auto& [key, fn] : timers_) {
      if (match(key.first) && ++found >= n) return true;
    }
    return false;
  });
}

bool FakeClock::WaitForTimerAt(MonoTime due, size_t n, std::chrono::milliseconds limit) const {
  return WaitForTimer([due](MonoTime t) { return t == due; }, n, limit);
}

bool FakeClock::WaitForTimerBy(MonoTime latest, std::chrono::milliseconds limit) const {
  return WaitForTimer([latest](MonoTime t) { return t <= latest; }, 1, limit);
}

}  // namespace mq

// Clock: wall time (UTC), monotonic time and timers.
//
// Every timed wait of the program goes through a Clock, so that tests can run seconds-long
// budgets in microseconds with FakeClock. RealClock() is the process clock; its timers run
// their callbacks on one shared timer thread. FakeClock runs due callbacks on the thread
// that advances it.
//
// Timer callbacks must not block. Stopping a timer never waits for a callback that is already
// running; a callback must therefore hold what it uses (a weak or shared pointer), not borrow.
//
// Thread-safety: all members are safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace mq {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Timer {
 public:
  virtual ~Timer() = default;
  // Prevents the callback from running; true when it had not run yet. Never waits.
  virtual bool Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() const = 0;
  virtual MonoTime Monotonic() const = 0;
  // Runs `fn` once after `d` of monotonic time unless the returned timer is stopped or
  // destroyed first. A non-positive `d` fires as soon as possible (never synchronously).
  virtual std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) = 0;
};

// The process clock (system_clock and steady_clock).
std::shared_ptr<Clock> RealClock();

// A clock that moves only when a test advances it. Wall and monotonic time move together.
class FakeClock : public Clock, public std::enable_shared_from_this<FakeClock> {
 public:
  // Starts at 2026-01-01T00:00:00Z unless told otherwise.
  static std::shared_ptr<FakeClock> Create();
  static std::shared_ptr<FakeClock> Create(WallTime start);

  WallTime Now() const override;
  MonoTime Monotonic() const override;
  std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override;

  // Moves time forward by `d`, running every timer that falls due, in order of their due
  // time, on the calling thread (each at its own due time as seen by Now()). Time never moves
  // backwards: when another Advance (on another thread, or from inside a timer callback) has
  // already gone past this call's target, this call only runs what is due and leaves the time.
  void Advance(Duration d);
  // Sets the wall time without moving monotonic time (a user changing the system clock).
  void SetWall(WallTime t);

  // Timers armed and not yet fired or stopped: the number of parked waiters. Internal
  // deadlines (contexts, streams, shared loads) are timers too, so a count of all of them is
  // fragile; prefer the targeted waits below.
  size_t PendingTimers() const;
  // Blocks (in real time, up to `limit`) until at least `n` timers are pending; tests use it
  // to know that the code under test has parked before they advance time.
  bool WaitForTimers(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Targeted waits: block (in real time, up to `limit`) until a pending timer matches, so a
  // test can wait for the one waiter it means regardless of the other deadlines armed around
  // it. A waiter is recognised by the monotonic time it is due at: a SleepFor(ctx, 5s) armed
  // at T parks a timer due at exactly T + 5s.
  //
  //   clock->WaitForTimerAt(clock->Monotonic() + 5s);   // the 5 s retry pause has parked
  //   clock->WaitForTimerBy(clock->Monotonic() + 1s);   // something will fire within 1 s
  //
  // At least `n` pending timers due at exactly `due`.
  bool WaitForTimerAt(MonoTime due, size_t n = 1,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // A pending timer due at or before `latest`.
  bool WaitForTimerBy(MonoTime latest,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // At least `n` pending timers whose due time satisfies `match`.
  bool WaitForTimer(const std::function<bool(MonoTime due)>& match, size_t n = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  explicit FakeClock(WallTime start);
  class FakeTimer;
  bool stop(std::pair<MonoTime, uint64_t> key);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  WallTime wall_;
  MonoTime mono_;
  uint64_t nextId_ = 1;
  // Keyed by (due, id) so equal due times fire in the order they were armed.
  std::map<std::pair<MonoTime, uint64_t>, std::function<void()>> timers_;
};

}  // namespace mq

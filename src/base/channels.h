// Channels of the runtime layer: the few shapes of hand-over the program's loops use.
//
//   Latest<T>          one slot with the newest value and a revision counter
//   Signal             a wake-up; several notifications before a take merge into one
//   DropOldestQueue<T> a bounded FIFO that drops its oldest entry when full, counting drops
//   Semaphore          a counting semaphore whose waits end with the caller's context
//   Inbox              one loop's wait for the first of several sources, its timers or the end
//                      of its context
//   WaitUntil          a condition-variable wait that also ends with a Context, for types
//                      that keep their own mutex (a broadcast wake-up is notify_all on it)
//
// Every blocking wait takes a Context and ends with the context's error when it ends first.
// No wait has a time-out of its own: deadlines come from the context, and Inbox timers run on
// the context's Clock, so FakeClock tests need no sleeping.
//
// An Inbox does not own its sources: it is told of new content through a weak link, and the
// loop takes the content from the source itself (Take, TryPop, ...). A wake-up may therefore
// find its source already empty; loops treat that as nothing to do. A Signal watched by an
// Inbox delivers its wake-ups to the inbox instead of keeping them itself.
//
// Lifetime: producers notify after they unlock (so a woken waiter never blocks on the producer's
// lock), which means a producer's call may still be touching the channel after the waiter has
// seen the value. A channel must therefore outlive every producer's call, not only the wait:
// destroy it only after its producers have returned (join their threads or tasks first; in a
// test, declare what a background task uses before the task's owner).
//
// Thread-safety: every member of Latest, Signal, DropOldestQueue and Semaphore is safe from any
// thread. An Inbox is waited on by one loop; its Post, Arm and Disarm are safe from any thread,
// and its sources may be fed from any thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace mq {

class Inbox;

// Blocks on `cv` (with `lk` holding its mutex) until `pred()` holds or `ctx` ends; true when
// `pred()` held, false when the context ended first. `pred` is evaluated under the lock, and
// the lock is held on return, so a true result means `pred()` holds now. Whoever changes what
// `pred` reads does so under the same mutex and then notifies `cv` (notify_all when several
// waiters may want different things). The context's end is watched through OnDone, so
// deadlines pass through the context's Clock. Never end `ctx` while holding this mutex: the
// wake-up takes it.
template <class Pred>
bool WaitUntil(const Context& ctx, std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
               Pred pred) {
  for (;;) {
    if (pred()) return true;
    if (ctx.Done()) return false;
    std::mutex* m = lk.mutex();
    // Registered unlocked: on an already ended context the callback runs here at once.
    lk.unlock();
    OnDoneRegistration reg = ctx.OnDone([m, &cv] {
      std::lock_guard g(*m);  // orders the wake-up after the waiter's check
      cv.notify_all();
    });
    lk.lock();
    while (!pred() && !ctx.Done()) cv.wait(lk);
    // The registration may wait for a running callback, which takes the lock.
    lk.unlock();
    reg.Reset();
    lk.lock();
  }
}

namespace detail {

// The pending bits of one Inbox; sources and timers hold it weakly.
struct InboxCore {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t pending = 0;
  unsigned nextId = 0;
  uint64_t timers = 0;                 // the Ids that are timers
  std::array<uint64_t, 64> armings{};  // per timer: the number of the current arming

  void set(uint64_t bits) {
    {
      std::lock_guard lk(mu);
      pending |= bits;
    }
    cv.notify_all();
  }
};

// The inboxes watching one source; guarded by the source's own mutex.
class Watchers {
 public:
  void add(std::weak_ptr<InboxCore> core, uint64_t bit) {
    std::erase_if(list_, [](const auto& w) { return w.first.expired(); });
    list_.emplace_back(std::move(core), bit);
  }
  // True when at least one inbox was told.
  bool notify() const {
    bool any = false;
    for (const auto& [weak, bit] : list_) {
      if (auto core = weak.lock()) {
        core->set(bit);
        any = true;
      }
    }
    return any;
  }

 private:
  std::vector<std::pair<std::weak_ptr<InboxCore>, uint64_t>> list_;
};

}  // namespace detail

// One slot holding the newest value. Each Put replaces the value (the older one is taken out
// first, so no reader can see it after the newer one) and advances the revision; revisions
// start at 0 (nothing put yet) and only grow.
template <class T>
class Latest {
 public:
  struct Entry {
    uint64_t revision;
    T value;
  };

  // Stores `v` as the newest value; returns its revision.
  uint64_t Put(T v) {
    std::optional<T> old;
    uint64_t rev;
    {
      std::lock_guard lk(mu_);
      old = std::move(value_);
      value_.emplace(std::move(v));
      rev = ++revision_;
      watchers_.notify();
    }
    cv_.notify_all();
    return rev;  // `old` is destroyed outside the lock
  }

  // The newest value without taking it out.
  std::optional<Entry> Get() const {
    std::lock_guard lk(mu_);
    if (!value_) return std::nullopt;
    return Entry{revision_, *value_};
  }

  // Takes the newest value out; the slot stays empty until the next Put.
  std::optional<Entry> Take() {
    std::lock_guard lk(mu_);
    if (!value_) return std::nullopt;
    Entry e{revision_, std::move(*value_)};
    value_.reset();
    return e;
  }

  // Waits until the slot holds a value newer than `revision` and returns it (not taken out).
  Result<Entry> WaitNewer(const Context& ctx, uint64_t revision) const {
    std::unique_lock lk(mu_);
    if (!WaitUntil(ctx, lk, cv_, [&] { return value_ && revision_ > revision; })) {
      return ctx.Err();
    }
    return Entry{revision_, *value_};
  }

  // The revision of the last Put (0 before any).
  uint64_t Revision() const {
    std::lock_guard lk(mu_);
    return revision_;
  }

 private:
  friend class Inbox;
  void attach(std::weak_ptr<detail::InboxCore> core, uint64_t bit) {
    std::lock_guard lk(mu_);
    watchers_.add(core, bit);
    if (value_) {
      if (auto c = core.lock()) c->set(bit);
    }
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<T> value_;
  uint64_t revision_ = 0;
  detail::Watchers watchers_;
};

// A merging wake-up: any number of Notify calls before a take count as one.
class Signal {
 public:
  void Notify();
  // Takes a pending wake-up; false when there was none.
  bool TryTake();
  // Waits for a wake-up and takes it.
  Status Wait(const Context& ctx);

 private:
  friend class Inbox;
  void attach(std::weak_ptr<detail::InboxCore> core, uint64_t bit);

  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  detail::Watchers watchers_;
};

// A bounded FIFO. Pushing into a full queue drops the oldest entry and counts it.
template <class T>
class DropOldestQueue {
 public:
  // A capacity below 1 is taken as 1.
  explicit DropOldestQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // Appends `v`; false when the oldest entry was dropped to make room.
  bool Push(T v) {
    std::optional<T> dropped;
    {
      std::lock_guard lk(mu_);
      if (items_.size() >= capacity_) {
        dropped = std::move(items_.front());
        items_.pop_front();
        ++dropped_;
      }
      items_.push_back(std::move(v));
      watchers_.notify();
    }
    cv_.notify_one();
    return !dropped.has_value();
  }

  std::optional<T> TryPop() {
    std::lock_guard lk(mu_);
    return popLocked();
  }

  // Takes every entry, oldest first.
  std::vector<T> TakeAll() {
    std::lock_guard lk(mu_);
    std::vector<T> out;
    out.reserve(items_.size());
    for (T& v : items_) out.push_back(std::move(v));
    items_.clear();
    return out;
  }

  // Waits for an entry and takes the oldest.
  Result<T> Pop(const Context& ctx) {
    std::unique_lock lk(mu_);
    if (!WaitUntil(ctx, lk, cv_, [&] { return !items_.empty(); })) return ctx.Err();
    return std::move(*popLocked());
  }

  size_t Size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }
  // Entries dropped so far to make room.
  uint64_t Dropped() const {
    std::lock_guard lk(mu_);
    return dropped_;
  }

 private:
  friend class Inbox;
  void attach(std::weak_ptr<detail::InboxCore> core, uint64_t bit) {
    std::lock_guard lk(mu_);
    watchers_.add(core, bit);
    if (!items_.empty()) {
      if (auto c = core.lock()) c->set(bit);
    }
  }
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    return v;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  uint64_t dropped_ = 0;
  detail::Watchers watchers_;
};

// A counting semaphore. Waiters are not queued in order: a released permit goes to whichever
// waiter wakes first.
class Semaphore {
 public:
  explicit Semaphore(int64_t permits) : permits_(permits) {}

  // Takes one permit, waiting while there is none; the context's error if it ends first.
  Status Acquire(const Context& ctx);
  bool TryAcquire();
  void Release();
  int64_t Available() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t permits_;
};

// The wait of one loop. Each source, event or timer gets an Id (at most 64 per inbox); Wait
// returns the set of those that became pending since the last Wait, or the context's error
// once it has ended (the end wins over pending sources).
class Inbox {
 public:
  using Id = unsigned;

  class Events {
   public:
    bool Has(Id id) const { return id < 64 && (bits_ >> id) & 1U; }
    bool Empty() const { return bits_ == 0; }
    uint64_t bits() const { return bits_; }

   private:
    friend class Inbox;
    explicit Events(uint64_t bits) : bits_(bits) {}
    uint64_t bits_;
  };

  explicit Inbox(Context ctx);
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Sources: the Id becomes pending when the source gets new content (at once when it already
  // holds some). The source may be destroyed before the inbox.
  Id Watch(Signal& s) {
    Id id = newId();
    s.attach(core_, bitOf(id));
    return id;
  }
  template <class T>
  Id Watch(Latest<T>& l) {
    Id id = newId();
    l.attach(core_, bitOf(id));
    return id;
  }
  template <class T>
  Id Watch(DropOldestQueue<T>& q) {
    Id id = newId();
    q.attach(core_, bitOf(id));
    return id;
  }

  // A plain event that producers make pending with Post.
  Id AddEvent() { return newId(); }
  void Post(Id event);

  // A re-armable timer on the context's clock. Arming stops an earlier arming of the same timer
  // and discards its expiry even when it already fired and was not yet taken by Wait.
  Id AddTimer();
  void Arm(Id timer, Duration after);
  void ArmAt(Id timer, MonoTime due);
  void Disarm(Id timer);

  // Waits for the first pending Id or the end of the context.
  Result<Events> Wait();
  // Takes what is pending without waiting (possibly nothing).
  Events Poll();

  const Context& context() const { return ctx_; }

 private:
  Id newId();
  static uint64_t bitOf(Id id) { return uint64_t{1} << id; }

  Context ctx_;
  std::shared_ptr<detail::InboxCore> core_;
  std::mutex timerMu_;  // serialises Arm and Disarm; taken before core_->mu
  std::array<std::unique_ptr<Timer>, 64> armed_;
  OnDoneRegistration done_;
};

}  // namespace mq

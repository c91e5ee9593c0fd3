// Epoch: test again under the lock before applying.
//
// Work that runs without a lock (a network read, say) may finish after the state it was meant
// for has been reset: a read of the account that began before a log-out must not store the old
// account afterwards. The owner keeps an Epoch beside the state it protects, under the same
// lock; every reset advances it. A reader takes a ticket under the lock before it starts, drops
// the lock for the slow part, then applies its answer through ApplyIfCurrent under the lock
// again, which runs the update only when nothing reset the state in between. The reader still
// has its own answer to return either way.
//
//   Epoch::Ticket t;
//   { std::lock_guard lk(mu_); t = epoch_.Take(); }
//   auto answer = slowRead();
//   { std::lock_guard lk(mu_); epoch_.ApplyIfCurrent(t, [&] { cached_ = answer; }); }
//
// Thread-safety: none of its own. Every member is called with the owner's lock held; the
// ticket itself is a plain value that may travel between threads.
#pragma once

#include <cstdint>
#include <utility>

namespace mq {

class Epoch {
 public:
  class Ticket {
   public:
    Ticket() = default;
    friend bool operator==(Ticket, Ticket) = default;
    // For keying per-epoch work (one shared load per epoch, say).
    uint64_t value() const { return value_; }

   private:
    friend class Epoch;
    explicit Ticket(uint64_t v) : value_(v) {}
    uint64_t value_ = 0;
  };

  Ticket Take() const { return Ticket(value_); }
  // Invalidates every ticket taken so far.
  void Advance() { ++value_; }
  bool IsCurrent(Ticket t) const { return t.value_ == value_; }

  // Runs `apply` when no Advance happened since `t` was taken; true when it ran.
  template <class F>
  bool ApplyIfCurrent(Ticket t, F&& apply) {
    if (!IsCurrent(t)) return false;
    std::forward<F>(apply)();
    return true;
  }

 private:
  uint64_t value_ = 0;
};

}  // namespace mq

// EventSubscription: the record that starts, stops and retries one event watcher (the phase
// and lobby watcher, the champ-select watcher). A watch that ended by itself is not restarted
// under the same connection within 60 s of its end; callbacks carry the sequence of their
// watch and are ignored once it is no longer current. The watchers' sync steps, callbacks and
// the champ-select refresh are engine operations (engine_internal.h, watchers.cc).
//
// Thread-safety: every member takes the record's own mutex, inside the engine's lock; Wake()
// is a merging signal the run loop waits on.
#pragma once

#include <mutex>
#include <optional>

#include "base/channels.h"
#include "base/context.h"

namespace mq::engine {

inline constexpr std::chrono::seconds kWatchRetry{60};

class EventSubscription {
 public:
  struct Started {
    Context ctx;
    CancelFunc cancel;
    uint64_t sequence = 0;
  };
  std::optional<Started> Begin(const Context& ctx, uint64_t version, MonoTime now);
  void Finish(uint64_t version, uint64_t sequence, MonoTime now, bool invalidate);
  void Stop(bool resetRetry);
  void ResetRetry();
  bool Current(uint64_t sequence) const;
  bool Running() const;
  void Notify() { wake_.Notify(); }
  Signal& Wake() { return wake_; }

 private:
  mutable std::mutex mu_;
  std::optional<CancelFunc> cancel_;
  uint64_t version_ = 0;
  uint64_t sequence_ = 0;
  std::optional<MonoTime> retry_;
  Signal wake_;
};

}  // namespace mq::engine

// Snapshot publication: the copy rule every reader gets (Clone), and the publisher that
// queues copies (at most 32, the oldest undelivered dropped) for its delivery task, which
// hands them in order to the change callback.
//
// The delivery task is started with the publisher when a callback is given and is joined when
// the publisher is shut down or destroyed; a publisher without a callback publishes nothing.
//
// Thread-safety: Publish is called with the engine's write lock held (the publisher's lock
// comes after it); the callback runs on the delivery task, never under the engine's lock.
// Metrics needs no lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "base/channels.h"
#include "base/json_write.h"
#include "base/task_group.h"
#include "core/session.h"

namespace mq::engine {

inline constexpr size_t kPublicationQueue = 32;
inline constexpr std::chrono::minutes kFreshHistory{5};

using SnapshotCallback = std::function<void(const core::Snapshot&)>;

struct PublicationMetrics {
  uint64_t sent = 0;
  uint64_t dropped = 0;
  uint64_t delivered = 0;
};
json::Out ToJson(const PublicationMetrics& m);

// The publication copy: new row and match lists (records behind shared pointers are shared),
// the counts of known and ready rows, and ready or empty histories marked stale unless read
// under this connection within 5 minutes while connected.
core::Snapshot Clone(const core::Snapshot& in, WallTime now);

class SnapshotPublisher {
 public:
  explicit SnapshotPublisher(SnapshotCallback onChange);
  ~SnapshotPublisher();

  bool Enabled() const;
  void Publish(core::Snapshot copy);
  PublicationMetrics Metrics() const;
  // Ends and joins the delivery task; copies not yet delivered are dropped.
  void Shutdown();

 private:
  void deliver(const Context& ctx);

  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> delivered_{0};
  mutable std::shared_mutex mu_;
  std::unique_ptr<DropOldestQueue<core::Snapshot>> updates_;  // null without a callback
  SnapshotCallback onChange_;
  TaskGroup tasks_;
};

}  // namespace mq::engine

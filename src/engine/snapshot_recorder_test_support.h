// Test support: every snapshot an engine publishes, kept in order, and waits (in real time,
// bounded) for the latest one to satisfy a test's condition.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "core/session.h"

namespace mq::engine {

// How long a test waits for a publication it needs before it fails. Only a safety net for a
// hang: the wait ends as soon as the publication is there, and a loaded machine running the
// sanitizer builds can take many seconds for a step that takes milliseconds alone.
inline constexpr std::chrono::seconds kPublicationWait{120};

class SnapshotRecorder {
 public:
  void Add(const core::Snapshot& s) {
    std::lock_guard lk(mu_);
    all_.push_back(s);
    cv_.notify_all();
  }
  core::Snapshot WaitFor(const std::function<bool(const core::Snapshot&)>& pred, const char* what) {
    std::unique_lock lk(mu_);
    bool ok = cv_.wait_for(lk, kPublicationWait,
                           [&] { return !all_.empty() && pred(all_.back()); });
    if (all_.empty()) {
      ADD_FAILURE() << "no snapshot " << what << "; none published";
      return {};
    }
    EXPECT_TRUE(ok) << "no snapshot " << what << "; last stage " << all_.back().stage
                    << " phase " << all_.back().phase << " message " << all_.back().message;
    return all_.back();
  }
  // Like WaitFor, but gives up quietly after `limit`.
  bool Within(const std::function<bool(const core::Snapshot&)>& pred,
              std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return !all_.empty() && pred(all_.back()); });
  }
  std::vector<core::Snapshot> All() {
    std::lock_guard lk(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<core::Snapshot> all_;
};

}  // namespace mq::engine

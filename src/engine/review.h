// The post-game match review as the publication sees it. Capturing and reading the review of
// a finished game comes later; until then no review is held, so the snapshot carries none.
//
// Thread-safety: Sync and Stop are called with the engine's write lock held; View is safe from
// any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "core/session.h"

namespace mq::engine {

class ReviewState {
 public:
  struct View {
    std::shared_ptr<const core::MatchReview> review;
    uint64_t changes = 0;
  };
  void Sync(const core::Snapshot&) {}
  View Current() const { return {}; }
  void Stop() {}
};

}  // namespace mq::engine

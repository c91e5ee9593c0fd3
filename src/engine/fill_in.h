// The in-game initial fill-in as the engine's loop and rebuild see it: the parent context of
// in-game and background work (the run loop's), and the game a fill-in runs for. The fill-in
// worker itself comes later; until then none runs (game 0, no task).
//
// Thread-safety: called with the engine's write lock held.
#pragma once

#include <cstdint>
#include <optional>

#include "base/context.h"

namespace mq::engine {

class InitialMatchPreparation {
 public:
  void SetParent(const Context& ctx) { parent_ = ctx; }
  // None before the loop runs.
  const std::optional<Context>& ParentContext() const { return parent_; }
  int64_t Game() const { return 0; }
  bool Running(int64_t) const { return false; }
  bool HasTask() const { return false; }
  void Stop() {}

 private:
  std::optional<Context> parent_;
};

}  // namespace mq::engine

// The automation controllers as the engine sees them: the ready-check, post-game and
// team-brief controllers are components of their own below the engine; the engine reaches
// them only through these small interfaces, and runs them as its Run loop says (the two
// runners on tasks of their own for as long as Run runs, the brief stopped on shutdown).
//
// The engine builds the real ready-check and post-game controllers (engine/automation.h)
// unless it is given others; the brief is the Off one below unless the engine is given one
// (engine::TeamBrief). The Off controllers observe nothing, do nothing in the client and report
// no state (the snapshot carries no brief); asked for the page's side, they keep their initial
// state and refuse every choice with "Unsupported".
//
// Thread-safety: Observe, ObservePhase, Hint, ObserveLocked, and the brief's Configure and
// IncludeSelf are called with the engine's write lock held and must not block or call back into
// the engine; Run runs on its own task. The page's side of the ready-check and post-game
// controllers (Configure, Snapshot, Changes, Skip, Cancel) is safe from any task.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apperrors/apperrors.h"
#include "base/channels.h"
#include "base/context.h"
#include "core/session.h"
#include "postgame/controller.h"
#include "readycheck/controller.h"
#include "source/source.h"

namespace mq::engine {

class ReadyCheckController {
 public:
  virtual ~ReadyCheckController() = default;
  // Until ctx ends.
  virtual void Run(const Context& ctx) = 0;
  // The phase a poll read (with the instant it asked) or an event announced (no instant). An
  // empty client, version 0 and phase "" when the connection was replaced or lost.
  virtual void ObservePhase(std::shared_ptr<source::Source> client, uint64_t version,
                            const std::string& phase, std::optional<MonoTime> readAt) = 0;

  // The page's side, as readycheck::Controller has it.
  virtual Status Configure(bool, int) { return apperrors::New("Unsupported"); }
  virtual readycheck::State Snapshot() const { return {}; }
  virtual Latest<readycheck::State>& Changes() { return unchanged_; }
  virtual std::pair<readycheck::State, Error> Skip() {
    return {Snapshot(), apperrors::New("Unsupported")};
  }

 private:
  Latest<readycheck::State> unchanged_;
};

class PostGameController {
 public:
  virtual ~PostGameController() = default;
  virtual void Run(const Context& ctx) = 0;
  // A phase event not yet confirmed by a poll.
  virtual void Hint(uint64_t version, const std::string& phase) = 0;
  // Every publication; an empty client and no snapshot when the connection was replaced or
  // lost.
  virtual void Observe(std::shared_ptr<source::Source> client, const core::Snapshot* snapshot) = 0;

  // The page's side, as postgame::Controller has it.
  virtual Status Configure(bool, bool, int, std::optional<bool>) {
    return apperrors::New("Unsupported");
  }
  virtual void ConfigureSkipHonor(bool) {}
  virtual postgame::State Snapshot() const { return {}; }
  virtual Latest<postgame::State>& Changes() { return unchanged_; }
  virtual std::pair<postgame::State, Error> Cancel() {
    return {Snapshot(), apperrors::New("Unsupported")};
  }

 private:
  Latest<postgame::State> unchanged_;
};

// What the brief needs of the engine's session beyond the snapshot.
struct BriefSession {
  std::string selectionKey;  // the session's selection key, possibly empty
  uint64_t phaseEpoch = 0;
  std::string phaseHint;  // the phase an event announced and no poll has confirmed yet
};

class BriefController {
 public:
  virtual ~BriefController() = default;
  // A change the run loop republishes the snapshot for.
  virtual Signal& Changes() = 0;
  // Every publication (and, with no client and no snapshot, a replaced connection); the
  // answer becomes the snapshot's analysisBrief (absent when null).
  virtual std::shared_ptr<const core::AnalysisBriefState> Observe(
      const Context& parent, std::shared_ptr<source::Source> client,
      const core::Snapshot* snapshot, const BriefSession& session) = 0;
  virtual void Stop() = 0;
  // The page's settings; a controller that cannot post has none to take.
  virtual Status Configure(bool /*enabled*/, std::string_view /*audience*/,
                           bool /*includeSelf*/) {
    return apperrors::New(apperrors::kUnsupported);
  }
  virtual bool IncludeSelf() const { return true; }
};

class OffReadyCheck final : public ReadyCheckController {
 public:
  void Run(const Context& ctx) override { ctx.Wait(); }
  void ObservePhase(std::shared_ptr<source::Source>, uint64_t, const std::string&,
                    std::optional<MonoTime>) override {}
};

class OffPostGame final : public PostGameController {
 public:
  void Run(const Context& ctx) override { ctx.Wait(); }
  void Hint(uint64_t, const std::string&) override {}
  void Observe(std::shared_ptr<source::Source>, const core::Snapshot*) override {}
};

class OffBrief final : public BriefController {
 public:
  Signal& Changes() override { return changes_; }
  std::shared_ptr<const core::AnalysisBriefState> Observe(const Context&,
                                                          std::shared_ptr<source::Source>,
                                                          const core::Snapshot*,
                                                          const BriefSession&) override {
    return nullptr;
  }
  void Stop() override {}

 private:
  Signal changes_;
};

struct Controllers {
  std::shared_ptr<ReadyCheckController> readyCheck;
  std::shared_ptr<PostGameController> postGame;
  std::shared_ptr<BriefController> brief;
};

}  // namespace mq::engine

// The engine's side of the ready-check, post-game and team-brief controllers: adapters that
// give the engine's controller seams (controllers.h) the real controllers of the readycheck,
// postgame and teambrief components. The engine hands over its whole source; the adapters
// probe it for the abilities each controller needs, and build the post-game observation and
// the brief's frame from the snapshot.
//
// The engine's page operations (ConfigureAutoAccept, PostGameStatus, ...) are defined in
// automation.cc too; they reach the controllers through the same seams.
//
// Thread-safety: ObservePhase, Observe and Hint run with the engine's write lock held and only
// take the controller's own lock (engine lock first); Run runs on the runner's task; the
// page's side is safe from any task.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "engine/controllers.h"
#include "postgame/controller.h"
#include "readycheck/controller.h"
#include "teambrief/controller.h"

namespace mq::engine {

class AutoAccept final : public ReadyCheckController {
 public:
  explicit AutoAccept(std::shared_ptr<Clock> clock) : controller_(std::move(clock)) {}
  void Run(const Context& ctx) override { controller_.Run(ctx); }
  void ObservePhase(std::shared_ptr<source::Source> client, uint64_t version,
                    const std::string& phase, std::optional<MonoTime> readAt) override;
  Status Configure(bool enabled, int seconds) override {
    return controller_.Configure(enabled, seconds);
  }
  readycheck::State Snapshot() const override { return controller_.Snapshot(); }
  Latest<readycheck::State>& Changes() override { return controller_.Changes(); }
  std::pair<readycheck::State, Error> Skip() override { return controller_.Skip(); }
  readycheck::Controller& controller() { return controller_; }

 private:
  readycheck::Controller controller_;
};

class PostGame final : public PostGameController {
 public:
  explicit PostGame(std::shared_ptr<Clock> clock, postgame::Timings timing = {})
      : controller_(std::move(clock), timing) {}
  void Run(const Context& ctx) override { controller_.Run(ctx); }
  void Hint(uint64_t version, const std::string& phase) override {
    controller_.Hint(version, phase);
  }
  void Observe(std::shared_ptr<source::Source> client, const core::Snapshot* snapshot) override;
  Status Configure(bool ret, bool queue, int delay, std::optional<bool> skipHonor) override {
    return controller_.Configure(ret, queue, delay, skipHonor);
  }
  void ConfigureSkipHonor(bool enabled) override { controller_.ConfigureSkipHonor(enabled); }
  postgame::State Snapshot() const override { return controller_.Snapshot(); }
  Latest<postgame::State>& Changes() override { return controller_.Changes(); }
  std::pair<postgame::State, Error> Cancel() override { return controller_.Cancel(); }
  postgame::Controller& controller() { return controller_; }

 private:
  postgame::Controller controller_;
};

class TeamBrief final : public BriefController {
 public:
  explicit TeamBrief(std::shared_ptr<Clock> clock, teambrief::Options options = {})
      : controller_(std::move(clock), std::move(options)) {}
  Signal& Changes() override { return controller_.Changes(); }
  std::shared_ptr<const core::AnalysisBriefState> Observe(
      const Context& parent, std::shared_ptr<source::Source> client,
      const core::Snapshot* snapshot, const BriefSession& session) override;
  void Stop() override { controller_.Stop(); }
  Status Configure(bool enabled, std::string_view audience, bool includeSelf) override {
    return controller_.Configure(enabled, audience, includeSelf);
  }
  bool IncludeSelf() const override { return controller_.Snapshot().includeSelf; }
  teambrief::Controller& controller() { return controller_; }

 private:
  teambrief::Controller controller_;
};

// The brief's frame of a snapshot: the champ select's scope (connection, account, selection
// and queue), whether a brief may go out now, and the lines with includeSelf.
teambrief::Frame BriefFrameOf(const core::Snapshot& snapshot, const BriefSession& session,
                              bool includeSelf);

// The observation of a published snapshot: empty unless it is connected; the review counts
// only when it belongs to the same connection and account.
postgame::Observation ObservationOf(const core::Snapshot* snapshot);

struct EngineCore;
// With the engine's write lock held: hands the post-game controller the engine's source and
// snapshot when the snapshot is connected and of the connection the engine holds now; else no
// source and no snapshot, so a snapshot left from a replaced connection (kept until the new
// connection's first commit) never counts as the new connection's, nor revives the old one.
void ObservePostGameLocked(EngineCore& core);

}  // namespace mq::engine

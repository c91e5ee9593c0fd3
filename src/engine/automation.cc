#include "engine/automation.h"

#include <mutex>

#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace mq::engine {

void AutoAccept::ObservePhase(std::shared_ptr<source::Source> client, uint64_t version,
                              const std::string& phase, std::optional<MonoTime> readAt) {
  // The aliasing pointer keeps the whole source alive while the controller holds its ability.
  std::shared_ptr<source::ReadyCheckSource> ready;
  if (auto* ability = source::As<source::ReadyCheckSource>(client.get())) {
    ready = std::shared_ptr<source::ReadyCheckSource>(client, ability);
  }
  if (readAt) {
    controller_.ObserveAt(std::move(ready), version, phase, *readAt);
  } else {
    controller_.Observe(std::move(ready), version, phase);
  }
}

postgame::Observation ObservationOf(const core::Snapshot* snapshot) {
  postgame::Observation o;
  if (snapshot == nullptr || !snapshot->connected) return o;
  o.Version = snapshot->connectionId;
  o.Account = snapshot->selfKey;
  o.Phase = snapshot->phase;
  o.GameID = snapshot->gameId;
  o.QueueID = snapshot->queueId;
  if (const auto& review = snapshot->review; review &&
                                             review->connectionId == snapshot->connectionId &&
                                             review->selfKey == snapshot->selfKey) {
    o.ReviewID = review->gameId;
    o.ReviewState = review->state;
  }
  return o;
}

void PostGame::Observe(std::shared_ptr<source::Source> client, const core::Snapshot* snapshot) {
  postgame::Observation o = ObservationOf(snapshot);
  std::shared_ptr<source::PostGameSource> pg;
  if (o.Version != 0) {
    if (auto* ability = source::As<source::PostGameSource>(client.get())) {
      pg = std::shared_ptr<source::PostGameSource>(client, ability);
    }
  }
  controller_.Observe(std::move(pg), o);
}

void ObservePostGameLocked(EngineCore& core) {
  const core::Snapshot& s = core.snapshot;
  if (s.connected && s.connectionId == core.clientVersion) {
    core.postGame->Observe(core.client, &s);
  } else {
    core.postGame->Observe(nullptr, nullptr);
  }
}

// The page's operations. The ready check is configured without the engine's lock; the post-game
// configuration is applied under it, so that the observation that follows sees the new
// switches before any other publication.

Status Engine::ConfigureAutoAccept(bool enabled, int delaySeconds) {
  return core_->autoAccept->Configure(enabled, delaySeconds);
}

readycheck::State Engine::AutoAcceptStatus() const { return core_->autoAccept->Snapshot(); }

Latest<readycheck::State>& Engine::AutoAcceptChanges() { return core_->autoAccept->Changes(); }

std::pair<readycheck::State, Error> Engine::SkipAutoAccept() { return core_->autoAccept->Skip(); }

Status Engine::ConfigurePostGame(bool ret, bool queue, int delaySeconds,
                                 std::optional<bool> skipHonor) {
  std::unique_lock lk(core_->mu);
  Status s = core_->postGame->Configure(ret, queue, delaySeconds, skipHonor);
  if (s.ok()) ObservePostGameLocked(*core_);
  return s;
}

void Engine::ConfigureSkipHonor(bool enabled) {
  std::unique_lock lk(core_->mu);
  core_->postGame->ConfigureSkipHonor(enabled);
  ObservePostGameLocked(*core_);
}

postgame::State Engine::PostGameStatus() const { return core_->postGame->Snapshot(); }

Latest<postgame::State>& Engine::PostGameChanges() { return core_->postGame->Changes(); }

std::pair<postgame::State, Error> Engine::CancelPostGame() { return core_->postGame->Cancel(); }

}  // namespace mq::engine

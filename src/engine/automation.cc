#include "engine/automation.h"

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

}  // namespace mq::engine

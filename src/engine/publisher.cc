/*
 * Copies snapshots for readers and passes them to a change callback on a separate task. Publish
 * puts each copy into a bounded queue and counts it; deliver takes the copies out one at a time
 * and runs the callback until Pop fails, which ends the task. Without a callback there is neither
 * queue nor task.
 */
#include "engine/publisher.h"

#include <mutex>

#include "core/identity.h"
#include "diagnostics/response_latency.h"

namespace mq::engine {

json::Out ToJson(const PublicationMetrics& m) {
  json::Out o = json::Out::object();
  o["sent"] = m.sent;
  o["dropped"] = m.dropped;
  o["delivered"] = m.delivered;
  return o;
}

core::Snapshot Clone(const core::Snapshot& in, WallTime now) {
  core::Snapshot out = in;  // rows and their match lists are copied with it
  out.knownCount = 0;
  out.readyCount = 0;
  for (core::Participant& p : out.participants) {
    if (core::IsKnownPUUID(p.puuid)) ++out.knownCount;
    bool ready = p.historyState == core::kHistoryReady || p.historyState == core::kHistoryEmpty;
    if (!ready) continue;
    ++out.readyCount;
    const auto& fetched = p.historyMeta.fetchedAt;
    // A fetch time after now does not count as fresh, nor does one exactly five minutes old. A
    // stale flag that is already set stays set.
    bool fresh = in.connected && fetched && *fetched <= now && now - *fetched < kFreshHistory &&
                 p.connectionId == in.connectionId;
    if (!fresh) p.stale = true;
  }
  return out;
}

SnapshotPublisher::SnapshotPublisher(SnapshotCallback onChange) : onChange_(std::move(onChange)) {
  if (!onChange_) return;
  // The queue must exist before the task starts, because deliver uses updates_ without checking
  // it.
  updates_ = std::make_unique<DropOldestQueue<core::Snapshot>>(kPublicationQueue);
  tasks_.Go([this](const Context& ctx) { deliver(ctx); });
}

SnapshotPublisher::~SnapshotPublisher() { Shutdown(); }

void SnapshotPublisher::Shutdown() { tasks_.Shutdown(); }

bool SnapshotPublisher::Enabled() const {
  std::shared_lock lk(mu_);
  return updates_ != nullptr;
}

void SnapshotPublisher::Publish(core::Snapshot copy) {
  std::unique_lock lk(mu_);
  if (!updates_) return;
  sent_.fetch_add(1);
  if (!updates_->Push(std::move(copy))) dropped_.fetch_add(1);
}

PublicationMetrics SnapshotPublisher::Metrics() const {
  return {sent_.load(), dropped_.load(), delivered_.load()};
}

void SnapshotPublisher::deliver(const Context& ctx) {
  for (;;) {
    Result<core::Snapshot> next = updates_->Pop(ctx);
    if (!next.ok()) return;
    // Counted before the callback runs, so the figure includes a copy still being handled.
    delivered_.fetch_add(1);
    for (const core::Participant& p : next->participants) {
      if (p.scout && p.scout->responseId != 0) {
        diagnostics::Responses().Published(p.scout->responseId);
      }
    }
    onChange_(*next);
  }
}

}  // namespace mq::engine

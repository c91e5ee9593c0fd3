#include "engine/scheduler.h"

#include "apperrors/apperrors.h"
#include "base/channels.h"

namespace mq::engine {

Result<Admission> QuerySession::Begin(const Context& parent) {
  {
    std::lock_guard lk(gateMu_);
    if (held_) return apperrors::New("QueryBusy");
    held_ = true;
  }
  CancelableContext q = WithTimeout(parent, kQueryTimeout);
  return Admission{q.ctx, Release([this, cancel = q.cancel] {
                     cancel();
                     {
                       std::lock_guard lk(gateMu_);
                       held_ = false;
                     }
                     gateFree_.notify_all();
                   })};
}

CancelableContext QuerySession::StartHome(const Context& parent) {
  CancelableContext home = WithCancel(parent);
  std::lock_guard lk(mu_);
  homeCancel_ = home.cancel;
  return home;
}

void QuerySession::StopHome() {
  std::optional<CancelFunc> cancel;
  {
    std::lock_guard lk(mu_);
    cancel = homeCancel_;
  }
  // Called outside mu_: the home load's own callbacks run on this thread.
  if (cancel) (*cancel)();
}

Status QuerySession::WaitForIdle(const Context& parent) {
  CancelableContext wait = WithTimeout(parent, kQueryTimeout);
  bool idle;
  {
    std::unique_lock lk(gateMu_);
    idle = WaitUntil(wait.ctx, lk, gateFree_, [&] { return !held_; });
  }
  Error err = idle ? Error{} : wait.ctx.Err();
  wait.cancel();
  if (err) return err;
  return Status{};
}

void RequestScheduler::announceLocked(std::unique_lock<std::mutex>& lk) {
  ++manual_;
  std::optional<CancelFunc> interrupt = automaticCancel_;
  if (!interrupt) return;
  // The holder keeps the slot until it releases it; its read now ends early. Cancelled with
  // the lock let go, because the holder's context callbacks run on this thread.
  lk.unlock();
  (*interrupt)();
  lk.lock();
}

Release RequestScheduler::releaseFor(bool manual) {
  return Release([this, manual] {
    std::lock_guard lk(mu_);
    busy_ = false;
    if (!manual) automaticCancel_.reset();
    signalLocked();
  });
}

Result<Release> RequestScheduler::acquireLocked(std::unique_lock<std::mutex>& lk,
                                                const Context& ctx, bool manual,
                                                std::optional<CancelFunc> interrupt,
                                                bool announced) {
  if (manual && !announced) announceLocked(lk);
  ++waiting_;
  bool got = WaitUntil(ctx, lk, changed_, [&] { return !busy_ && (manual || manual_ == 0); });
  --waiting_;
  if (!got) {
    if (manual) {
      --manual_;
      signalLocked();  // waiting automatic requests look again
    }
    return ctx.Err();
  }
  busy_ = true;
  if (manual) {
    --manual_;
  } else {
    automaticCancel_ = std::move(interrupt);
  }
  return releaseFor(manual);
}

Result<Release> RequestScheduler::AcquireRequest(const Context& ctx, bool manual,
                                                 std::optional<CancelFunc> interrupt) {
  std::unique_lock lk(mu_);
  return acquireLocked(lk, ctx, manual, std::move(interrupt), false);
}

Result<Admission> RequestScheduler::AcquireAutomatic(const Context& ctx) {
  CancelableContext c = WithCancel(ctx);
  Result<Release> slot = AcquireRequest(c.ctx, false, c.cancel);
  if (!slot.ok()) {
    c.cancel();
    return slot.error();
  }
  return Admission{
      c.ctx, Release([release = std::make_shared<Release>(std::move(*slot)), cancel = c.cancel] {
        (*release)();
        cancel();
      })};
}

Result<Admission> RequestScheduler::Acquire(const Context& ctx, bool manual) {
  if (!manual) return AcquireAutomatic(ctx);
  Result<Release> slot = AcquireRequest(ctx, true, std::nullopt);
  if (!slot.ok()) return slot.error();
  return Admission{ctx, std::move(*slot)};
}

Result<Admission> RequestScheduler::acquireLeaderLocked(std::unique_lock<std::mutex>& lk,
                                                        const Context& ctx, Flight& flight) {
  CancelableContext c = WithCancel(ctx);
  ++waiting_;
  bool got =
      WaitUntil(c.ctx, lk, changed_, [&] { return !busy_ && (manual_ == 0 || flight.userJoined); });
  --waiting_;
  if (!got) {
    Error err = c.ctx.Err();
    // A context is never ended under mu_: its wake-ups take it.
    lk.unlock();
    c.cancel();
    lk.lock();
    return err;
  }
  busy_ = true;
  // A load a user waits for is not interrupted by other user requests.
  if (!flight.userJoined) automaticCancel_ = c.cancel;
  return Admission{
      c.ctx, Release([slot = std::make_shared<Release>(releaseFor(false)), cancel = c.cancel] {
        (*slot)();
        cancel();
      })};
}

Result<core::HistoryResult> RequestScheduler::History(const Context& ctx, const std::string& key,
                                                      bool manual, const HistoryLoad& load) {
  std::unique_lock lk(mu_);
  // True while this user caller is counted in manual_ for a flight it joined; the count
  // carries over into its own acquisition so no automatic request slips in between.
  bool announced = false;
  for (;;) {
    auto it = flights_.find(key);
    if (it != flights_.end()) {
      std::shared_ptr<Flight> flight = it->second;
      if (manual && !flight->manualLeader && !announced) {
        // Counted as a waiting user request, which keeps automatic requests out of the slot;
        // the flight's own leader is let in past that count, or it would wait for this user
        // while this user waits for it.
        flight->userJoined = true;
        announceLocked(lk);
        announced = true;
        signalLocked();
      }
      ++waiting_;
      bool finished = WaitUntil(ctx, lk, changed_, [&] { return flight->done; });
      --waiting_;
      if (!finished) {
        if (announced) {
          --manual_;
          signalLocked();
        }
        return ctx.Err();
      }
      const Result<core::HistoryResult>& r = *flight->result;
      if (!r.ok() && !ctx.Done() && (manual || Is(r.error(), ErrorKind::kCanceled))) continue;
      if (announced) {
        --manual_;
        signalLocked();
      }
      return r;
    }

    auto flight = std::make_shared<Flight>();
    flight->manualLeader = manual;
    flights_[key] = flight;
    std::optional<Result<core::HistoryResult>> result;
    std::optional<Admission> admission;
    if (manual) {
      Result<Release> slot = acquireLocked(lk, ctx, true, std::nullopt, announced);
      announced = false;
      if (slot.ok()) {
        admission.emplace(Admission{ctx, std::move(*slot)});
      } else {
        result.emplace(slot.error());
      }
    } else {
      // Waited for without letting the lock go, so that a user joining from now on finds a
      // leader it can promote.
      Result<Admission> slot = acquireLeaderLocked(lk, ctx, *flight);
      if (slot.ok()) {
        admission.emplace(std::move(*slot));
      } else {
        result.emplace(slot.error());
      }
    }
    if (admission) {
      lk.unlock();
      result.emplace(load(admission->ctx));
      admission->release();
      lk.lock();
    }
    auto cur = flights_.find(key);
    if (cur != flights_.end() && cur->second == flight) flights_.erase(cur);
    flight->result = result;
    flight->done = true;
    signalLocked();
    return *result;
  }
}

bool RequestScheduler::Busy() const {
  std::lock_guard lk(mu_);
  return busy_;
}

int RequestScheduler::ManualWaiting() const {
  std::lock_guard lk(mu_);
  return manual_;
}

int RequestScheduler::Waiting() const {
  std::lock_guard lk(mu_);
  return waiting_;
}

size_t RequestScheduler::Flights() const {
  std::lock_guard lk(mu_);
  return flights_.size();
}

}  // namespace mq::engine

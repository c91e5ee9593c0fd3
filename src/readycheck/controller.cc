/*
 * Turns observed game-flow phases into accept sessions that probe the client, count down and send
 * the accept. Configure, Skip and the observers change the shared state under mu_, end or reset
 * the running session, wake the runner and publish. Run then decides afresh whether a session is
 * due and drives it through ReadyRun, whose probes talk to the client without the lock. What a
 * probe learns goes back through syncPhase, recordResponse, beginAccept, recordConfirmed and
 * status, which drop it when the session is no longer current.
 */
#include "readycheck/controller.h"

#include <algorithm>

#include "base/task_group.h"

namespace mq::readycheck {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr Duration kMinProbeSpacing = milliseconds(250);
constexpr Duration kRequestDeadline = milliseconds(800);
constexpr Duration kIdleProbe = seconds(1);
constexpr Duration kPhaseRetry = seconds(1);
constexpr Duration kReadyRetry = milliseconds(500);
constexpr Duration kOpenProbe = milliseconds(500);
constexpr Duration kAfterAttempt = milliseconds(500);
constexpr Duration kCountdownTick = milliseconds(250);
// Counted from the start of the countdown, not from the first request: with the longest delay of 5
// s, about 10 s remain for attempts.
constexpr Duration kAcceptWindow = seconds(15);
constexpr int kMaxAttempts = 3;

constexpr std::string_view kAccepted = "Accepted";
constexpr std::string_view kDeclined = "Declined";

bool answered(const core::ReadyCheck& r) {
  return r.playerResponse == kAccepted || r.playerResponse == kDeclined;
}

// Runs one client call under its own deadline below `ctx`.
template <class F>
auto withDeadline(const Context& ctx, F&& call) {
  // The shorter deadline makes a slow request fail by itself while `ctx` stays live. Callers test
  // `ctx` afterwards to tell the end of the session from a failed request that can be retried.
  CancelableContext c = WithTimeout(ctx, kRequestDeadline);
  auto out = call(c.ctx);
  c.cancel();
  return out;
}

}  // namespace

nlohmann::ordered_json ToJson(const State& s) {
  nlohmann::ordered_json j;
  j["revision"] = s.Revision;
  j["enabled"] = s.Enabled;
  j["delaySeconds"] = s.DelaySeconds;
  j["status"] = s.Status;
  j["dueAt"] = actionlane::FormatDue(s.DueAt);
  return j;
}

bool ValidDelay(int seconds) {
  return seconds == 0 || seconds == 1 || seconds == 3 || seconds == 5;
}

Controller::Controller(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : RealClock()), lane_(clock_) {}

State Controller::Snapshot() const {
  std::lock_guard lk(mu_);
  return state_;
}

void Controller::publishLocked(std::string_view status, WallTime due) {
  state_.Status = std::string(status);
  state_.DueAt = due;
  ++state_.Revision;
  changes_.Put(state_);
}

// Derives the resting status from the other fields, so callers update those first. The order of
// the tests matters: enabled with version 1 and a null client gives "unsupported", while version 0
// gives "waiting" whatever the client is.
void Controller::idleLocked() {
  std::string_view s = !state_.Enabled   ? kStatusOff
                       : version_ == 0   ? kStatusWaiting
                       : !client_        ? kStatusUnsupported
                       : lane_.Blocked() ? kStatusSkipped
                                         : kStatusArmed;
  publishLocked(s, WallTime{});
}

void Controller::resetLocked() {
  terminalResponse_.clear();
  lane_.Reset();
}

bool Controller::currentLocked(actionlane::Session session) const {
  return lane_.Current(session) && state_.Enabled;
}

Status Controller::Configure(bool enabled, int seconds) {
  if (!ValidDelay(seconds)) return NewError(std::string(kErrInvalidDelay));
  std::lock_guard lk(mu_);
  // Setting the same values again must not stop the lane, or a running countdown would start over.
  if (enabled == state_.Enabled && seconds == state_.DelaySeconds) return {};
  // Switching off during a ready check skips that ready check for good, even if the feature
  // comes back on before it ends.
  if (state_.Enabled && !enabled && phase_ == "ReadyCheck") lane_.Block();
  state_.Enabled = enabled;
  state_.DelaySeconds = seconds;
  // A new delay takes effect through a new session: changing 5 to 3 in mid-countdown ends the old
  // one, and the next counts 3 s from its own first pending reading.
  lane_.Stop();
  signal();
  idleLocked();
  return {};
}

std::pair<State, Error> Controller::Skip() {
  std::lock_guard lk(mu_);
  if (state_.Status != kStatusCountdown) {
    return {state_, NewError(std::string(kErrNothingToSkip))};
  }
  lane_.Block();
  lane_.Stop();
  signal();
  idleLocked();
  return {state_, Error()};
}

void Controller::Observe(std::shared_ptr<source::ReadyCheckSource> client, uint64_t version,
                         const std::string& phase) {
  ObserveAt(std::move(client), version, phase, clock_->Monotonic());
}

void Controller::ObserveAt(std::shared_ptr<source::ReadyCheckSource> client, uint64_t version,
                           const std::string& phase, MonoTime at) {
  std::lock_guard lk(mu_);
  observeLocked(std::move(client), version, phase, at);
}

void Controller::observeLocked(std::shared_ptr<source::ReadyCheckSource> client, uint64_t version,
                               const std::string& phase, MonoTime at) {
  if (version == version_ && at < observedAt_) return;  // an older reading never wins
  observedAt_ = at;
  // The time was stored above even when nothing else changed, so a delayed older reading still
  // loses later. A different client under the same version and phase is not adopted.
  if (version == version_ && phase == phase_) return;
  client_ = std::move(client);
  version_ = version;
  phase_ = phase;
  resetLocked();
  signal();
  idleLocked();
}

bool Controller::status(actionlane::Session session, std::string_view status, WallTime due) {
  std::lock_guard lk(mu_);
  if (!currentLocked(session)) return false;
  publishLocked(status, due);
  return true;
}

Controller::SessionView Controller::sessionState(actionlane::Session session) {
  std::lock_guard lk(mu_);
  SessionView v;
  v.ok = currentLocked(session);
  v.skipped = lane_.Blocked();
  v.delay = state_.DelaySeconds;
  return v;
}

bool Controller::syncPhase(actionlane::Session session, const std::string& phase,
                           MonoTime observedAt) {
  std::lock_guard lk(mu_);
  if (!currentLocked(session)) return false;
  if (phase == phase_) {
    observedAt_ = std::max(observedAt_, observedAt);
    return true;
  }
  // The session's own reading counts as an observation of the same connection.
  observeLocked(client_, version_, phase, observedAt);
  return false;
}

bool Controller::recordResponse(actionlane::Session session, const core::ReadyCheck& ready) {
  std::lock_guard lk(mu_);
  if (!currentLocked(session)) return false;
  // terminalResponse_ lives in the controller, so it outlasts a session. After "Accepted", a
  // pending reading in the same phase is taken as another ready check; the reset clears the field,
  // otherwise the next session would reset again on its first read.
  if (core::Pending(ready) && !terminalResponse_.empty()) {
    // A new ready check after an answered one: a fresh session with a fresh countdown.
    resetLocked();
    signal();
    idleLocked();
    return false;
  }
  if (answered(ready)) terminalResponse_ = ready.playerResponse;
  return true;
}

actionlane::Executor::Granted Controller::beginAccept(actionlane::Session session,
                                                      MonoTime started) {
  std::lock_guard lk(mu_);
  if (!currentLocked(session)) return {};
  // The grant and the "accepting" status are made under one lock. A Skip before it makes the
  // ticket stale and no request goes out; a Skip after it is refused.
  actionlane::Executor::Granted g = lane_.Permit(session, started, kAcceptWindow, kMaxAttempts);
  if (g.ok) publishLocked(kStatusAccepting, WallTime{});
  return g;
}

void Controller::recordConfirmed(actionlane::Session session,
                                 const Result<core::ReadyCheck>& ready) {
  std::lock_guard lk(mu_);
  if (ready.ok() && answered(*ready) && currentLocked(session)) {
    terminalResponse_ = ready->playerResponse;
  }
}

// The working record of one accept session; lives on the runner's task only.
class Controller::ReadyRun {
 public:
  ReadyRun(Controller& c, const Context& ctx, source::ReadyCheckSource& client,
           actionlane::Session session, Inbox& inbox, Inbox::Id timer)
      : c_(c), ctx_(ctx), client_(client), session_(session), inbox_(inbox), timer_(timer) {}

  // The first of an event, the timer and the session's end; false for the end.
  bool wait() { return inbox_.Wait().ok(); }

  // One probe; false ends the session.
  bool step() {
    const MonoTime now = c_.clock_->Monotonic();
    // A probe at 0 ms sets nextProbe_ to 250; an event at 100 ms arms the timer for the remaining
    // 150 and makes no request.
    if (nextProbe_ > now) {
      schedule(nextProbe_ - now);  // an early event only moves the timer
      return true;
    }
    nextProbe_ = now + kMinProbeSpacing;
    // The zero instant means that no countdown has begun. After a failure the session keeps
    // probing at the idle rate, so it can still notice a change of phase.
    if (!finished_ && started_ != MonoTime{} && now - started_ > kAcceptWindow) {
      c_.status(session_, kStatusFailed, WallTime{});
      finished_ = true;
    }
    SessionView view = c_.sessionState(session_);
    if (!view.ok) return false;
    bool keep = true;
    std::optional<std::string> phase = readPhase(keep);
    if (!phase) return keep;
    if (*phase == "ReadyCheck") {
      std::optional<core::ReadyCheck> ready = readReady(keep);
      if (!ready) return keep;
      return handleReady(*ready, view.skipped, view.delay);
    }
    schedule(kIdleProbe);
    return true;
  }

 private:
  void schedule(Duration d) { inbox_.Arm(timer_, d); }

  std::optional<std::string> readPhase(bool& keep) {
    // Taken before the request, so an observation the engine makes while it is in flight counts as
    // the newer one.
    const MonoTime at = c_.clock_->Monotonic();
    Result<std::string> phase =
        withDeadline(ctx_, [&](const Context& rc) { return client_.Phase(rc); });
    if (ctx_.Done()) {
      keep = false;
      return std::nullopt;
    }
    if (!phase.ok()) {
      schedule(kPhaseRetry);
      return std::nullopt;
    }
    if (!c_.syncPhase(session_, *phase, at)) {
      keep = false;
      return std::nullopt;
    }
    return *phase;
  }

  std::optional<core::ReadyCheck> readReady(bool& keep) {
    Result<core::ReadyCheck> ready =
        withDeadline(ctx_, [&](const Context& rc) { return client_.ReadyCheck(rc); });
    if (ctx_.Done()) {
      keep = false;
      return std::nullopt;
    }
    if (!ready.ok()) {
      schedule(kReadyRetry);
      return std::nullopt;
    }
    if (!c_.recordResponse(session_, *ready)) return std::nullopt;
    return *ready;
  }

  bool handleReady(const core::ReadyCheck& ready, bool skipped, int delay) {
    const MonoTime now = c_.clock_->Monotonic();
    // Comes before the skip test, so an answer is reported even when the skip flag is set.
    if (answered(ready)) {
      if (!finished_) {
        c_.status(session_, ready.playerResponse == kAccepted ? kStatusAccepted : kStatusManual,
                  WallTime{});
      }
      finished_ = true;
      schedule(kIdleProbe);
    } else if (skipped || finished_) {
      schedule(kIdleProbe);
    } else if (core::Pending(ready)) {
      // The countdown starts at the first pending reading and is not restarted by later ones. The
      // monotonic due_ decides when to send; dueWall_ is published for readers, so a changed wall
      // clock does not shift the accept.
      if (started_ == MonoTime{}) {
        started_ = now;
        due_ = started_ + seconds(delay);
        dueWall_ = c_.clock_->Now() + seconds(delay);
        c_.status(session_, kStatusCountdown, dueWall_);
      }
      if (now >= due_) return dispatch();
      schedule(std::min(due_ - now, kCountdownTick));
    } else {
      schedule(kOpenProbe);
    }
    return true;
  }

  bool dispatch() {
    actionlane::Executor::Granted g = c_.beginAccept(session_, started_);
    if (!g.ok) return false;
    // The outcome of the request is not used: the read below decides.
    (void)withDeadline(ctx_, [&](const Context& rc) { return client_.AcceptReadyCheck(rc); });
    if (ctx_.Done()) return false;
    Result<core::ReadyCheck> ready =
        withDeadline(ctx_, [&](const Context& rc) { return client_.ReadyCheck(rc); });
    if (ctx_.Done()) return false;
    c_.recordConfirmed(session_, ready);
    if (ready.ok() && answered(*ready)) {
      c_.status(session_, ready->playerResponse == kAccepted ? kStatusAccepted : kStatusManual,
                WallTime{});
      finished_ = true;
    } else if (ready.ok() && core::Pending(*ready) && g.attempt < kMaxAttempts) {
      // The next probe sends the next attempt.
    } else {
      // Reached on the third attempt without an answer, and on an earlier attempt whose confirming
      // read fails or shows neither an answer nor a pending check. With kMaxAttempts 3, attempts 1
      // and 2 may fall through above.
      c_.status(session_, kStatusFailed, WallTime{});
      finished_ = true;
    }
    schedule(kAfterAttempt);
    return true;
  }

  Controller& c_;
  const Context& ctx_;
  source::ReadyCheckSource& client_;
  const actionlane::Session session_;
  Inbox& inbox_;
  const Inbox::Id timer_;
  MonoTime due_{};
  WallTime dueWall_{};
  MonoTime started_{};
  MonoTime nextProbe_{};
  bool finished_ = false;
};

void Controller::runSession(const Context& ctx,
                            const std::shared_ptr<source::ReadyCheckSource>& client,
                            actionlane::Session session) {
  Signal eventWake;
  TaskGroup watchers(ctx);
  if (auto* events = dynamic_cast<source::ReadyCheckEventSource*>(client.get())) {
    // The watcher holds the source for as long as it runs; its end is not reported.
    watchers.Go([client, events, &eventWake](const Context& wctx) {
      (void)events->WatchReadyCheck(wctx, [&eventWake] { eventWake.Notify(); });
    });
  }
  {
    Inbox inbox(ctx);
    inbox.Watch(eventWake);
    Inbox::Id timer = inbox.AddTimer();
    inbox.Arm(timer, Duration::zero());
    ReadyRun run(*this, ctx, *client, session, inbox, timer);
    while (run.wait() && run.step()) {
    }
    inbox.Disarm(timer);
  }
  // The watcher's callback uses eventWake, so the group is shut down before that local goes away.
  watchers.Shutdown();
}

void Controller::Run(const Context& ctx) {
  Inbox inbox(ctx);
  inbox.Watch(wake_);
  for (;;) {
    if (ctx.Done()) break;
    std::shared_ptr<source::ReadyCheckSource> client;
    actionlane::Executor::Started started;
    {
      std::lock_guard lk(mu_);
      // The runner takes its own reference under the lock, because an observation may replace
      // client_ during the session.
      if (state_.Enabled && client_ && (phase_ == "Matchmaking" || phase_ == "ReadyCheck")) {
        started = lane_.Start(ctx, Duration::zero());
        client = client_;
      }
    }
    if (started.ok) {
      runSession(started.ctx, client, started.session);
      std::lock_guard lk(mu_);
      lane_.Finish(started.session);
    }
    // mu_ was released at the end of the block above, so observers can get in while the runner
    // sleeps; after a wake the conditions are tested anew.
    if (!inbox.Wait().ok()) break;
  }
  std::lock_guard lk(mu_);
  lane_.Stop();
  signal();
  // Enabled is left as it was: the status tells that no runner is active, not that the user
  // switched the feature off.
  publishLocked(kStatusOff, WallTime{});
}

}  // namespace mq::readycheck

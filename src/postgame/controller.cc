/*
 * Drives the steps after a game: skipping the honor ballot, continuing past the missions,
 * returning to the lobby and starting the next search. Observe remembers the running game and
 * makes a job of it once the game is over; Run picks the job up, and runTask probes the client's
 * phase repeatedly, handing each probe to a PostGameRun. State shared between threads sits behind
 * mu_, while a run's own progress belongs to the runner. Stopping drops job_, which the runner
 * notices through status and taskState, so an outdated run can publish nothing more.
 */
#include "postgame/controller.h"

#include <type_traits>

#include "apperrors/apperrors.h"
#include "source/client_actions.h"

namespace mq::postgame {
namespace {

constexpr std::string_view kLobby = "Lobby";
constexpr std::string_view kWaitingForStats = "WaitingForStats";
constexpr std::string_view kPreEndOfGame = "PreEndOfGame";
constexpr std::string_view kEndOfGame = "EndOfGame";
constexpr int kMaxHonorReads = 24;
constexpr int kMaxSequenceReads = 12;

bool endOfGame(std::string_view phase) { return phase == kPreEndOfGame || phase == kEndOfGame; }

// "unavailable" settles the wait as well, so a review that cannot be had does not hold the job
// until the settlement time.
bool settledState(std::string_view review) { return review == "ready" || review == "unavailable"; }

// An instant as both clocks see it: the monotonic reading decides, the wall reading is what
// the page is shown. Zero until set.
struct Instant {
  MonoTime mono{};
  WallTime wall{};
  bool zero() const { return mono == MonoTime{}; }
};

}  // namespace

nlohmann::ordered_json ToJson(const State& s) {
  nlohmann::ordered_json j;
  j["skipHonor"] = s.SkipHonor;
  j["revision"] = s.Revision;
  j["returnEnabled"] = s.ReturnEnabled;
  j["queueEnabled"] = s.QueueEnabled;
  j["delaySeconds"] = s.DelaySeconds;
  j["status"] = s.Status;
  j["dueAt"] = actionlane::FormatDue(s.DueAt);
  return j;
}

bool ValidDelay(int seconds) {
  return seconds == 5 || seconds == 10 || seconds == 15 || seconds == 20;
}

// The lobby counts too: a user who went back by hand can still get the re-queue.
bool completion(std::string_view phase) {
  return phase == kWaitingForStats || phase == kPreEndOfGame || phase == kEndOfGame ||
         phase == kLobby;
}

bool searching(std::string_view phase) {
  return phase == "Matchmaking" || phase == "ReadyCheck" || phase == "ChampSelect" ||
         phase == "GameStart";
}

// A null clock falls back to the real one. lane_ is built from clock_ and not from the parameter,
// which may have been moved from by then.
Controller::Controller(std::shared_ptr<Clock> clock, Timings timing)
    : clock_(clock ? std::move(clock) : RealClock()), timing_(timing), lane_(clock_) {}

State Controller::Snapshot() const {
  std::lock_guard lk(mu_);
  return state_;
}

// The caller holds mu_. An unchanged status and due time publish nothing, so a countdown repeated
// on every probe with the same due time keeps its revision, say 4; the next new status goes out as
// 5.
void Controller::publishLocked(std::string_view status, WallTime due) {
  if (state_.Status == status && state_.DueAt == due) return;
  state_.Status = std::string(status);
  state_.DueAt = due;
  ++state_.Revision;
  changes_.Put(state_);
}

bool Controller::anySwitchLocked() const {
  return state_.ReturnEnabled || state_.QueueEnabled || state_.SkipHonor;
}

void Controller::idleLocked() {
  publishLocked(anySwitchLocked() ? kStatusArmed : kStatusOff, WallTime{});
}

// The caller holds mu_. With job_ reset, status and taskState refuse the runner, whose own
// reference keeps the Task alive until it returns. The signal cuts a pause short so that it
// notices soon.
void Controller::stopLocked(std::string_view status) {
  lane_.Stop();
  job_.reset();
  publishLocked(status, WallTime{});
  signal();
}

Status Controller::Configure(bool ret, bool queue, int delay, std::optional<bool> skipHonor) {
  // The delay is checked first, even with re-queueing off, so a bad value changes nothing.
  if (!ValidDelay(delay)) return NewError(std::string(kErrInvalidDelay));
  std::lock_guard lk(mu_);
  const bool skip = skipHonor.value_or(state_.SkipHonor);
  // Repeating the current settings must not disturb a running countdown. A real change cancels the
  // job, so no run carries on with switches or a delay other than those it began with.
  if (ret == state_.ReturnEnabled && queue == state_.QueueEnabled && delay == state_.DelaySeconds &&
      skip == state_.SkipHonor) {
    return {};
  }
  stopLocked(kStatusCancelled);
  state_.ReturnEnabled = ret;
  state_.QueueEnabled = queue;
  state_.DelaySeconds = delay;
  state_.SkipHonor = skip;
  state_.Status.clear();  // the next publication is never suppressed
  idleLocked();
  return {};
}

void Controller::ConfigureSkipHonor(bool enabled) {
  std::lock_guard lk(mu_);
  if (enabled == state_.SkipHonor) return;
  stopLocked(kStatusCancelled);
  state_.SkipHonor = enabled;
  state_.Status.clear();
  idleLocked();
}

// attempted_ keeps the game's id, so later observations of the same finished game do not start the
// cancelled job again.
std::pair<State, Error> Controller::Cancel() {
  std::lock_guard lk(mu_);
  if (!job_) return {state_, NewError(std::string(kErrNothingToCancel))};
  stopLocked(kStatusCancelled);
  return {state_, Error()};
}

void Controller::Observe(std::shared_ptr<source::PostGameSource> client, const Observation& o) {
  std::lock_guard lk(mu_);
  // An empty account on the same version is not taken as a change; the next check cancels the job
  // for it but leaves version_ and account_ as they are.
  if (o.Version != version_ || (!o.Account.empty() && o.Account != account_)) {
    stopLocked(kStatusCancelled);
    candidate_.reset();
    attempted_ = 0;
    version_ = o.Version;
    account_ = o.Account;
    idleLocked();
  }
  if (!client || o.Version == 0 || o.Account.empty()) {
    if (job_) stopLocked(kStatusCancelled);
    candidate_.reset();
    return;
  }
  // Seeing the same game again changes nothing. A new id, say 42 after 41, stops a job left over
  // from 41 and clears attempted_ so that 42 gets its own.
  if (o.Phase == "InProgress" && o.GameID > 0 && o.QueueID > 0) {
    if (!candidate_ || candidate_->id != o.GameID) {
      stopLocked(kStatusArmed);
      candidate_ = Game{o.Version, o.Account, o.GameID, o.QueueID};
      attempted_ = 0;
      idleLocked();
    }
    return;
  }
  if (job_) {
    if (!completion(o.Phase)) {
      stopLocked(searching(o.Phase) ? kStatusQueued : kStatusCancelled);
    } else if (o.ReviewID == job_->game.id) {
      // Only the review of the job's own game may end its wait for the result; one of an earlier
      // game is ignored.
      settled_ = settledState(o.ReviewState);
    }
    return;
  }
  if (!completion(o.Phase)) {
    candidate_.reset();
    return;
  }
  // A job needs a game seen in progress and a review that names it. attempted_ then blocks a
  // second job: once the job for game 42 has ended, more end-of-game observations of 42 start
  // nothing.
  if (anySwitchLocked() && candidate_ && candidate_->id != attempted_ &&
      o.ReviewID == candidate_->id) {
    attempted_ = candidate_->id;
    // The start time is the base of the settlement wait. The session stays empty until Run starts
    // the job.
    job_ = std::make_shared<Task>(Task{*candidate_, std::move(client), clock_->Monotonic(), {}});
    settled_ = settledState(o.ReviewState);
    publishLocked(kStatusWaitingResult, WallTime{});
    signal();
  }
}

// A hint carries no game id, so it can wake or end a job but never starts one. A hint for another
// version is ignored.
void Controller::Hint(uint64_t version, const std::string& phase) {
  std::lock_guard lk(mu_);
  if (version != version_) return;
  if (phase == "None") candidate_.reset();
  if (!job_) return;
  if (completion(phase)) {
    signal();  // the job probes at once
  } else {
    stopLocked(searching(phase) ? kStatusQueued : kStatusCancelled);
  }
}

// The runner's only way to publish. False means the job was stopped or replaced and the run must
// end; callers check it before sending a request to the client.
bool Controller::status(const Task& job, std::string_view status, WallTime due) {
  std::lock_guard lk(mu_);
  if (job_.get() != &job || !lane_.Current(job.session)) return false;
  publishLocked(status, due);
  return true;
}

// Reads the settings and the job's validity under one lock, so they belong to the same moment.
std::pair<Controller::TaskConfig, bool> Controller::taskState(const Task& job) {
  std::lock_guard lk(mu_);
  TaskConfig c{state_.ReturnEnabled, state_.QueueEnabled, state_.SkipHonor, state_.DelaySeconds,
               settled_};
  return {c, job_.get() == &job && lane_.Current(job.session)};
}

// Waits for the timer or for a wake-up, whichever is first, so a hint shortens the probe interval.
// False means the wait failed and the run should end.
bool Controller::pause(const Context& ctx, Duration d) {
  Inbox inbox(ctx);
  inbox.Watch(wake_);
  Inbox::Id timer = inbox.AddTimer();
  inbox.Arm(timer, d);
  return inbox.Wait().ok();
}

// The working record of one job run; lives on the runner's task only.
class Controller::PostGameRun {
 public:
  // kProceed hands over to the next stage, or after the last stage makes runTask pause before it
  // probes again. kRepeat probes again without a further pause, and kStop ends the run.
  enum Step { kProceed = 0, kRepeat = 1, kStop = 2 };

  PostGameRun(Controller& c, const Context& ctx, const std::shared_ptr<Task>& job)
      : c_(c), ctx_(ctx), job_(*job), t_(c.timing_) {}

  // An error means failed. Without one the phase decides: a search already under way counts as
  // queued, anything else as cancelled.
  void finishPhaseError(std::string_view phase, const Error& err) {
    publish(err ? kStatusFailed : searching(phase) ? kStatusQueued : kStatusCancelled);
  }

  // Deals with honor and with a continue request still awaiting confirmation before the return or
  // lobby stage may act.
  Step advancePreamble(const std::string& phase, const TaskConfig& cfg) {
    const MonoTime now = mono();
    if (cfg.skip && !honor_.done) {
      // WaitingForStats waits without a limit of its own. Other phases wait for a settled review,
      // or at most t_.settlement from the job's start; the lobby skips the wait because no ballot
      // is left to handle there.
      if (phase == kWaitingForStats ||
          (phase != kLobby && !cfg.settled && now - job_.started < t_.settlement)) {
        publish(kStatusWaitingResult);
        return pauseThen(kRepeat);
      }
      Answer a = advanceHonor(phase);
      if (a.stop) return kStop;
      // Every ready answer has set honor_.done, so the repeat cannot loop here, and the next stage
      // works with a freshly read phase.
      if (a.ready) return kRepeat;
      return pauseThen(kRepeat);
    }
    if (!sequence_.sent.zero() && !sequence_.done) {
      Answer a = advanceContinue(phase);
      if (a.stop) return kStop;
      if (!a.ready) return pauseThen(kRepeat);
    }
    // Honor was the whole job. A zero sent time means no empty ballot was submitted by this run.
    if (cfg.skip && honor_.done && !cfg.ret && !cfg.queue) {
      publish(honor_.sent.zero() ? kStatusHonorNotNeeded : kStatusHonorSkipped);
      return kStop;
    }
    return kProceed;
  }

  // Called for phases other than the lobby. It waits, counts down, sends the request once, and
  // then watches until runTask sees the lobby and calls advanceLobby instead.
  Step advanceReturn(const std::string& phase, const TaskConfig& cfg) {
    const MonoTime now = mono();
    // The request is out but the lobby has not been seen yet; it is not sent again, and the run
    // fails once t_.verify has passed.
    if (!returnSent_.zero()) {
      if (now - returnSent_.mono > t_.verify) {
        publish(kStatusFailed);
        return kStop;
      }
      return kProceed;
    }
    // Only the re-queue is wanted here, so the user goes back by hand and the run keeps probing
    // for the lobby.
    if (!cfg.ret) {
      publish(kStatusWaitingReturn);
      return kProceed;
    }
    if (phase == kWaitingForStats || (!cfg.settled && now - job_.started < t_.settlement)) {
      publish(kStatusWaitingResult);
      return kProceed;
    }
    if (phase == kPreEndOfGame && !cfg.skip) {
      // Leave the user time on the honor screen.
      if (preAt_ == MonoTime{}) preAt_ = now;
      // Counted from the first probe that saw this phase. After that the return goes ahead,
      // whether or not the user has voted.
      if (now - preAt_ < t_.honor) {
        publish(kStatusWaitingResult);
        return pauseThen(kRepeat);
      }
    }
    // Set once, so later probes do not push the end back and the page sees one fixed due time.
    if (returnDue_.zero()) returnDue_ = after(t_.returnDelay);
    publish(kStatusReturnCountdown, returnDue_.wall);
    if (now < returnDue_.mono) return kProceed;
    return sendReturn();
  }

  // Watches the lobby until it is ready, counts down, and searches only if it is still the same
  // lobby. Without re-queueing, reaching the lobby is the goal.
  Step advanceLobby(const TaskConfig& cfg) {
    const MonoTime now = mono();
    if (!cfg.queue) {
      publish(kStatusReturned);
      return kStop;
    }
    if (lobbyAt_ == MonoTime{}) lobbyAt_ = now;
    Result<core::LobbyControl> lobby =
        request([&](const Context& rc) { return job_.client->LobbyControl(rc); });
    if (ctx_.Done()) return kStop;
    if (!lobby.ok()) {
      publish(kStatusFailed);
      return kStop;
    }
    const core::LobbyControl& l = *lobby;
    // The queue must be the one just played. The party is fixed by the first lobby read, the
    // members only once a countdown starts: people may join before that, but afterwards a
    // different set ends the job.
    if (l.QueueID != job_.game.queue || l.PartyKey.empty() || l.MembersKey.empty() ||
        (!party_.empty() && party_ != l.PartyKey) ||
        (!members_.empty() && members_ != l.MembersKey)) {
      publish(kStatusChanged);
      return kStop;
    }
    party_ = l.PartyKey;
    if (!l.Leader) {
      publish(kStatusNotLeader);
      return kStop;
    }
    if (l.Ready) {
      // The members and the due time are taken together: with a delay of 10, a lobby ready at
      // second 100 is searched from second 110, and only with those members.
      if (queueDue_.zero()) {
        members_ = l.MembersKey;
        queueDue_ = after(std::chrono::seconds(cfg.delay));
      }
      publish(kStatusQueueCountdown, queueDue_.wall);
      if (now < queueDue_.mono) return kProceed;
      return sendQueue();
    }
    queueDue_ = {};  // a later ready lobby starts a new countdown
    publish(kStatusWaitingReady);
    // Runs from the first lobby probe and is not restarted by a ready spell in between. It applies
    // only while the lobby is not ready.
    if (now - lobbyAt_ <= t_.lobbyWait) return kProceed;
    publish(kStatusTimeout);
    return kStop;
  }

 private:
  struct Answer {
    bool ready = false;
    bool stop = false;
  };
  static constexpr Answer kReady{true, false};
  static constexpr Answer kStopNow{false, true};
  static constexpr Answer kWait{false, false};

  // `opened` is the first honor pass and limits the wait for a ballot; `reads` covers ballot and
  // completion reads together. `manual`, once set, stays set, so a user who began voting is left
  // to finish.
  struct HonorProgress {
    MonoTime opened{};
    Instant due;
    Instant sent;
    int reads = 0;
    bool manual = false;
    bool done = false;
    std::string submittedPhase;
  };
  // `unavailable` remembers that the client lacks this endpoint, so it is not asked again.
  // `submittedPhase` lets a later phase change confirm the request.
  struct SequenceProgress {
    int reads = 0;
    bool unavailable = false;
    bool done = false;
    Instant sent;
    std::string submittedPhase;
  };
  // `have` false means there is no sequence to ask for, which is not an error; a failed read has
  // `have` true and `err` set.
  struct SequenceRead {
    std::string event;
    bool have = false;
    Error err;
  };

  MonoTime mono() const { return c_.clock_->Monotonic(); }
  // Takes both clocks at the same point, so the shown due time and the deciding one lie the same
  // distance ahead.
  Instant after(Duration d) const { return {mono() + d, c_.clock_->Now() + d}; }
  Instant now() const { return after(Duration::zero()); }

  bool publish(std::string_view status, WallTime due = {}) { return c_.status(job_, status, due); }
  // Pauses here and then returns `s`; with kRepeat runTask does not pause a second time.
  Step pauseThen(Step s) { return c_.pause(ctx_, t_.probe) ? s : kStop; }

  // One client call under the request deadline below `ctx`.
  template <class F>
  std::invoke_result_t<F, const Context&> request(F&& call) {
    CancelableContext rc = WithTimeout(ctx_, t_.request);
    auto out = call(rc.ctx);
    rc.cancel();
    return out;
  }

  Result<std::string> phase() {
    return request([&](const Context& rc) { return job_.client->Phase(rc); });
  }

  // Asked right before each action, as another account may have signed in during a countdown. An
  // empty, failed or late answer counts as a different account.
  bool sameAccount() {
    CancelableContext rc = WithTimeout(ctx_, t_.request);
    Result<std::string> id = job_.client->AccountIdentity(rc.ctx);
    // Must be read before cancel(), which would itself mark the context as done.
    const bool ended = rc.ctx.Done() || ctx_.Done();
    rc.cancel();
    return id.ok() && !id->empty() && *id == job_.game.account && !ended;
  }

  // --- honor ---

  Result<source::HonorBallotState> readHonor(source::HonorSource& client, const Context& ctx) {
    // A used-up budget looks like a timed-out request, so callers need no separate case for it.
    if (honor_.reads >= kMaxHonorReads) return apperrors::New(apperrors::kRequestTimeout);
    ++honor_.reads;
    CancelableContext rc = WithTimeout(ctx, t_.request);
    Result<source::HonorBallotState> r = client.HonorBallot(rc.ctx);
    Error ended = rc.ctx.Err();
    rc.cancel();
    // Reports the deadline or cancellation rather than whatever error the aborted call gave.
    if (!r.ok() && ended) return ended;
    return r;
  }

  Result<int64_t> readHonorCompletion(const Context& ctx) {
    auto* client = dynamic_cast<source::HonorCompletionSource*>(job_.client.get());
    // Zero never matches, because a job's game id is above zero; a client without this interface
    // simply gives no proof.
    if (client == nullptr) return int64_t{0};
    if (honor_.reads >= kMaxHonorReads) return apperrors::New(apperrors::kRequestTimeout);
    ++honor_.reads;
    CancelableContext rc = WithTimeout(ctx, t_.request);
    Result<int64_t> r = client->HonorVoteCompletion(rc.ctx);
    Error ended = rc.ctx.Err();
    rc.cancel();
    if (!r.ok() && ended) return ended;
    return r;
  }

  SequenceRead readSequence(const Context& ctx) {
    auto* client = dynamic_cast<source::PostGameSequenceSource*>(job_.client.get());
    if (client == nullptr || sequence_.unavailable) return {};
    if (sequence_.reads >= kMaxSequenceReads) {
      return {"", true, apperrors::New(apperrors::kRequestTimeout)};
    }
    ++sequence_.reads;
    CancelableContext rc = WithTimeout(ctx, t_.request);
    Result<std::string> r = client->PostGameSequence(rc.ctx);
    Error ended = rc.ctx.Err();
    rc.cancel();
    if (r.ok()) return {*r, true, {}};
    if (ended) return {"", true, ended};
    const int status = apperrors::Status(r.error());
    // Just these two statuses mean the endpoint is missing. Other errors are returned, and the
    // next call tries again.
    if (status == 404 || status == 405) {
      sequence_.unavailable = true;  // a client without the post-game sequence
      return {};
    }
    return {"", true, r.error()};
  }

  // Looks for proof that the honor step is over, the cheapest first. A ballot submitted in
  // PreEndOfGame is confirmed by EndOfGame alone and costs no read; otherwise the completion must
  // name this game, or the missions must already be showing.
  bool honorFinished(const Context& ctx, const std::string& phase) {
    if (phase == kEndOfGame && honor_.submittedPhase == kPreEndOfGame) return true;
    if (phase == kEndOfGame || (phase == kPreEndOfGame && (!honor_.sent.zero() || honor_.manual))) {
      Result<int64_t> done = readHonorCompletion(ctx);
      if (!ctx.Done() && done.ok() && *done == job_.game.id) return true;
    }
    if (endOfGame(phase)) {
      SequenceRead s = readSequence(ctx);
      if (!ctx.Done() && s.have && !s.err && s.event == source::kMissionsCelebration) return true;
    }
    return false;
  }

  // One honor pass per probe: read the ballot, check that it is this game's, then wait for the
  // user, count down or submit. Once submitted, all passes go to verifyHonor.
  Answer advanceHonor(const std::string& phase) {
    if (phase == kLobby) {
      honor_.done = true;
      return kReady;
    }
    auto* client = dynamic_cast<source::HonorSource*>(job_.client.get());
    if (client == nullptr) {
      publish(kStatusHonorUnavailable);
      return kStopNow;
    }
    if (honor_.opened == MonoTime{}) honor_.opened = mono();
    if (!honor_.sent.zero()) return verifyHonor(*client, phase);
    Result<source::HonorBallotState> ballot = readHonor(*client, ctx_);
    if (ctx_.Done()) return kStopNow;
    if (!ballot.ok()) {
      publish(kStatusHonorUnavailable);
      return kStopNow;
    }
    if (ballot->gameId != 0 && ballot->gameId != job_.game.id) {
      publish(kStatusHonorMismatch);
      return kStopNow;
    }
    if (honorFinished(ctx_, phase)) {
      honor_.done = true;
      return kReady;
    }
    if (ballot->namesPlayers) honor_.manual = true;
    // No ballot is open. In PreEndOfGame one may still appear, so the run waits up to t_.honor;
    // the old countdown is dropped, so a ballot that shows up later gets a full one.
    if (ballot->gameId == 0) {
      honor_.due = {};
      if (phase != kPreEndOfGame || mono() - honor_.opened >= t_.honor) {
        honor_.done = true;
        return kReady;
      }
      publish(kStatusWaitingHonor);
      return kWait;
    }
    if (honor_.manual) {
      publish(kStatusWaitingHonor);
      return kWait;
    }
    if (honor_.due.zero()) honor_.due = after(t_.returnDelay);
    // A refused publication means the job was stopped, so nothing may be submitted.
    if (!publish(kStatusHonorCountdown, honor_.due.wall)) return kStopNow;
    if (mono() < honor_.due.mono) return kWait;
    return submitEmptyHonor(*client);
  }

  // The countdown may have outlived what it was based on, so account, phase and ballot are read
  // again. A user who voted meanwhile keeps the vote, and a vanished ballot sends the run back to
  // waiting.
  Answer submitEmptyHonor(source::HonorSource& client) {
    Result<std::string> p = sameAccount() ? phase() : Result<std::string>(NewError("account"));
    if (!p.ok()) {
      publish(kStatusCancelled);
      return kStopNow;
    }
    if (endOfGame(*p)) {
      Result<source::HonorBallotState> ballot = readHonor(client, ctx_);
      if (ctx_.Done()) return kStopNow;
      if (!ballot.ok() || (ballot->gameId != 0 && ballot->gameId != job_.game.id)) {
        publish(kStatusHonorUnavailable);
        return kStopNow;
      }
      if (ballot->namesPlayers) {
        honor_.manual = true;
        publish(kStatusWaitingHonor);
      } else if (ballot->gameId == job_.game.id) {
        if (!publish(kStatusSkippingHonor) || ctx_.Done()) return kStopNow;
        // Recorded before the call, whose result is ignored: a request that timed out may still
        // have arrived, so it is verified and never repeated.
        honor_.sent = now();
        honor_.submittedPhase = *p;
        (void)request([&](const Context& rc) { return client.CompleteHonorBallot(rc); });
      } else {
        honor_.due = {};
      }
      return kWait;
    }
    if (*p == kLobby) {
      honor_.done = true;
      return kReady;
    }
    publish(kStatusCancelled);
    return kStopNow;
  }

  Answer verifyHonor(source::HonorSource& client, const std::string& phase) {
    if (mono() - honor_.sent.mono >= t_.verify) {
      publish(kStatusHonorUnconfirmed);
      return kStopNow;
    }
    // Keeps these reads from running past the verify window, even when t_.request is longer.
    CancelableContext vctx = WithDeadline(ctx_, honor_.sent.mono + t_.verify);
    Answer out = kWait;
    if (honorFinished(vctx.ctx, phase)) {
      honor_.done = true;
      out = kReady;
    } else {
      Result<source::HonorBallotState> ballot = readHonor(client, vctx.ctx);
      // Tests ctx_ and not vctx: an expired verify window is no reason to stop silently, as the
      // next pass reports it as unconfirmed.
      if (ctx_.Done()) {
        out = kStopNow;
      } else if (ballot.ok() && ballot->gameId != 0 && ballot->gameId != job_.game.id) {
        publish(kStatusHonorMismatch);
        out = kStopNow;
      } else if (ballot.ok() && ballot->gameId == 0 && phase == kEndOfGame) {
        // A missing ballot proves completion only in EndOfGame; in PreEndOfGame it may just not be
        // readable yet.
        honor_.done = true;
        out = kReady;
      } else {
        publish(kStatusSkippingHonor);
      }
    }
    vctx.cancel();
    return out;
  }

  // --- missions ---

  Answer advanceContinue(const std::string& phase) {
    // Before a request is sent, this looks for a missions screen to continue; afterwards it looks
    // for proof that the screen has gone. The lobby settles both.
    if (sequence_.done || phase == kLobby) {
      sequence_.done = true;
      return kReady;
    }
    if (!sequence_.sent.zero()) {
      // The phase has moved on since the request, which is proof enough without a read.
      if (sequence_.submittedPhase == kPreEndOfGame && phase == kEndOfGame) {
        sequence_.done = true;
        return kReady;
      }
      if (mono() - sequence_.sent.mono >= t_.verify) {
        publish(kStatusContinueUnconfirmed);
        return kStopNow;
      }
      CancelableContext vctx = WithDeadline(ctx_, sequence_.sent.mono + t_.verify);
      SequenceRead s = readSequence(vctx.ctx);
      vctx.cancel();
      if (ctx_.Done()) return kStopNow;
      const bool confirmed = (s.have && !s.err && s.event.empty()) ||
                             (phase == kEndOfGame && s.event != source::kMissionsCelebration);
      if (confirmed) {
        sequence_.done = true;
        return kReady;
      }
      publish(kStatusContinuingPostgame);
      return kWait;
    }
    SequenceRead s = readSequence(ctx_);
    if (ctx_.Done()) return kStopNow;
    if (s.have && s.err) {
      publish(kStatusContinueUnavailable);
      return kStopNow;
    }
    if (s.event == source::kMissionsCelebration) return submitContinue();
    // Another post-game event is still showing, so the return waits for it; in EndOfGame it no
    // longer holds the return back.
    if (!s.event.empty() && phase != kEndOfGame) {
      publish(kStatusWaitingPostgame);
      return kWait;
    }
    return kReady;  // not done: the next call reads again
  }

  // Checks account, phase and event once more before the request. If the event has changed
  // meanwhile nothing is sent, and the next pass reads it again.
  Answer submitContinue() {
    Result<std::string> p = sameAccount() ? phase() : Result<std::string>(NewError("account"));
    if (!p.ok()) {
      publish(kStatusCancelled);
      return kStopNow;
    }
    if (endOfGame(*p)) {
      SequenceRead s = readSequence(ctx_);
      if (ctx_.Done()) return kStopNow;
      if (s.err || !s.have) {
        publish(kStatusContinueUnavailable);
        return kStopNow;
      }
      if (s.event == source::kMissionsCelebration) {
        if (!publish(kStatusContinuingPostgame) || ctx_.Done()) return kStopNow;
        // As with honor, the time is set before the call, so an uncertain result leads to
        // verification and not to a second request.
        sequence_.sent = now();
        sequence_.submittedPhase = *p;
        // Cannot be null here: readSequence reports an event only after the same cast succeeded.
        auto* client = dynamic_cast<source::PostGameSequenceSource*>(job_.client.get());
        (void)request([&](const Context& rc) { return client->ContinuePostGameProgress(rc); });
      }
      return kWait;
    }
    if (*p == kLobby) {
      sequence_.done = true;
      return kWait;
    }
    publish(kStatusCancelled);
    return kStopNow;
  }

  // --- return and re-queue ---

  std::pair<std::string, Step> freshReturnPhase() {
    // The last check before returning. kRepeat means the user is already in the lobby, so runTask
    // moves on to advanceLobby; a phase outside the end of the game cancels.
    if (!sameAccount()) {
      publish(kStatusCancelled);
      return {"", kStop};
    }
    Result<std::string> p = phase();
    if (!p.ok()) {
      publish(kStatusFailed);
      return {"", kStop};
    }
    if (*p == kLobby) return {*p, kRepeat};
    if (endOfGame(*p)) return {*p, kProceed};
    publish(kStatusCancelled);
    return {"", kStop};
  }

  Step sendReturn() {
    auto [p, r] = freshReturnPhase();
    if (r != kProceed) return r;
    // A missions screen is continued first, and the return waits for its confirmation.
    if (!sequence_.done) {
      const bool sentBefore = !sequence_.sent.zero();
      Answer a = advanceContinue(p);
      if (a.stop) return kStop;
      if (!a.ready) return pauseThen(kRepeat);
      if (!sentBefore && !sequence_.sent.zero()) return kRepeat;
      // The sequence read took time, so account and phase are checked again right before the
      // request.
      std::tie(p, r) = freshReturnPhase();
      if (r != kProceed) return r;
    }
    if (ctx_.Done() || !publish(kStatusReturning)) return kStop;
    (void)request([&](const Context& rc) { return job_.client->PlayAgain(rc); });
    // The call's own result is ignored; from here advanceReturn waits for the lobby as the proof.
    returnSent_ = now();
    return kRepeat;
  }

  // Repeats the checks of advanceLobby against a fresh read, so a search never starts for a lobby
  // that changed after the countdown's last probe.
  Step sendQueue() {
    Result<std::string> p = sameAccount() ? phase() : Result<std::string>(NewError("account"));
    if (!p.ok() || *p != kLobby) {
      publish(kStatusCancelled);
      return kStop;
    }
    Result<core::LobbyControl> lobby =
        request([&](const Context& rc) { return job_.client->LobbyControl(rc); });
    if (!lobby.ok() || !lobby->Leader || !lobby->Ready || lobby->QueueID != job_.game.queue ||
        lobby->PartyKey != party_ || lobby->MembersKey != members_) {
      publish(kStatusChanged);
      return kStop;
    }
    if (ctx_.Done() || !publish(kStatusQueueing)) return kStop;
    (void)request([&](const Context& rc) { return job_.client->StartSearch(rc); });
    return verifyQueue();
  }

  // The phase decides, not the answer to the request. The lobby is tolerated until the limit
  // because the phase may lag behind; any phase that is neither lobby nor search fails at once.
  Step verifyQueue() {
    const MonoTime limit = mono() + t_.verify;
    for (;;) {
      if (ctx_.Done()) return kStop;
      Result<std::string> p = phase();
      if (!p.ok()) {
        publish(kStatusFailed);
        return kStop;
      }
      if (searching(*p)) {
        publish(kStatusQueued);
        return kStop;
      }
      if (*p == kLobby && mono() < limit) {
        if (!c_.pause(ctx_, t_.probe)) return kStop;
        continue;
      }
      publish(kStatusFailed);
      return kStop;
    }
  }

  Controller& c_;
  // References into the frames of runTask and its caller, so a PostGameRun must not outlive the
  // call that made it.
  const Context& ctx_;
  const Task& job_;
  const Timings& t_;
  MonoTime preAt_{};
  Instant returnDue_;
  Instant returnSent_;
  MonoTime lobbyAt_{};
  Instant queueDue_;
  HonorProgress honor_;
  SequenceProgress sequence_;
  std::string party_;
  std::string members_;
};

// Each turn checks that the job is still current, reads the phase, and runs the preamble and then
// one stage. Progress is kept in `run`, so a stage can be entered many times and continue where it
// was.
void Controller::runTask(const Context& ctx, const std::shared_ptr<Task>& job) {
  PostGameRun run(*this, ctx, job);
  for (;;) {
    if (ctx.Done()) return;
    auto [cfg, current] = taskState(*job);
    if (!current) return;
    CancelableContext rc = WithTimeout(ctx, timing_.request);
    Result<std::string> phase = job->client->Phase(rc.ctx);
    rc.cancel();
    if (ctx.Done()) return;
    if (!phase.ok()) {
      run.finishPhaseError("", phase.error());
      return;
    }
    if (!completion(*phase)) {
      run.finishPhaseError(*phase, Error());
      return;
    }
    PostGameRun::Step step = run.advancePreamble(*phase, cfg);
    if (step == PostGameRun::kProceed) {
      step = *phase == kLobby ? run.advanceLobby(cfg) : run.advanceReturn(*phase, cfg);
    }
    if (step == PostGameRun::kStop) return;
    if (step == PostGameRun::kRepeat) continue;
    if (!pause(ctx, timing_.probe)) return;
  }
}

// The runner's loop, one job at a time, until `ctx` ends. mu_ is not held while a job runs, so
// Observe, Cancel and Configure can stop it.
void Controller::Run(const Context& ctx) {
  Inbox inbox(ctx);
  inbox.Watch(wake_);
  for (;;) {
    std::shared_ptr<Task> job;
    actionlane::Executor::Started started;
    {
      std::lock_guard lk(mu_);
      if (job_) {
        started = lane_.Start(ctx, timing_.total);
        // Set under the same lock as the start, so status never sees a started job with an old
        // session.
        job_->session = started.session;
        job = job_;
      }
    }
    if (ctx.Done()) break;
    if (job && started.ok) {
      runTask(started.ctx, job);
      std::lock_guard lk(mu_);
      // If the job was stopped meanwhile, job_ is empty or already holds a newer one, which must
      // not be finished or cleared here.
      if (job_ == job) {
        // Only the job's own deadline is a time-out; shutdown ends the job quietly.
        if (started.ctx.Done() && Is(started.ctx.Err(), ErrorKind::kDeadlineExceeded) &&
            !ctx.Done()) {
          publishLocked(kStatusTimeout, WallTime{});
        }
        lane_.Finish(job->session);
        job_.reset();
      }
    }
    if (!inbox.Wait().ok()) break;
  }
  std::lock_guard lk(mu_);
  // Leaves no job or countdown on show after the runner has ended.
  stopLocked(kStatusOff);
}

}  // namespace mq::postgame

/*
 * Keeps the latest frame and chat source under one mutex and runs a cancellable background task
 * that posts the brief. Observe stores the frame, wakes the running task or starts one; run waits
 * for its timers and for new frames, then hands over to send, which finds the room, verifies the
 * selection and posts. Chat calls run without the mutex, so send checks the shared state again
 * after them. Each task carries a ticket from sequence_; stopping or replacing the task makes the
 * ticket stale, and finishLocked then discards its outcome.
 */
#include "teambrief/controller.h"

#include <algorithm>
#include <utility>

#include "analysis/analysis_brief.h"
#include "apperrors/apperrors.h"

namespace mq::teambrief {
namespace ae = mq::apperrors;

namespace {

// Errors that may pass by themselves; ReadConversation reads again after these and gives up on
// others.
bool transient(const Error& err) {
  const ae::Code code = ae::CodeOf(err);
  return code == ae::kServiceBusy || code == ae::kRequestTimeout || code == ae::kDataUnavailable;
}

// run does not look at Lines before it calls send, so a ready frame without lines is turned back
// here and the task waits for the next one.
bool postable(const Frame& f) { return f.Ready && f.Rated > 0 && !f.Lines.empty(); }

// Scope is left out because Observe stops the task when it changes. Lines are left out too, as the
// body is built from the newest frame.
bool sameSelection(const Frame& a, const Frame& b) {
  return a.SelectionKey == b.SelectionKey && a.GameID == b.GameID && a.QueueID == b.QueueID;
}

}  // namespace

// Ids A, B, B settle on B at the third read. A, a transient failure, A does not settle, because
// the failure clears the first A and one more A is needed.
Result<std::string> ReadConversation(const Context& ctx, source::AnalysisBriefSource& source,
                                     Duration interval) {
  std::string previous;
  for (int read = 0; read < kConversationReads; ++read) {
    if (read > 0) {
      if (Status s = SleepFor(ctx, interval); !s.ok()) return s.error();
    }
    if (ctx.Done()) break;
    Result<std::string> id = source.ChampSelectConversation(ctx);
    if (!id.ok()) {
      if (!transient(id.error())) return id.error();
      previous.clear();
      continue;
    }
    // Two empty ids in a row are no room, so they do not end the search.
    if (!id->empty() && *id == previous) return *id;
    previous = *id;
  }
  return ae::New(ae::kDataUnavailable);
}

Controller::Controller(std::shared_ptr<Clock> clock, Options options)
    : clock_(clock ? std::move(clock) : RealClock()),
      options_(std::move(options)),
      workers_(Context::Background(clock_)) {
  state_.enabled = false;
  state_.audience = std::string(kAudienceTeam);
  state_.includeSelf = true;
  state_.status = std::string(kStatusOff);
}

Controller::~Controller() { Stop(); }

core::AnalysisBriefState Controller::Snapshot() const {
  std::lock_guard lk(mu_);
  return state_;
}

size_t Controller::Rooms() const {
  std::lock_guard lk(mu_);
  return rooms_.size();
}

// The caller holds mu_. Repeating the current status leaves updatedAt alone and wakes no listener.
void Controller::statusLocked(std::string_view status) {
  if (state_.status == status) return;
  state_.status = std::string(status);
  state_.updatedAt = clock_->Now();
  changes_.Notify();
}

// Cancelling ends the task's waits; advancing the sequence also covers a task already past them,
// whose ticket no longer matches. The caller holds mu_.
void Controller::stopLocked() {
  if (cancel_) {
    (*cancel_)();
    cancel_.reset();
  }
  sequence_.Advance();
}

void Controller::pruneRoomsLocked() {
  while (rooms_.size() > kRoomLimit) {
    // The map is ordered by room id, not by age, so the oldest room is the one with the smallest
    // token: with tokens 1 to 33, token 1 goes.
    auto oldest = std::min_element(rooms_.begin(), rooms_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    rooms_.erase(oldest);
  }
}

Status Controller::Configure(bool enabled, std::string_view audience, bool includeSelf) {
  if (audience != kAudienceTeam && audience != kAudienceSelf) {
    return ae::New(ae::kInvalidResponse);
  }
  std::lock_guard lk(mu_);
  if (enabled == state_.enabled && audience == state_.audience &&
      includeSelf == state_.includeSelf) {
    return {};
  }
  // A running task began under the old settings, so it is stopped; a new one starts at the next
  // Observe, not here.
  stopLocked();
  state_.enabled = enabled;
  state_.audience = std::string(audience);
  state_.includeSelf = includeSelf;
  if (!enabled) {
    statusLocked(kStatusOff);
  } else {
    // After a finished post, switching off and on again within the same champ select shows its
    // outcome, such as "sent", and not "idle".
    statusLocked(attempted_ ? std::string_view(result_) : kStatusIdle);
  }
  return {};
}

core::AnalysisBriefState Controller::Observe(const Context& parent,
                                             std::shared_ptr<source::AnalysisBriefSource> source,
                                             Frame frame) {
  std::lock_guard lk(mu_);
  frame_ = std::move(frame);
  source_ = std::move(source);
  // A task already waiting in run wakes up and reads the new frame under the lock.
  wake_.Notify();
  if (!frame_.Active || parent.Done() || !state_.enabled) {
    if (cancel_) stopLocked();
    if (state_.enabled) statusLocked(kStatusIdle);
    return state_;
  }
  // A new champ select ends the old task and clears the attempt, which allows one new task.
  // Remembered rooms stay.
  if (frame_.Scope != scope_) {
    stopLocked();
    scope_ = frame_.Scope;
    attempted_ = false;
    result_.clear();
  }
  if (attempted_ || cancel_) return state_;
  // attempted_ stays false here, so a later frame that brings a source can still start the task.
  if (!source_) {
    statusLocked(kStatusUnsupported);
    return state_;
  }
  CancelableContext child = WithCancel(parent);
  cancel_ = child.cancel;
  sequence_.Advance();
  const Epoch::Ticket token = sequence_.Take();
  statusLocked(kStatusWaiting);
  Context ctx = child.ctx;
  if (!workers_.Go([this, ctx, token](const Context&) { run(ctx, token); })) {
    // Shut down: nothing may run any more.
    cancel_.reset();
    sequence_.Advance();
  }
  return state_;
}

void Controller::Stop() {
  {
    std::lock_guard lk(mu_);
    stopLocked();
  }
  // Waits without mu_, because tasks need that lock to notice the stop and return.
  workers_.Wait();
}

void Controller::run(const Context& ctx, Epoch::Ticket token) {
  Inbox inbox(ctx);
  const Inbox::Id wake = inbox.Watch(wake_);
  const Inbox::Id delayTimer = inbox.AddTimer();
  const Inbox::Id waitTimer = inbox.AddTimer();
  inbox.Arm(delayTimer, options_.delay);
  inbox.Arm(waitTimer, options_.wait);
  // Both flags stay set across rounds: with the default 1500 ms delay, a frame that becomes ready
  // at 3000 ms is sent on as soon as it wakes the task.
  bool due = false, late = false;
  for (;;) {
    Result<Inbox::Events> ev = inbox.Wait();
    if (!ev.ok()) return;
    (void)wake;
    if (ev->Has(delayTimer)) due = true;
    if (ev->Has(waitTimer)) late = true;
    bool ready = false;
    {
      std::lock_guard lk(mu_);
      if (!sequence_.IsCurrent(token) || !frame_.Active || !state_.enabled) return;
      ready = due && frame_.Ready && frame_.Rated > 0;
      // Being late changes the status but does not end the task; a frame that becomes ready
      // afterwards is still posted.
      if (late && !ready) statusLocked(kStatusWaitingData);
    }
    if (ready && send(ctx, token)) return;
  }
}

// True means the task is over, whatever the outcome. False means the frame or source no longer
// fits and nothing was posted, so run waits for the next event and tries again.
bool Controller::send(const Context& ctx, Epoch::Ticket token) {
  std::shared_ptr<source::AnalysisBriefSource> chat;
  Frame asked;
  {
    std::lock_guard lk(mu_);
    if (!sequence_.IsCurrent(token)) return true;
    if (!postable(frame_)) return false;
    if (!source_) {
      // A later frame of this champ select came without a chat ability.
      finishLocked(token, kStatusUnsupported);
      return true;
    }
    // The shared pointer keeps this source alive during the unlocked chat calls, even if Observe
    // replaces source_ meanwhile.
    chat = source_;
    asked = frame_;
    statusLocked(kStatusWaitingChat);
  }

  CancelableContext search = WithTimeout(ctx, options_.search);
  Result<std::string> room = ReadConversation(search.ctx, *chat, options_.chatPoll);
  search.cancel();
  if (!room.ok()) {
    finish(token, ae::CodeOf(room.error()) == ae::kUnsupported ? kStatusUnsupported
                                                               : kStatusUnavailable);
    return true;
  }

  // One deadline covers verification and post together: if verifying takes 3000 of the default
  // 4000 ms, 1000 remain for the post. EndRequest cancels it on each way out.
  CancelableContext request = WithTimeout(ctx, options_.request);
  struct EndRequest {
    CancelFunc cancel;
    ~EndRequest() { cancel(); }
  } endRequest{request.cancel};
  // The check is optional: a source without this ability goes straight on to the last check.
  if (auto* verifier = source::As<source::SelectionVerifier>(chat.get())) {
    if (Status s = verifier->VerifySelection(request.ctx, asked.SelectionKey, asked.GameID,
                                             asked.QueueID);
        !s.ok()) {
      finish(token, kStatusUnavailable);
      return true;
    }
  }

  std::string body, audience;
  {
    // The last check before the post: the task, the switch, the champ select and the source
    // must all still be the ones the room was found and verified for.
    std::lock_guard lk(mu_);
    if (!sequence_.IsCurrent(token) || !state_.enabled || !frame_.Active) return true;
    if (request.ctx.Done()) {
      finishLocked(token, kStatusUnavailable);
      return true;
    }
    if (!sameSelection(frame_, asked) || !postable(frame_)) return false;
    if (source_ != chat) {
      if (!source_) {
        finishLocked(token, kStatusUnsupported);
        return true;
      }
      return false;  // another source: find and verify the room through it
    }
    if (rooms_.contains(*room)) {
      finishLocked(token, kStatusSkipped);
      return true;
    }
    // The room is recorded before the post, so a failed or uncertain post is not repeated there.
    // Its token is the highest, so pruning cannot remove it. Setting attempted_ now also keeps
    // Observe from starting a second task in this scope if this one is stopped while posting.
    rooms_[*room] = ++nextRoomToken_;
    attempted_ = true;
    pruneRoomsLocked();
    body = analysis::AnalysisBriefBody(frame_.Lines);
    audience = state_.audience;
    statusLocked(kStatusSending);
  }

  Result<bool> posted = chat->SendAnalysisBrief(request.ctx, *room, body, audience);
  std::string_view status = kStatusUnavailable;
  if (posted.ok()) {
    status = *posted ? kStatusSent : kStatusUnavailable;
  } else if (options_.postedOnFailure && options_.postedOnFailure(posted.error())) {
    status = kStatusUncertain;
  }
  finish(token, status);
  return true;
}

void Controller::finish(Epoch::Ticket token, std::string_view status) {
  std::lock_guard lk(mu_);
  finishLocked(token, status);
}

// A stale ticket changes nothing, so a stopped task cannot overwrite its successor's state. For
// the current one, clearing cancel_ marks that no task runs, and attempted_ blocks another in the
// same scope.
void Controller::finishLocked(Epoch::Ticket token, std::string_view status) {
  sequence_.ApplyIfCurrent(token, [&] {
    if (cancel_) {
      (*cancel_)();
      cancel_.reset();
    }
    attempted_ = true;
    result_ = std::string(status);
    statusLocked(status);
  });
}

}  // namespace mq::teambrief

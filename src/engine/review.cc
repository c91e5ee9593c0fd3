// The post-game match review: the review state, and the engine's side of it (the observation
// on every publication, the background completion, one read of the result and the user's
// re-read).
#include "engine/review.h"

#include <mutex>

#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;

// The phases that show the game has been left. "None" is missing on purpose of the caller, which
// accepts it only together with a matching account.
bool freezePhase(std::string_view phase) {
  return phase == "Lobby" || phase == "EndOfGame" || phase == "ReadyCheck" ||
         phase == "ChampSelect" || phase == "Matchmaking" || phase == "PreEndOfGame" ||
         phase == "WaitingForStats";
}

// A "waiting" review, once nothing more completes it.
std::shared_ptr<const core::MatchReview> settled(const core::MatchReview& review) {
  auto next = std::make_shared<core::MatchReview>(review);
  next->state = std::string(next->result ? kReviewPartial : kReviewUnavailable);
  return next;
}

// The PUUID of the review's own player; empty when the review has none.
std::string selfPuuid(const core::MatchReview& review) {
  // The key may equal either a participant's key or a PUUID. A key that matches nobody also gives
  // an empty result.
  if (review.selfKey.empty()) return "";
  for (const core::Participant& p : review.participants) {
    if (p.key == review.selfKey || p.puuid == review.selfKey) return p.puuid;
  }
  return "";
}

void cancelOutside(std::optional<CancelFunc> cancel) {
  if (cancel) (*cancel)();
}

}  // namespace

// Settles only rows with a known identity: a loading row that holds games becomes ready, one
// without any becomes failed and keeps an earlier error text if it has one.
core::MatchReview FreezeReview(const core::MatchReview& candidate, WallTime now) {
  core::MatchReview review = candidate;
  for (core::Participant& p : review.participants) {
    p.groupToken.clear();
    p.cached = true;
    if (p.identityState == core::kIdentityKnown &&
        (p.historyState == core::kHistoryLoading || p.historyState == core::kHistoryPending)) {
      if (!p.history.empty()) {
        p.historyState = std::string(core::kHistoryReady);
      } else {
        p.historyState = std::string(core::kHistoryFailed);
        if (p.error.empty()) p.error = std::string(kReviewHistoryLost);
      }
    }
    if (p.scout && p.scout->state == "loading") {
      // The report is held by a shared pointer that the live snapshot may hold too, so a copy is
      // changed and swapped in.
      auto scout = std::make_shared<core::ScoutReport>(*p.scout);
      scout->state = "partial";
      p.scout = std::move(scout);
    }
  }
  review.state = std::string(kReviewWaiting);
  review.capturedAt = now;
  return review;
}

ReviewState::View ReviewState::Current() const {
  // One lock covers both values, so the token returned belongs to the review returned.
  std::shared_lock lk(mu_);
  return {review_, token_};
}

// Raises the token even when no completion is running, which also outdates a manual read that has
// no cancel function stored here.
std::optional<CancelFunc> ReviewState::stopLocked() {
  std::optional<CancelFunc> cancel = std::move(cancel_);
  // A moved-from optional still counts as holding a value, so without the reset the next stop or
  // Begin would hand out an emptied function.
  cancel_.reset();
  if (review_ && review_->state == kReviewWaiting) review_ = settled(*review_);
  ++token_;
  return cancel;
}

void ReviewState::Stop() {
  std::optional<CancelFunc> cancel;
  {
    std::unique_lock lk(mu_);
    cancel = stopLocked();
  }
  cancelOutside(std::move(cancel));
}

// Handles three cases in order: a changed account drops everything, a running game refreshes the
// candidate, and a left game freezes it. A disconnected snapshot does neither of the last two, so
// the candidate survives a lost connection.
std::shared_ptr<const core::MatchReview> ReviewState::Observe(const core::Snapshot& s,
                                                              WallTime now) {
  std::optional<CancelFunc> dropped, stopped;
  std::shared_ptr<const core::MatchReview> frozen;
  {
    std::unique_lock lk(mu_);
    // An empty key is not a change of account. With owner A, an empty key leaves A in place, and a
    // following B still drops A's review.
    if (!s.selfKey.empty() && !owner_.empty() && s.selfKey != owner_) {
      dropped = stopLocked();
      candidate_.reset();
      review_.reset();
    }
    if (!s.selfKey.empty()) owner_ = s.selfKey;
    if (s.connected && s.phase == "InProgress" && s.gameId > 0 && !s.participants.empty()) {
      // Only a new game stops the old completion; later publications of the same game just replace
      // the candidate. If game 41 is still being completed when 42 starts, 41 settles here and
      // stays visible.
      if (!candidate_ || candidate_->gameId != s.gameId) stopped = stopLocked();
      auto c = std::make_shared<core::MatchReview>();
      c->modelVersion = kReviewModelVersion;
      c->connectionId = s.connectionId;
      c->gameId = s.gameId;
      c->region = s.region;
      c->selfKey = s.selfKey;
      c->queueId = s.queueId;
      c->scoutQueue = s.scoutQueue;
      c->capturedAt = s.updatedAt;
      c->participants = s.participants;
      candidate_ = std::move(c);
    } else if (s.connected && candidate_ &&
               (freezePhase(s.phase) ||
                (s.phase == "None" && !s.selfKey.empty() && s.selfKey == candidate_->selfKey))) {
      // Must precede the assignment of `review_`: stopLocked settles whatever is waiting and would
      // otherwise end the new review at once. It also raises the token that Begin then hands to
      // the new completion.
      stopped = stopLocked();
      frozen = std::make_shared<const core::MatchReview>(FreezeReview(*candidate_, now));
      review_ = frozen;
      // Clearing the candidate makes the freeze happen once; the next publication returns null and
      // starts no second completion.
      candidate_.reset();
    }
  }
  cancelOutside(std::move(dropped));
  cancelOutside(std::move(stopped));
  return frozen;
}

void ReviewState::Unavailable() {
  std::unique_lock lk(mu_);
  if (!review_) return;
  auto next = std::make_shared<core::MatchReview>(*review_);
  next->state = std::string(kReviewUnavailable);
  review_ = std::move(next);
}

ReviewState::Started ReviewState::Begin(const Context& parent) {
  CancelableContext c = WithTimeout(parent, kReviewLimit);
  std::optional<CancelFunc> previous;
  uint64_t token = 0;
  {
    std::unique_lock lk(mu_);
    // The cancel function is stored under the same lock that reads the token, so a later stop both
    // cancels this completion and outdates its token.
    previous = std::exchange(cancel_, c.cancel);
    token = token_;
  }
  cancelOutside(std::move(previous));
  return {c.ctx, c.cancel, token};
}

bool ReviewState::Finish(int64_t gameId, uint64_t token) {
  std::unique_lock lk(mu_);
  if (!review_ || review_->gameId != gameId || token != token_) return false;
  // A review that became ready (or settled otherwise) keeps its state.
  if (review_->state != kReviewWaiting) return false;
  review_ = settled(*review_);
  return true;
}

bool ReviewState::Matches(int64_t gameId, uint64_t token) const {
  std::shared_lock lk(mu_);
  return review_ && review_->gameId == gameId && token == token_;
}

bool ReviewState::Merge(int64_t gameId, uint64_t token, uint64_t version, core::MatchDetail detail,
                        bool manual) {
  std::unique_lock lk(mu_);
  if (!review_ || review_->gameId != gameId || token != token_) return false;
  auto next = std::make_shared<core::MatchReview>(*review_);
  detail.connectionId = version;
  std::string_view state = kReviewReady;
  // "waiting" after a partial automatic read keeps the completion trying, since completeReview
  // ends early only on "ready" and Finish settles only a waiting review.
  if (detail.partial) state = manual ? kReviewPartial : kReviewWaiting;
  if (next->queueId == kSoloReviewQueue && next->participants.size() == 1 &&
      detail.players.size() == 1 && detail.players[0].target) {
    state = kReviewReady;
  }
  next->state = std::string(state);
  next->result = std::move(detail);
  review_ = std::move(next);
  return true;
}

// --- The engine's side ---

void EngineCore::stopReviewLocked() {
  reviews.Stop();
  // The live snapshot shows the settled review at once; the next publication carries it.
  snapshot.review = reviews.Current().review;
}

// Runs inside publishLocked. Observe returns a review only at the freeze, so at most one
// completion starts per game left; without a source for match details or a known own player, the
// review is unavailable right away.
void EngineCore::syncReviewLocked() {
  std::shared_ptr<const core::MatchReview> frozen = reviews.Observe(snapshot, now());
  if (frozen) {
    // The task keeps the source alive while it reads.
    std::shared_ptr<source::Source> held = client;
    const bool details = held && source::As<source::MatchDetailSource>(held.get()) != nullptr;
    if (details && core::IsKnownPUUID(selfPuuid(*frozen))) {
      ReviewState::Started started = reviews.Begin(tasks.context());
      const bool running = tasks.Go(
          [this, started, gameId = frozen->gameId, version = clientVersion, held](const Context&) {
            completeReview(started.ctx, started.cancel, gameId, version, started.token, held);
          });
      if (!running) started.cancel();
    } else {
      reviews.Unavailable();
    }
  }
  // Read again because the calls above may have replaced the record that Observe returned.
  snapshot.review = reviews.Current().review;
}

// Reads up to three times, due 0, 5 and 10 seconds after the start. Read errors are not reported
// from here; they only lead to the next attempt.
void EngineCore::completeReview(const Context& ctx, const CancelFunc& cancel, int64_t gameId,
                                uint64_t version, uint64_t token,
                                const std::shared_ptr<source::Source>& src) {
  const MonoTime start = clock->Monotonic();
  for (int read = 0; read < kReviewReads; ++read) {
    if (read > 0) {
      // Counted from the start, not from the last read: if the second read ends at 7 seconds, the
      // third waits 3 more. An overdue read gives a negative wait and runs at once.
      const Duration wait = start + read * kReviewRetry - clock->Monotonic();
      if (wait > Duration::zero() && !SleepFor(ctx, wait).ok()) break;
      if (ctx.Done()) break;
    }
    // An empty error means the result was merged and published. A partial result leaves the review
    // waiting, so only "ready" ends the loop here.
    if (!fetchReview(ctx, gameId, version, token, src, false)) {
      std::shared_lock lk(mu);
      const ReviewState::View v = reviews.Current();
      if (v.review && v.review->gameId == gameId && v.review->state == kReviewReady) {
        cancel();
        return;
      }
    }
    if (ctx.Done()) break;
  }
  {
    std::unique_lock lk(mu);
    // False when a stop has raised the token or the review is no longer waiting; then there is
    // nothing new to publish.
    if (reviews.Finish(gameId, token)) {
      snapshot.updatedAt = now();
      publishLocked();
    }
  }
  cancel();
}

// fetchReview asks this before the read, after the wait for a slot, and before the merge, because
// it gives up the engine's lock in between and any of these may have changed.
bool EngineCore::reviewReadValidLocked(int64_t gameId, uint64_t version, uint64_t token) const {
  return reviews.Matches(gameId, token) && version == clientVersion && client &&
         snapshot.connected && !ActiveMatch(snapshot.phase);
}

Error EngineCore::fetchReview(const Context& ctx, int64_t gameId, uint64_t version, uint64_t token,
                              const std::shared_ptr<source::Source>& src, bool manual) {
  std::string target;
  bool valid = false;
  {
    std::shared_lock lk(mu);
    valid = reviewReadValidLocked(gameId, version, token);
    if (valid) {
      if (std::shared_ptr<const core::MatchReview> r = reviews.Current().review) {
        target = selfPuuid(*r);
      }
    }
  }
  source::MatchDetailSource* details =
      src ? source::As<source::MatchDetailSource>(src.get()) : nullptr;
  if (!valid || details == nullptr || !core::IsKnownPUUID(target)) {
    return ae::New(ae::kMatchNotReady);
  }

  CancelableContext limited = WithTimeout(ctx, kReviewReadLimit);
  // The lambda bounds the life of the slot, which is gone before the engine's lock is taken for
  // the merge.
  Result<core::MatchDetail> read = [&]() -> Result<core::MatchDetail> {
    Context request = limited.ctx;
    Release slot;
    if (manual) {
      Result<Release> got = scheduler.AcquireRequest(limited.ctx, true, std::nullopt);
      if (!got.ok()) return got.error();
      slot = std::move(*got);
    } else {
      Result<Admission> got = scheduler.AcquireAutomatic(limited.ctx);
      if (!got.ok()) return got.error();
      request = got->ctx;
      slot = std::move(got->release);
    }
    {
      std::shared_lock lk(mu);
      if (!reviewReadValidLocked(gameId, version, token)) return ae::New(ae::kStaleData);
    }
    Result<core::MatchDetail> detail = details->MatchDetail(request, gameId, target);
    // Checked before the result so that a cancelled or timed-out read reports that, not a match
    // that is not ready.
    if (request.Done()) return request.Err();
    if (!detail.ok()) return ae::New(ae::kMatchNotReady);
    if (detail->gameId != gameId || detail->players.empty()) {
      return ae::New(ae::kInvalidResponse);
    }
    return detail;
  }();
  limited.cancel();
  if (!read.ok()) return read.error();

  std::unique_lock lk(mu);
  // Merge is reached only when the first test passes, so an outdated read never touches the
  // review.
  if (!reviewReadValidLocked(gameId, version, token) ||
      !reviews.Merge(gameId, token, version, std::move(*read), manual)) {
    return ae::New(ae::kStaleData);
  }
  snapshot.updatedAt = now();
  publishLocked();
  return {};
}

// A refusal returns an empty snapshot with the error, while a failed read returns the current
// snapshot next to its error.
std::pair<core::Snapshot, Error> EngineCore::RefreshReview(const Context& ctx, int64_t gameId) {
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return {core::Snapshot{}, gate.error()};
  uint64_t token = 0, version = 0;
  std::shared_ptr<source::Source> src;
  {
    std::unique_lock lk(mu);
    const std::shared_ptr<const core::MatchReview> review = reviews.Current().review;
    if (!review || review->gameId != gameId || !client || ActiveMatch(snapshot.phase) ||
        accountIdentity.empty() || accountIdentity != review->selfKey ||
        client->Region() != review->region) {
      return {core::Snapshot{}, ae::New(ae::kMatchNotReady)};
    }
    // Stopping comes before taking the token, since it raises it: with token 4 it becomes 5, and a
    // read holding 4 would be refused as stale. If the read then fails, the review stays as
    // settled here.
    stopReviewLocked();
    token = reviews.Current().token;
    version = clientVersion;
    src = client;
  }
  Error err = fetchReview(gate->ctx, gameId, version, token, src, true);
  std::shared_lock lk(mu);
  return {Clone(snapshot, now()), err};
}

std::pair<core::Snapshot, Error> Engine::RefreshReview(const Context& ctx, int64_t gameId) {
  return core_->RefreshReview(ctx, gameId);
}

}  // namespace mq::engine
